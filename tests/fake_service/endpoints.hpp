// The service's endpoints as the fake knows them: method, path, how the
// caller authorises, and the shape of the request body, so that a body the
// service could not take is reported as a protocol violation.
//
// Shapes are JSON texts whose leaves are kind words:
//   "int"          a JSON integer in the signed 64-bit range ("int?": or null)
//   "u16", "u64"   a non-negative JSON integer in that range
//   "str", "bool"  a JSON string, true or false
//   "fingerprint"  hyphenated lower-case UUID text (36 characters)
//   "resolution"   "thumbnail", "screen", "full" or "original"
//   "date"         RFC 3339 in UTC with "+00:00", a fraction of 3, 6 or 9
//                  digits only when not zero, and no more digits than needed
//   "b64url", "b64std"  base64 of that alphabet with exact "=" padding
//   "entry"        a journal entry as journal_entries.hpp describes it
//   "null-or-empty" null or {} (link/create-channel takes either)
// An object shape requires exactly its keys, each present even when its value
// is null. An array shape [element] or [element, n] requires a JSON array of
// such elements, at most n of them. The shape null requires the body null.
// E-mail-code bodies must also keep the keys in the shape's order.
#pragma once

#include "tests/fake_service/exchange.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

enum class EndpointAuth { Bearer, EmailCode };

struct EndpointSpec {
    std::string_view method;
    std::string_view endpoint;  // below the API base, no leading "/"
    EndpointAuth auth;
    std::string_view body_shape;  // empty: no body (GET)
};

// Every endpoint of the service, in a fixed order.
const std::vector<EndpointSpec>& endpoint_table();

const EndpointSpec* find_endpoint(std::string_view method, std::string_view endpoint);

// The breaches of a request to a known endpoint, each as
// "<METHOD> <target>: <what>" ("... body at /files/0/piece_index: expected u16").
// Nothing for storage calls and for endpoints the table does not know.
std::vector<std::string> endpoint_violations(const RecordedRequest& request);

}  // namespace vantro_test
