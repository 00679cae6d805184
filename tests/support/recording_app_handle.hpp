// An AppHandle for command tests: no display, no desktop. It keeps a set of
// window labels ("main" from the start) and records what the commands asked
// of the shell: windows opened, paths handed to the page, items revealed,
// paths opened or trashed, events emitted, images put on the clipboard. The
// page's local-file rule is the shell's own, over the roots and paths given.
// Thread-safe: commands run on worker threads.
#pragma once

#include "app/logs/log_files.hpp"
#include "app/shell/app_handle.hpp"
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

    // AppHandle
    std::span<const std::string> launch_arguments() const override { return {}; }
    void show_main_window() override {}
    void hide_main_window() override {}
    bool main_window_visible() const override { return false; }
    void set_main_window_title(std::string_view) override {}
    std::expected<void, std::string> open_page_window(std::string_view label, std::string_view page_path) override {
        std::lock_guard lock(mutex_);
        if (std::ranges::any_of(windows_, [&](const Window& w) { return w.label == label; })) {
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
};

}  // namespace vantro_test
