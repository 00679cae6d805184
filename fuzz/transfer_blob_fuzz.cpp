// The transfer blob reader over arbitrary bodies and over real blobs changed
// once, with the files looked up in a fixed table instead of a database.
//
// Files known here: fingerprints ending in 1 and 2, with keys of 32 bytes of
// 0x01 and 0x02. A fingerprint ending in 0xee makes the look-up fail (as a
// busy database would); every other fingerprint is unknown.
//
// The first input byte picks the run:
//   0  the rest is the body;
//   1  a blob is written from the rest: a count of entries, then for each a
//      file choice (1, 2, unknown, failing), a resolution, a piece index (2
//      bytes) and a plaintext length, the plaintexts cut from what follows;
//      then it is changed once (none, a byte flipped, cut short, bytes
//      appended; one byte of kind, four of place, one of value).
// Each body is read and the result compared with a plain walk of the format:
// the same verdict, the same entries, one look-up per complete entry. A blob
// written and left unchanged reads back to its plaintexts.

#include "core/crypto/stream.hpp"
#include "core/sync/download/transfer_blob.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "fuzz/harness.hpp"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace {

namespace download = vantro_core::sync::download;
namespace upload = vantro_core::sync::upload;
namespace crypto = vantro_core::crypto;
using vantro_core::Checksum;
using vantro_core::FileId;
using vantro_core::PieceIndex;
using vantro_core::Resolution;
using vantro_core::WebContentFingerprint;
using vantro_core::db::DbError;
using vantro_fuzz::check;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t failing_fingerprint = 0xee;
constexpr std::uint8_t unknown_fingerprint = 0x09;

WebContentFingerprint fingerprint_ending(std::uint8_t last) {
    WebContentFingerprint f;
    f.bytes.back() = last;
    return f;
}

Checksum key_of(std::uint8_t fill) {
    Checksum key;
    key.bytes.fill(fill);
    return key;
}

