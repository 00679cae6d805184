// The links of the program's URL scheme among the arguments of a start: the
// first start's own, and those a second start hands to the running program.
// Whatever another process puts on a command line reaches this filter, so it
// takes any bytes; what it keeps goes to the page as JSON text.
//
// Pure (no GLib, no configuration), so that its fuzz harness links it alone.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

struct DeepLinks {
    // The arguments whose scheme is the program's (compared without regard
    // to letter case), in order; each is well-formed UTF-8.
    std::vector<std::string> urls;
    // The arguments of the scheme that were not well-formed UTF-8, each in
    // the form a log line can show (text::log_safe: U+FFFD for what was not
    // text, control characters escaped, a long one cut with its length).
    std::vector<std::string> refused;
};

// The scheme of `argument`: the text before its first ':' when that is a
// URI scheme (a letter, then letters, digits, '+', '-' or '.'), lower-cased;
// empty when there is none.
[[nodiscard]] std::string uri_scheme(std::string_view argument);

// Splits `arguments` into the links of `scheme` (lower-case) that the page may
// be given and those refused; other arguments are left out.
[[nodiscard]] DeepLinks filter_deep_links(std::span<const std::string> arguments, std::string_view scheme);

}  // namespace app_lib::shell
