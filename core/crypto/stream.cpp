/*
 * Encrypts byte ranges into chunked secretstream output and opens such streams again. An
 * encrypting function creates a StreamState, has init_push make the header, then pushes one
 * message per chunk. Decryption runs through open_messages, whose two callbacks choose where a
 * message is opened and what is done with it afterwards. The secretstream state advances with each
 * message, so messages must be pushed and pulled in stream order. Data that does not open gives
 * nullopt, while a buffer of the wrong size is a caller's error and goes to impossible().
 */
#include "core/crypto/stream.hpp"

#include "core/base/fatal.hpp"
#include "core/crypto/sodium.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace vantro_core::crypto {

namespace {

constexpr std::size_t header_size = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t message_overhead = crypto_secretstream_xchacha20poly1305_ABYTES;
// A full message takes 1,048,576 + 17 = 1,048,593 bytes, which is the step at which a reader cuts
// the stream.
constexpr std::size_t message_size = stream_chunk_size + message_overhead;
static_assert(header_size == 24 && message_overhead == 17);
static_assert(key_size == crypto_secretstream_xchacha20poly1305_KEYBYTES);

// Rounds up to whole chunks: 1,048,576 bytes make one message and 1,048,577 make two. Empty
// plaintext still counts as one, since a stream needs a message to carry the FINAL tag.
std::size_t message_count(std::size_t plaintext_size) {
    return plaintext_size == 0 ? 1 : (plaintext_size + stream_chunk_size - 1) / stream_chunk_size;
}

// The state holds the stream key: it is wiped when it goes. Every stream
// starts from one, so it is where libsodium is started.
struct StreamState {
    StreamState() { start_libsodium(); }
    crypto_secretstream_xchacha20poly1305_state state;
    ~StreamState() { sodium_memzero(&state, sizeof state); }
};

// libsodium takes a pointer even for zero bytes.
std::uint8_t empty_buffer[1] = {0};

// An empty span may have a null data(). The substitute byte goes with a length of zero, so it is
// neither read nor written.
template <typename T>
T* non_null(T* data) {
    return data != nullptr ? data : empty_buffer;
}

}  // namespace

// For 1,048,577 plaintext bytes this gives 24 + 1,048,577 + 2 * 17 = 1,048,635.
std::size_t encrypted_stream_size(std::size_t plaintext_size) {
    return header_size + plaintext_size + message_overhead * message_count(plaintext_size);
}

void encrypt_stream_into(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, key_size> key,
                         std::span<std::uint8_t> out) {
    // The cursor below is not checked against the end of out, so this exact match is what keeps
    // the pushes within it.
    if (out.size() != encrypted_stream_size(plaintext.size())) impossible("stream output of the wrong size");
    StreamState s;
    // Writes a fresh random header into the first 24 bytes of out, which is why the messages start
    // after it.
    if (crypto_secretstream_xchacha20poly1305_init_push(&s.state, out.data(), key.data()) != 0) {
        impossible("secretstream init push");
    }
    std::uint8_t* cursor = out.data() + header_size;
    const std::uint8_t* input = non_null(plaintext.data());
    const std::size_t count = message_count(plaintext.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * stream_chunk_size;
        // For empty plaintext the single round has offset 0 and length 0, and pushes an empty
        // FINAL message of 17 bytes.
        const std::size_t length = std::min(stream_chunk_size, plaintext.size() - offset);
        const unsigned char tag = i + 1 == count ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        unsigned long long written = 0;
        if (crypto_secretstream_xchacha20poly1305_push(&s.state, cursor, &written, input + offset, length,
                                                       nullptr, 0, tag) != 0) {
            impossible("secretstream push");
        }
        cursor += written;
    }
}

