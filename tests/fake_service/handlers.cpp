/*
 * Translates HTTP requests into calls on ServiceModel for the endpoints whose answers depend on
 * stored state. A handler first settles who is calling, then checks the body strictly, and only
 * then hands plain values to the model, whose Reply it usually returns as it is. Callers are
 * settled in three ways: most endpoints need a token bound to a user, some accept any device
 * token, and the e-mail code calls look at no credential. Handlers keep nothing between requests;
 * rules about membership, roles and existence belong to the model. The function at the end
 * connects each handler to its verb and path.
 */
#include "tests/fake_service/handlers.hpp"

#include "core/codec/base64.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/journal_entries.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <regex>

namespace vantro_test {
namespace {

using Json = nlohmann::json;
namespace base64 = vantro_core::codec::base64;

// The common answer to a body of the wrong shape, whatever is wrong with it. Journal entries are
// the exception and have a refusal type of their own.
Reply invalid_request() { return Reply::refusal(422, "invalid-request"); }

// The body as a JSON object holding exactly `keys`, or nothing.
[[nodiscard]] std::optional<Json> object_with(const std::string& body, std::initializer_list<std::string_view> keys) {
    // With these arguments the parser returns a discarded value for bad JSON instead of throwing.
    Json value = Json::parse(body, nullptr, false);
    // Equal size together with the presence of every key rules out extra members:
    // {"since":1,"x":2} has two members against one key and is refused. This holds only while
    // `keys` has no duplicates. A key repeated in the text itself has already been merged into one
    // by the parser.
    if (value.is_discarded() || !value.is_object() || value.size() != keys.size()) return std::nullopt;
    for (auto key : keys) {
        if (!value.contains(key)) return std::nullopt;
    }
    return value;
}

// The form of invitation ids. Upper-case digits are refused, so an id has just one spelling.
bool is_lower_hex_64(const Json& value) {
    if (!value.is_string()) return false;
    // get_ref throws when the value is not a string, so the type check has to come first.
    const auto& text = value.get_ref<const std::string&>();
    return text.size() == 64 && std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_int64(const Json& value) {
    // The parser stores non-negative integers as unsigned and negative ones as signed, and
    // is_number_integer() is true for both, so the unsigned case must be tested first. There
    // 9223372036854775807 passes and 9223372036854775808 is refused; without the bound it would
    // turn negative when read as int64. A number such as 1.0 is a float and fails both tests.
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    }
    return value.is_number_integer();
}

// Negative numbers are stored as signed and fail the first test. 65535 passes and 65536 does not,
// so a later get<std::uint16_t>() cannot lose bits.
bool is_u16(const Json& value) { return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xffff; }

bool is_resolution(const Json& value) {
    if (!value.is_string()) return false;
    const auto& name = value.get_ref<const std::string&>();
    return name == "thumbnail" || name == "screen" || name == "full" || name == "original";
}

// An object holding exactly `keys` (a body's element), or nothing.
[[nodiscard]] const Json* element_with(const Json& value, std::initializer_list<std::string_view> keys) {
    // Applies the same exact-keys test as object_with to a value that is already parsed. The
    // pointer is to `value` itself, so nothing is copied and it is usable only while the body it
    // belongs to is alive.
    if (!value.is_object() || value.size() != keys.size()) return nullptr;
    for (auto key : keys) {
        if (!value.contains(key)) return nullptr;
    }
    return &value;
}

bool is_fingerprint(const Json& value) {
    // Static, so the pattern is compiled once and not for each fingerprint. regex_match needs the
    // whole string to fit, so text before or after the 36 characters is refused.
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return value.is_string() && std::regex_match(value.get_ref<const std::string&>(), form);
}

Reply account_info(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    // On failure authorise carries the finished refusal, which is moved out and returned
    // unchanged. The other handlers that need a bound user begin in the same way, so a bad
    // credential is reported before any fault in the body.
    if (!user) return std::move(user).error();
    const auto found = model.user(*user);
    // A user without an edition and a user that is not found both give null, so the key is present
    // in every 200 answer.
    const Json edition = found && found->edition ? Json(*found->edition) : Json(nullptr);
    return Reply::json(200, {{"edition", edition}});
}

Reply invitation_create(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"group_id", "invitation_id", "is_encrypted", "payload"});
    if (!body) return invalid_request();
    const Json& group = (*body)["group_id"];
    // group_id may be null, for an invitation without a group, but the key itself must be there
    // because object_with asks for it.
    if (!(group.is_null() || group.is_number_integer()) || !is_lower_hex_64((*body)["invitation_id"]) ||
        !(*body)["is_encrypted"].is_boolean() || !(*body)["payload"].is_string()) {
        return invalid_request();
    }
    // The payload travels as URL-safe base64 and the model gets the decoded bytes. Decoding is
    // strict, so text in another alphabet or with non-canonical padding is refused as an invalid
    // request.
    auto payload = base64::decode_strict((*body)["payload"].get<std::string>(), base64::Alphabet::UrlSafe,
                                         base64::Padding::Canonical);
    if (!payload) return invalid_request();
    // A null in the body becomes an empty optional for the model.
    std::optional<std::int64_t> group_id;
    if (!group.is_null()) group_id = group.get<std::int64_t>();
    return model.create_invitation(*user, (*body)["invitation_id"].get<std::string>(), std::move(*payload), group_id,
                                   (*body)["is_encrypted"].get<bool>());
}

