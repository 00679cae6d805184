// Writes or checks the page's typed door (app/bridge_gen/bindings.hpp): the
// files commands.ts and forms.ts of the page's bridge folder, from the
// program's tables alone (app/page_contract/), which are plain data.
//
//   vantro_bridge_gen --write <bridge folder>          writes each file whose
//                                                      text differs (an
//                                                      unchanged file keeps its
//                                                      time, so the page is not
//                                                      built again for nothing)
//   vantro_bridge_gen --check <bridge folder> <fresh>  writes the tables' texts
//                                                      into the folder <fresh>,
//                                                      then exits 1, naming each
//                                                      drifted part, when a file
//                                                      of the bridge folder is
//                                                      not that text
//
// The check never writes the bridge folder: it judges the files as
// committed, and the fresh copies beside the build show what they should be.
#include "app/bridge_gen/bindings.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

bool write_file(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (!(mode == "--write" && argc == 3) && !(mode == "--check" && argc == 4)) {
        std::fputs("usage: vantro_bridge_gen --write <bridge folder> | --check <bridge folder> <fresh folder>\n",
                   stderr);
        return 2;
    }
    const fs::path folder = argv[2];

    auto made =
        app_lib::bridge_gen::bridge_files(app_lib::page_contract::page_commands, app_lib::page_contract::page_events,
                                          app_lib::page_contract::page_services);
    if (!made) {
        fmt::print(stderr, "vantro_bridge_gen: {}\n", made.error());
        return 1;
    }
    const std::pair<std::string_view, const std::string*> files[] = {{"commands.ts", &made->commands},
                                                                     {"forms.ts", &made->forms}};

    if (mode == "--check") {
        const fs::path fresh = argv[3];
        std::error_code ec;
        fs::create_directories(fresh, ec);
        bool all_match = true;
        for (const auto& [name, text] : files) {
            if (!write_file(fresh / name, *text)) {
                fmt::print(stderr, "vantro_bridge_gen: cannot write {}\n", (fresh / name).string());
                return 1;
            }
            const auto present = read_file(folder / name);
            if (present == *text) continue;
            all_match = false;
            if (!present) {
                fmt::print(stderr, "{} is missing.\n", (folder / name).string());
            } else {
                fmt::print(stderr, "{} is not what the program's tables give; drifted: {}.\n", (folder / name).string(),
                           fmt::join(app_lib::bridge_gen::drifted_parts(*text, *present), ", "));
            }
            fmt::print(stderr, "What it should be: {} (`diff -u {} {}`).\n", (fresh / name).string(),
                       (folder / name).string(), (fresh / name).string());
        }
        if (all_match) return 0;
        fmt::print(stderr, "Write them with `make bindings` and commit them.\n");
        return 1;
    }
    for (const auto& [name, text] : files) {
        if (read_file(folder / name) == *text) continue;
        if (!write_file(folder / name, *text)) {
            fmt::print(stderr, "vantro_bridge_gen: cannot write {}\n", (folder / name).string());
            return 1;
        }
        fmt::print("Wrote {}\n", (folder / name).string());
    }
    return 0;
}