bool is_only_last(const WebContentFingerprint& f, std::uint8_t last) {
    return std::all_of(f.bytes.begin(), f.bytes.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
           f.bytes.back() == last;
}

std::optional<download::dao::FileIdAndKey> known_file(const WebContentFingerprint& f) {
    for (std::uint8_t id : {1, 2}) {
        if (is_only_last(f, id)) return download::dao::FileIdAndKey{FileId{id}, key_of(id)};
    }
    return std::nullopt;
}

struct Entry {
    Bytes plaintext;
    std::int64_t file;
    PieceIndex piece_index;
    Resolution resolution;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// A verdict: a failed look-up, a rejected blob, or its entries.
using Verdict = std::variant<DbError, download::TransferBlobError, std::vector<Entry>>;

std::uint64_t le(const Bytes& b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
}

const DbError& busy() {
    static const DbError error = DbError::sqlite(5, 5, "database is locked");
    return error;
}

// The format walked by offsets, as its description reads.
Verdict walk(const Bytes& body, std::size_t& lookups) {
    using enum download::TransferBlobError;
    if (body.empty()) return InvalidData;
    if (body[0] != 0x31) return UnknownVersion;
    std::vector<Entry> entries;
    std::size_t at = 1;
    while (at < body.size()) {
        if (body.size() - at < 23) return InvalidData;
        const std::uint64_t length = le(body, at, 4);
        if (body[at + 20] > 3) return InvalidData;
        if (body.size() - at - 23 < length) return InvalidData;
        WebContentFingerprint f;
        std::copy_n(body.begin() + static_cast<std::ptrdiff_t>(at + 4), 16, f.bytes.begin());
        ++lookups;
        if (is_only_last(f, failing_fingerprint)) return busy();
        if (const auto file = known_file(f)) {
            const std::span<const std::uint8_t> payload(body.data() + at + 23, static_cast<std::size_t>(length));
            const auto plain = crypto::decrypt_stream(payload, file->key.bytes);
            if (!plain) return DecryptFailed;
            entries.push_back(Entry{Bytes(plain->begin(), plain->end()), file->file.value,
                                    static_cast<PieceIndex>(le(body, at + 21, 2)),
                                    static_cast<Resolution>(body[at + 20])});
        }
        at += 23 + static_cast<std::size_t>(length);
    }
    return entries;
}

Verdict read(const Bytes& body, std::size_t& lookups) {
    const download::FileKeyLookup lookup =
        [&lookups](const WebContentFingerprint& f) -> std::expected<std::optional<download::dao::FileIdAndKey>, DbError> {
        ++lookups;
        if (is_only_last(f, failing_fingerprint)) return std::unexpected(busy());
        return known_file(f);
    };
    const auto parsed = download::parse_transfer_blob(body, lookup);
    if (!parsed) return parsed.error();
    if (!*parsed) return parsed->error();
    std::vector<Entry> entries;
    for (const auto& e : parsed->value()) {
        entries.push_back(Entry{Bytes(e.plaintext.begin(), e.plaintext.end()), e.file.value, e.piece_index,
                                e.resolution});
    }
    return entries;
}

void compare_with_walk(const Bytes& body) {
    std::size_t read_lookups = 0;
    std::size_t walk_lookups = 0;
    const Verdict got = read(body, read_lookups);
    const Verdict expected = walk(body, walk_lookups);
    check(got == expected, "the reader gives the verdict of a plain walk of the format");
    check(read_lookups == walk_lookups, "one look-up per complete entry, none for a malformed one");
    if (const auto* entries = std::get_if<std::vector<Entry>>(&got)) {
        check(entries->size() <= (body.size() - 1) / 23, "no more entries than the body has room for");
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    static const bool initialised = [] {
        spdlog::set_level(spdlog::level::off);  // one Info line per unknown entry would drown the run
        return sodium_init() >= 0;
    }();
    check(initialised, "libsodium starts");
    vantro_fuzz::Input input(data, size);
    if (input.byte() % 2 == 0) {
        compare_with_walk(Bytes(input.rest().begin(), input.rest().end()));
        return 0;
    }

    struct Planned {
        std::uint8_t file_choice, resolution;
        PieceIndex piece;
        std::size_t length;
    };
    std::vector<Planned> planned(input.byte() % 6);
    for (auto& p : planned) {
        p.file_choice = input.byte() % 4;
        p.resolution = input.byte() % 4;
        const std::uint8_t low = input.byte();
        p.piece = static_cast<PieceIndex>(low | (input.byte() << 8));
        p.length = input.byte();
    }
    const std::uint8_t change = input.byte() % 4;
    const std::uint32_t where = input.u32();
    const std::uint8_t with = input.byte();
    const auto text = input.rest();

    std::vector<upload::dao::TicketPayload> written;
    std::vector<Entry> expected;
    // Look-ups until the first that fails (the reader stops there), or all.
    std::optional<std::size_t> failing_at;
    std::size_t offset = 0;
    for (const auto& p : planned) {
        Bytes plaintext(p.length);
        for (std::size_t i = 0; i < p.length; ++i) plaintext[i] = text.empty() ? 0 : text[(offset + i) % text.size()];
        offset += p.length;
        static constexpr std::uint8_t choices[] = {1, 2, unknown_fingerprint, failing_fingerprint};
        const auto fingerprint = fingerprint_ending(choices[p.file_choice]);
        Bytes payload;
        if (const auto file = known_file(fingerprint)) {
            const auto stream = crypto::encrypt_stream(plaintext, file->key.bytes);
            payload.assign(stream.begin(), stream.end());
            expected.push_back(Entry{plaintext, file->file.value, p.piece, static_cast<Resolution>(p.resolution)});
        } else {
            payload = plaintext;  // never opened: its file is unknown here
            if (p.file_choice == 3 && !failing_at) failing_at = written.size() + 1;
        }
        written.push_back({fingerprint, static_cast<Resolution>(p.resolution), p.piece, std::move(payload)});
    }
    Bytes body = upload::write_transfer_blob(written);

    switch (change) {
        case 0: {
            std::size_t lookups = 0;
            const Verdict got = read(body, lookups);
            check(lookups == failing_at.value_or(written.size()),
                  "every entry of a written blob is looked up, up to a failed look-up");
            if (failing_at) {
                check(std::holds_alternative<DbError>(got), "a failed look-up is handed on");
            } else {
                check(got == Verdict{expected}, "a written blob reads back to its plaintexts");
            }
            break;
        }
        case 1: body[where % body.size()] ^= static_cast<std::uint8_t>(with | 1); break;
        case 2: body.resize(where % body.size()); break;
        case 3: body.insert(body.end(), static_cast<std::size_t>(with % 40) + 1, with); break;
    }
    compare_with_walk(body);
    return 0;
}
