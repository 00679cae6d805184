// The shell's rules about its page, kept apart from GTK so tests can read
// them as tables: where the page lives, which calls it may make, which links
// leave the window, and the tray's texts.
#pragma once

#include "app/shell/deep_links.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

// The page's origin: the page scheme served for the host "localhost".
inline constexpr std::string_view page_origin = "vantro-app://localhost";
// The address of the window "main".
[[nodiscard]] std::string page_url(std::string_view asset_path);

// Whether `uri` is a document of the page's origin (exact scheme and host,
// then a path).
[[nodiscard]] bool is_page_origin(std::string_view uri);

// Whether the program's own commands may be called: only from a web view of
// ours (the window "main" or one opened by create_new_window) that shows a
// document of the page's origin.
[[nodiscard]] bool command_call_allowed(bool our_web_view, std::string_view document_uri);

// How a link click in the page is handled. A left click without Alt or Meta
// on an http, https, mailto or tel link whose target is "_blank", or on such
// a link with Ctrl or Shift held, opens in the system's default handler;
// every other navigation away from the page's origin is refused.
struct LinkClick {
    std::string_view uri;
    bool target_blank = false;
    unsigned button = 1;  // 1: left
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
};
[[nodiscard]] bool opens_externally(const LinkClick& click);

// The tray menu's labels in the interface language (en, fr, nl; anything
// else reads as English).
struct TrayLabels {
    std::string_view open;
    std::string_view quit;
};
[[nodiscard]] TrayLabels tray_labels(std::string_view language);

// The interface language for a system language name ("fr_BE.UTF-8" -> "fr",
// "nl" -> "nl"); English for any other.
[[nodiscard]] std::string_view language_from_system(std::string_view system_name);

// The vantro: URLs among arguments, in order, and those refused for not being
// well-formed UTF-8 (deep_links.hpp).
[[nodiscard]] DeepLinks deep_links(std::span<const std::string> arguments);
// Only the URLs kept.
[[nodiscard]] std::vector<std::string> deep_link_urls(std::span<const std::string> arguments);

}  // namespace app_lib::shell
