// Captures the log lines written while it lives, with their level and target.
#pragma once

#include "core/base/log.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vantro_test {

struct LogLine {
    vantro_core::log::Level level;
    std::string target;
    std::string message;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The messages logged under one target, in order.
    std::vector<std::string> messages(std::string_view target) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    int handle_;
};

}  // namespace vantro_test
