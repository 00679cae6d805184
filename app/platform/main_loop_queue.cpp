/*
 * Moves a C++ job to the heap so that it fits GLib's C callback; the destroy notify deletes it
 * after the run.
 */
#include "app/platform/main_loop_queue.hpp"

#include <glib.h>

namespace app_lib::platform {

void post_to_main_loop(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // GLib repeats a callback that asks to continue, even when invoked directly.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace app_lib::platform
