// What passes through the fake service: the requests it records and the
// replies it gives.
#pragma once

#include "core/base/timestamp.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro_test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    HeaderList headers;        // extra answer headers, such as retry-after or st-access-token
    std::string content_type;  // empty: no Content-Type header
    std::string body;          // raw bytes

    // Compact JSON with sorted keys, Content-Type application/json.
    static Reply json(int status, const nlohmann::json& value);
    // 204 without a body.
    static Reply no_content();
    // Any bytes with the given Content-Type (may be empty).
    static Reply bytes(int status, std::string content_type, std::string body);
    // A typed refusal: {"detail":{"type":"<type>"}}.
    static Reply refusal(int status, std::string_view type);

    Reply with_header(std::string name, std::string value) &&;
};

struct RecordedRequest {
    std::uint64_t number = 0;  // from 1, in order of arrival
    vantro_core::Timestamp time;  // by the service clock, on arrival
    std::string method;        // "GET", "POST", "PUT"
    std::string target;        // path and query exactly as sent
    std::string path;          // the URL path, without the query
    bool storage = false;      // a pre-signed storage URL rather than the API
    std::string endpoint;      // for API calls: the path below the API base, no leading "/"
    // As the server library keeps them: sorted by name, ignoring case. Where
    // the order on the wire matters, check it on the client's side.
    HeaderList headers;
    std::string body;
    int remote_port = -1;      // the client's end of the connection
    std::string device;        // the 64 hex digits of a Bearer header, if any
    // The user the request acts for when logged: the bound user of its device,
    // or for a storage URL the user of the ticket's device; none otherwise.
    std::optional<std::int64_t> user;

    // Filled in once answered:
    std::string rule;             // name of the scripted rule applied, if any
    int status = 0;               // status sent; 0 when the connection was cut before a head
    std::optional<Reply> answer;  // what was sent (a truncated body in full)

    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};


}  // namespace vantro_test
