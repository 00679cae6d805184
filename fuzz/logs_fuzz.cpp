// The log viewer's reader (read_logs) on log files of any bytes: the current
// file and up to three rotated ones, as a crash, a full disk or another
// program may have left them.
//
// Input: one byte of settings (bits 0-1: how many rotated files; bit 2: the
// current file is missing), then for every file but the last a 4-byte length
// (taken modulo what is left), then the files' bytes back to back. They are
// written to a folder of this process's own and read back.
//
// Promise: when every file is there and is UTF-8, the answer is every line of
// the current file, then of the rotated ones newest first, each without its
// "\n" or "\r\n" (a lone "\r" stays); otherwise the call fails with a text.

#include "app/logs/log_files.hpp"
#include "core/text/utf8.hpp"
#include "fuzz/harness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vantro_fuzz::check;

constexpr std::string_view name = "Vantro";
// Rotated files, oldest first: the reader lists them newest first.
constexpr std::array<std::string_view, 3> rotated_names = {
    "Vantro_2024-01-01_00-00-00.log", "Vantro_2024-06-30_12-00-00.log", "Vantro_2025-12-31_23-59-59.log"};

const fs::path& folder() {
    static const fs::path* made = [] {
        const char* base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/vantro-logs-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) vantro_fuzz::broken("cannot make the log folder");
        return new fs::path(pattern);
    }();
    return *made;
}

void write_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) vantro_fuzz::broken("cannot write a log file");
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) vantro_fuzz::broken("cannot write a log file");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

void append_expected_lines(std::string_view text, std::vector<std::string>& lines) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return;
        }
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    vantro_fuzz::Input input(data, size);
    const std::uint8_t settings = input.byte();
    const std::size_t rotated = settings & 3;
    const bool current_missing = (settings & 4) != 0;

    // Cut the contents: the current file first, then the rotated ones oldest first.
    std::vector<std::uint32_t> lengths;
    for (std::size_t i = 0; i < rotated; ++i) lengths.push_back(input.u32());
    auto rest = input.rest();
    std::string_view bytes(reinterpret_cast<const char*>(rest.data()), rest.size());
    std::vector<std::string_view> contents;
    for (const std::uint32_t length : lengths) {
        const std::size_t taken = length % (bytes.size() + 1);
        contents.push_back(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
    }
    contents.push_back(bytes);

    const fs::path current = folder() / (std::string(name) + ".log");
    if (current_missing) {
        ::unlink(current.c_str());
    } else {
        write_file(current, contents[0]);
    }
    for (std::size_t i = 0; i < rotated_names.size(); ++i) {
        const fs::path path = folder() / rotated_names[i];
        if (i < rotated) {
            write_file(path, contents[i + 1]);
        } else {
            ::unlink(path.c_str());
        }
    }

    auto lines = app_lib::logs::read_logs(folder(), name);

    bool readable = !current_missing;
    std::vector<std::string> expected;
    if (readable) {
        // Current, then rotated newest first.
        std::vector<std::string_view> in_order = {contents[0]};
        for (std::size_t i = rotated; i > 0; --i) in_order.push_back(contents[i]);
        for (const auto text : in_order) {
            if (!vantro_core::text::utf8::is_valid(text)) {
                readable = false;
                break;
            }
            append_expected_lines(text, expected);
        }
    }
    if (readable) {
        check(lines.has_value(), "readable UTF-8 log files are read");
        check(*lines == expected, "the log lines are the files' lines without their endings, newest file first");
    } else {
        check(!lines.has_value(), "a missing or non-UTF-8 log file fails the call");
        check(!lines.error().empty(), "a failed read has a text");
    }
    return 0;
}
