// The running desktop shell as the rest of the program sees it: the window
// "main", page events, the tray, the desktop entries and the platform's
// services for commands. The Linux platform layer (app/platform/) implements
// it; nothing else includes GTK.
#pragma once

#include "app/shell/page_files.hpp"
#include "core/base/event_sink.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::logs {
class ItemRevealer;
}
namespace app_lib::updater {
class UpdateHost;
}

namespace app_lib::shell {
class CallChannels;
}

namespace app_lib {

// What the page may read through the local-file scheme besides what the
// program's own answers handed it (see shell/page_files.hpp).
struct PageFileRoots {
    std::filesystem::path app_storage;
    std::filesystem::path download_root;
};

// A message dialog of the page ("plugin:dialog|message").
struct MessageDialog {
    std::string title;    // empty: the product's name
    std::string message;
    std::string kind;     // "info", "warning" or "error"; any other reads as "info"
};

// A file chooser of the page ("plugin:dialog|open" and "|save").
struct FileChooser {
    struct Filter {
        std::string name;
        std::vector<std::string> extensions;  // without the dot, any letter case matching
    };
    bool save = false;
    bool directory = false;
    bool multiple = false;  // never for a save
    std::string title;
    std::string default_path;  // open: the folder shown first; save: the proposed file
    std::vector<Filter> filters;
};

// Why a file did not go to the trash.
struct TrashError {
    bool not_found = false;  // there was no file at that path (any more)
    std::string text;        // the system's message
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // The process's arguments without the program path.
    [[nodiscard]] virtual std::span<const std::string> launch_arguments() const = 0;

    // Main thread. Shows, unminimizes and focuses "main" (stops at a failed step).
    virtual void show_main_window() = 0;
    virtual void hide_main_window() = 0;
    [[nodiscard]] virtual bool main_window_visible() const = 0;
    virtual void set_main_window_title(std::string_view title) = 0;
    // Main thread. Opens a new web-view window `label` on the page path
    // `page_path` of the embedded assets; a label in use is an error and
    // leaves that window as it was.
    [[nodiscard]] virtual std::expected<void, std::string> open_page_window(std::string_view label,
                                                                            std::string_view page_path) = 0;

    // Any thread: queues the event for every window's page and returns; a
    // delivery that fails later is dropped.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    // The event sink the database layer reports through (event_bridge).
    [[nodiscard]] virtual std::shared_ptr<vantro_core::EventSink> event_sink() = 0;

    // Main thread: the tray icon "main" with its menu in `language` (en, fr, nl).
    [[nodiscard]] virtual std::expected<void, std::string> create_tray(std::string_view language) = 0;
    // Any thread: runs on the main loop and returns its result; the old menu
    // stays on failure.
    [[nodiscard]] virtual std::expected<void, std::string> refresh_tray_menu(std::string_view language) = 0;

    // The desktop entry that makes the program the vantro: URL handler, and
    // the start-at-login entry (with "--hidden"), for an installed program:
    // true once both are in place, false (and nothing touched) for a program
    // that was not installed, such as one run from a build folder.
    [[nodiscard]] virtual std::expected<bool, std::string> register_desktop_entries() = 0;

    // The user's preferred language as the system names it ("fr_BE.UTF-8", "C").
    [[nodiscard]] virtual std::string system_language() const = 0;

    // What the local-file scheme may serve besides the handed-out paths.
    virtual void set_page_file_roots(PageFileRoots roots) = 0;
    // Records paths that the program's own answers gave to the page.
    virtual void allow_page_file_paths(std::span<const std::filesystem::path> paths) = 0;
    // The local-file rule itself, for the commands that read a file the page
    // names (read_thumbnail, copy_photo_to_clipboard). Any thread.
    [[nodiscard]] virtual const shell::PageFileScope& page_file_scope() const = 0;

    // Any thread: puts an image (RGBA, 4 bytes a pixel, rows without padding)
    // on the clipboard from the main loop; false when the size does not match.
    [[nodiscard]] virtual bool write_clipboard_image(int width, int height, std::vector<std::uint8_t> rgba) = 0;
    // Opens a file or folder with the system's default handler.
    [[nodiscard]] virtual std::expected<void, std::string> open_path(const std::filesystem::path& path) = 0;
    // Moves a file or folder to the user's trash. Never deletes: a file system
    // without a trash refuses the move.
    [[nodiscard]] virtual std::expected<void, TrashError> move_to_trash(const std::filesystem::path& path) = 0;

    // The page's services that need the desktop (shell/page_door.hpp). Main
    // thread. `window` is the label of the calling page's window, whose
    // dialogs are over it; each answers once through `done`, when the user or
    // the system has.
    virtual void show_message(std::string_view window, MessageDialog dialog, std::function<void(bool ok)> done) = 0;
    // The chosen paths; none when the user chose nothing.
    virtual void choose_paths(std::string_view window, FileChooser chooser,
                              std::function<void(std::vector<std::filesystem::path>)> done) = 0;
    // The clipboard's text, or why there is none.
    virtual void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)> done) = 0;
    // The title of the window of that label; an error when there is none.
    [[nodiscard]] virtual std::expected<void, std::string> set_window_title(std::string_view window,
                                                                            std::string_view title) = 0;
    [[nodiscard]] virtual std::expected<std::string, std::string> window_title(std::string_view window) const = 0;
    // Starts a drag of files out of the window of that label from its last
    // mouse press ("plugin:drag|start_drag": `args` as the page sent them,
    // its end reported on the call's channel, shell/drag_drop.hpp).
    [[nodiscard]] virtual std::expected<void, std::string> start_drag(std::string_view window,
                                                                      const nlohmann::json& args,
                                                                      const shell::CallChannels& channels) = 0;

    // The platform's file manager and the updater's view of the shell.
    [[nodiscard]] virtual logs::ItemRevealer& item_revealer() = 0;
    [[nodiscard]] virtual updater::UpdateHost& update_host() = 0;
};

}  // namespace app_lib
