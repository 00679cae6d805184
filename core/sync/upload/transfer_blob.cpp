#include "core/sync/upload/transfer_blob.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/sync/transfer_blob_format.hpp"

#include <limits>

namespace vantro_core::sync::upload {

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<std::uint8_t> write_transfer_blob(std::span<const dao::TicketPayload> entries) {
    std::size_t total = 1;
    for (const auto& entry : entries) {
        if (entry.payload.size() > std::numeric_limits<std::uint32_t>::max()) {
            impossible("a transfer blob payload of 4 GiB or more");
        }
        total += transfer_blob::entry_head_size + entry.payload.size();
    }
    std::vector<std::uint8_t> blob;
    blob.reserve(total);
    blob.push_back(transfer_blob::version);
    for (const auto& entry : entries) {
        put_le(blob, entry.payload.size(), transfer_blob::length_size);
        blob.insert(blob.end(), entry.fingerprint.bytes.begin(), entry.fingerprint.bytes.end());
        blob.push_back(static_cast<std::uint8_t>(entry.resolution));
        put_le(blob, entry.piece_index, 2);
        blob.insert(blob.end(), entry.payload.begin(), entry.payload.end());
    }
    return blob;
}

std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> build_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection) {
    const auto payloads = VANTRO_TRY(dao::upload_ticket_payloads(connection, ticket_id));
    if (payloads.empty()) return std::nullopt;
    return write_transfer_blob(payloads);
}

}  // namespace vantro_core::sync::upload
