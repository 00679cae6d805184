/*
 * Picks the links of one scheme out of a command line and sorts them by whether they are valid
 * UTF-8. The scheme is tested first, so other arguments are dropped without their bytes being
 * checked.
 */
#include "app/shell/deep_links.hpp"

#include "core/text/log_safe.hpp"
#include "core/text/utf8.hpp"

namespace app_lib::shell {
namespace {

// Plain comparisons do not depend on the locale and accept negative char values, which the
// <cctype> functions do not.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string uri_scheme(std::string_view argument) {
    const auto colon = argument.find(':');
    if (colon == std::string_view::npos || colon == 0 || !ascii_letter(argument.front())) return {};
    std::string scheme;
    scheme.reserve(colon);
    for (char c : argument.substr(0, colon)) {
        if (!ascii_letter(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += ascii_lower(c);
    }
    return scheme;
}

DeepLinks filter_deep_links(std::span<const std::string> arguments, std::string_view scheme) {
    DeepLinks links;
    for (const auto& argument : arguments) {
        // uri_scheme returns empty for an argument without a scheme, so an empty scheme would
        // otherwise match plain arguments.
        if (scheme.empty() || uri_scheme(argument) != scheme) continue;
        if (vantro_core::text::utf8::is_valid(argument)) {
            links.urls.push_back(argument);
        } else {
            links.refused.push_back(vantro_core::text::log_safe(argument));
        }
    }
    return links;
}

}  // namespace app_lib::shell
