// The page's side of the bridge, app/bridge/bridge.js, embedded in the
// program when it is built (app/tools/embed_text.cmake). The shell injects it
// into the top frame of the program's own pages before their scripts run.
#pragma once

#include <string_view>

namespace app_lib::platform {

[[nodiscard]] std::string_view bridge_script();

}  // namespace app_lib::platform
