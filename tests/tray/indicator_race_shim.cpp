// Loaded into the program (LD_PRELOAD) by the tray test to make the app
// indicator lose the race it can lose on a loaded machine, every time: the
// indicator asks for its session-bus connection and watches the tray host's
// name at once, and builds nothing when the name is reported first. Here its
// connection request is held back until its name watch has reported, so the
// indicator itself never registers its item. Everything else passes through.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

bool from_the_indicator(const void* function) {
    Dl_info info{};
    return dladdr(function, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libayatana-appindicator") != nullptr;
}

struct HeldRequest {
    GBusType bus_type;
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer user_data;
};
HeldRequest* held = nullptr;
bool name_reported = false;

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
using BusWatchName = guint (*)(GBusType, const gchar*, GBusNameWatcherFlags, GBusNameAppearedCallback,
                               GBusNameVanishedCallback, gpointer, GDestroyNotify);

BusGet real_bus_get() { return reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get")); }

void release_held_request() {
    name_reported = true;
    if (held == nullptr) return;
    real_bus_get()(held->bus_type, held->cancellable, held->callback, held->user_data);
    delete held;
    held = nullptr;
}

struct Watch {
    GBusNameAppearedCallback appeared;
    GBusNameVanishedCallback vanished;
    gpointer user_data;
};

}  // namespace

extern "C" {

void g_bus_get(GBusType bus_type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    if (!name_reported && held == nullptr && from_the_indicator(reinterpret_cast<const void*>(callback))) {
        held = new HeldRequest{bus_type, cancellable, callback, user_data};
        return;
    }
    real_bus_get()(bus_type, cancellable, callback, user_data);
}

guint g_bus_watch_name(GBusType bus_type, const gchar* name, GBusNameWatcherFlags flags,
                       GBusNameAppearedCallback appeared, GBusNameVanishedCallback vanished, gpointer user_data,
                       GDestroyNotify free_user_data) {
    auto real = reinterpret_cast<BusWatchName>(dlsym(RTLD_NEXT, "g_bus_watch_name"));
    if (!from_the_indicator(reinterpret_cast<const void*>(appeared))) {
        return real(bus_type, name, flags, appeared, vanished, user_data, free_user_data);
    }
    // The indicator passes no free function of its own.
    auto* watch = new Watch{appeared, vanished, user_data};
    return real(
        bus_type, name, flags,
        +[](GDBusConnection* connection, const gchar* watched, const gchar* owner, gpointer data) {
            auto* w = static_cast<Watch*>(data);
            if (w->appeared != nullptr) w->appeared(connection, watched, owner, w->user_data);
            release_held_request();
        },
        +[](GDBusConnection* connection, const gchar* watched, gpointer data) {
            auto* w = static_cast<Watch*>(data);
            if (w->vanished != nullptr) w->vanished(connection, watched, w->user_data);
            release_held_request();
        },
        watch, +[](gpointer data) { delete static_cast<Watch*>(data); });
}

}  // extern "C"
