// The program's log files: setting them up at start, and the two commands of
// the page's log viewer.
//
// The log folder holds the current file "<name>.log" and the files set aside
// by rotation, "<name>_YYYY-MM-DD_HH-MM-SS.log" (see log_file_sink.hpp), where
// <name> is the product name ("Vantro"). Since the rotation time is written
// year first, descending name order is newest first.
//
// Error texts are the page's: for file errors "<system message> (os error
// <n>)"; a file that is not UTF-8 "stream did not contain valid UTF-8".
// Nothing here logs: a failure reaches the page only as the command's text.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::logs {

// Creates the log folder (0700), and sends every later log line to standard
// output and to the log file in it (0600), at level Info, rotated at
// config::log_file_max_bytes. Called once by the shell at start; fails with a
// file error's text when the folder cannot be made (logging then stays on
// standard error).
[[nodiscard]] std::expected<void, std::string> install_log_files(const std::filesystem::path& folder);

// The log file list: first the current file (whether or not it exists), then
// the folder's entries whose name is UTF-8, begins with "<name>_" and ends
// with ".log" (case-sensitive; nothing else is checked, nothing is opened),
// in descending name order. Fails when the folder cannot be listed;
// unreadable entries are skipped.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, std::string> log_files(
    const std::filesystem::path& folder, std::string_view name);

// Every line of every file of the list, file by file in list order, each file
// oldest line first, without line endings ("\n" or "\r\n"; a lone "\r" stays).
// The first file that cannot be read, or is not UTF-8, fails the whole call
// with its text. Blocking reads on the calling thread; takes no lock, so the
// logger may append meanwhile.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> read_logs(const std::filesystem::path& folder,
                                                                           std::string_view name);

// The system's file manager, as the platform layer provides it.
class ItemRevealer {
public:
    virtual ~ItemRevealer() = default;
    // Opens the file manager on the item's folder with the item selected.
    // Fails with a text for the page.
    [[nodiscard]] virtual std::expected<void, std::string> reveal(const std::filesystem::path& item) = 0;

    using Revealed = std::function<void(std::expected<void, std::string>)>;
    // The same without waiting for the file manager: calls `done` once with
    // the outcome, at once or later from the main loop. By default the
    // blocking reveal.
    virtual void reveal_async(const std::filesystem::path& item, Revealed done) { done(reveal(item)); }
};

// Reveals the current log file (never a rotated one). Blocks for the file
// manager's call on the calling thread.
[[nodiscard]] std::expected<void, std::string> reveal_logs(const std::filesystem::path& folder, std::string_view name,
                                                           ItemRevealer& revealer);

// The same through ItemRevealer::reveal_async: `done` is called once.
void reveal_logs_async(const std::filesystem::path& folder, std::string_view name, ItemRevealer& revealer,
                       ItemRevealer::Revealed done);

}  // namespace app_lib::logs
