#include "tests/bus_fakes/fake_file_manager.hpp"

#include <string_view>
#include <utility>

namespace vantro_test {
namespace {

constexpr const char* file_manager_xml = R"(<node>
  <interface name='org.freedesktop.FileManager1'>
    <method name='ShowItems'>
      <arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>
    </method>
    <method name='ShowFolders'>
      <arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>
    </method>
    <method name='ShowItemProperties'>
      <arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>
    </method>
  </interface>
</node>)";

}  // namespace

FakeFileManager::FakeFileManager(std::function<void(const ShowItemsCall&)> on_call) : on_call_(std::move(on_call)) {
    std::promise<bool> ready;
    auto owned = ready.get_future();
    thread_ = std::thread([this, &ready] { serve(ready); });
    ok_ = owned.get();
}

FakeFileManager::~FakeFileManager() {
    // Quit from inside the loop: a quit sent before the loop runs would be lost.
    if (ok_) {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, loop_,
            nullptr);
        g_source_attach(quit, context_);
        g_source_unref(quit);
    }
    thread_.join();
}

std::vector<ShowItemsCall> FakeFileManager::calls() {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeFileManager::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeFileManager*>(self);
    // Only ShowItems is recorded: the shell asks for nothing else, so any
    // other call is a fault the test should see as an error.
    if (std::string_view(method) != "ShowItems") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                   "the fake file manager records ShowItems only");
        return;
    }
    ShowItemsCall call;
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;
    {
        std::lock_guard lock(fake->mutex_);
        fake->calls_.push_back(call);
    }
    if (fake->on_call_) fake->on_call_(call);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void FakeFileManager::serve(std::promise<bool>& ready) {
    GMainContext* context = g_main_context_new();
    context_ = context;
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
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(file_manager_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    bool registered = bus != nullptr && g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                                                          node->interfaces[0], &vtable, this, nullptr,
                                                                          nullptr) != 0;
    // 4: do not queue; the reply 1 says the name is ours.
    GVariant* owner = registered ? g_dbus_connection_call_sync(
                                       bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                       G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr)
                                 : nullptr;
    guint32 answer = 0;
    if (owner != nullptr) {
        g_variant_get(owner, "(u)", &answer);
        g_variant_unref(owner);
    }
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
}

}  // namespace vantro_test