Reply invitation_join(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"invitation_id"});
    // The id's form is checked here; whether such an invitation exists is for the model to say.
    if (!body || !is_lower_hex_64((*body)["invitation_id"])) return invalid_request();
    return model.join_invitation(*user, (*body)["invitation_id"].get<std::string>());
}

Reply report_held_files(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"content_fingerprints"});
    if (!body || !(*body)["content_fingerprints"].is_array()) return invalid_request();
    std::vector<std::string> fingerprints;
    for (const auto& item : (*body)["content_fingerprints"]) {
        // One bad fingerprint refuses the whole report, and the model has not been called yet, so
        // nothing is recorded in part. An empty array passes.
        if (!is_fingerprint(item)) return invalid_request();
        fingerprints.push_back(item.get<std::string>());
    }
    // The user served only to let the call through: what is held is reported for the device, not
    // for the user.
    return model.report_held_files(request.device, fingerprints);
}


Reply notifications_user(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"since"});
    // Any 64-bit integer is let through, negative ones included.
    if (!body || !is_int64((*body)["since"])) return invalid_request();
    return model.notifications(*user, request.device, (*body)["since"].get<std::int64_t>());
}

Reply journal_read(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"entries", "group_id"});
    if (!body || !is_int64((*body)["group_id"]) || !(*body)["entries"].is_array()) return invalid_request();
    // Indexes are passed on in the order asked for, repeats included. Only their type is checked
    // here, not whether such entries exist.
    std::vector<std::int64_t> indexes;
    for (const auto& index : (*body)["entries"]) {
        if (!is_int64(index)) return invalid_request();
        indexes.push_back(index.get<std::int64_t>());
    }
    return model.read_journal(*user, (*body)["group_id"].get<std::int64_t>(), indexes);
}

Reply journal_push(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"group_id", "journal"});
    if (!body || !is_int64((*body)["group_id"]) || !(*body)["journal"].is_array()) return invalid_request();
    const auto group = (*body)["group_id"].get<std::int64_t>();
    // Membership is settled before the entries are looked at, so an outsider who pushes a
    // malformed entry gets the membership refusal and not "invalid-entry".
    if (auto refusal = model.refuse_non_member(*user, group)) return *refusal;
    std::vector<Json> entries;
    for (auto& entry : (*body)["journal"]) {
        // The first faulty entry refuses the whole push. The model gets the entries only after the
        // loop, so a push is never appended in part because of a malformed entry.
        if (journal_entry_fault(entry)) return Reply::refusal(422, "invalid-entry");
        // Moves the entry out of the body, which is why the loop variable is not const. The group
        // id was read before the loop, and the body is not used after it.
        entries.push_back(std::move(entry));
    }
    return model.push_journal(*user, group, std::move(entries));
}

