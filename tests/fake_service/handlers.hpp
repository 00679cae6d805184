// The stateful endpoints of the fake service: what it answers when no
// scripted rule takes a request. Each reads its body as the request record
// (anything else: 422 invalid-request), authorises the caller's bound device
// (ServiceModel::authorise) and calls the model.
//
//   GET  user/account-info       -> 200 {"edition": text or null} (the user's edition, set by tests)
//   POST auth/signinup/code      {"email"} -> 200 {"deviceId","preAuthSessionId","status":"OK"}
//   POST auth/signinup/code/resend  {"deviceId","preAuthSessionId"} -> 200 {"status":"OK"|"FLOW_NOT_FOUND"}
//   POST auth/signinup/code/consume {"preAuthSessionId","deviceId","userInputCode"} -> 200 {"status"}
//                                (and st-access-token when "OK"); these three need no credential
//   POST user/create, user/login {"jwt"} -> 200 {"master_group_id","user_id"} (login: and
//                                "encrypted_master_secret"); any well-formed credential, bound
//                                or not (model.hpp: sign-in)
//   POST invitation/create       {"group_id":int|null,"invitation_id":<64 hex>,"is_encrypted":bool,
//                                 "payload":<URL-safe base64, padded>}
//                                -> 200 {"group_id","invitation_id","status":"created"}
//   POST invitation/join         {"invitation_id":<64 hex>} -> 200 {"group_id","is_encrypted",
//                                "organisation_id","payload"}; joins the caller to the group, any
//                                number of times; 404 invitation-not-found (model.hpp: joining)
//   POST blob/report-held-files  {"content_fingerprints":[<UUID text>...]} -> 200 {}
//   POST blob/suggest-uploads    {"files":[{"content_fingerprint","key_xor","ordering_time"}],"group_id",
//                                 "items":[{"files":[{"content_fingerprint","if_recently_requested",
//                                 "piece_index","size"}],"resolution"}]}
//                                -> 200 {"not_recently_requested":[piece...],"tickets":[ticket...]}
//   POST blob/upload-complete    {"blob_ids":[int...]} -> 200 {}; 404 unknown-ticket, 409 blob-not-uploaded
//   POST blob/get                {"files":[{"content_fingerprint","group_ids":[int...],"piece_index",
//                                 "resolution"}]} -> 200 {"online":[{"group_id","ticket"}...]}
//                                (model.hpp: pieces and tickets)
//   POST notifications/user      {"since":int} -> 204, or 200 {"groups":{"<id>":{"journal_entry_count",
//                                 "online":[ticket...],"recently_requested_files":[piece...]}},
//                                 "next_query_since","to_be_continued"} (model.hpp: the stream)
//   POST journal/read            {"entries":[int...],"group_id":int} -> 200 {"entry_content":{"<i>":entry}}
//   POST journal/push            {"group_id":int,"journal":[entry...]} -> 200 {"entry_index"}; an
//                                entry the service cannot take (journal_entries.hpp): 422
//                                invalid-entry; refused kinds: 422 command-not-allowed
//   POST link/create-channel     null or {} -> 200 {"channel_id","expires_at"}
//   POST link/read               {"channel_id"} -> 200 {"encrypted_payload": text or null}; the creator only
//   POST user/recover            {"recovery_key"} -> 200 {"master_group_id","user_email","user_id"}, binds
//                                the caller's device (model.hpp: device link); these three take an
//                                unbound device
//   POST group/list-members      {"group_id"} -> 200 {"members":[{"last_seen","user_id"}]}
//   POST group/remove-member     {"group_id","user_id"} -> 200 {}; 403 not-allowed, 404 not-found
//   POST invitation/by-email     {"email","group_id"} -> 200 {}; 422 no-shared-group
//                                (model.hpp: album members and e-mail invitations; the three
//                                need membership too)
// The journal endpoints and blob/suggest-uploads also need membership: 404
// not-found, 403 not-a-member.
//   POST organisation/list       null -> 200 {"organisations":[{"id","members":null|[...],"name","role"}]}
//   POST organisation/list-members  {"organisation_id"} -> 200 {"members":[{"email","role","user_id"}]}
//   POST organisation/set-role   {"new_role","organisation_id","user_id"} -> 200 {}
//   POST organisation/remove-member {"organisation_id","user_id"} -> 200 {}
//   POST organisation/list-albums   {"organisation_id"} -> 200 {"albums":[{"group_id","title"}]}
//   POST organisation/join-album {"group_id"} -> 200 {}
//                                (model.hpp: organisations, with their refusals)
#pragma once

namespace vantro_test {

class FakeService;

// Registers the handlers (FakeService does so when it is made; a test's own
// serve() replaces one).
void serve_stateful_endpoints(FakeService& service);

}  // namespace vantro_test
