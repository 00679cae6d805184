/*
 * Turns incoming D-Bus method calls into ShowItemsCall records. Calls arrive in on_method on the
 * server's thread, are unpacked, stored under the mutex, passed to the optional callback and only
 * then answered. A client whose ShowItems has returned can therefore count on finding it in
 * calls().
 */
#include "tests/bus_fakes/fake_file_manager.hpp"

#include <string_view>
#include <utility>

namespace vantro_test {
namespace {

// The two other methods are declared so that they reach on_method and its NotSupported error;
// GDBus would itself reject an undeclared one as unknown.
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
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    // Started last, because a call may reach on_method before this constructor returns and needs
    // the other members in place.
    server_.emplace(file_manager_xml, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", &vtable, this);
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
    // "as" allocates an iterator that must be freed, while "&s" only borrows text from parameters,
    // so the strings are copied into call.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.uris.emplace_back(uri);
    g_variant_iter_free(uris);
    call.startup_id = startup_id;
    {
        // The lock ends before the callback runs, so on_call_ may use calls() without deadlock.
        std::lock_guard lock(fake->mutex_);
        fake->calls_.push_back(call);
    }
    if (fake->on_call_) fake->on_call_(call);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace vantro_test
