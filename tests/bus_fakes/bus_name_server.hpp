// One D-Bus object under a well-known name on the session bus, served from a
// thread of its own with its own main context and connection, so that the
// test's thread may block in a D-Bus call to it meanwhile. The desktop fakes
// (file manager, tray watcher) are each one of these plus what they record.
#pragma once

#include <gio/gio.h>

#include <thread>

namespace vantro_test {

class BusNameServer {
public:
    // Registers `vtable` with `user_data` at `object_path` (the first
    // interface of `interface_xml`) and asks for `bus_name` without queueing.
    // Returns once the name is owned or refused (see ok()). The vtable's
    // callbacks run on the serving thread.
    BusNameServer(const char* interface_xml, const char* object_path, const char* bus_name,
                  const GDBusInterfaceVTable* vtable, gpointer user_data);
    ~BusNameServer();
    BusNameServer(const BusNameServer&) = delete;
    BusNameServer& operator=(const BusNameServer&) = delete;

    // Whether it owns the name (false when another process does).
    [[nodiscard]] bool ok() const { return ok_; }

private:
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
};

}  // namespace vantro_test
