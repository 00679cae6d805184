// A StatusNotifierWatcher on the session bus for tray tests: owns the name
// org.kde.StatusNotifierWatcher, says a host is registered (so indicator
// libraries export their item instead of falling back to an embedded icon),
// and records the items that register. Serves from a thread of its own
// (BusNameServer), so the test's thread may block in D-Bus calls meanwhile.
//
// Also the client side of such a test: the registered item's properties and
// its menu, read and clicked through the item's exported com.canonical.dbusmenu.
#pragma once

#include "tests/bus_fakes/bus_name_server.hpp"

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

// A registered StatusNotifierItem: the bus name that owns it and its path.
struct StatusNotifierItemAddress {
    std::string bus_name;
    std::string object_path;
};

class FakeStatusNotifierWatcher {
public:
    FakeStatusNotifierWatcher();  // ok() tells whether it owns the name
    FakeStatusNotifierWatcher(const FakeStatusNotifierWatcher&) = delete;
    FakeStatusNotifierWatcher& operator=(const FakeStatusNotifierWatcher&) = delete;

    [[nodiscard]] bool ok() const { return server_->ok(); }

    // The first item registered since the last forget_items() (that is
    // `wanted`, when given), once one is.
    [[nodiscard]] std::optional<StatusNotifierItemAddress> wait_for_item(
        std::chrono::milliseconds timeout, const std::function<bool(const StatusNotifierItemAddress&)>& wanted = {});
    void forget_items();

private:
    static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError**, gpointer self);

    std::mutex mutex_;
    std::condition_variable registered_;
    std::vector<StatusNotifierItemAddress> items_;
    // Last, so that it stops serving before the rest goes.
    std::optional<BusNameServer> server_;
};

// One entry of a dbusmenu layout.
struct DbusMenuItem {
    int id = 0;
    std::string label;
    bool visible = true;
    bool enabled = true;
};

// The process id of the connection that owns `bus_name` on the session bus
// (none once it has gone).
[[nodiscard]] std::optional<pid_t> bus_name_pid(const std::string& bus_name);

// A string property of the item (org.kde.StatusNotifierItem), or the text of
// the error.
[[nodiscard]] std::expected<std::string, std::string> item_text_property(const StatusNotifierItemAddress& item,
                                                                       const char* property);

// The top level of the item's menu (GetLayout of its "Menu" object).
[[nodiscard]] std::expected<std::vector<DbusMenuItem>, std::string> read_item_menu(
    const StatusNotifierItemAddress& item);

// Sends the menu the event "clicked" for one entry. The call's own answer is
// not awaited beyond a short time: a click that ends the program may take
// the answer with it.
void click_menu_item(const StatusNotifierItemAddress& item, int id);

}  // namespace vantro_test
