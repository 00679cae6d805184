/*
 * Installs the log outputs and serves the log viewer straight from the folder on disk. log_files
 * builds one list with the current file's path at its front; read_logs takes that list through
 * read_whole and append_lines, while both reveal functions use just the front entry. Nothing is
 * kept between calls, so each request lists the folder afresh. System errors travel back as text
 * in the std::expected result.
 */
#include "app/logs/log_files.hpp"

#include "app/config/app_config.hpp"
#include "app/logs/log_file_sink.hpp"
#include "app/paths/app_paths.hpp"
#include "core/base/log.hpp"
#include "core/text/utf8.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace app_lib::logs {
namespace {

using paths::os_error_text;

// Reads the whole file, or answers the system's error text.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt the read before a byte arrives; that is no failure, so the
            // loop reads again.
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno and the caller would get the wrong
            // text.
            int error = errno;
            ::close(fd);
            return std::unexpected(os_error_text(error));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

// Splits at "\n": "a\nb\n" gives "a" and "b" with no empty line after the last break, while
// "a\n\n" gives "a" and "".
void append_lines(std::string_view text, std::vector<std::string>& out) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The "\r" goes only when a "\n" follows it; a last line "b\r" without a break keeps it.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::expected<void, std::string> install_log_files(const std::filesystem::path& folder) {
    // Done before the sinks are replaced, so a failure returns with the earlier outputs still in
    // place.
    if (auto made = paths::create_private_folder(folder); !made) return made;
    std::vector<spdlog::sink_ptr> sinks{
        std::make_shared<spdlog::sinks::stdout_sink_mt>(),
        std::make_shared<LogFileSink>(folder, std::string(config::product_name), config::log_file_max_bytes),
    };
    vantro_core::log::use_sinks(std::move(sinks));
    return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> log_files(const std::filesystem::path& folder,
                                                                         std::string_view name) {
    // The underscore keeps "Vantro.log" itself out of the matches, so the current file is not
    // listed twice.
    std::string prefix = std::string(name) + "_";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return std::unexpected(os_error_text(errno));
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or an entry that cannot be read: the rest is skipped
        std::string_view file = entry->d_name;
        if (!vantro_core::text::utf8::is_valid(file)) continue;
        if (file.starts_with(prefix) && file.ends_with(".log")) names.emplace_back(file);
    }
    ::closedir(dir);
    // This is plain text order: a match without a date, such as "Vantro_notes.log", comes ahead of
    // the dated ones because "n" sorts above the digits.
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<std::filesystem::path> out;
    out.reserve(names.size() + 1);
    // Added without looking at the disk, so the list is never empty and the reveal functions may
    // call front().
    out.push_back(folder / (std::string(name) + ".log"));
    for (const auto& file : names) out.push_back(folder / file);
    return out;
}

std::expected<std::vector<std::string>, std::string> read_logs(const std::filesystem::path& folder,
                                                               std::string_view name) {
    auto files = log_files(folder, name);
    if (!files) return std::unexpected(std::move(files.error()));
    std::vector<std::string> lines;
    for (const auto& path : *files) {
        auto content = read_whole(path);
        if (!content) return std::unexpected(std::move(content.error()));
        // Checked for the whole file before it is split; on failure the lines gathered from
        // earlier files are dropped too.
        if (!vantro_core::text::utf8::is_valid(*content)) {
            return std::unexpected(std::string("stream did not contain valid UTF-8"));
        }
        append_lines(*content, lines);
    }
    return lines;
}

std::expected<void, std::string> reveal_logs(const std::filesystem::path& folder, std::string_view name,
                                             ItemRevealer& revealer) {
    auto files = log_files(folder, name);
    if (!files) return std::unexpected(std::move(files.error()));
    return revealer.reveal(files->front());
}

void reveal_logs_async(const std::filesystem::path& folder, std::string_view name, ItemRevealer& revealer,
                       ItemRevealer::Revealed done) {
    auto files = log_files(folder, name);
    if (!files) {
        // The revealer is not reached here: `done` runs on the calling thread before this function
        // returns.
        done(std::unexpected(std::move(files.error())));
        return;
    }
    revealer.reveal_async(files->front(), std::move(done));
}

}  // namespace app_lib::logs
