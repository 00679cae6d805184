/*
 * Holds the one process-wide command handler behind a mutex and passes calls to it; with none
 * installed, dispatch_command returns false.
 */
#include "app/shell/dispatch.hpp"

#include <mutex>
#include <utility>

namespace app_lib {

namespace {

std::mutex handler_mutex;

CommandHandler& installed_handler() {
    static auto* handler = new CommandHandler();  // never destroyed: engine threads may outlive statics
    return *handler;
}

}  // namespace

void set_command_handler(CommandHandler handler) {
    std::lock_guard lock(handler_mutex);
    installed_handler() = std::move(handler);
}

bool dispatch_command(Invocation invocation) {
    CommandHandler handler;
    {
        std::lock_guard lock(handler_mutex);
        // Called on a copy outside the lock, so a handler may itself dispatch or install another
        // without deadlock.
        handler = installed_handler();
    }
    return handler && handler(invocation);
}

}  // namespace app_lib
