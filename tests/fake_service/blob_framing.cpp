/*
 * Converts transfer blobs to entry lists and back, and damages finished blobs on request. The
 * reader walks the bytes entry by entry and stops at the first fault, while the writer lays
 * entries down in the given order. Both use the position in one shared name table as the
 * resolution byte and go through the fingerprint helpers, so a written blob reads back equal. The
 * damage step follows the length fields on its own and does no validation. Nothing is kept between
 * calls.
 */
#include "tests/fake_service/blob_framing.hpp"

#include "core/base/fatal.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vantro_test {
namespace {

// The position is the wire byte, so reordering these names changes what both the reader and the
// writer mean by it.
constexpr std::array<std::string_view, 4> resolution_names = {"thumbnail", "screen", "full", "original"};

// Folds from the highest byte down, so 28 00 00 00 gives 40. The caller must have four bytes at
// the front; the unsigned cast keeps bytes above 0x7f from sign-extending.
std::uint32_t read_u32(std::string_view at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(at[static_cast<std::size_t>(i)]);
    return value;
}

}  // namespace

std::string fingerprint_text(std::string_view raw16) {
    std::string hex;
    for (std::size_t i = 0; i < raw16.size(); ++i) {
        // Hyphens go in before bytes 4, 6, 8 and 10, which gives the groups 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
        hex += fmt::format("{:02x}", static_cast<unsigned char>(raw16[i]));
    }
    return hex;
}

std::optional<std::string> fingerprint_bytes(std::string_view text) {
    // Checked before the loop because std::stoi throws on text that does not start with a hex
    // digit.
    if (!is_fingerprint(std::string(text))) return std::nullopt;
    std::string raw;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '-') {
            ++i;
            continue;
        }
        raw += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return raw;
}

std::expected<std::vector<BlobEntry>, std::string> read_blob_framing(std::string_view bytes) {
    if (bytes.empty()) return std::unexpected("empty body");
    if (bytes[0] != blob_version) {
        return std::unexpected(fmt::format("version byte {:#04x}", static_cast<unsigned char>(bytes[0])));
    }
    std::vector<BlobEntry> entries;
    std::size_t at = 1;
    while (at < bytes.size()) {
        // Counted from 1, for the messages.
        const std::size_t number = entries.size() + 1;
        const std::size_t left = bytes.size() - at;
        if (left < blob_entry_head_size) {
            return std::unexpected(fmt::format("entry {}: {} bytes left, shorter than an entry head", number, left));
        }
        const std::uint32_t length = read_u32(bytes.substr(at));
        const auto resolution = static_cast<unsigned char>(bytes[at + 20]);
        if (resolution >= resolution_names.size()) {
            return std::unexpected(fmt::format("entry {}: resolution byte {}", number, resolution));
        }
        // The head check above guarantees left is at least 23, so the subtraction cannot wrap.
        // With 63 bytes left, a length of 40 fits and 41 is refused.
        if (length > left - blob_entry_head_size) {
            return std::unexpected(fmt::format("entry {}: payload runs past the end", number));
        }
        const auto index = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 21]) |
                                                      (static_cast<unsigned char>(bytes[at + 22]) << 8));
        entries.push_back(BlobEntry{.content_fingerprint = fingerprint_text(bytes.substr(at + 4, 16)),
                                    .resolution = std::string(resolution_names[resolution]),
                                    .piece_index = index,
                                    .payload = std::string(bytes.substr(at + blob_entry_head_size, length))});
        // Moves on by at least the head size, so an empty payload cannot stall the loop.
        at += blob_entry_head_size + length;
    }
    return entries;
}

std::string write_blob(const std::vector<BlobEntry>& entries) {
    // An empty list yields the lone version byte, which reads back as no entries.
    std::string out(1, blob_version);
    for (const auto& entry : entries) {
        auto raw = fingerprint_bytes(entry.content_fingerprint);
        auto resolution = std::ranges::find(resolution_names, entry.resolution);
        if (!raw || resolution == resolution_names.end()) {
            vantro_core::impossible("write_blob: a fingerprint or resolution the blob cannot carry");
        }
        const auto length = static_cast<std::uint32_t>(entry.payload.size());
        for (int i = 0; i < 4; ++i) out += static_cast<char>((length >> (8 * i)) & 0xff);
        out += *raw;
        out += static_cast<char>(resolution - resolution_names.begin());
        out += static_cast<char>(entry.piece_index & 0xff);
        out += static_cast<char>(entry.piece_index >> 8);
        out += entry.payload;
    }
    return out;
}

std::string corrupt_blob(std::string bytes, BlobCorruption how) {
    switch (how) {
        case BlobCorruption::WrongVersion:
            if (bytes.empty()) bytes.push_back(0);
            bytes[0] = 0x32;
            break;
        case BlobCorruption::FlippedPayloadByte: {
            // Walk the framing as written; a blob without payload bytes has
            // its last byte inverted instead.
            std::size_t at = 1;
            std::optional<std::size_t> target;
            while (!target && at + blob_entry_head_size <= bytes.size()) {
                const std::uint32_t length = read_u32(std::string_view(bytes).substr(at));
                const std::size_t end = at + blob_entry_head_size + length;
                // With an 8-byte first payload, end is 1 + 23 + 8 = 32 and the target is byte 31.
                // The bound keeps a length that overruns the body from giving an index outside it.
                if (length > 0 && end <= bytes.size()) target = end - 1;
                at = end;
            }
            if (!target && !bytes.empty()) target = bytes.size() - 1;
            if (target) bytes[*target] = static_cast<char>(~bytes[*target]);
            break;
        }
        case BlobCorruption::CutLastEntry:
            if (!bytes.empty()) bytes.pop_back();
            break;
        case BlobCorruption::TrailingByte:
            bytes.push_back(0);
            break;
    }
    return bytes;
}

}  // namespace vantro_test
