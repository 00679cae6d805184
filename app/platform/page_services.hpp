// The desktop's side of the page's services that need a person or the system
// (shell/page_door.hpp answers the others): GTK's message dialogs, file
// choosers and clipboard, and the folders the page's file-system reads are
// scoped to. Main thread; each answers once through `done`, when the user or
// the system has.
#pragma once

#include "app/config/access_list.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/shell/app_handle.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace app_lib::platform {

// A non-modal message dialog over `parent` (null: none) with one button;
// true when the user pressed it.
void show_message_dialog(GtkWindow* parent, MessageDialog dialog, std::function<void(bool ok)> done);
// The system's file chooser over `parent`; the paths chosen, none when the
// user cancelled.
void show_file_chooser(GtkWindow* parent, FileChooser chooser,
                       std::function<void(std::vector<std::filesystem::path>)> done);
void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)> done);

// The user's home folder and the program's resource folder (the executable's).
[[nodiscard]] config::ScopeRoots scope_roots();

}  // namespace app_lib::platform
