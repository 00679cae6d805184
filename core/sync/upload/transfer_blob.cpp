/*
 * Lays out cached payloads as one stream of bytes: a version byte, then for each entry a
 * fixed-size head followed by its payload. Entries already in memory are written straight into a
 * vector, while a ticket's rows are visited in the database and recorded as a gapless run of
 * parts, each backed by memory or by an open file. Reading walks those parts by offset, and the
 * whole-blob variant is one such read from 0 to the end. Both ways share the code that lays out a
 * head, so they give the same bytes for the same entries. The version byte comes from the callback
 * that receives the count, which must run before the first entry.
 */
#include "core/sync/upload/transfer_blob.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/sync/transfer_blob_format.hpp"
#include "core/sync/upload_payload_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace vantro_core::sync::upload {

namespace {

// Lowest byte first, whatever the machine's own order: 0x0203 in 2 bytes gives 03, 02. Higher
// bytes that do not fit are dropped, so callers must keep the value in range.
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

// The length field has 32 bits; a larger size would lose its high bytes there and the entry's
// length would no longer match its payload. 4294967295 still passes.
void check_payload_size(std::uint64_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) impossible("a transfer blob payload of 4 GiB or more");
}

}  // namespace

std::vector<std::uint8_t> write_transfer_blob(std::span<const dao::TicketPayload> entries) {
    // Starts at 1 for the version byte. Each size is checked in this first pass, before the buffer
    // is reserved.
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

// The source's parts are emptied, not just copied, so that its destructor closes nothing: each
// descriptor has one owner.
TicketBlob::TicketBlob(TicketBlob&& other) noexcept
    : memory_(std::move(other.memory_)), parts_(std::exchange(other.parts_, {})), size_(std::exchange(other.size_, 0)) {}

TicketBlob::~TicketBlob() {
    for (const Part& part : parts_) {
        if (part.fd >= 0) ::close(part.fd);
    }
}

// Adjacent memory stretches merge into one part. Two database payloads of 10 bytes with 23-byte
// heads make a single part of 1 + 33 + 33 = 67 bytes; a file in between starts a new one. Empty
// input adds nothing, so no part has size 0.
void TicketBlob::add_memory(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (!parts_.empty() && parts_.back().fd < 0) {
        parts_.back().size += bytes.size();  // memory_ grows at its end only
    } else {
        parts_.push_back(Part{size_, bytes.size(), memory_.size(), -1});
    }
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    size_ += bytes.size();
}

// Fills the whole of `out` or answers false, in which case `out` may be partly written. Take a
// part of 24 memory bytes followed by a file of 1000: reading 10 bytes at offset 20 copies 4 from
// memory, then 6 from the start of the file.
bool TicketBlob::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Written as a subtraction so that a huge offset cannot wrap the sum around. Past this line
    // and the empty check, offset lies inside the blob, so a part holding it exists.
    if (offset > size_ || out.size() > size_ - offset) return false;
    if (out.empty()) return true;
    // The part holding `offset`: the last one that starts at or before it.
    auto i = static_cast<std::size_t>(std::ranges::upper_bound(parts_, offset, {}, &Part::start) - parts_.begin()) - 1;
    for (; !out.empty(); ++i) {
        const Part& part = parts_[i];
        const std::uint64_t within = offset - part.start;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), part.size - within));
        if (part.fd < 0) {
            std::copy_n(memory_.data() + part.memory_at + within, n, out.data());
        } else {
            std::size_t done = 0;
            while (done < n) {
                // pread takes its position as an argument and leaves the descriptor's own alone,
                // so ranges can be read again or in any order. It may give fewer bytes than asked,
                // hence the loop.
                const ssize_t got = ::pread(part.fd, out.data() + done, n - done, static_cast<off_t>(within + done));
                if (got < 0 && errno == EINTR) continue;
                // 0 means the file ended early: it has shrunk since it was opened.
                if (got <= 0) return false;
                done += static_cast<std::size_t>(got);
            }
        }
        out = out.subspan(n);
        offset += n;
    }
    return true;
}

namespace {

// The payload file, opened for reading when it is a regular file of `size`
// bytes; -1 otherwise.
int open_payload_file(const std::filesystem::path& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat info {};
    // Checked on the open descriptor rather than the path, so the file examined is the one read
    // later. The size must equal the row's because the entry's head announces that length.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::expected<std::optional<TicketBlob>, db::DbError> open_transfer_blob(std::int64_t ticket_id,
                                                                        const db::SharedConnection& connection) {
    // The database's payloads are copied once, straight from SQLite's memory;
    // a payload kept in a file is only opened here.
    TicketBlob blob;
    std::vector<std::int64_t> unreadable;
    std::vector<std::uint8_t> head;
    VANTRO_TRY_VOID(dao::visit_ticket_payloads(
        connection, ticket_id,
        [&](std::size_t count, std::uint64_t bytes) {
            if (count == 0) return;
            std::uint64_t in_memory = 1 + count * transfer_blob::entry_head_size;
            // The total counts file payloads too: set aside no more than a
            // blob without files would need.
            in_memory += std::min<std::uint64_t>(bytes, upload_payload_files::file_threshold_bytes * count);
            // Saves regrowing, but correctness does not rest on it: parts hold indexes into
            // memory_, not pointers, so they survive a reallocation.
            blob.memory_.reserve(static_cast<std::size_t>(in_memory));
            const std::uint8_t version = transfer_blob::version;
            blob.add_memory({&version, 1});
        },
        [&](const dao::TicketPayloadView& entry) {
            check_payload_size(entry.size);
            head.clear();
            append_entry(head, entry.fingerprint, entry.resolution, entry.piece_index, {});
            // The head's length field was written for an empty payload.
            for (std::size_t i = 0; i < transfer_blob::length_size; ++i) {
                // Puts in the real length, which for a payload in a file is known from the row
                // without reading it.
                head[i] = static_cast<std::uint8_t>(entry.size >> (8 * i));
            }
            blob.add_memory(head);
            if (!entry.file) {
                blob.add_memory(entry.payload);
                return;
            }
            const int fd = open_payload_file(*entry.file, entry.size);
            if (fd < 0) {
                // Noted and passed over, so one visit finds all the files that fail to open, not
                // just the first.
                unreadable.push_back(entry.request_id);
                return;
            }
            if (entry.size == 0) {
                ::close(fd);
                return;
            }
            // Begins where the head just added ends. The blob owns fd from here on.
            blob.parts_.push_back(TicketBlob::Part{blob.size_, entry.size, 0, fd});
            blob.size_ += entry.size;
        }));
    // Waits for the visit to return, because forget_payloads takes the lock that the visit holds
    // during its callbacks. Returning none drops the half-made blob, whose destructor closes the
    // files it had opened.
    if (!unreadable.empty()) {
        // Made again by the suggest-upload step once the ticket has gone.
        VANTRO_TRY_VOID(dao::forget_payloads(connection, unreadable));
        return std::nullopt;
    }
    // Even the version byte is missing when the ticket had no payload, so size 0 means exactly
    // that.
    if (blob.size() == 0) return std::nullopt;
    return std::optional<TicketBlob>(std::move(blob));
}

std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> build_transfer_blob(
    std::int64_t ticket_id, const db::SharedConnection& connection) {
    auto blob = VANTRO_TRY(open_transfer_blob(ticket_id, connection));
    if (!blob) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blob->size()));
    // A file that shrank after opening also ends as none, but here its payload is not forgotten.
    if (!blob->read_at(0, bytes)) return std::nullopt;
    return bytes;
}

}  // namespace vantro_core::sync::upload
