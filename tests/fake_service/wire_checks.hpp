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

#include "tests/fake_service/exchange.hpp"

#include <string>
#include <vector>

namespace vantro_test {

// The breaches of one request, each as "<METHOD> <target>: <what>".
std::vector<std::string> protocol_violations(const RecordedRequest& request);

// The 64 hex digits of a well-formed Bearer header value, or nothing.
[[nodiscard]] std::optional<std::string> bearer_device(std::string_view authorization);

bool is_email_code_endpoint(std::string_view endpoint);

}  // namespace vantro_test
