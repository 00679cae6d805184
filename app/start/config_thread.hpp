// Building the compiled-in configuration on a short-lived thread of its own
// with a large stack, so that building it never depends on the main thread's
// stack, whatever the platform gives that one.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace app_lib {

inline constexpr std::size_t config_thread_stack_bytes = 8'388'608;  // 8 MiB
inline constexpr std::string_view config_thread_name = "vantro-config";
inline constexpr std::string_view config_thread_error = "unable to create thread with 8MiB stack";
inline constexpr int config_panic_exit_code = 101;

// Runs `job` on a new thread named "vantro-config" with a stack of
// config_thread_stack_bytes and returns once it has ended. Fails with
// config_thread_error when the system gives no such thread. When `job`
// throws, one line goes to standard error and the process ends at once with
// exit code 101.
[[nodiscard]] std::expected<void, std::string> run_on_config_thread(std::function<void()> job);

// run_on_config_thread for a job with a result.
template <typename T>
[[nodiscard]] std::expected<T, std::string> build_on_config_thread(const std::function<T()>& build) {
    std::optional<T> built;
    if (auto ran = run_on_config_thread([&] { built.emplace(build()); }); !ran) return std::unexpected(ran.error());
    return std::move(*built);
}

}  // namespace app_lib
