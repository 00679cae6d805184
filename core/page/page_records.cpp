/*
 * Holds the few page record functions that are not templates or written in the header; they
 * delegate to the tables, the shared answer reader and the RFC 3339 codec.
 */
#include "core/page/page_records.hpp"

#include "core/client/answer_record.hpp"
#include "core/codec/rfc3339.hpp"

namespace vantro_core::client {

// Both texts must match the list in the table of InviteFailureReason, which repeats them for the
// page's type.
std::string_view to_text(InviteFailureReason reason) {
    return reason == InviteFailureReason::NoSharedAlbum ? "no-shared-album" : "failed";
}

nlohmann::ordered_json AddPhotosResult::to_json() const { return json::form::write(*this); }

json::Result<ListAlbumsFilters> ListAlbumsFilters::from_json_value(const nlohmann::json& value) {
    using Form = json::form::Value<ListAlbumsFilters>;
    return answer::from_value<ListAlbumsFilters>(value, Form::name,
                                                 [](ListAlbumsFilters& r) { return Form::bind_fields(r); });
}

}  // namespace vantro_core::client

namespace vantro_core::json::form {

Json Value<Timestamp>::write(const Timestamp& time) { return codec::rfc3339::to_text(time); }

}  // namespace vantro_core::json::form
