// An org.freedesktop.FileManager1 on the session bus for desktop tests: owns
// the name and records each ShowItems call (the URIs and the start-up id).
// Serves from a thread of its own, so the caller may block in a D-Bus call to
// it meanwhile (the shell's reveal does).
#pragma once

#include <gio/gio.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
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
    ~FakeFileManager();
    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    // Whether it owns org.freedesktop.FileManager1 (false when another does).
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] std::vector<ShowItemsCall> calls();

private:
    void serve(std::promise<bool>& ready);
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    std::function<void(const ShowItemsCall&)> on_call_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool ok_ = false;
    std::mutex mutex_;
    std::vector<ShowItemsCall> calls_;
};

}  // namespace vantro_test
