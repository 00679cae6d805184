/*
 * Answers the updater's questions about the running program and carries out the steps of handing
 * over to a new one. Visibility and the bus connection come from callbacks given at construction,
 * so no window or connection is held here. The bus name should be released before the new program
 * starts, which would otherwise find it still owned.
 */
#include "app/platform/shell_update_host.hpp"

#include "app/config/app_config.hpp"
#include "app/lib/backend.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/platform/main_loop_queue.hpp"

#include <future>
#include <memory>

namespace app_lib::platform {

ShellUpdateHost::ShellUpdateHost(std::vector<std::string> arguments, std::function<bool()> main_window_visible,
                                 std::function<GDBusConnection*()> bus)
    : arguments_(std::move(arguments)), main_window_visible_(std::move(main_window_visible)), bus_(std::move(bus)) {}

// With the error code overload a failed read gives an empty path instead of throwing.
std::filesystem::path ShellUpdateHost::executable() const {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
}

// The main thread must call directly: waiting there for the future would block the very loop that
// has to run the posted task. The promise is shared so that it outlives whichever side finishes
// first.
std::expected<bool, std::string> ShellUpdateHost::main_window_visible() {
    if (g_main_context_is_owner(g_main_context_default())) return main_window_visible_();
    auto promise = std::make_shared<std::promise<bool>>();
    auto answer = promise->get_future();
    post_to_main_loop([this, promise] { promise->set_value(main_window_visible_()); });
    return answer.get();
}

void ShellUpdateHost::stop_sync_engine() { stop_backend(); }

void ShellUpdateHost::release_bus_name() {
    GDBusConnection* bus = bus_();
    if (bus == nullptr) return;
    // Waits at most 5000 ms for the bus; a failed call gives null and is passed over.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", std::string(config::identifier).c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (reply != nullptr) g_variant_unref(reply);
}

std::expected<void, std::string> ShellUpdateHost::start_program(const std::filesystem::path& program,
                                                                const std::vector<std::string>& args) {
    // All strings are in place before their pointers are taken, since a later insertion could move
    // them and leave argv dangling.
    std::vector<std::string> texts{program.string()};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
        return std::unexpected(take_message(error));
    }
    return {};
}

void ShellUpdateHost::exit_process() { app_lib::quit(0); }

}  // namespace app_lib::platform