Reply suggest_uploads(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"files", "group_id", "items"});
    if (!body || !is_int64((*body)["group_id"]) || !(*body)["files"].is_array() || !(*body)["items"].is_array()) {
        return invalid_request();
    }
    // The body holds two lists: the files, and for each resolution the pieces on offer, which name
    // their file by fingerprint. Both are checked completely before the model sees either. Whether
    // a piece's fingerprint also occurs in `files` is not checked here.
    std::vector<OfferedFileRecord> files;
    for (const auto& file : (*body)["files"]) {
        const Json* f = element_with(file, {"content_fingerprint", "key_xor", "ordering_time"});
        // key_xor and ordering_time need only be strings at this point; their content is not
        // examined.
        if (!f || !is_fingerprint((*f)["content_fingerprint"]) || !(*f)["key_xor"].is_string() ||
            !(*f)["ordering_time"].is_string()) {
            return invalid_request();
        }
        files.push_back({(*f)["content_fingerprint"].get<std::string>(), (*f)["key_xor"].get<std::string>(),
                         (*f)["ordering_time"].get<std::string>()});
    }
    std::vector<OfferedResolutionRecord> items;
    for (const auto& item : (*body)["items"]) {
        const Json* i = element_with(item, {"files", "resolution"});
        if (!i || !is_resolution((*i)["resolution"]) || !(*i)["files"].is_array()) return invalid_request();
        // Starts with no pieces; the loop below fills them in, and an empty list of pieces is
        // accepted.
        OfferedResolutionRecord offered{(*i)["resolution"].get<std::string>(), {}};
        for (const auto& piece : (*i)["files"]) {
            const Json* p = element_with(piece, {"content_fingerprint", "if_recently_requested", "piece_index", "size"});
            // The size must be stored as unsigned, so a negative one is refused here instead of
            // wrapping to a huge number when read as uint64.
            if (!p || !is_fingerprint((*p)["content_fingerprint"]) || !(*p)["if_recently_requested"].is_boolean() ||
                !is_u16((*p)["piece_index"]) || !(*p)["size"].is_number_unsigned()) {
                return invalid_request();
            }
            offered.pieces.push_back({(*p)["content_fingerprint"].get<std::string>(),
                                      (*p)["piece_index"].get<std::uint16_t>(), (*p)["size"].get<std::uint64_t>(),
                                      (*p)["if_recently_requested"].get<bool>()});
        }
        items.push_back(std::move(offered));
    }
    return model.suggest_uploads(*user, request.device, (*body)["group_id"].get<std::int64_t>(), files, items);
}

Reply upload_complete(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"blob_ids"});
    if (!body || !(*body)["blob_ids"].is_array()) return invalid_request();
    std::vector<std::int64_t> ids;
    for (const auto& id : (*body)["blob_ids"]) {
        if (!is_int64(id)) return invalid_request();
        ids.push_back(id.get<std::int64_t>());
    }
    // Completion is reported for the calling device; the user is needed only to pass the
    // credential check.
    return model.upload_complete(request.device, ids);
}

Reply blob_get(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"files"});
    if (!body || !(*body)["files"].is_array()) return invalid_request();
    std::vector<WantedPiece> pieces;
    for (const auto& file : (*body)["files"]) {
        const Json* f = element_with(file, {"content_fingerprint", "group_ids", "piece_index", "resolution"});
        if (!f || !is_fingerprint((*f)["content_fingerprint"]) || !(*f)["group_ids"].is_array() ||
            !is_u16((*f)["piece_index"]) || !is_resolution((*f)["resolution"])) {
            return invalid_request();
        }
        // The inner braces hold what identifies the piece: fingerprint, resolution and index. The
        // outer empty pair is the list of groups, filled in below.
        WantedPiece wanted{{(*f)["content_fingerprint"].get<std::string>(), (*f)["resolution"].get<std::string>(),
                            (*f)["piece_index"].get<std::uint16_t>()},
                           {}};
        for (const auto& group : (*f)["group_ids"]) {
            if (!is_int64(group)) return invalid_request();
            wanted.group_ids.push_back(group.get<std::int64_t>());
        }
        pieces.push_back(std::move(wanted));
    }
    // The model gets all wanted pieces in one call and in the order of the request, so one
    // malformed piece means that none is looked up.
    return model.get_blobs(*user, request.device, pieces);
}

// Organisations (model.hpp tells the rules).
Reply organisation_list(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    // The body has to be the JSON text null. Empty or broken text parses to a discarded value,
    // which is not null, so it is refused along with {}.
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_null()) return invalid_request();
    return model.list_organisations(*user);
}

// The body {"organisation_id":int}, or nothing.
[[nodiscard]] std::optional<std::int64_t> organisation_id_of(const std::string& body) {
    // Shared by the member and album listings, which take the same body. A wrong type and a
    // missing key both come back as nothing, and the callers turn that into 422.
    auto value = object_with(body, {"organisation_id"});
    if (!value || !is_int64((*value)["organisation_id"])) return std::nullopt;
    return (*value)["organisation_id"].get<std::int64_t>();
}

Reply organisation_list_members(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto organisation = organisation_id_of(request.body);
    if (!organisation) return invalid_request();
    return model.list_organisation_members(*user, *organisation);
}

