#include "core/sync/upload/transfer_blob.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/sync/transfer_blob_format.hpp"
#include "core/sync/upload_payload_files.hpp"

#include <limits>

namespace vantro_core::sync::upload {

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, std::size_t bytes) {
    for (std::size_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void append_entry(std::vector<std::uint8_t>& blob, const WebContentFingerprint& fingerprint, Resolution resolution,
                  PieceIndex piece_index, std::span<const std::uint8_t> payload) {
    put_le(blob, payload.size(), transfer_blob::length_size);
    blob.insert(blob.end(), fingerprint.bytes.begin(), fingerprint.bytes.end());
    blob.push_back(static_cast<std::uint8_t>(resolution));
    put_le(blob, piece_index, 2);
    blob.insert(blob.end(), payload.begin(), payload.end());
}

void check_payload_size(std::uint64_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) impossible("a transfer blob payload of 4 GiB or more");
}

}  // namespace

std::vector<std::uint8_t> write_transfer_blob(std::span<const dao::TicketPayload> entries) {
    std::size_t total = 1;
    for (const auto& entry : entries) {
        check_payload_size(entry.payload.size());
        total += transfer_blob::entry_head_size + entry.payload.size();
    }
    std::vector<std::uint8_t> blob;
    blob.reserve(total);
    blob.push_back(transfer_blob::version);
    for (const auto& entry : entries) {
        append_entry(blob, entry.fingerprint, entry.resolution, entry.piece_index, entry.payload);
    }
    return blob;
}

std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> build_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection) {
    // Written straight from the database's copy of each payload, into a
    // buffer sized once: no payload is copied out first.
    // A payload kept in a file is read straight into its place in the blob.
    std::vector<std::uint8_t> blob;
    std::vector<std::int64_t> unreadable;
    VANTRO_TRY_VOID(dao::visit_ticket_payloads(
        connection, ticket_id,
        [&](std::size_t count, std::uint64_t bytes) {
            if (count == 0) return;
            blob.reserve(1 + count * transfer_blob::entry_head_size + static_cast<std::size_t>(bytes));
            blob.push_back(transfer_blob::version);
        },
        [&](const dao::TicketPayloadView& entry) {
            check_payload_size(entry.size);
            if (!entry.file) {
                append_entry(blob, entry.fingerprint, entry.resolution, entry.piece_index, entry.payload);
                return;
            }
            const std::size_t start = blob.size();
            append_entry(blob, entry.fingerprint, entry.resolution, entry.piece_index, {});
            // The head's length field was written for an empty payload.
            for (std::size_t i = 0; i < transfer_blob::length_size; ++i) {
                blob[start + i] = static_cast<std::uint8_t>(entry.size >> (8 * i));
            }
            const std::size_t at = blob.size();
            blob.resize(at + static_cast<std::size_t>(entry.size));
            if (!upload_payload_files::read_exactly(*entry.file, std::span(blob).subspan(at))) {
                unreadable.push_back(entry.request_id);
            }
        }));
    if (!unreadable.empty()) {
        // Made again by the suggest-upload step once the ticket has gone.
        VANTRO_TRY_VOID(dao::forget_payloads(connection, unreadable));
        return std::nullopt;
    }
    if (blob.empty()) return std::nullopt;
    return blob;
}

}  // namespace vantro_core::sync::upload
