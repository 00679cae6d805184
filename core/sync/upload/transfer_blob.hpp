// Writing transfer blobs (format: core/sync/transfer_blob_format.hpp) from the
// payloads that the suggest-upload step cached for an upload ticket.
#pragma once

#include "core/base/db_error.hpp"
#include "core/client/http.hpp"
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

// A ticket's blob as a request body, read as it is sent (client::BodySource):
// the entry heads and the payloads held in the database rows are kept in
// memory, and each payload kept in a file (upload_payload_files.hpp) is read
// from that file, opened when the blob was made, straight into the sender's
// buffer. So a photo's megabytes are not gathered into one buffer first. Its
// files stay open until it goes. One thread at a time.
class TicketBlob final : public client::BodySource {
public:
    TicketBlob(TicketBlob&& other) noexcept;
    TicketBlob& operator=(TicketBlob&&) = delete;
    TicketBlob(const TicketBlob&) = delete;
    TicketBlob& operator=(const TicketBlob&) = delete;
    ~TicketBlob() override;

    [[nodiscard]] std::uint64_t size() const override { return size_; }
    // False when a payload file gives fewer bytes than it had when the blob
    // was made (or cannot be read).
    [[nodiscard]] bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    friend std::expected<std::optional<TicketBlob>, db::DbError> open_transfer_blob(std::int64_t,
                                                                                   const db::SharedConnection&);
    TicketBlob() = default;

    // A stretch of the blob: bytes of `memory_` from `memory_at`, or of the
    // open file `fd` from its start.
    struct Part {
        std::uint64_t start = 0;
        std::uint64_t size = 0;
        std::size_t memory_at = 0;
        int fd = -1;
    };
    void add_memory(std::span<const std::uint8_t> bytes);
    std::vector<std::uint8_t> memory_;
    std::vector<Part> parts_;
    std::uint64_t size_ = 0;
};

// The blob of the ticket's cached payloads, by piece index, then by the order
// in which they were cached; none when the ticket has no cached payload. One
// read in one lock period, so a blob is never made from part of the list; a
// failed read is answered. A payload file that cannot be opened, or whose size
// is not its row's, makes no blob: its payload is forgotten, to be made again
// by the suggest-upload step once the ticket has gone.
[[nodiscard]] std::expected<std::optional<TicketBlob>, db::DbError> open_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection);

// The same blob read whole into memory.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> build_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection);

}  // namespace vantro_core::sync::upload
