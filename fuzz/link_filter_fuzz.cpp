// The link filter of a start (app/shell/deep_links.hpp) on any command line:
// the input is the arguments, separated by NUL bytes (an argument can hold
// any byte but NUL).
//
// Every argument of the scheme is either kept, as it was, and is well-formed
// UTF-8, or refused; nothing else is kept; what is kept can be written as
// JSON for the page and reads back as the same list.

#include "app/shell/deep_links.hpp"
#include "core/text/utf8.hpp"
#include "fuzz/harness.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace {

using vantro_fuzz::check;
namespace utf8 = vantro_core::text::utf8;

constexpr std::string_view scheme = "vantro";

std::vector<std::string> arguments_of(std::string_view input) {
    std::vector<std::string> arguments;
    for (;;) {
        const auto end = input.find('\0');
        arguments.emplace_back(input.substr(0, end));
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return arguments;
}

bool of_scheme(std::string_view argument) {
    if (argument.size() <= scheme.size() || argument[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = argument[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const auto arguments = arguments_of(vantro_fuzz::as_text(data, size));
    const auto links = app_lib::shell::filter_deep_links(arguments, scheme);

    std::vector<std::string> kept;
    std::size_t refused = 0;
    for (const auto& argument : arguments) {
        if (!of_scheme(argument)) continue;
        if (utf8::is_valid(argument)) {
            kept.push_back(argument);
        } else {
            ++refused;
        }
    }
    check(links.urls == kept, "the well-formed links of the scheme are kept, in order, unchanged");
    check(links.refused.size() == refused, "every other link of the scheme is refused");
    for (const auto& shown : links.refused) check(utf8::is_valid(shown), "a refused link is shown as UTF-8");

    // What the shell sends the page, and what the page reads.
    const std::string json = nlohmann::json(links.urls).dump();
    const auto read = nlohmann::json::parse(json);
    check(read.get<std::vector<std::string>>() == links.urls, "the kept links read back from their JSON");
    return 0;
}
