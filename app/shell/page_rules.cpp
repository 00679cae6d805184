/*
 * Turns strings and click flags into decisions about the page and keeps no state, so an answer
 * depends on the arguments alone. A link's scheme is lower-cased before it is looked up, while the
 * page's own origin is compared byte for byte. Picking out deep links is left to
 * filter_deep_links, which gets the configured scheme.
 */
#include "app/shell/page_rules.hpp"

#include "app/config/app_config.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace app_lib::shell {
namespace {

// The scheme of a URI, lower-cased; empty when it has none.
std::string scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme(uri.substr(0, colon));
    for (char c : scheme) {
        // A character outside this set means the colon belongs to something else: "a/b:c" has a
        // slash before it and so no scheme.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    }
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    return scheme;
}

}  // namespace

std::string page_url(std::string_view asset_path) {
    std::string url(page_origin);
    url += '/';
    url += asset_path;
    return url;
}

bool is_page_origin(std::string_view uri) {
    return uri.starts_with(page_origin) && uri.size() > page_origin.size() && uri[page_origin.size()] == '/';
}

bool command_call_allowed(bool our_web_view, std::string_view document_uri) {
    return our_web_view && is_page_origin(document_uri);
}

bool opens_externally(const LinkClick& click) {
    static constexpr std::array<std::string_view, 4> schemes = {"http", "https", "mailto", "tel"};
    auto scheme = scheme_of(click.uri);
    if (std::ranges::find(schemes, scheme) == schemes.end()) return false;
    if (click.button != 1 || click.alt || click.meta) return false;
    return click.target_blank || click.ctrl || click.shift;
}

TrayLabels tray_labels(std::string_view language) {
    if (language == "fr") return {"Ouvrir Vantro", "Quitter"};
    if (language == "nl") return {"Vantro openen", "Afsluiten"};
    return {"Open Vantro", "Quit"};
}

std::string_view language_from_system(std::string_view system_name) {
    // Without a separator the whole name is the code; "fry_NL" gives "fry", which is not "fr".
    auto code = system_name.substr(0, system_name.find_first_of("_.@-"));
    if (code == "fr") return "fr";
    if (code == "nl") return "nl";
    return "en";
}

DeepLinks deep_links(std::span<const std::string> arguments) {
    return filter_deep_links(arguments, config::deep_link_scheme);
}

std::vector<std::string> deep_link_urls(std::span<const std::string> arguments) { return deep_links(arguments).urls; }

}  // namespace app_lib::shell
