// The control API of the standalone fake (vantro_fake_service): what an
// end-to-end test, in another process, uses to seed the service and watch
// what the programs under test ask of it. Served below /__test/ when
// FakeService::Options::control_api is on; its calls are never recorded in
// the request log nor checked for protocol violations, so the log holds only
// what the programs sent.
//
// Only loopback peers are answered (any other: 403 forbidden). Every answer
// is JSON; refusals are {"detail":{"type":...}} as the service's own. Bodies
// that do not read as the call's record: 422 invalid-request.
//
//   POST /__test/users {"email", "edition"?: text|null}
//        -> {"device_token","email","master_group_id","user_id"}: a user with
//        its master group and a new device token (64 hex digits) bound to it,
//        for a client seeded without signing in. 409 account-already-exists.
//   GET  /__test/users?email=<address> -> {"edition","email","master_group_id","user_id"}; 404
//   POST /__test/edition {"user_id", "edition": text|null} -> {} (what
//        user/account-info answers from now on); 404 for an unknown user
//   POST /__test/organisations {"id"?: int, "name"} -> {"id"}; 409 organisation-exists
//   POST /__test/organisation-members {"organisation_id","user_id","role":"admin"|"member"}
//        -> {} (adds the user or changes its role); 404, 422 invalid-role
//   GET  /__test/outbox?email=<address> -> {"code"}: the code mailed there last; 404
//   GET  /__test/requests?since=<n> -> [{"method","n","path","status","user_id"}]:
//        the logged requests numbered above n (all without since), in order.
//        status 0: not answered yet. user_id: the user of the request's
//        bound device (of the ticket's device for storage URLs) when it
//        arrived, else null.
//   GET  /__test/log-position -> {"n"}: the number of the latest logged request
//        (0 for none), to wait for what comes after now.
//   GET  /__test/violations -> ["..."]: the protocol violations so far
//   POST /__test/wait {"path", "method"?, "prefix"?: bool, "user_id"?, "since"?: n,
//        "status"?: int, "count"?: int (1), "timeout_ms"}
//        -> 200 {entry}: the count-th answered request numbered above since
//        (0) whose path equals `path` (starts with it when prefix) and that
//        matches the other fields given; 408 {"detail":{"type":"timeout"},
//        "matches": k} when fewer had come at timeout_ms (at most 10 min).
//        Waits on the model's changes, never by polling.
//   GET  /__test/groups?user_id=<id> -> [{"creator","files":[{"content_fingerprint",
//        "stored":["thumbnail",...]}],"id","journal_length","kind":"master"|"album",
//        "members":[user ids in joining order],"organisation_id"}]: every group,
//        or the user's; "stored" lists the resolutions of which the piece
//        store holds at least one piece of the file.
//   POST /__test/wait-files {"count", "resolution"?: ("original"), "user_id"?,
//        "group_id"?, "timeout_ms"} -> 200 [groups as above] once the album
//        groups chosen (all; the user's; that one) hold at least `count`
//        files with a stored piece of that resolution (an upload that
//        upload-complete confirmed); 408 as /__test/wait.
#pragma once

#include "tests/fake_service/exchange.hpp"

#include <atomic>
#include <map>
#include <string>
#include <string_view>

namespace vantro_test {

class ServiceModel;

inline constexpr std::string_view control_path_prefix = "/__test/";

struct ControlRequest {
    std::string method;
    std::string path;                           // decoded, without the query
    std::map<std::string, std::string> query;   // decoded, the first value of each name
    std::string body;
    std::string remote_address;                 // the peer's address as text
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8 addresses.
[[nodiscard]] bool is_loopback_peer(std::string_view address);

class ControlApi {
public:
    explicit ControlApi(ServiceModel& model) : model_(model) {}

    // Answers one control call. Runs on a server thread; a wait blocks it
    // until its request comes, its timeout or stop().
    [[nodiscard]] Reply handle(const ControlRequest& request);

    // Ends pending and later waits at once (503 stopping). Idempotent.
    void stop();

private:
    ServiceModel& model_;
    std::atomic<bool> stopping_{false};

    Reply wait_for_request(const std::string& body);
    Reply wait_for_files(const std::string& body);
};

}  // namespace vantro_test
