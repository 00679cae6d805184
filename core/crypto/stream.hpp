// Content streams: the encryption of piece payloads and journal contents.
//
// Byte format (libsodium crypto_secretstream_xchacha20poly1305, no
// additional data):
//
//   header      24 bytes   written by crypto_secretstream_xchacha20poly1305_init_push
//   message 1   ...        one pushed message per plaintext chunk:
//   ...                    1 encrypted tag byte, the ciphertext, a 16-byte
//   message n              authenticator (chunk length + 17 bytes)
//
// The plaintext is cut into chunks of exactly 1 MiB (1,048,576 bytes), the
// last holding the remaining 1 to 1,048,576 bytes; an empty plaintext is one
// empty chunk. The last message carries the tag FINAL, every other one the
// tag MESSAGE. A stream of n plaintext bytes is therefore
// 24 + n + 17 x max(1, ceil(n / 1 MiB)) bytes long.
//
// Messages carry no length: a reader cuts the bytes after the header into
// chunks of 1 MiB + 17 bytes (the last one possibly shorter), pulls them in
// order and stops at the first message tagged FINAL; chunks after it are not
// read. So bytes appended after a FINAL message that fills a whole chunk are
// ignored, while bytes appended after a shorter one become part of its chunk,
// which then fails to authenticate.
//
// Every function here is a pure function of its arguments: any thread, no
// locks. libsodium must have been initialised.
#pragma once

#include "core/crypto/byte_buffer.hpp"
#include "core/crypto/kdf.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace vantro_core::crypto {

inline constexpr std::size_t stream_chunk_size = 1024 * 1024;

// The size of the stream of a plaintext of plaintext_size bytes.
std::size_t encrypted_stream_size(std::size_t plaintext_size);

// Writes the stream of the plaintext under the key into out, which must be
// exactly encrypted_stream_size(plaintext.size()) bytes. A failure of
// libsodium is an impossible state that ends the program.
void encrypt_stream_into(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, key_size> key,
                         std::span<std::uint8_t> out);

// The same for the plaintext `head` followed by `body`, without joining them
// first: only a chunk that takes bytes of both is put together, in a buffer
// of its own (one chunk at most for a head of a few bytes).
void encrypt_stream_into(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                         std::span<const std::uint8_t, key_size> key, std::span<std::uint8_t> out);

// Receives the stream piece by piece (the header, then each message) and
// answers false to stop it.
using StreamSink = std::function<bool(std::span<const std::uint8_t>)>;

// encrypt_stream_into of head then body, handed to `sink` as it is made
// instead of into a buffer of the whole stream: the messages are written one
// at a time into a buffer of one message. The bytes handed over, joined, are
// a stream of encrypted_stream_size(head.size() + body.size()) bytes. False
// when the sink stopped it (the rest is not made).
[[nodiscard]] bool encrypt_stream_to(std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                                     std::span<const std::uint8_t, key_size> key, const StreamSink& sink);

// The stream of the plaintext under the key, written once into a buffer
// allocated at its final size.
ByteBuffer encrypt_stream(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, key_size> key);

// The most plaintext a stream of stream_size bytes can hold.
std::size_t decrypted_stream_capacity(std::size_t stream_size);

// Writes the plaintext of the stream into the front of out, which must hold
// at least decrypted_stream_capacity(stream.size()) bytes, and gives its
// length; or none when the stream does not open: shorter than its header, a
// wrong key, altered, reordered, missing or truncated messages, or an end
// before the message tagged FINAL. Chunks after the FINAL message are not
// read. On none, out holds unauthenticated bytes that must not be used.
[[nodiscard]] std::optional<std::size_t> decrypt_stream_into(std::span<const std::uint8_t> stream,
                                               std::span<const std::uint8_t, key_size> key,
                                               std::span<std::uint8_t> out);

// decrypt_stream_into for a stream that lies inside `buffer`, at
// [stream_offset, stream_offset + stream_size): its plaintext is written to
// the front of the same buffer, so that a stream of megabytes received into
// memory is opened without a second buffer of its size. Each message is
// opened into a scratch buffer of one chunk and then moved down; the
// plaintext so far never reaches a message not yet read. The bytes of the
// buffer past the plaintext are left unspecified; on none, the whole buffer
// holds unauthenticated bytes that must not be used.
[[nodiscard]] std::optional<std::size_t> decrypt_stream_in_place(std::span<std::uint8_t> buffer,
                                                                 std::size_t stream_offset, std::size_t stream_size,
                                                                 std::span<const std::uint8_t, key_size> key);

// The plaintext of the stream, or none (see decrypt_stream_into).
[[nodiscard]] std::optional<ByteBuffer> decrypt_stream(std::span<const std::uint8_t> stream,
                                         std::span<const std::uint8_t, key_size> key);

}  // namespace vantro_core::crypto
