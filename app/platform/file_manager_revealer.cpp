/*
 * Asks the desktop's file manager over the session bus to show an item, and opens the item's
 * folder when that brings no reply. reveal() waits for the answer, while reveal_async() returns at
 * once and carries the path and the callback along until the reply arrives. Both turn the path
 * into a URI first and fail if that is not possible.
 */
#include "app/platform/file_manager_revealer.hpp"

#include "app/platform/gtk_support.hpp"

#include <memory>

namespace app_lib::platform {

std::expected<void, std::string> FileManagerRevealer::reveal(const std::filesystem::path& item) {
    GError* error = nullptr;
    // Needs an absolute path: GLib refuses a relative one and sets `error`.
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
    if (uri == nullptr) return std::unexpected(take_message(error));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus != nullptr) {
        // The null ends the list, as "^as" in the format below requires.
        const gchar* uris[] = {uri, nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // A null reply stands for each kind of failure alike, be it no such service, an error
        // answer or five seconds without one, and leads to the folder being opened.
        shown = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    return open_with_default_handler(item.parent_path());
}

// `done` is called once on each path. Without a URI or a bus it runs before this function returns,
// otherwise later from the main loop, so a caller must be ready for both.
void FileManagerRevealer::reveal_async(const std::filesystem::path& item, Revealed done) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(item.c_str(), nullptr, &error);
    if (uri == nullptr) {
        done(std::unexpected(take_message(error)));
        return;
    }
    // The application holds the session bus already: this returns its
    // connection without waiting.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        g_free(uri);
        done(open_with_default_handler(item.parent_path()));
        return;
    }
    // Copies that outlive this call; the reply's handler takes ownership and frees them on both of
    // its ways out.
    struct Pending {
        std::filesystem::path item;
        Revealed done;
    };
    const gchar* uris[] = {uri, nullptr};
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
                pending->done({});
                return;
            }
            pending->done(open_with_default_handler(pending->item.parent_path()));
        },
        new Pending{item, std::move(done)});
    // The call in flight holds its own reference to the connection, and g_variant_new() has copied
    // the URI, so both can be released before the reply.
    g_object_unref(bus);
    g_free(uri);
}

}  // namespace app_lib::platform