Reply organisation_list_albums(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto organisation = organisation_id_of(request.body);
    if (!organisation) return invalid_request();
    return model.list_organisation_albums(*user, *organisation);
}

Reply organisation_set_role(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"new_role", "organisation_id", "user_id"});
    // Only the type of new_role is checked; a string that names no role gets as far as the model.
    if (!body || !(*body)["new_role"].is_string() || !is_int64((*body)["organisation_id"]) ||
        !is_int64((*body)["user_id"])) {
        return invalid_request();
    }
    // The organisation comes before the user. Both are 64-bit integers, so exchanging them would
    // still compile; the same goes for the removal below.
    return model.set_organisation_role(*user, (*body)["organisation_id"].get<std::int64_t>(),
                                       (*body)["user_id"].get<std::int64_t>(), (*body)["new_role"].get<std::string>());
}

Reply organisation_remove_member(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"organisation_id", "user_id"});
    if (!body || !is_int64((*body)["organisation_id"]) || !is_int64((*body)["user_id"])) return invalid_request();
    return model.remove_organisation_member(*user, (*body)["organisation_id"].get<std::int64_t>(),
                                            (*body)["user_id"].get<std::int64_t>());
}

Reply organisation_join_album(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"group_id"});
    // The body names just the album, so it is up to the model to find the organisation it belongs
    // to.
    if (!body || !is_int64((*body)["group_id"])) return invalid_request();
    return model.join_organisation_album(*user, (*body)["group_id"].get<std::int64_t>());
}

// The device link: a device that is not bound yet calls these, so any
// well-formed Bearer token will do.
Reply link_create_channel(const RecordedRequest& request, ServiceModel& model) {
    // An empty device is the only ground for 401 here; authorise is not called, because it would
    // ask for a bound user.
    if (request.device.empty()) return Reply::refusal(401, "bad-credentials");
    const Json body = Json::parse(request.body, nullptr, false);
    // Accepts null or {}. The object test is needed because [] is empty too and would otherwise
    // pass.
    if (!(body.is_null() || (body.is_object() && body.empty()))) return invalid_request();
    return model.create_link_channel(request.device);
}

Reply link_read(const RecordedRequest& request, ServiceModel& model) {
    if (request.device.empty()) return Reply::refusal(401, "bad-credentials");
    auto body = object_with(request.body, {"channel_id"});
    // The channel id may be any string here; an unknown one is answered by the model.
    if (!body || !(*body)["channel_id"].is_string()) return invalid_request();
    return model.read_link_channel(request.device, (*body)["channel_id"].get<std::string>());
}

Reply user_recover(const RecordedRequest& request, ServiceModel& model) {
    if (request.device.empty()) return Reply::refusal(401, "bad-credentials");
    auto body = object_with(request.body, {"recovery_key"});
    if (!body || !(*body)["recovery_key"].is_string()) return invalid_request();
    // The device goes along with the key, since no user is known yet at this point.
    return model.recover_account(request.device, (*body)["recovery_key"].get<std::string>());
}

// The e-mail code bodies: an object of exactly these string members.
[[nodiscard]] std::optional<Json> strings_with(const std::string& body, std::initializer_list<std::string_view> keys) {
    auto value = object_with(body, keys);
    if (!value) return std::nullopt;
    for (auto key : keys) {
        // This operator[] would insert a null for a missing key, but object_with has already shown
        // that all of them are there, so the body stays unchanged.
        if (!(*value)[std::string(key)].is_string()) return std::nullopt;
    }
    return value;
}

Reply signin_code(const RecordedRequest& request, ServiceModel& model) {
    // Neither authorise nor the device is consulted: this starts a sign-in, which needs no
    // credential.
    auto body = strings_with(request.body, {"email"});
    if (!body) return invalid_request();
    return model.signin_code((*body)["email"].get<std::string>());
}

Reply signin_code_resend(const RecordedRequest& request, ServiceModel& model) {
    auto body = strings_with(request.body, {"deviceId", "preAuthSessionId"});
    if (!body) return invalid_request();
    // deviceId is a value from the body that belongs to the sign-in attempt; it is not
    // request.device, which comes from the Bearer token.
    return model.resend_signin_code((*body)["deviceId"].get<std::string>(),
                                    (*body)["preAuthSessionId"].get<std::string>());
}

