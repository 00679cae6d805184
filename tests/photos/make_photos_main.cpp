// vantro_make_photos <folder> <count>: writes photo-1.jpg ... photo-<count>.jpg,
// the end-to-end tests' sample photos (tests/support/dated_photos.hpp).
// Exit 0 when all are written, 1 when one cannot be, 2 on wrong arguments.
#include "tests/support/dated_photos.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    int count = 0;
    if (argc == 3) {
        const std::string_view text = argv[2];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc{} || end != text.data() + text.size()) count = 0;
    }
    if (argc != 3 || count < 1 || count > 10'000) {
        fmt::print(stderr, "usage: vantro_make_photos <folder> <count from 1 to 10000>\n");
        return 2;
    }
    if (auto written = vantro_test::write_dated_photos(argv[1], count); !written) {
        fmt::print(stderr, "vantro_make_photos: {}\n", written.error());
        return 1;
    }
    return 0;
}
