// What the sync loop hands each step, and what a step answers.
//
// A step runs on the sync thread, one at a time. It decides from the database
// alone whether it has work, does at most one unit of it, and answers work
// done (true), nothing done (false), or the error that ends the pass: a failed
// request (ClientError), a database failure it could not absorb (DbError) or
// a request that achieved nothing (NoProgress).
// Failures of single items are the step's own business (logged, not returned).
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/timestamp.hpp"
#include "core/client/client.hpp"
#include "core/client/client_error.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::sync {

// Time as the engine sees it. Every time decision of the loop and the steps
// reads it, so tests can drive the engine with a manual clock.
class SyncClock {
public:
    virtual ~SyncClock() = default;
    // The current time in UTC (not-before times, expiry, request times).
    virtual Timestamp now_utc() = 0;
    // The monotonic clock of ClientError::throttled_until and of the sleeps.
    virtual client::MonotonicClock::time_point now() = 0;
    // Sleeps until `until`, or less when the engine is stopped meanwhile.
    // Answers false when it returned because of a stop.
    virtual bool sleep_until(client::MonotonicClock::time_point until) = 0;
    // The same, returning early (true) also once `woken()` answers true: it
    // is asked when the sleep begins and each time the sleepers are told to
    // look again (StopSignal::notify_waits, for the real clock). How a wait
    // is cut short without a stop.
    virtual bool sleep_until_woken(client::MonotonicClock::time_point until, const std::function<bool()>& woken) = 0;
};

// A request that was answered but changed nothing (an upload offer granted
// nothing and refused nothing): asking again at once would only bring the
// same answer, so the pass ends and the loop pauses as after an error.
struct NoProgress {
    std::string what;
    friend bool operator==(const NoProgress&, const NoProgress&) = default;
};

// Why a pass ended before its last step.
using PassError = std::variant<client::ClientError, db::DbError, NoProgress>;

// Work done (true), nothing done (false), or the error that ends the pass.
using StepResult = std::expected<bool, PassError>;

// What every step is handed for one run.
struct StepContext {
    db::front_dao::Dao& dao;
    const client::Client& client;
    SyncClock& clock;
};

struct Step {
    std::string_view name;  // the step's module name, e.g. "prepare_file"
    StepResult (*run)(StepContext&);
};

// The steps of a pass, in the order the pass tries them.
std::span<const Step> default_steps();

}  // namespace vantro_core::sync
