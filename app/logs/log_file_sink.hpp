// The log file output: lines go to "<folder>/<name>.log"; once the file would
// pass its size limit it is renamed "<name>_YYYY-MM-DD_HH-MM-SS.log" (the
// local time of the rotation) and a new one begun, and older set-aside files
// are removed, so one set-aside file remains.
//
// Guarantees:
// - Only well-formed UTF-8 reaches the file: ill-formed bytes of a line are
//   replaced with U+FFFD, so the log viewer can always read the file back.
// - Each line is handed to the system with one write() as it is logged (no
//   buffer of our own), so a reader sees it at once and a crash loses none.
// - The file is created with mode 0600 and an existing one is set to 0600.
// - A line that does not fit into an empty file is written alone to a new file.
// - When the file cannot be opened or written, the line is dropped and the
//   next line tries again; logging never stops the program.
// Any thread (spdlog's sink lock).
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace app_lib::logs {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    LogFileSink(std::filesystem::path folder, std::string name, std::uint64_t max_bytes, Clock now = {});
    ~LogFileSink() override;
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    // "<name>_YYYY-MM-DD_HH-MM-SS.log" for a rotation at `time` (local time).
    [[nodiscard]] static std::string rotated_name(std::string_view name, std::chrono::system_clock::time_point time);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    [[nodiscard]] bool open_current();
    void rotate();
    [[nodiscard]] bool is_rotated_name(std::string_view file) const;

    std::filesystem::path folder_;
    std::string name_;
    std::uint64_t max_bytes_;
    Clock now_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

}  // namespace app_lib::logs
