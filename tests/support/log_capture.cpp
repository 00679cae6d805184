/*
 * Keeps owned copies of the log lines an observer receives between construction and destruction.
 * One mutex guards the list and readers get copies, so lines can arrive while a test looks at
 * earlier ones.
 */
#include "tests/support/log_capture.hpp"

namespace vantro_test {

// handle_ is the last member, so mutex_ and lines_ exist before the observer can run.
LogCapture::LogCapture()
    : handle_(vantro_core::log::add_observer(
          [this](vantro_core::log::Level level, std::string_view target, std::string_view message) {
              std::lock_guard lock(mutex_);
              lines_.push_back(LogLine{level, std::string(target), std::string(message)});
          })) {}

LogCapture::~LogCapture() { vantro_core::log::remove_observer(handle_); }

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_) {
        if (line.target == target) out.push_back(line.message);
    }
    return out;
}

void LogCapture::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace vantro_test
