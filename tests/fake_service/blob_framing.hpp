// The framing of a transfer blob, as the fake service reads it: the service
// sees which pieces a blob carries and how long each payload is, never what
// the payloads hold (they stay encrypted).
//
//   byte 0          the version, 0x31
//   then, up to the last byte, entries back to back:
//     4 bytes       payload length n, unsigned, little-endian
//     16 bytes      the file's fingerprint (its raw bytes, in text order)
//     1 byte        resolution: 0 thumbnail, 1 screen, 2 full, 3 original
//     2 bytes       piece index, unsigned, little-endian
//     n bytes       payload
//
// Also the test side's writer of such blobs and the damage the fake can do
// to a blob on its way out of storage.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

inline constexpr char blob_version = 0x31;
inline constexpr std::size_t blob_entry_head_size = 23;

// One entry of a blob.
struct BlobEntry {
    std::string content_fingerprint;  // hyphenated lower-case UUID text
    std::string resolution;           // "thumbnail", "screen", "full" or "original"
    std::uint16_t piece_index = 0;
    std::string payload;
    friend bool operator==(const BlobEntry&, const BlobEntry&) = default;
};

// The entries of a blob in body order, or what is wrong with its framing
// ("empty body", "version byte 0x32", "entry 2: resolution byte 4",
// "entry 1: payload runs past the end", "entry 3: 5 bytes left, shorter than an entry head").
[[nodiscard]] std::expected<std::vector<BlobEntry>, std::string> read_blob_framing(std::string_view bytes);

// The blob of these entries, in the given order. Stops the program on a
// fingerprint or resolution it cannot write: a test's own fault.
std::string write_blob(const std::vector<BlobEntry>& entries);

// How a blob is damaged on its way out of storage.
enum class BlobCorruption {
    WrongVersion,        // the version byte becomes 0x32
    FlippedPayloadByte,  // the last payload byte of the first entry that has one is inverted
    CutLastEntry,        // the last byte of the body is gone, so the last entry runs past the end
    TrailingByte,        // one byte 0x00 after the last entry
};

std::string corrupt_blob(std::string bytes, BlobCorruption how);

// The hyphenated lower-case text of 16 fingerprint bytes, and back (nothing
// for text of another form).
std::string fingerprint_text(std::string_view raw16);
[[nodiscard]] std::optional<std::string> fingerprint_bytes(std::string_view text);

}  // namespace vantro_test