Reply signin_code_consume(const RecordedRequest& request, ServiceModel& model) {
    auto body = strings_with(request.body, {"preAuthSessionId", "deviceId", "userInputCode"});
    if (!body) return invalid_request();
    // The model takes device id, session id and code in this order, unlike the key list above,
    // where order has no meaning. All three are strings, so the compiler would not notice an
    // exchange.
    return model.consume_signin_code((*body)["deviceId"].get<std::string>(),
                                     (*body)["preAuthSessionId"].get<std::string>(),
                                     (*body)["userInputCode"].get<std::string>());
}

// user/create and user/login take any well-formed device credential, bound
// or not: they are what binds it.
template <Reply (ServiceModel::*operation)(const std::string&, const std::string&)>
Reply account_call(const RecordedRequest& request, ServiceModel& model) {
    // The credential is judged before the body, as elsewhere, so a call that lacks both gets 401
    // and not 422.
    if (request.device.empty()) return Reply::refusal(401, "bad-credentials");
    auto body = strings_with(request.body, {"jwt"});
    if (!body) return invalid_request();
    // The operation is fixed at compile time, so each instantiation is a plain function with the
    // same signature as the other handlers and can be registered like them.
    return (model.*operation)(request.device, (*body)["jwt"].get<std::string>());
}

// Album members and e-mail invitations.
Reply group_list_members(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"group_id"});
    if (!body || !is_int64((*body)["group_id"])) return invalid_request();
    // The calling user goes along because the model answers members only; someone outside the
    // group gets 403.
    return model.list_group_members(*user, (*body)["group_id"].get<std::int64_t>());
}

Reply group_remove_member(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"group_id", "user_id"});
    if (!body || !is_int64((*body)["group_id"]) || !is_int64((*body)["user_id"])) return invalid_request();
    // The caller comes first, then the group, then the member to remove. Caller and target may be
    // the same user, which is how someone leaves an album.
    return model.remove_group_member(*user, (*body)["group_id"].get<std::int64_t>(),
                                     (*body)["user_id"].get<std::int64_t>());
}

Reply invitation_by_email(const RecordedRequest& request, ServiceModel& model) {
    auto user = model.authorise(request);
    if (!user) return std::move(user).error();
    auto body = object_with(request.body, {"email", "group_id"});
    if (!body || !(*body)["email"].is_string() || !is_int64((*body)["group_id"])) return invalid_request();
    // The address is passed as it was written, without a check of its form. One that belongs to no
    // user is refused by the model, not here.
    return model.invite_by_email(*user, (*body)["group_id"].get<std::int64_t>(), (*body)["email"].get<std::string>());
}

}  // namespace

// The one function here that other files can call, as the handlers are local to this one. Paths
// are given without the API prefix. A new handler has no effect until it is listed here: a path
// without an entry gets the service's 404 for unknown endpoints.
void serve_stateful_endpoints(FakeService& service) {
    service.serve("GET", "user/account-info", account_info);
    service.serve("POST", "blob/suggest-uploads", suggest_uploads);
    service.serve("POST", "blob/upload-complete", upload_complete);
    service.serve("POST", "blob/get", blob_get);
    service.serve("POST", "invitation/create", invitation_create);
    service.serve("POST", "invitation/join", invitation_join);
    service.serve("POST", "blob/report-held-files", report_held_files);
    service.serve("POST", "notifications/user", notifications_user);
    service.serve("POST", "journal/read", journal_read);
    service.serve("POST", "journal/push", journal_push);
    service.serve("POST", "link/create-channel", link_create_channel);
    service.serve("POST", "link/read", link_read);
    service.serve("POST", "user/recover", user_recover);
    service.serve("POST", "auth/signinup/code", signin_code);
    service.serve("POST", "auth/signinup/code/resend", signin_code_resend);
    service.serve("POST", "auth/signinup/code/consume", signin_code_consume);
    // Creating an account and logging in differ only in the model method, so both come from one
    // template.
    service.serve("POST", "user/create", account_call<&ServiceModel::create_user>);
    service.serve("POST", "user/login", account_call<&ServiceModel::login_user>);
    service.serve("POST", "organisation/list", organisation_list);
    service.serve("POST", "organisation/list-members", organisation_list_members);
    service.serve("POST", "organisation/set-role", organisation_set_role);
    service.serve("POST", "organisation/remove-member", organisation_remove_member);
    service.serve("POST", "organisation/list-albums", organisation_list_albums);
    service.serve("POST", "organisation/join-album", organisation_join_album);
    service.serve("POST", "group/list-members", group_list_members);
    service.serve("POST", "group/remove-member", group_remove_member);
    service.serve("POST", "invitation/by-email", invitation_by_email);
}

}  // namespace vantro_test
