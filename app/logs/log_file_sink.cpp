/*
 * Appends each formatted log line to the current file and sets that file aside under a timestamped
 * name when the next line would pass the limit. sink_it_ drives the work: open_current opens the
 * file on first need, rotate closes, renames and prunes, and a second open_current starts afresh.
 * A negative fd_ means no file is open, and size_ counts only while one is.
 */
#include "app/logs/log_file_sink.hpp"

#include "core/text/utf8.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

namespace app_lib::logs {

LogFileSink::LogFileSink(std::filesystem::path folder, std::string name, std::uint64_t max_bytes, Clock now)
    : folder_(std::move(folder)), name_(std::move(name)), max_bytes_(max_bytes), now_(std::move(now)) {
    if (!now_) now_ = [] { return std::chrono::system_clock::now(); };
}

LogFileSink::~LogFileSink() {
    if (fd_ >= 0) ::close(fd_);
}

std::string LogFileSink::rotated_name(std::string_view name, std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Zero-padded fields from year down to second make the names sort by local time as plain text,
    // which rotate relies on. tm_mon counts from 0, so March is 2 and prints as 03.
    return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", name, local.tm_year + 1900, local.tm_mon + 1,
                       local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

bool LogFileSink::open_current() {
    if (fd_ >= 0) return true;
    auto path = folder_ / (name_ + ".log");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    // The mode passed to open applies only to a file it creates, so an existing one is narrowed to
    // its owner here.
    if ((st.st_mode & 07777) != 0600) (void)::fchmod(fd, 0600);
    fd_ = fd;
    // Counting goes on from what earlier runs left in the file, so the limit covers the whole
    // file.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void LogFileSink::rotate() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    auto kept = rotated_name(name_, now_());
    std::error_code ec;
    std::filesystem::rename(folder_ / (name_ + ".log"), folder_ / kept, ec);
    bool renamed = !ec;
    // One set-aside file remains: the one just made (or, when the rename
    // failed, the newest already there). Only names of the rotation's own
    // form are removed, never another file that shares the prefix.
    std::vector<std::string> rotated;
    for (auto it = std::filesystem::directory_iterator(folder_, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        auto file = it->path().filename().string();
        if (is_rotated_name(file)) rotated.push_back(std::move(file));
    }
    std::sort(rotated.begin(), rotated.end());
    // After a failed rename, kept names a file that may not exist; without this switch to the
    // newest name, the loop could delete every set-aside file.
    if (!renamed && !rotated.empty()) kept = rotated.back();
    for (const auto& file : rotated) {
        if (file != kept) std::filesystem::remove(folder_ / file, ec);
    }
}

bool LogFileSink::is_rotated_name(std::string_view file) const {
    // <name>_YYYY-MM-DD_HH-MM-SS.log
    constexpr std::string_view shape = "0000-00-00_00-00-00.log";
    // For the name Vantro the length must be 6 + 1 + 23 = 30; the exact match also keeps the
    // indexing below in range.
    if (file.size() != name_.size() + 1 + shape.size()) return false;
    if (!file.starts_with(name_) || file[name_.size()] != '_') return false;
    auto rest = file.substr(name_.size() + 1);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        bool digit = rest[i] >= '0' && rest[i] <= '9';
        if (shape[i] == '0' ? !digit : rest[i] != shape[i]) return false;
    }
    return true;
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    std::string line = vantro_core::text::utf8::to_valid_lossy(std::string_view(formatted.data(), formatted.size()));

    if (!open_current()) return;
    // An empty file is never rotated, so a line longer than the limit still gets written. With a
    // limit of 100 and 90 bytes present, a 10-byte line fits and an 11-byte line rotates.
    if (size_ > 0 && size_ + line.size() > max_bytes_) {
        rotate();
        if (!open_current()) return;
    }
    std::string_view rest = line;
    while (!rest.empty()) {
        // write may accept only part of the line, so the loop sends the remainder and size_ grows
        // by what was really written.
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // a full disk or a broken file: the line is lost, the next one tries again
        }
        size_ += static_cast<std::uint64_t>(n);
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void LogFileSink::flush_() {
    if (fd_ >= 0) (void)::fdatasync(fd_);
}

}  // namespace app_lib::logs
