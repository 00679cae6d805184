// An AppHandle for command and door tests: no display, no desktop. It keeps a
// set of window labels ("main" from the start) and records what the commands
// and the page's door asked of the shell: windows opened, paths handed to the
// page, items revealed, paths opened or trashed, events emitted, images put
// on the clipboard, dialogs and choosers shown, titles set, drags started.
// Dialogs, choosers and the clipboard's text answer at once, as scripted. The
// page's local-file rule is the shell's own, over the roots and paths given.
// Thread-safe: commands run on worker threads.
#pragma once

#include "app/logs/log_files.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/updater/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantro_test {

class RecordingAppHandle final : public app_lib::AppHandle,
                                 public app_lib::logs::ItemRevealer,
                                 public app_lib::updater::UpdateHost {
public:
    struct Window {
        std::string label;
        std::string page_path;
        friend bool operator==(const Window&, const Window&) = default;
    };

    std::vector<Window> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::vector<std::filesystem::path> allowed_paths() const {
        std::lock_guard lock(mutex_);
        return allowed_;
    }
    struct ClipboardImage {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };
    // Every image put on the clipboard, in order.
    std::vector<ClipboardImage> clipboard() const {
        std::lock_guard lock(mutex_);
        return clipboard_;
    }
    // The images put on the clipboard so far, which it then forgets.
    std::vector<ClipboardImage> take_clipboard() {
        std::lock_guard lock(mutex_);
        return std::exchange(clipboard_, {});
    }
    bool refuse_clipboard = false;
    std::vector<std::filesystem::path> revealed() const {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    std::vector<std::pair<std::string, std::string>> emitted() const {
        std::lock_guard lock(mutex_);
        return emitted_;
    }
    std::vector<std::filesystem::path> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    // Every path handed to the trash, in order.
    std::vector<std::filesystem::path> trashed() const {
        std::lock_guard lock(mutex_);
        return trashed_;
    }
    // What opening a path answers (success unless set).
    void answer_open_with(std::expected<void, std::string> result) {
        std::lock_guard lock(mutex_);
        open_result_ = std::move(result);
    }
    // The trash refuses this path with `error`; other paths go.
    void refuse_trash(const std::filesystem::path& path, app_lib::TrashError error) {
        std::lock_guard lock(mutex_);
        trash_refusals_[path] = std::move(error);
    }

    // What the desktop's services answer: the user's press of a message
    // dialog, the paths a chooser answers, the clipboard's text (none: it
    // holds no text), a drag's refusal (none: it starts).
    bool message_pressed = true;
    std::vector<std::filesystem::path> chosen;
    std::optional<std::string> clipboard_text;
    std::optional<std::string> drag_refusal;
    std::vector<app_lib::MessageDialog> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<app_lib::FileChooser> choosers() const {
        std::lock_guard lock(mutex_);
        return choosers_;
    }
    // Each drag's window and the items it was asked to drag.
    std::vector<std::pair<std::string, nlohmann::json>> drags() const {
        std::lock_guard lock(mutex_);
        return drags_;
    }

    // AppHandle
    std::span<const std::string> launch_arguments() const override { return {}; }
    void show_main_window() override {}
    void hide_main_window() override {}
    bool main_window_visible() const override { return false; }
    void set_main_window_title(std::string_view) override {}
    std::expected<void, std::string> open_page_window(std::string_view label, std::string_view page_path) override {
        std::lock_guard lock(mutex_);
        if (has_window(label)) {
            return std::unexpected(fmt::format("a window with label `{}` already exists", label));
        }
        windows_.push_back({std::string(label), std::string(page_path)});
        return {};
    }
    void emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        emitted_.emplace_back(std::string(event), std::move(payload_json));
    }
    std::shared_ptr<vantro_core::EventSink> event_sink() override { return nullptr; }
    std::expected<void, std::string> create_tray(std::string_view) override { return {}; }
    // Records the language of every menu put on the tray; while a refusal is
    // set, a refresh fails with its text and the menu stays as it was.
    std::expected<void, std::string> refresh_tray_menu(std::string_view language) override {
        std::lock_guard lock(mutex_);
        if (tray_refusal_) return std::unexpected(*tray_refusal_);
        tray_menus_.emplace_back(language);
        return {};
    }
    std::vector<std::string> tray_menus() const {
        std::lock_guard lock(mutex_);
        return tray_menus_;
    }
    void refuse_tray_menu(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        tray_refusal_ = std::move(text);
    }
    std::expected<bool, std::string> register_desktop_entries() override { return true; }
    std::string system_language() const override { return "C"; }
    // The local-file rule is the shell's own (app_lib::shell::PageFileScope).
    void set_page_file_roots(app_lib::PageFileRoots roots) override {
        scope_.set_roots(std::move(roots.app_storage), std::move(roots.download_root));
    }
    void allow_page_file_paths(std::span<const std::filesystem::path> paths) override {
        scope_.allow(paths);
        std::lock_guard lock(mutex_);
        allowed_.insert(allowed_.end(), paths.begin(), paths.end());
    }
    const app_lib::shell::PageFileScope& page_file_scope() const override { return scope_; }
    // Records the image and answers as the shell would (false for a size
    // that does not match the pixels), or false always once refuse_clipboard
    // is set.
    bool write_clipboard_image(int width, int height, std::vector<std::uint8_t> rgba) override {
        std::lock_guard lock(mutex_);
        if (refuse_clipboard || width <= 0 || height <= 0 ||
            rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            return false;
        }
        clipboard_.push_back({width, height, std::move(rgba)});
        return true;
    }
    // Nothing is opened or moved: the paths are recorded and answered.
    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(path);
        return open_result_;
    }
    std::expected<void, app_lib::TrashError> move_to_trash(const std::filesystem::path& path) override {
        std::lock_guard lock(mutex_);
        trashed_.push_back(path);
        if (const auto refused = trash_refusals_.find(path); refused != trash_refusals_.end()) {
            return std::unexpected(refused->second);
        }
        return {};
    }
    void show_message(std::string_view, app_lib::MessageDialog dialog, std::function<void(bool)> done) override {
        {
            std::lock_guard lock(mutex_);
            messages_.push_back(std::move(dialog));
        }
        done(message_pressed);
    }
    void choose_paths(std::string_view, app_lib::FileChooser chooser,
                      std::function<void(std::vector<std::filesystem::path>)> done) override {
        {
            std::lock_guard lock(mutex_);
            choosers_.push_back(std::move(chooser));
        }
        done(chosen);
    }
    void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)> done) override {
        if (clipboard_text) {
            done(*clipboard_text);
        } else {
            done(std::unexpected(std::string("the clipboard holds no text")));
        }
    }
    // A title per window of the shell's labels.
    std::expected<void, std::string> set_window_title(std::string_view window, std::string_view title) override {
        std::lock_guard lock(mutex_);
        if (!has_window(window)) return std::unexpected(fmt::format("no window {}", window));
        titles_[std::string(window)] = title;
        return {};
    }
    std::expected<std::string, std::string> window_title(std::string_view window) const override {
        std::lock_guard lock(mutex_);
        if (!has_window(window)) return std::unexpected(fmt::format("no window {}", window));
        auto found = titles_.find(std::string(window));
        return found != titles_.end() ? found->second : std::string("Vantro");
    }
    std::expected<void, std::string> start_drag(std::string_view window, const nlohmann::json& args,
                                                const app_lib::shell::CallChannels&) override {
        std::lock_guard lock(mutex_);
        drags_.emplace_back(std::string(window), args);
        if (drag_refusal) return std::unexpected(*drag_refusal);
        return {};
    }
    app_lib::logs::ItemRevealer& item_revealer() override { return *this; }
    app_lib::updater::UpdateHost& update_host() override { return *this; }

    // ItemRevealer
    std::expected<void, std::string> reveal(const std::filesystem::path& item) override {
        std::lock_guard lock(mutex_);
        revealed_.push_back(item);
        return {};
    }

    // Held reveals wait for release_reveals(), as a file manager that is slow
    // to answer.
    void reveal_async(const std::filesystem::path& item, Revealed done) override {
        {
            std::lock_guard lock(mutex_);
            if (hold_reveals) {
                revealed_.push_back(item);
                held_reveals_.push_back(std::move(done));
                return;
            }
        }
        done(reveal(item));
    }
    bool hold_reveals = false;
    void release_reveals() {
        std::vector<Revealed> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_reveals_);
        }
        for (auto& done : held) done({});
    }

    // UpdateHost
    std::filesystem::path executable() const override { return {}; }
    std::vector<std::string> arguments() const override { return {}; }
    std::expected<bool, std::string> main_window_visible() override { return false; }
    void stop_sync_engine() override {}
    void release_bus_name() override {}
    std::expected<void, std::string> start_program(const std::filesystem::path&,
                                                   const std::vector<std::string>&) override {
        return std::unexpected(std::string("no programs in tests"));
    }
    void exit_process() override {}

private:
    bool has_window(std::string_view label) const {
        return std::ranges::any_of(windows_, [&](const Window& w) { return w.label == label; });
    }

    mutable std::mutex mutex_;
    std::vector<Window> windows_{{"main", "index.html"}};
    std::vector<std::filesystem::path> allowed_;
    std::vector<ClipboardImage> clipboard_;
    app_lib::shell::PageFileScope scope_;
    std::vector<std::filesystem::path> revealed_;
    std::vector<Revealed> held_reveals_;
    std::vector<std::pair<std::string, std::string>> emitted_;
    std::vector<std::filesystem::path> opened_;
    std::vector<std::filesystem::path> trashed_;
    std::expected<void, std::string> open_result_;
    std::map<std::filesystem::path, app_lib::TrashError> trash_refusals_;
    std::vector<std::string> tray_menus_;
    std::optional<std::string> tray_refusal_;
    std::vector<app_lib::MessageDialog> messages_;
    std::vector<app_lib::FileChooser> choosers_;
    std::map<std::string, std::string> titles_;
    std::vector<std::pair<std::string, nlohmann::json>> drags_;
};

}  // namespace vantro_test
