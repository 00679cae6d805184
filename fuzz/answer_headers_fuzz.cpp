// The answer headers the client interprets, and the decoding of error
// bodies: the input's first line is a header value, the rest a body.
//
// retry-after: a value of decimal digits alone is that many seconds; the
// charset of a Content-Type and the label lookup never fail; an error body
// always decodes to UTF-8 text, whatever its bytes and its declared charset.

#include "core/client/answer_headers.hpp"
#include "core/client/charset.hpp"
#include "core/json/strict.hpp"
#include "fuzz/harness.hpp"

#include <charconv>
#include <string>
#include <string_view>

namespace {

namespace client = vantro_core::client;
using vantro_fuzz::check;

void retry_after(std::string_view value) {
    const std::uint64_t wait = client::retry_after_wait_seconds(value);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    const bool digits_only = !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits_only && error == std::errc{} && end == value.data() + value.size()) {
        check(wait == number, "a retry-after of digits is that many seconds");
    }
    if (value.find_first_of("0123456789") == std::string_view::npos) {
        check(wait == client::default_throttle_wait_seconds, "a retry-after without digits waits the default");
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::string_view text = vantro_fuzz::as_text(data, size);
    const std::size_t line_end = text.find('\n');
    const std::string_view header = text.substr(0, line_end);
    const std::string_view body = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
    const std::span<const std::uint8_t> body_bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());

    retry_after(header);
    if (auto charset = client::charset_of_content_type(header)) (void)client::encoding_name_for_label(*charset);
    (void)client::encoding_name_for_label(header);
    check(vantro_core::json::strict::is_valid_utf8(client::decode_error_body(header, body_bytes)),
          "an error body decodes to UTF-8 under its Content-Type");
    check(vantro_core::json::strict::is_valid_utf8(client::decode_error_body(std::nullopt, body_bytes)),
          "an error body decodes to UTF-8 without a Content-Type");
    return 0;
}
