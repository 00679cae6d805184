// Runs a window test program's GoogleTest suite inside the real shell: the
// shell starts with `context`, hands its AppHandle to `shell` from its set-up
// hook, and the suite runs once the main loop turns; the process then ends
// with the suite's result (the shell's own clean-up is not what is tested).
#pragma once

#include "app/platform/gtk_shell.hpp"
#include "tests/xvfb/explain_program.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <thread>
#include <utility>

namespace vantro_test {

// How long a suite may run before it is taken for hung: it reports where
// each of its threads waits and ends, before CTest's own timeout (a minute
// later, see the tests' TIMEOUT) would end it without a word. A suite takes
// seconds on a quiet machine.
inline constexpr std::chrono::seconds hung_suite_after{180};

[[nodiscard]] inline int run_tests_in_shell(app_lib::platform::AppContext context, app_lib::AppHandle*& shell) {
    std::thread([] {
        std::this_thread::sleep_for(hung_suite_after);
        std::fprintf(stderr, "the suite still runs after %lld s: taken for hung\n",
                     static_cast<long long>(hung_suite_after.count()));
        vantro_xtest::explain_program(::getpid(), {});
        std::_Exit(1);
    }).detach();
    if (!app_lib::platform::open_display()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    int result = 1;
    auto hook = [&result, &shell](app_lib::AppHandle& app) -> std::expected<void, std::string> {
        shell = &app;
        g_idle_add(
            [](gpointer data) -> gboolean {
                *static_cast<int*>(data) = RUN_ALL_TESTS();
                std::fflush(stdout);
                _exit(*static_cast<int*>(data));
            },
            &result);
        return {};
    };
    return app_lib::platform::run_shell(std::move(context), {}, hook);
}

}  // namespace vantro_test
