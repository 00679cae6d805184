// Content streams and sealed journal contents, under fixed keys: arbitrary
// bytes to open, and real streams tampered with or cut.
//
// The first input byte picks the run:
//   0  the rest as a stream, a journal content and a sealed payload to open;
//   1  the rest (or, when asked, a plaintext of up to two chunks and a bit
//      made from it) encrypted as a stream, then changed once: one byte
//      flipped, cut short, or bytes appended;
//   2  the same with a journal content.
// An unchanged stream opens to its plaintext. A flipped byte or a cut never
// opens; appended bytes open only after a final chunk that is full (they are
// never read), see core/crypto/stream.hpp.

#include "core/command/payloads.hpp"
#include "core/crypto/journal.hpp"
#include "core/crypto/stream.hpp"
#include "fuzz/harness.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

namespace crypto = vantro_core::crypto;
using vantro_fuzz::check;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::uint8_t, crypto::key_size> kKey = [] {
    std::array<std::uint8_t, crypto::key_size> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x42 + i);
    return key;
}();

crypto::AlbumSecret secret() {
    crypto::AlbumSecret s;
    s.bytes = kKey;
    return s;
}

enum class Change { None, Flip, Cut, Append };

struct Tampering {
    Change change = Change::None;
    std::uint32_t where = 0;
    std::uint8_t with = 0;
};

// Gives whether the changed bytes may still open (to the same plaintext).
bool tamper(Bytes& sealed, const Tampering& t, std::size_t plaintext_size) {
    switch (t.change) {
        case Change::None:
            return true;
        case Change::Flip:
            sealed[t.where % sealed.size()] ^= static_cast<std::uint8_t>(t.with | 1);
            return false;
        case Change::Cut:
            sealed.resize(t.where % sealed.size());
            return false;
        case Change::Append: {
            sealed.insert(sealed.end(), static_cast<std::size_t>(t.with % 40) + 1, t.with);
            return plaintext_size > 0 && plaintext_size % crypto::stream_chunk_size == 0;
        }
    }
    return false;
}

void open_anything(std::span<const std::uint8_t> bytes) {
    if (auto plain = crypto::decrypt_stream(bytes, kKey)) {
        check(plain->size() <= crypto::decrypted_stream_capacity(bytes.size()), "a plaintext fits its capacity");
    }
    const auto entry = crypto::decrypt_journal_entry(secret(), bytes);
    if (entry) {
        const auto field = vantro_core::command::open_sealed_field(bytes, secret());
        check(field.has_value() && *field == *entry, "a sealed field opens as its journal content");
    }
    (void)vantro_core::command::SetFilePayload::open(bytes, secret());
    (void)vantro_core::command::SetFilePayload::open(bytes, std::nullopt);
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    static const bool initialised = sodium_init() >= 0;
    check(initialised, "libsodium starts");
    vantro_fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte() % 3;
    if (mode == 0) {
        open_anything(input.rest());
        return 0;
    }
    Tampering t;
    t.change = static_cast<Change>(input.byte() % 4);
    t.where = input.u32();
    t.with = input.byte();
    const std::uint8_t large = input.byte();
    const std::uint32_t large_size = input.u32();
    Bytes plaintext(input.rest().begin(), input.rest().end());
    if (large % 8 == 1) {
        // Up to two chunks and a bit: the boundaries where messages split.
        const std::size_t n = large_size % (2 * crypto::stream_chunk_size + 64);
        const Bytes pattern = plaintext.empty() ? Bytes{0} : plaintext;
        plaintext.resize(n);
        for (std::size_t i = 0; i < n; ++i) plaintext[i] = pattern[i % pattern.size()];
    }

    if (mode == 1) {
        const auto stream = crypto::encrypt_stream(plaintext, kKey);
        check(stream.size() == crypto::encrypted_stream_size(plaintext.size()), "a stream has its stated size");
        Bytes sealed(stream.begin(), stream.end());
        const bool may_open = tamper(sealed, t, plaintext.size());
        const auto opened = crypto::decrypt_stream(sealed, kKey);
        if (may_open) {
            check(opened.has_value(), "an unchanged stream opens");
            check(std::ranges::equal(*opened, plaintext), "a stream opens to its plaintext");
        } else {
            check(!opened.has_value(), "a changed stream does not open");
        }
    } else {
        Bytes sealed = crypto::encrypt_journal_entry(secret(), plaintext);
        const bool may_open = tamper(sealed, t, plaintext.size());
        const auto opened = crypto::decrypt_journal_entry(secret(), sealed);
        if (may_open) {
            check(opened.has_value() && *opened == plaintext, "an unchanged journal content opens to its plaintext");
        } else {
            check(!opened.has_value(), "a changed journal content does not open");
        }
        crypto::AlbumSecret other = secret();
        other.bytes[0] ^= 1;
        check(!crypto::decrypt_journal_entry(other, sealed).has_value(), "another secret does not open it");
    }
    return 0;
}
