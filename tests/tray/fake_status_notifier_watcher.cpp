/*
 * Plays both ends of a tray conversation over D-Bus. On the serving side, a registration arrives
 * in on_method, is stored in items_ under mutex_ and wakes wait_for_item, which hands the address
 * back to the test. On the client side, that address goes into item_text_property, read_item_menu
 * or click_menu_item; the last two read the item's "Menu" property first to learn which object to
 * call. The client functions go through blocking calls, so they need the watcher served from
 * another thread than the caller's.
 */
#include "tests/tray/fake_status_notifier_watcher.hpp"

namespace vantro_test {
namespace {

// GDBus checks incoming calls against this description, so on_method and on_property get only the
// methods and properties declared here, with arguments of the declared types. A name added here
// needs its handling in those two.
constexpr const char* watcher_xml = R"(<node>
  <interface name='org.kde.StatusNotifierWatcher'>
    <method name='RegisterStatusNotifierItem'><arg type='s' name='service' direction='in'/></method>
    <method name='RegisterStatusNotifierHost'><arg type='s' name='service' direction='in'/></method>
    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
    <property name='ProtocolVersion' type='i' access='read'/>
    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
    <signal name='StatusNotifierHostRegistered'/>
  </interface>
</node>)";

// Takes ownership of the error: the message is copied out before the free, and the caller must not
// use the pointer afterwards.
std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// Gives the caller a reference to release with g_object_unref, or null when there is no bus; the
// reason for a failure is dropped.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// The bound on a program's answer over the bus: milliseconds on a quiet
// machine; a loaded one can keep a starting program's main loop busy for
// seconds.
constexpr int answer_wait_ms = 30000;
// How long a click waits for its answer: the click arrives either way, and
// one on "quit" may end the program before it answers; nothing depends on
// the answer coming.
constexpr int click_answer_wait_ms = 2000;

// Consumes `parameters` on both the success and the failure path, so callers pass a fresh
// g_variant_new() and forget it. A returned reply belongs to the caller, who must unref it. A null
// `reply_type` accepts a reply of whatever type.
std::expected<GVariant*, std::string> call(const StatusNotifierItemAddress& item, const std::string& path,
                                           const char* interface, const char* method, GVariant* parameters,
                                           const GVariantType* reply_type, int timeout_ms = answer_wait_ms) {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) {
        // The D-Bus call would have taken over the floating value; without it, sinking and then
        // releasing the reference is what frees it.
        if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
        return std::unexpected("no session bus");
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, item.bus_name.c_str(), path.c_str(), interface, method,
                                                  parameters, reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr,
                                                  &error);
    g_object_unref(bus);
    if (reply == nullptr) return std::unexpected(take_error(error));
    return reply;
}

std::expected<GVariant*, std::string> item_property(const StatusNotifierItemAddress& item, const char* property) {
    auto reply = call(item, item.object_path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"));
    if (!reply) return reply;
    GVariant* value = nullptr;
    // Unpacking "v" yields the inner value with a reference of its own, so it outlives the reply
    // released next.
    g_variant_get(*reply, "(v)", &value);
    g_variant_unref(*reply);
    return value;
}

}  // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher() {
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    // Built in the constructor's body, once the mutex and the list exist: the callbacks receive
    // `this` and may use both as soon as serving begins.
    server_.emplace(watcher_xml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", &vtable, this);
}

std::optional<StatusNotifierItemAddress> FakeStatusNotifierWatcher::wait_for_item(
    std::chrono::milliseconds timeout, const std::function<bool(const StatusNotifierItemAddress&)>& wanted) {
    std::unique_lock lock(mutex_);
    std::optional<StatusNotifierItemAddress> found;
    // Each item is looked at once (`wanted` may ask the bus).
    std::size_t seen = 0;
    // The predicate runs with mutex_ held, so a registration that comes in while `wanted` is busy
    // waits for the lock and is seen on the next pass. For the same reason `wanted` must not call
    // this watcher's own methods that lock. Time spent inside `wanted` is not cut short by the
    // timeout.
    registered_.wait_for(lock, timeout, [&] {
        // `seen` is an index into items_, so forget_items() belongs between waits, not during one.
        // With two items of which the first is refused, the second is returned; it stays in the
        // list, and a new call starts again at index 0.
        for (; seen < items_.size() && !found; ++seen) {
            if (!wanted || wanted(items_[seen])) found = items_[seen];
        }
        return found.has_value();
    });
    return found;
}

void FakeStatusNotifierWatcher::forget_items() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

