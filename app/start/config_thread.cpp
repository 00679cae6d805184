/*
 * Runs a job to its end on a joined pthread whose stack size is set through attributes, and ends
 * the process if the job throws.
 */
#include "app/start/config_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace app_lib {

namespace {

void* config_thread_main(void* argument) {
    // The pointer refers to the parameter of run_on_config_thread, which stays alive because that
    // function joins before it returns.
    auto& job = *static_cast<std::function<void()>*>(argument);
    (void)pthread_setname_np(pthread_self(), std::string(config_thread_name).c_str());
    try {
        job();
    } catch (...) {
        std::fputs("the compiled-in configuration panicked during creation\n", stderr);
        std::fflush(stderr);
        // _Exit runs no static destructors or atexit handlers and need not flush stdio, hence the
        // explicit flush before it.
        std::_Exit(config_panic_exit_code);
    }
    return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_config_thread(std::function<void()> job) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return std::unexpected(std::string(config_thread_error));
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attributes, config_thread_stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, &config_thread_main, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!created) return std::unexpected(std::string(config_thread_error));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace app_lib
