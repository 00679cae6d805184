// The system's network monitor (GIO's GNetworkMonitor) for the sync engine.
// Polls that failed while the network was gone back off for up to a minute;
// when the monitor reports the network available again, `available` is
// called (on the thread of the monitor's main context, the main loop's), so
// that news is asked for at once instead (app_lib::poll_now in the program).
//
// Each report of an available network calls it, not only the first after an
// outage: a new route (a VPN, another link) may be what reaches the service,
// and a poll too many is one request. Info lines (target app_lib::platform)
// "the network is gone" and "the network is back: asking for news at once"
// mark the changes of availability.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace app_lib::platform {

class NetworkWatch {
public:
    explicit NetworkWatch(std::function<void()> available);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // Starts watching `monitor` (g_network_monitor_get_default() in the
    // program), taking a reference to it; a second call does nothing.
    void watch(GNetworkMonitor* monitor);

    // What the monitor's "network-changed" signal calls.
    void changed(bool available);

private:
    std::function<void()> available_;
    GNetworkMonitor* monitor_ = nullptr;
    gulong handler_ = 0;
    bool was_available_ = true;
};

}  // namespace app_lib::platform
