/*
 * Turns two optional text settings into a probe, then builds the page script that reports when
 * enough elements match its selector. A missing or empty value means no probe, and "1" keeps the
 * probe's defaults and ignores the count.
 */
#include "app/shell/first_frame_probe.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <string_view>

namespace app_lib::shell {

std::expected<std::optional<FirstFrameProbe>, std::string> first_frame_probe_from(const char* value,
                                                                                 const char* count_value) {
    if (value == nullptr || *value == '\0') return std::optional<FirstFrameProbe>{};
    FirstFrameProbe probe;
    if (std::string_view(value) == "1") return probe;
    probe.selector = value;
    if (count_value == nullptr || *count_value == '\0') return probe;
    std::string_view count(count_value);
    std::size_t parsed = 0;
    auto [end, error] = std::from_chars(count.data(), count.data() + count.size(), parsed);
    // The end check refuses trailing text: "3x" parses as 3 but stops before the x. A minus sign
    // fails because the type is unsigned.
    if (error != std::errc{} || end != count.data() + count.size() || parsed == 0) {
        return std::unexpected(fmt::format("{} is not a positive whole number: \"{}\"", first_frame_count_variable, count));
    }
    probe.count = parsed;
    return probe;
}

// The script posts once, guarded by done: empty text for success, otherwise the error, whose
// fallback text keeps a failure from looking like success. Dumping the strings as JSON quotes them
// for JavaScript, so a selector may contain quotes.
std::string first_frame_wait_script(const FirstFrameProbe& probe, const char* handler) {
    // Injected at document start: the observer sees every change from the
    // first element on, and the count is taken again after each batch.
    return fmt::format(R"((() => {{
  const selector = {}, wanted = {};
  const post = (text) => window.webkit.messageHandlers[{}].postMessage(text);
  let done = false;
  const observer = new MutationObserver(() => look());
  const look = () => {{
    if (done) return;
    let found = 0;
    try {{
      found = document.querySelectorAll(selector).length;
    }} catch (error) {{
      done = true;
      observer.disconnect();
      post(String(error) || "the selector cannot be used");
      return;
    }}
    if (found < wanted) return;
    done = true;
    observer.disconnect();
    post("");
  }};
  observer.observe(document, {{ childList: true, subtree: true }});
  look();
}})();)",
                       nlohmann::json(probe.selector).dump(), probe.count, nlohmann::json(handler).dump());
}

}  // namespace app_lib::shell