namespace {

// Hands each message of the stream of head + body (as if joined) to `push`:
// its plaintext, length and tag, in order, until `push` answers false. Only
// the message where the head ends and the body begins is copied.
template <typename Push>
bool for_each_message(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body, Push&& push) {
    const std::size_t total = head.size() + body.size();
    // Stays empty unless a chunk takes bytes from both parts. One chunk at most can contain the
    // point where they meet, so it is filled at most once.
    ByteBuffer joined;
    const std::size_t count = message_count(total);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * stream_chunk_size;
        const std::size_t length = std::min(stream_chunk_size, total - offset);
        const std::uint8_t* input = nullptr;
        // The chunk lies wholly in the body. An empty head also lands here from the first round,
        // so its possibly null pointer is not used. With a head of 8, chunk 1 starts at body byte
        // 1,048,576 - 8 = 1,048,568.
        if (offset >= head.size()) {
            input = non_null(body.data()) + (offset - head.size());
        } else if (offset + length <= head.size()) {
            input = head.data() + offset;
        } else {
            // With a head of 8 and a long body, chunk 0 takes 8 bytes from the head and 1,048,568
            // from the body.
            const std::size_t from_head = head.size() - offset;
            joined.resize(length);
            std::copy_n(head.data() + offset, from_head, joined.data());
            std::copy_n(body.data(), length - from_head, joined.data() + from_head);
            input = joined.data();
        }
        const unsigned char tag = i + 1 == count ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                 : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
        if (!push(input, length, tag)) return false;
    }
    return true;
}

}  // namespace

void encrypt_stream_into(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                         std::span<const std::uint8_t, key_size> key, std::span<std::uint8_t> out) {
    if (out.size() != encrypted_stream_size(head.size() + body.size())) impossible("stream output of the wrong size");
    StreamState s;
    if (crypto_secretstream_xchacha20poly1305_init_push(&s.state, out.data(), key.data()) != 0) {
        impossible("secretstream init push");
    }
    std::uint8_t* cursor = out.data() + header_size;
    // The callback always answers true, so the result of for_each_message carries nothing here and
    // is dropped.
    for_each_message(head, body, [&](const std::uint8_t* input, std::size_t length, unsigned char tag) {
        unsigned long long written = 0;
        if (crypto_secretstream_xchacha20poly1305_push(&s.state, cursor, &written, input, length, nullptr, 0, tag) !=
            0) {
            impossible("secretstream push");
        }
        cursor += written;
        return true;
    });
}

bool encrypt_stream_to(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                       std::span<const std::uint8_t, key_size> key, const StreamSink& sink) {
    StreamState s;
    std::array<std::uint8_t, header_size> header{};
    if (crypto_secretstream_xchacha20poly1305_init_push(&s.state, header.data(), key.data()) != 0) {
        impossible("secretstream init push");
    }
    // A reader needs the header before it can open a message, so it goes out first. A sink that
    // refuses it stops the work before any plaintext is encrypted.
    if (!sink(header)) return false;
    // No chunk is longer than the first, so this fits each message: a head of 8 and a body of 100
    // need 108 + 17 = 125 bytes.
    ByteBuffer message(std::min(stream_chunk_size, head.size() + body.size()) + message_overhead);
    return for_each_message(head, body, [&](const std::uint8_t* input, std::size_t length, unsigned char tag) {
        unsigned long long written = 0;
        if (crypto_secretstream_xchacha20poly1305_push(&s.state, message.data(), &written, input, length, nullptr, 0,
                                                       tag) != 0) {
            impossible("secretstream push");
        }
        // The next message overwrites this buffer, so the span is valid only during the call and a
        // sink must copy what it wants to keep.
        return sink(std::span<const std::uint8_t>(message.data(), static_cast<std::size_t>(written)));
    });
}

ByteBuffer encrypt_stream(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, key_size> key) {
    ByteBuffer out(encrypted_stream_size(plaintext.size()));
    encrypt_stream_into(plaintext, key, out);
    return out;
}

// Counts full messages at 1 MiB each and adds what the last, shorter one can hold. A stream of
// 1,048,635 bytes has 1,048,611 after the header: one full message and a tail of 18, so 1,048,577.
// A tail of 17 bytes or fewer adds nothing, which also keeps the unsigned subtraction from
// wrapping.
std::size_t decrypted_stream_capacity(std::size_t stream_size) {
    if (stream_size < header_size) return 0;
    const std::size_t messages = stream_size - header_size;
    const std::size_t tail = messages % message_size;
    return messages / message_size * stream_chunk_size + (tail > message_overhead ? tail - message_overhead : 0);
}

