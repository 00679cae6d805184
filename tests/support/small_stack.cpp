/*
 * Starts a thread with the requested stack, waits for it and carries an exception from the work
 * back to the caller through a struct on the caller's own stack.
 */
#include "tests/support/small_stack.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace vantro_test {

void on_small_stack(const std::function<void()>& work, std::size_t stack_bytes) {
    struct Run {
        const std::function<void()>* work;
        std::exception_ptr thrown;
    } run{&work, nullptr};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // A size below the system's minimum is refused here, and no thread is then created.
    int failed = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (failed == 0) {
        failed = pthread_create(
            &thread, &attributes,
            +[](void* data) -> void* {
                auto* r = static_cast<Run*>(data);
                // An exception that left the thread's function would end the whole program.
                try {
                    (*r->work)();
                } catch (...) {
                    r->thrown = std::current_exception();
                }
                return nullptr;
            },
            &run);
    }
    pthread_attr_destroy(&attributes);
    if (failed != 0) throw std::runtime_error("no small-stack thread: " + std::string(std::strerror(failed)));
    // Joining first keeps `run` alive while the thread uses it and makes `thrown` complete before
    // it is read.
    pthread_join(thread, nullptr);
    if (run.thrown) std::rethrow_exception(run.thrown);
}

}  // namespace vantro_test
