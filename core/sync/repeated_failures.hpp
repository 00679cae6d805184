// The bookkeeping of a loop whose attempts may keep failing alike (the service
// unreachable): the lines of a failing attempt are written once, the repeats
// counted and summed up at most once per summary period, and when an attempt
// succeeds again (log::CollapseRepeats does the holding back and counting).
//
// Used by one loop on one thread; the collapsing covers what that thread logs
// while the object lives.
#pragma once

#include "core/base/log.hpp"
#include "core/client/client_error.hpp"

#include <chrono>

namespace vantro_core::sync {

class RepeatedFailures {
public:
    explicit RepeatedFailures(std::chrono::minutes summary_period) : summary_period_(summary_period) {}

    // An attempt succeeded: the counts are written and every line is new again.
    void succeeded() {
        repeats_.reset();
        failing_ = false;
    }

    // An attempt failed at `now`: its lines count as written for the next ones,
    // and the counts are summed up once the period has passed since the last summary.
    void failed(client::MonotonicClock::time_point now) {
        if (!failing_) {
            failing_ = true;
            last_summary_ = now;
        } else if (now - last_summary_ >= summary_period_) {
            repeats_.summarize();
            last_summary_ = now;
        }
        repeats_.next_attempt();
    }

private:
    log::CollapseRepeats repeats_;
    std::chrono::minutes summary_period_;
    bool failing_ = false;
    client::MonotonicClock::time_point last_summary_{};
};

}  // namespace vantro_core::sync
