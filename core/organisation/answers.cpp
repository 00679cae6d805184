/*
 * Ties the JSON names of the organisation answers to the struct members they fill. Each fields_of
 * overload lists references into the record it is given, and VANTRO_ANSWER_RECORD is then applied
 * to each type.
 */
#include "core/organisation/answers.hpp"

#include "core/client/answer_record.hpp"

#include <array>

namespace vantro_core::organisation {

namespace value = json::value;

namespace {

auto fields_of(OrganisationMember& r) {
    // The order of entries is the element order of the array form, so swapping two would assign
    // array elements to the wrong members. std::array also needs every entry to have one type.
    return std::array{value::field("user_id", r.user_id), value::field("email", r.email),
                      value::field("role", r.role)};
}

auto fields_of(Organisation& r) {
    return std::array{value::field("id", r.id), value::field("name", r.name), value::field("role", r.role),
                      value::field("members", r.members)};
}

auto fields_of(ListOrganisationsResponse& r) { return std::array{value::field("organisations", r.organisations)}; }

auto fields_of(ListMembersResponse& r) { return std::array{value::field("members", r.members)}; }

auto fields_of(ServerAlbum& r) {
    // `title` gets its own reader because the JSON holds base64 text while the member holds the
    // decoded bytes.
    return std::array{value::field("group_id", r.group_id),
                      value::field_with("title", r.title, value::read_base64_standard)};
}

auto fields_of(ListAlbumsResponse& r) { return std::array{value::field("albums", r.albums)}; }

}  // namespace

VANTRO_ANSWER_RECORD(OrganisationMember)
VANTRO_ANSWER_RECORD(Organisation)
VANTRO_ANSWER_RECORD(ListOrganisationsResponse)
VANTRO_ANSWER_RECORD(ListMembersResponse)
VANTRO_ANSWER_RECORD(ServerAlbum)
VANTRO_ANSWER_RECORD(ListAlbumsResponse)

}  // namespace vantro_core::organisation
