/*
 * Turns the monitor's signal into calls of one callback and compares each report with the previous
 * one to log only changes. The signal handler holds a raw pointer to this object, so the
 * destructor has to disconnect it before letting the monitor go.
 */
#include "app/platform/network_watch.hpp"

#include "app/platform/gtk_support.hpp"
#include "core/base/log.hpp"

#include <utility>

namespace app_lib::platform {

NetworkWatch::NetworkWatch(std::function<void()> available) : available_(std::move(available)) {}

NetworkWatch::~NetworkWatch() {
    if (monitor_ == nullptr) return;
    g_signal_handler_disconnect(monitor_, handler_);
    g_object_unref(monitor_);
}

void NetworkWatch::watch(GNetworkMonitor* monitor) {
    if (monitor_ != nullptr || monitor == nullptr) return;
    monitor_ = G_NETWORK_MONITOR(g_object_ref(monitor));
    // Starts from the monitor's present state: with the network already up, a first report of true
    // logs nothing.
    was_available_ = g_network_monitor_get_network_available(monitor_) != FALSE;
    handler_ = g_signal_connect(monitor_, "network-changed",
                                G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                                    static_cast<NetworkWatch*>(self)->changed(available != FALSE);
                                }),
                                this);
}

void NetworkWatch::changed(bool available) {
    if (available && !was_available_) {
        vantro_core::log::info(log_target, "the network is back: asking for news at once");
    }
    if (!available && was_available_) vantro_core::log::info(log_target, "the network is gone");
    was_available_ = available;
    // Stands outside the change test: the reports false, true, true give two calls but one "back"
    // line.
    if (available && available_) available_();
}

}  // namespace app_lib::platform
