// The QR sign-in flow that the user currently wants. A running flow checks
// is_current with its channel id before each poll and before it stores the
// signed-in account; starting another flow or cancelling makes the check
// false, so the old flow ends quietly.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace app_lib::login {

// Any thread. Each operation holds the mutex only for its one replacement or
// comparison.
class LoginFlow {
public:
    // Stores `flow_id` as the current flow, replacing any previous one.
    void set(std::string flow_id);
    // Forgets the current flow.
    void clear();
    // True when a flow is stored and its id equals `flow_id` byte for byte.
    [[nodiscard]] bool is_current(std::string_view flow_id) const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> current_;
};

}  // namespace app_lib::login
