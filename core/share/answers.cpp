/*
 * Names, for each answer struct, the JSON keys and the members they fill; the macro lines at the
 * end take one struct each, after its fields_of overload.
 */
#include "core/share/answers.hpp"

#include "core/client/answer_record.hpp"

#include <array>

namespace vantro_core::share {

namespace value = json::value;

namespace {

auto fields_of(CreateInvitationResponse& r) {
    return std::array{value::field("invitation_id", r.invitation_id), value::field("status", r.status),
                      value::field("group_id", r.group_id)};
}

// Order matters here: the array form ["-_8",5,false,null] fills payload, group_id, is_encrypted
// and organisation_id in turn. payload names its own reader because its text is base64.
auto fields_of(JoinResponse& r) {
    return std::array{value::field_with("payload", r.payload, value::read_base64_url),
                      value::field("group_id", r.group_id), value::field("is_encrypted", r.is_encrypted),
                      value::field("organisation_id", r.organisation_id)};
}

auto fields_of(ListedMember& r) {
    return std::array{value::field("user_id", r.user_id), value::field("last_seen", r.last_seen)};
}

auto fields_of(ListMembersResponse& r) { return std::array{value::field("members", r.members)}; }

}  // namespace

VANTRO_ANSWER_RECORD(CreateInvitationResponse)
VANTRO_ANSWER_RECORD(JoinResponse)
VANTRO_ANSWER_RECORD(ListedMember)
VANTRO_ANSWER_RECORD(ListMembersResponse)

}  // namespace vantro_core::share
