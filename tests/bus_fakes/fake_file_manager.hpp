// An org.freedesktop.FileManager1 on the session bus for desktop tests: owns
// the name and records each ShowItems call (the URIs and the start-up id).
// Serves from a thread of its own (BusNameServer), so the caller may block in
// a D-Bus call to it meanwhile (the shell's reveal does).
#pragma once

#include "tests/bus_fakes/bus_name_server.hpp"

#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

struct ShowItemsCall {
    std::vector<std::string> uris;
    std::string startup_id;

    bool operator==(const ShowItemsCall&) const = default;
};

class FakeFileManager {
public:
    // on_call, when given, runs on the serving thread for each call, after it
    // is recorded and before the caller gets its answer.
    explicit FakeFileManager(std::function<void(const ShowItemsCall&)> on_call = {});
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // Whether it owns org.freedesktop.FileManager1 (false when another does).
    [[nodiscard]] bool ok() const { return server_->ok(); }
    [[nodiscard]] std::vector<ShowItemsCall> calls();

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::function<void(const ShowItemsCall&)> on_call_;
    std::mutex mutex_;
    std::vector<ShowItemsCall> calls_;
    // Last, so that it stops serving before the rest goes.
    std::optional<BusNameServer> server_;
};

}  // namespace vantro_test
