/*
 * Turns a transfer blob into decrypted file pieces: it checks a leading version byte, then walks
 * the entries behind it, finds each entry's file and key by fingerprint, and decrypts the payload.
 * The public overloads all end in one internal parser and differ in where keys come from and
 * whether the blob's buffer may be reused. Results have two layers: a failed lookup is the outer
 * error, while a malformed or undecryptable blob is an inner error inside a successful outer
 * result. Either kind of error drops the entries already decoded.
 */
#include "core/sync/download/transfer_blob.hpp"

#include "core/base/log.hpp"
#include "core/crypto/stream.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/transfer_blob_format.hpp"

#include <algorithm>
#include <optional>

namespace vantro_core::sync::download {

namespace {

constexpr std::string_view blob_log_target = "vantro_core::sync::download";

// Little-endian: bytes 34 12 (hex) give 0x1234. Takes at most 8 bytes, since a longer span would
// shift by 64 or more. The cast comes before the shift because a byte would otherwise be promoted
// only to int.
std::uint64_t read_le(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return value;
}

}  // namespace

std::string_view to_string(TransferBlobError error) {
    switch (error) {
        case TransferBlobError::UnknownVersion: return "UnknownVersion";
        case TransferBlobError::InvalidData: return "InvalidData";
        case TransferBlobError::DecryptFailed: return "DecryptFailed";
    }
    return "?";
}

namespace {

// Reads `blob`; given `owned` (the vector `blob` views), the first entry
// that takes up at least half of the blob is opened in place, at the front
// of `owned`, which becomes its plaintext at the end.
std::expected<ParsedBlob, db::DbError> parse(std::span<const std::uint8_t> blob, const FileKeyLookup& lookup,
                                             std::vector<std::uint8_t>* owned) {
    using enum TransferBlobError;
    // Must come before the version check, which reads blob[0].
    if (blob.empty()) return ParsedBlob(std::unexpected(InvalidData));
    if (blob[0] != transfer_blob::version) return ParsedBlob(std::unexpected(UnknownVersion));

    std::vector<DecodedEntry> entries;
    // The entry opened in `owned`, and its plaintext's length there.
    std::optional<std::size_t> in_place;
    std::size_t in_place_size = 0;
    // A blob holding just the version byte skips the loop and succeeds with no entries.
    std::span<const std::uint8_t> rest = blob.subspan(1);
    while (!rest.empty()) {
        // Every field's bounds are checked before the file is looked up, so a
        // cut entry of an unknown file rejects the blob like any other.
        if (rest.size() < transfer_blob::entry_head_size) return ParsedBlob(std::unexpected(InvalidData));
        const std::uint64_t payload_size = read_le(rest.first(transfer_blob::length_size));
        WebContentFingerprint fingerprint;
        std::ranges::copy(rest.subspan(transfer_blob::length_size, transfer_blob::fingerprint_size),
                          fingerprint.bytes.begin());
        const std::uint8_t resolution = rest[transfer_blob::length_size + transfer_blob::fingerprint_size];
        if (resolution > transfer_blob::max_resolution) return ParsedBlob(std::unexpected(InvalidData));
        const auto piece_index = static_cast<PieceIndex>(read_le(rest.subspan(transfer_blob::entry_head_size - 2, 2)));
        rest = rest.subspan(transfer_blob::entry_head_size);
        // Compared as 64-bit before the cast below, so a huge length cannot be narrowed into one
        // that seems to fit. Equality is allowed: the last payload may end exactly at the blob's
        // end.
        if (rest.size() < payload_size) return ParsedBlob(std::unexpected(InvalidData));
        const auto payload = rest.first(static_cast<std::size_t>(payload_size));
        rest = rest.subspan(payload.size());

        auto file = lookup(fingerprint);
        if (!file) return std::unexpected(std::move(file).error());
        // The lookup worked but found no file. `rest` is already past this payload, so parsing
        // resumes at the next entry.
        if (!*file) {
            log::info(blob_log_target, "Skipping entry for unknown file {}", log_forms::fingerprint(fingerprint));
            continue;
        }
        // Subtracting avoids doubling the size. In a 100-byte blob, a 50-byte payload qualifies
        // (50 >= 50) and a 49-byte one does not (49 < 51).
        if (owned != nullptr && !in_place && payload.size() >= blob.size() - payload.size()) {
            // Each entry ends past the plaintext written before it, so the
            // entries still to read keep their bytes.
            const auto opened = crypto::decrypt_stream_in_place(
                *owned, static_cast<std::size_t>(payload.data() - blob.data()), payload.size(), (*file)->key.bytes);
            if (!opened) return ParsedBlob(std::unexpected(DecryptFailed));
            // An index, not a pointer, because later push_backs may reallocate `entries`. The
            // entry pushed here has an empty plaintext until the loop ends, which keeps blob
            // order.
            in_place = entries.size();
            in_place_size = *opened;
            entries.push_back(DecodedEntry{{}, (*file)->file, piece_index, static_cast<Resolution>(resolution)});
            continue;
        }
        std::vector<std::uint8_t> plaintext(crypto::decrypted_stream_capacity(payload.size()));
        const auto opened = crypto::decrypt_stream_into(payload, (*file)->key.bytes, plaintext);
        if (!opened) return ParsedBlob(std::unexpected(DecryptFailed));
        // The buffer was sized by capacity, so it is trimmed to the length actually decrypted.
        plaintext.resize(*opened);
        entries.push_back(DecodedEntry{std::move(plaintext), (*file)->file, piece_index,
                                       static_cast<Resolution>(resolution)});
    }
    // Waits until the loop is done, because `blob` and `rest` view this vector's bytes.
    if (in_place) {
        owned->resize(in_place_size);
        entries[*in_place].plaintext = std::move(*owned);
    }
    return ParsedBlob(std::move(entries));
}

}  // namespace

std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::span<const std::uint8_t> blob,
                                                         const FileKeyLookup& lookup) {
    return parse(blob, lookup, nullptr);
}

std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::vector<std::uint8_t>&& blob,
                                                         const FileKeyLookup& lookup) {
    // The vector is moved from only if an entry was opened in place and parsing succeeded; an
    // error after that step leaves it with altered bytes.
    return parse(blob, lookup, &blob);
}

std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::vector<std::uint8_t>&& blob,
                                                         const db::SharedConnection& connection) {
    // Capturing the connection by reference is enough, as the lookup runs only during this call.
    return parse_transfer_blob(std::move(blob), [&connection](const WebContentFingerprint& fingerprint) {
        return dao::file_id_and_key(connection, fingerprint);
    });
}

std::expected<ParsedBlob, db::DbError> parse_transfer_blob(std::span<const std::uint8_t> blob,
                                                         const db::SharedConnection& connection) {
    return parse_transfer_blob(blob, [&connection](const WebContentFingerprint& fingerprint) {
        return dao::file_id_and_key(connection, fingerprint);
    });
}

}  // namespace vantro_core::sync::download
