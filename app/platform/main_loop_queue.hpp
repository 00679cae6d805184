// Hands work to the program's main loop (GLib's default main context) from
// any thread. Only queues: the caller never waits for the loop, so it may
// hold any lock (the database's) while it posts.
#pragma once

#include <functional>

namespace app_lib::platform {

// Runs `job` on the thread that owns the default main context, in posting
// order. Called on that thread, the job runs at once (GLib's invoke rule).
void post_to_main_loop(std::function<void()> job);

}  // namespace app_lib::platform
