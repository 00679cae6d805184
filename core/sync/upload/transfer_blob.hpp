// Writing transfer blobs (format: core/sync/transfer_blob_format.hpp) from the
// payloads that the suggest-upload step cached for an upload ticket.
#pragma once

#include "core/base/db_error.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/sync/upload/dao.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vantro_core::sync::upload {

// The blob of these entries, in the order given. A pure function: any thread.
// A payload of 4 GiB or more (which no piece comes near) stops the program.
[[nodiscard]] std::vector<std::uint8_t> write_transfer_blob(std::span<const dao::TicketPayload> entries);

// The blob of the ticket's cached payloads, by piece index, then by the order
// in which they were cached; none when the ticket has no cached payload. One
// read in one lock period, so a blob is never made from part of the list; a
// failed read is answered.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> build_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection);

}  // namespace vantro_core::sync::upload
