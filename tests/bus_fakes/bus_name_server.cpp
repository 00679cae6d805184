/*
 * Runs a GLib main loop on a private thread and ties its life to the object's. The constructor
 * starts the thread, which connects, registers the object, requests the name and hands the outcome
 * back through a promise; the constructor blocks until then. On success the thread stays in its
 * loop, dispatching calls to the vtable, until the destructor has it quit and joins it. On failure
 * it skips the loop and cleans up at once.
 */
#include "tests/bus_fakes/bus_name_server.hpp"

#include <future>

namespace vantro_test {
namespace {

// The bound on the bus daemon's answer to a name request: milliseconds.
constexpr int daemon_answer_wait_ms = 30000;

}  // namespace

BusNameServer::BusNameServer(const char* interface_xml, const char* object_path, const char* bus_name,
                             const GDBusInterfaceVTable* vtable, gpointer user_data) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    // The lambda borrows the constructor's parameters and locals by reference, which holds because
    // their last use is the set_value call that lets the constructor return.
    thread_ = std::thread([&] {
        GMainContext* context = g_main_context_new();
        context_ = context;
        // Must precede the registration: GDBus invokes the vtable in the context that is the
        // thread's default when the object is registered.
        g_main_context_push_thread_default(context);
        // A connection of its own, dispatched on this thread's context.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusConnection* bus =
            address == nullptr
                ? nullptr
                : g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
        // Registered before the name is requested, so a client that sees the name finds the object
        // already there.
        bool registered = bus != nullptr && g_dbus_connection_register_object(bus, object_path, node->interfaces[0],
                                                                              vtable, user_data, nullptr, nullptr) != 0;
        // 4: do not queue; the reply 1 says the name is ours.
        GVariant* owner = registered ? g_dbus_connection_call_sync(
                                           bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "RequestName", g_variant_new("(su)", bus_name, 4u), G_VARIANT_TYPE("(u)"),
                                           G_DBUS_CALL_FLAGS_NONE, daemon_answer_wait_ms, nullptr, nullptr)
                                     : nullptr;
        // Stays 0 when connecting, registering or the request fails, so each of these ends as a
        // refusal, like a reply of 3 (name owned elsewhere).
        guint32 answer = 0;
        if (owner != nullptr) {
            g_variant_get(owner, "(u)", &answer);
            g_variant_unref(owner);
        }
        // Set before the promise is fulfilled, since the destructor reads loop_ and context_ from
        // another thread.
        loop_ = g_main_loop_new(context, FALSE);
        ready.set_value(answer == 1);
        if (answer == 1) g_main_loop_run(loop_);
        if (bus != nullptr) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_main_loop_unref(loop_);
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    ok_ = owned.get();
}

BusNameServer::~BusNameServer() {
    // Quit from inside the loop: a quit sent before the loop runs would be
    // lost and the join would wait for ever.
    if (ok_) {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
            nullptr);
        // The serving thread drops the loop and context only after this source has ended the loop,
        // so both pointers are still valid here.
        g_source_attach(quit, context_);
        g_source_unref(quit);
    }
    thread_.join();
}

}  // namespace vantro_test
