// Protocol checks of the fake service: what every request of the client must
// look like on the wire. A request that breaks a rule is still answered; the
// breach is reported as a violation, so one run shows them all.
//
//   - Bearer calls: "Authorization: Bearer " + 64 lower-case hex digits; a
//     POST carries "Content-Type: application/json" and a compact JSON body
//     whose objects have their keys in ascending byte order at every level.
//   - E-mail-code calls (auth/signinup/code...): "rid: passwordless",
//     "st-auth-mode: header", no Authorization, a compact JSON body.
//   - Storage calls: neither Authorization nor Content-Type.
#pragma once

#include "core/base/timestamp.hpp"
#include "tests/fake_service/exchange.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

// The breaches of one request, each as "<METHOD> <target>: <what>".
std::vector<std::string> protocol_violations(const RecordedRequest& request);

// The 64 hex digits of a well-formed Bearer header value, or nothing.
[[nodiscard]] std::optional<std::string> bearer_device(std::string_view authorization);

bool is_email_code_endpoint(std::string_view endpoint);

// Value forms of the client's wire, checked as the service reads them.
// Padded base64 of the alphabet whose two extra characters are `extra`
// ("+/" standard, "-_" URL-safe).
bool is_base64(const std::string& text, std::string_view extra);
// RFC 3339 in UTC as the client writes it: "+00:00", and a fraction of 3, 6
// or 9 digits only when it is not zero, with no more digits than needed.
bool is_wire_date(const std::string& text);
// Hyphenated lower-case UUID text (36 characters).
bool is_fingerprint(const std::string& text);

// A time in the form above (the form the service writes too).
std::string wire_date(vantro_core::Timestamp time);

}  // namespace vantro_test
