// The Linux shell: GTK 3, WebKitGTK 4.1, GIO and the ayatana app indicator.
// The only place of the program that includes them.
#pragma once

#include "app/platform/embedded_assets.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/dispatch.hpp"

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace app_lib::platform {

// What the shell is built from, made once before the application exists.
struct AppContext {
    std::string default_window_icon_png;  // empty when it could not be loaded
    // The pages the page scheme serves: the embedded page. (The bridge's
    // window test builds a context with its own test page.)
    std::span<const EmbeddedAsset> page_assets;
    // The page's commands, made once for the shell when it is built (the
    // program's dispatcher over the shell's AppHandle, or a test's own);
    // empty: the page has none, and every name answers "Command {} not
    // found".
    std::function<CommandHandler(AppHandle&)> commands;
};

// Builds the context from the embedded data (throws on damaged data, which
// only a broken build can cause).
[[nodiscard]] AppContext build_app_context();

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

// Whether a display can be opened (GTK initialised).
[[nodiscard]] bool open_display();

// Runs the single-instance application "com.vantro.desktop" on the session
// bus. The first start creates the window "main" hidden and calls `setup`
// once; a later start hands its arguments (`arguments`, without the program
// path) to the first one and returns 0. Returns the exit status.
int run_shell(AppContext context, std::vector<std::string> arguments, SetupHook setup);

}  // namespace app_lib::platform