void FakeStatusNotifierWatcher::on_method(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
                                          const gchar* method, GVariant* parameters,
                                          GDBusMethodInvocation* invocation, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const gchar* service = nullptr;
        // "&s" borrows the text from `parameters`; the address below copies it. From sender
        // ":1.7", the service "/a/b" becomes {":1.7", "/a/b"}, while "org.example.Item" becomes
        // {"org.example.Item", "/StatusNotifierItem"}.
        g_variant_get(parameters, "(&s)", &service);
        // An item names either its object path (on the caller's connection)
        // or a bus name (with the protocol's default path).
        StatusNotifierItemAddress item = service[0] == '/'
                                             ? StatusNotifierItemAddress{sender, service}
                                             : StatusNotifierItemAddress{service, "/StatusNotifierItem"};
        {
            std::lock_guard lock(watcher->mutex_);
            watcher->items_.push_back(item);
        }
        // Notified after the lock's scope has closed, so the woken waiter can take the mutex at
        // once.
        watcher->registered_.notify_all();
        std::string announced = item.bus_name + item.object_path;
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", announced.c_str()),
                                      nullptr);
    }
    // Reached for RegisterStatusNotifierHost too, which is answered without being recorded. Each
    // call must be answered exactly once, or its sender waits until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeStatusNotifierWatcher::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                 const gchar* property, GError**, gpointer self) {
    auto* watcher = static_cast<FakeStatusNotifierWatcher*>(self);
    std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // What is left is RegisteredStatusNotifierItems, the one other property declared in the XML.
    // Entries have the same joined form as the signal, such as ":1.7/a/b".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(watcher->mutex_);
    for (const auto& item : watcher->items_) {
        g_variant_builder_add(&items, "s", (item.bus_name + item.object_path).c_str());
    }
    return g_variant_builder_end(&items);
}

// Asks the bus itself rather than the owner of the name, so it works even while that program is
// too busy to answer. No bus, no owner and a failed call all give nullopt.
std::optional<pid_t> bus_name_pid(const std::string& bus_name) {
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, answer_wait_ms, nullptr, nullptr);
    g_object_unref(bus);
    if (reply == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

std::expected<std::string, std::string> item_text_property(const StatusNotifierItemAddress& item,
                                                           const char* property) {
    auto value = item_property(item, property);
    if (!value) return std::unexpected(value.error());
    std::string text;
    if (g_variant_is_of_type(*value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(*value, G_VARIANT_TYPE_OBJECT_PATH)) {
        text = g_variant_get_string(*value, nullptr);
    } else {
        // A value of another type is no error but shows its type, for example "<b>" for a boolean,
        // so a failed comparison in a test tells what came instead.
        text = std::string("<") + g_variant_get_type_string(*value) + ">";
    }
    g_variant_unref(*value);
    return text;
}

std::expected<std::vector<DbusMenuItem>, std::string> read_item_menu(const StatusNotifierItemAddress& item) {
    auto menu = item_text_property(item, "Menu");
    if (!menu) return std::unexpected(menu.error());
    const gchar* no_names[] = {nullptr};
    // Starts at the root entry 0, with depth -1 for no limit and an empty name list for all
    // properties. "^as" reads a null-terminated array, hence the lone nullptr.
    auto reply = call(item, *menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names),
                      G_VARIANT_TYPE("(u(ia{sv}av))"));
    if (!reply) return std::unexpected(reply.error());
    guint32 revision = 0;
    GVariant* root = nullptr;
    // "@" hands out the whole (id, properties, children) tuple as one value with its own
    // reference; index 2 is then the children.
    g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<DbusMenuItem> items;
    GVariantIter iter;
    g_variant_iter_init(&iter, children);
    GVariant* boxed = nullptr;
    while ((boxed = g_variant_iter_next_value(&iter)) != nullptr) {
        // Children arrive as an array of variants, so each has to be unboxed before its fields can
        // be read.
        GVariant* child = g_variant_get_variant(boxed);
        DbusMenuItem entry;
        GVariant* properties = nullptr;
        g_variant_get_child(child, 0, "i", &entry.id);
        properties = g_variant_get_child_value(child, 1);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
        // A menu may leave out properties that have their default value, and a failed lookup
        // leaves the entry's field alone: one with only a label stays visible and enabled.
        gboolean flag = TRUE;
        if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
        if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
        items.push_back(entry);
        // `label` pointed into these properties; entry.label holds its own copy by now.
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(*reply);
    return items;
}

void click_menu_item(const StatusNotifierItemAddress& item, int id) {
    auto menu = item_text_property(item, "Menu");
    if (!menu) return;
    // The arguments are entry id, event name, event data and timestamp, with 0 for the two that
    // carry nothing here. An error, a timeout included, is dropped, so a test must check the
    // click's effect instead.
    auto reply = call(item, *menu, "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, click_answer_wait_ms);
    if (reply) g_variant_unref(*reply);
}

}  // namespace vantro_test