namespace {

// Opens the stream's messages in order, each into `into(produced)` (where
// `produced` plaintext bytes came before it), then hands it to
// `opened(at, produced, length)`. The plaintext's length, or none when the
// stream is damaged or ends without its final message.
template <typename Into, typename Opened>
std::optional<std::size_t> open_messages(std::span<const std::uint8_t> stream,
                                         std::span<const std::uint8_t, key_size> stream_key, Into&& into,
                                         Opened&& opened) {
    if (stream.size() < header_size) return std::nullopt;
    StreamState s;
    // This only sets up the state from the header and the key. A wrong key or an altered header
    // shows when the first message is pulled.
    if (crypto_secretstream_xchacha20poly1305_init_pull(&s.state, stream.data(), stream_key.data()) != 0) {
        return std::nullopt;
    }
    std::span<const std::uint8_t> rest = stream.subspan(header_size);
    std::size_t produced = 0;
    while (!rest.empty()) {
        const std::size_t length = std::min(message_size, rest.size());
        std::uint8_t* at = into(produced);
        unsigned long long pulled = 0;
        unsigned char tag = 0;
        // A piece under 17 bytes has no room for the tag byte and the authenticator, so it is
        // refused before the pull.
        if (length < message_overhead ||
            crypto_secretstream_xchacha20poly1305_pull(&s.state, at, &pulled, &tag, rest.data(), length, nullptr,
                                                       0) != 0) {
            return std::nullopt;
        }
        // Reached only once the message has authenticated, so the callback does not see plaintext
        // from a message that failed.
        opened(at, produced, static_cast<std::size_t>(pulled));
        produced += pulled;
        rest = rest.subspan(length);
        // Returning here leaves whatever follows the FINAL message unread.
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) return produced;
    }
    // The input ran out with no FINAL tag seen: the stream was a bare header, or was cut exactly
    // between two messages. Each message pulled so far was genuine, so nothing else would reveal
    // the cut.
    return std::nullopt;
}

}  // namespace

[[nodiscard]] std::optional<std::size_t> decrypt_stream_into(std::span<const std::uint8_t> stream,
                                               std::span<const std::uint8_t, key_size> key,
                                               std::span<std::uint8_t> out) {
    if (stream.size() < header_size) return std::nullopt;
    // open_messages does not know the size of out, so this is the bound on what it writes through
    // the cursor.
    if (out.size() < decrypted_stream_capacity(stream.size())) impossible("stream plaintext buffer too small");
    std::uint8_t* cursor = non_null(out.data());
    return open_messages(
        stream, key, [cursor](std::size_t produced) { return cursor + produced; },
        [](const std::uint8_t*, std::size_t, std::size_t) {});
}

[[nodiscard]] std::optional<std::size_t> decrypt_stream_in_place(std::span<std::uint8_t> buffer,
                                                                 std::size_t stream_offset, std::size_t stream_size,
                                                                 std::span<const std::uint8_t, key_size> key) {
    // The size is compared with what is left after the offset, because the sum of offset and size
    // could overflow and pass.
    if (stream_offset > buffer.size() || stream_size > buffer.size() - stream_offset) {
        impossible("stream outside its buffer");
    }
    const std::span<const std::uint8_t> stream = buffer.subspan(stream_offset, stream_size);
    // Message i ends at stream_offset + header + (i + 1) * message_size, past
    // the plaintext of messages 0..i: moving a message's plaintext down never
    // overwrites one still to be read.
    ByteBuffer scratch(std::min(stream_chunk_size, decrypted_stream_capacity(stream.size())));
    std::uint8_t* const opened_at = non_null(scratch.data());
    return open_messages(
        stream, key, [opened_at](std::size_t) { return opened_at; },
        [&buffer](const std::uint8_t* at, std::size_t produced, std::size_t length) {
            // With the stream at offset 0, message 0 ends at 24 + 1,048,593 = 1,048,617 while its
            // plaintext ends at 1,048,576, so message 1 is untouched by this copy.
            std::copy_n(at, length, buffer.data() + produced);
        });
}

[[nodiscard]] std::optional<ByteBuffer> decrypt_stream(std::span<const std::uint8_t> stream,
                                         std::span<const std::uint8_t, key_size> key) {
    ByteBuffer plaintext(decrypted_stream_capacity(stream.size()));
    const auto length = decrypt_stream_into(stream, key, plaintext);
    if (!length) return std::nullopt;
    // The capacity is an upper bound: chunks after the FINAL message are counted in it but give no
    // plaintext, so the buffer is cut to the real length.
    plaintext.resize(*length);
    return plaintext;
}

}  // namespace vantro_core::crypto
