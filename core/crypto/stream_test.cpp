/*
 * Exercises the stream functions by round trips, by reading their output with plain libsodium
 * calls, and by opening a stream that libsodium wrote directly. Inputs come from stream_pattern
 * and sizes cluster around the 1 MiB chunk edge, where the number of messages changes. Damage is
 * done to copies of a good stream, and each copy must give nullopt. The header is random, so two
 * encryptions are compared by message layout and by opened plaintext instead of by their bytes.
 */
#include "core/crypto/stream.hpp"

#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace {

using vantro_core::crypto::decrypt_stream;
using vantro_core::crypto::encrypt_stream;
using Buffer = vantro_core::crypto::ByteBuffer;
using Key = std::array<std::uint8_t, 32>;
using vantro_test::counting;

// The sizes are spelled out here instead of taken from the code under test, so a change of the
// format there makes these tests fail.
constexpr std::size_t MiB = 1024 * 1024;
constexpr std::size_t header = 24;
constexpr std::size_t message = MiB + 17;

// The i / 251 term keeps chunks from being alike: i * 7 alone repeats every 256 bytes, which
// divides 1 MiB. Byte 0 is 0, while byte 1,048,576 is 4177 mod 256 = 81, so chunks put in the
// wrong place are noticed.
Buffer stream_pattern(std::size_t size) {
    Buffer out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

struct Message {
    unsigned char tag;
    std::size_t plaintext_size;
};

// Opens the stream message by message with libsodium itself, as a peer
// would, and lists each message's tag and plaintext size.
std::vector<Message> messages_of(const Buffer& stream, const Key& key) {
    crypto_secretstream_xchacha20poly1305_state state;
    // EXPECT is used because the fatal ASSERT macros of GoogleTest need a function that returns
    // void.
    EXPECT_EQ(crypto_secretstream_xchacha20poly1305_init_pull(&state, stream.data(), key.data()), 0);
    std::vector<Message> out;
    Buffer plaintext(MiB);
    // Every message but the last is full, so fixed steps land on the message starts. The plaintext
    // buffer is overwritten each time, as just the tag and the size are kept.
    for (std::size_t offset = header; offset < stream.size(); offset += message) {
        const std::size_t length = std::min(message, stream.size() - offset);
        unsigned long long pulled = 0;
        unsigned char tag = 0;
        EXPECT_EQ(crypto_secretstream_xchacha20poly1305_pull(&state, plaintext.data(), &pulled, &tag,
                                                             stream.data() + offset, length, nullptr, 0),
                  0);
        out.push_back({tag, static_cast<std::size_t>(pulled)});
    }
    return out;
}

constexpr unsigned char MESSAGE = crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
constexpr unsigned char FINAL = crypto_secretstream_xchacha20poly1305_TAG_FINAL;

// Checks the announced size, the cut into messages and the round trip for plaintexts on and around
// the chunk edges.
TEST(ContentStream, SizesAndMessagesFollowTheChunking) {
    struct Case {
        std::size_t plaintext;
        std::size_t stream;
        std::vector<std::size_t> chunks;
    };
    // Sizes are header + plaintext + 17 per message: 24 + 0 + 17 = 41 for empty input, and 24 +
    // 1,048,577 + 34 = 1,048,635 once one byte spills into a second message.
    const Case cases[] = {
        {0, 41, {0}},
        {1, 42, {1}},
        {MiB, 1'048'617, {MiB}},
        {MiB + 1, 1'048'635, {MiB, 1}},
        {3 * MiB - 5, 24 + 3 * MiB - 5 + 3 * 17, {MiB, MiB, MiB - 5}},
    };
    const Key key = counting<Key>(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plaintext);
        const Buffer plaintext = stream_pattern(c.plaintext);
        const Buffer stream = encrypt_stream(plaintext, key);
        EXPECT_EQ(stream.size(), c.stream);

        const auto messages = messages_of(stream, key);
        // Fatal on purpose: the loop below indexes c.chunks by message number and would run past
        // its end if the counts differed.
        ASSERT_EQ(messages.size(), c.chunks.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].plaintext_size, c.chunks[i]);
            EXPECT_EQ(messages[i].tag, i + 1 == messages.size() ? FINAL : MESSAGE);
        }

        const auto opened = decrypt_stream(stream, key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, plaintext);
    }
}

// A head and a body encrypt as the one plaintext they make together, in
// the same messages, wherever the head ends against the chunks.
TEST(ContentStream, AHeadAndABodyMakeTheStreamOfTheirJoinedBytes) {
    struct Case {
        std::size_t head;
        std::size_t body;
    };
    // Head 8 with body MiB - 8 fills one chunk exactly, and one more body byte opens a second
    // message. A head of MiB ends on a chunk edge, so nothing is joined. With MiB + 3 and MiB,
    // chunk 0 comes from the head, chunk 1 takes 3 bytes of it and MiB - 3 of the body, and chunk
    // 2 holds the last 3.
    const Case cases[] = {
        {0, 0},       {8, 0},       {0, 5},           {8, 100},         {8, MiB - 8},
        {8, MiB - 7}, {8, MiB},     {8, 3 * MiB + 1}, {MiB, 3},         {MiB + 3, MiB},
    };
    const Key key = counting<Key>(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "head " << c.head << ", body " << c.body);
        const Buffer joined = stream_pattern(c.head + c.body);
        const std::span<const std::uint8_t> all(joined);
        Buffer stream(vantro_core::crypto::encrypted_stream_size(joined.size()));
        vantro_core::crypto::encrypt_stream_into(all.first(c.head), all.subspan(c.head), key, stream);

        const auto messages = messages_of(stream, key);
        // The reference stream has another random header, so its ciphertext differs and just the
        // tags and sizes can be compared.
        const auto whole = messages_of(encrypt_stream(joined, key), key);
        ASSERT_EQ(messages.size(), whole.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].plaintext_size, whole[i].plaintext_size);
            EXPECT_EQ(messages[i].tag, whole[i].tag);
        }
        const auto opened = decrypt_stream(stream, key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, joined);
    }
}

TEST(ContentStream, EveryEncryptionHasItsOwnHeader) {
    const Key key = counting<Key>(1);
    const Buffer plaintext = stream_pattern(100);
    // The same key and plaintext must not give the same stream twice. The random header drawn by
    // init_push is what makes them differ.
    EXPECT_NE(encrypt_stream(plaintext, key), encrypt_stream(plaintext, key));
}

TEST(ContentStream, DamagedStreamsDoNotOpen) {
    const Key key = counting<Key>(1);
    // Three messages: two whole chunks and a short last one.
    const Buffer stream = encrypt_stream(stream_pattern(2 * MiB + 1000), key);
    // The second message starts at 24 + 1,048,593 = 1,048,617 and the third at 2,097,210. The
    // third is 1000 + 17 = 1017 bytes long.
    const std::size_t second = header + message;
    const std::size_t third = header + 2 * message;

    auto flipped = [&](std::size_t at) {
        Buffer s = stream;
        s[at] ^= 0x01;
        return s;
    };
    // Removes the bytes in [from, to) from a copy, so the cases stay independent of each other.
    auto without = [&](std::size_t from, std::size_t to) {
        Buffer s = stream;
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(from), s.begin() + static_cast<std::ptrdiff_t>(to));
        return s;
    };
    // Both swapped messages are full size, so the reader still cuts at the right places and it is
    // the order alone that makes the stream fail.
    auto first_two_swapped = [&] {
        Buffer s(stream.begin(), stream.begin() + header);
        s.insert(s.end(), stream.begin() + second, stream.begin() + third);
        s.insert(s.end(), stream.begin() + header, stream.begin() + second);
        s.insert(s.end(), stream.begin() + third, stream.end());
        return s;
    };

    struct Case {
        const char* name;
        Buffer stream;
        Key key;
    };
    // The cases fail at different points. A flip at `second` hits the encrypted tag byte, after
    // the first message has opened. Dropping the FINAL message leaves two genuine messages, so the
    // refusal comes from the missing tag. Cutting at third + 16 leaves 16 bytes, one fewer than
    // the 17 a message needs, so the length check refuses it before any pull.
    const Case cases[] = {
        {"23 bytes", Buffer(stream.begin(), stream.begin() + 23), key},
        {"header alone", Buffer(stream.begin(), stream.begin() + header), key},
        {"another key", stream, counting<Key>(2)},
        {"flipped header byte", flipped(3), key},
        {"flipped tag byte", flipped(second), key},
        {"flipped ciphertext byte", flipped(second + 100), key},
        {"flipped authenticator byte", flipped(stream.size() - 1), key},
        {"dropped middle message", without(second, third), key},
        {"dropped FINAL message", without(third, stream.size()), key},
        {"FINAL message cut short", without(stream.size() - 1, stream.size()), key},
        {"FINAL message cut below its overhead", without(third + 16, stream.size()), key},
        {"reordered messages", first_two_swapped(), key},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decrypt_stream(c.stream, c.key), std::nullopt) << c.name;
    }
}

// Opened in place, a stream gives the same plaintext at the front of its
// buffer as opened into a buffer of its own, wherever it lies in the buffer
// and whatever follows it (the next entries of a blob, which must survive).
TEST(ContentStream, OpensInPlaceAtTheFrontOfItsBuffer) {
    using vantro_core::crypto::decrypt_stream_in_place;
    const Key key = counting<Key>(5);
    struct Case {
        std::size_t plaintext;
        std::size_t before;  // bytes ahead of the stream in the buffer
        std::size_t after;   // bytes after it, left as they were
    };
    // The offsets vary because the move towards the front has the least room when the stream
    // starts at 0: there the plaintext trails the end of its message by 24 bytes of header and 17
    // per message.
    const Case cases[] = {
        {0, 0, 0},        {1, 0, 0},           {1000, 44, 7},       {MiB - 1, 1, 0},
        {MiB, 44, 100},   {MiB + 1, 3, 0},     {2 * MiB + 1000, 44, 4096}, {3 * MiB, 0, 1},
    };
    for (const auto& c : cases) {
        const Buffer plaintext = stream_pattern(c.plaintext);
        const Buffer stream = encrypt_stream(plaintext, key);
        Buffer buffer(c.before, 0xAB);
        buffer.insert(buffer.end(), stream.begin(), stream.end());
        // Skipping the first 13 bytes of the pattern makes the tail start with values other than
        // those the plaintext starts with, so leftover plaintext cannot pass for it.
        const Buffer tail = stream_pattern(c.after + 13);
        buffer.insert(buffer.end(), tail.begin() + 13, tail.end());

        const auto opened = decrypt_stream_in_place(buffer, c.before, stream.size(), key);
        ASSERT_EQ(opened, c.plaintext) << c.plaintext << " after " << c.before;
        EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), buffer.begin())) << c.plaintext;
        // The bytes behind the stream must survive, which holds because the plaintext is shorter
        // than the stream and is written from the front of the buffer.
        EXPECT_TRUE(std::equal(tail.begin() + 13, tail.end(), buffer.end() - static_cast<std::ptrdiff_t>(c.after)))
            << c.plaintext;
    }
}

// Checks that damage is also refused when opening in place, including damage found after an
// earlier message has already been moved to the front.
TEST(ContentStream, DamagedStreamsDoNotOpenInPlace) {
    using vantro_core::crypto::decrypt_stream_in_place;
    const Key key = counting<Key>(6);
    const Buffer stream = encrypt_stream(stream_pattern(2 * MiB + 1000), key);
    const std::size_t second = header + message;
    struct Case {
        const char* name;
        std::size_t flip;  // the byte flipped, or none past the end
        std::size_t size;  // the stream's size handed over
        Key key;
    };
    // A flip equal to stream.size() means no byte is flipped. In the last two cases the buffer
    // still holds the complete stream and just the size handed over is smaller, so they also show
    // that bytes beyond that size are not used.
    const Case cases[] = {
        {"intact but for the key", stream.size(), stream.size(), counting<Key>(7)},
        {"flipped ciphertext byte of the second message", second + 100, stream.size(), key},
        {"flipped last byte", stream.size() - 1, stream.size(), key},
        {"FINAL message cut short", stream.size(), stream.size() - 1, key},
        {"header alone", stream.size(), header, key},
    };
    for (const auto& c : cases) {
        Buffer buffer(8, 0);
        buffer.insert(buffer.end(), stream.begin(), stream.end());
        // The stream starts after 8 filler bytes, so offsets within it are shifted by 8.
        if (c.flip < stream.size()) buffer[8 + c.flip] ^= 0x01;
        EXPECT_EQ(decrypt_stream_in_place(buffer, 8, c.size, c.key), std::nullopt) << c.name;
    }
}

// Handed over piece by piece, a head and a body make the header and then the
// messages one at a time; joined, they are a stream of the announced size
// that opens to the joined bytes. A sink that stops ends the making.
TEST(ContentStream, MadePieceByPieceTheStreamIsItsHeaderThenItsMessages) {
    using vantro_core::crypto::encrypt_stream_to;
    using vantro_core::crypto::encrypted_stream_size;
    const Key key = counting<Key>(8);
    struct Case {
        std::size_t head;
        std::size_t body;
    };
    const Case cases[] = {{0, 0}, {8, 0}, {0, 1}, {8, MiB - 8}, {8, MiB}, {8, 3 * MiB + 7}, {MiB + 3, 10}};
    for (const auto& c : cases) {
        const Buffer joined = stream_pattern(c.head + c.body);
        const std::span<const std::uint8_t> head(joined.data(), c.head);
        const std::span<const std::uint8_t> body(joined.data() + c.head, c.body);
        std::vector<std::size_t> sizes;
        Buffer stream;
        ASSERT_TRUE(encrypt_stream_to(head, body, key, [&](std::span<const std::uint8_t> piece) {
            // The piece is copied out at once, because encrypt_stream_to reuses its message buffer
            // for the next one.
            sizes.push_back(piece.size());
            stream.insert(stream.end(), piece.begin(), piece.end());
            return true;
        }));
        EXPECT_EQ(stream.size(), encrypted_stream_size(joined.size())) << c.head << "+" << c.body;
        ASSERT_FALSE(sizes.empty());
        EXPECT_EQ(sizes.front(), header);
        // One piece for the header plus one per message: 8 + MiB bytes make 1 + 2 = 3 pieces, and
        // empty input makes 1 + 1 = 2.
        EXPECT_EQ(sizes.size(), 1 + std::max<std::size_t>(1, (joined.size() + MiB - 1) / MiB));
        const auto opened = decrypt_stream(stream, key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, joined) << c.head << "+" << c.body;
    }

    const Buffer body = stream_pattern(3 * MiB);
    // 3 MiB would make four pieces. The sink refuses the header at 1, the first message at 2 and
    // the second at 3, and the exact count shows that it is not called again after answering
    // false.
    for (std::size_t stop_at : {1, 2, 3}) {
        std::size_t calls = 0;
        EXPECT_FALSE(encrypt_stream_to({}, body, key, [&](std::span<const std::uint8_t>) { return ++calls < stop_at; }));
        EXPECT_EQ(calls, stop_at);
    }
}

TEST(ContentStream, BytesAfterAWholeFinalMessageAreNotRead) {
    // Messages carry no length: the reader cuts the input at every 1 MiB + 17
    // bytes. Buffer appended after a FINAL message that fills its whole chunk
    // start a chunk of their own, which is never read.
    const Key key = counting<Key>(1);
    for (std::size_t size : {MiB, 2 * MiB}) {
        SCOPED_TRACE(size);
        const Buffer plaintext = stream_pattern(size);
        // The extras are a lone byte too short to be a message, a complete stream of its own, and
        // more than a full message of plain bytes. The last raises the computed capacity by 1 MiB,
        // so it also checks that the result is cut back to the real length.
        for (const Buffer& extra : {Buffer{0x42}, encrypt_stream(stream_pattern(5), key), stream_pattern(message + 3)}) {
            Buffer stream = encrypt_stream(plaintext, key);
            stream.insert(stream.end(), extra.begin(), extra.end());
            const auto opened = decrypt_stream(stream, key);
            ASSERT_TRUE(opened.has_value()) << extra.size();
            EXPECT_EQ(*opened, plaintext);
        }
    }
    // Appended to a shorter FINAL message they fall into its chunk, which then
    // fails to authenticate.
    for (std::size_t size : {std::size_t{0}, std::size_t{10}, MiB + 1}) {
        Buffer stream = encrypt_stream(stream_pattern(size), key);
        stream.push_back(0x42);
        EXPECT_EQ(decrypt_stream(stream, key), std::nullopt) << size;
    }
}

TEST(ContentStream, OpensAPeersStreamWithMessagesOfAnyTag) {
    // A stream written message by message with libsodium, as another client
    // writes it: the reader goes on through non-FINAL tags and stops at FINAL.
    const Key key = counting<Key>(9);
    // The first message has to be exactly 1 MiB, since the reader takes a full-size chunk whenever
    // more bytes follow.
    const Buffer a = stream_pattern(MiB);
    const Buffer b = stream_pattern(3);
    Buffer stream(header + a.size() + b.size() + 2 * 17);
    crypto_secretstream_xchacha20poly1305_state state;
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_push(&state, stream.data(), key.data()), 0);
    // TAG_PUSH is a tag that encrypt_stream does not write itself, and the reader must treat it
    // like MESSAGE. The null pointer says that the written length is not wanted.
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_push(&state, stream.data() + header, nullptr, a.data(), a.size(),
                                                         nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_PUSH),
              0);
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_push(&state, stream.data() + header + message, nullptr, b.data(),
                                                         b.size(), nullptr, 0, FINAL),
              0);
    Buffer expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(decrypt_stream(stream, key), expected);

    // The same messages with MESSAGE in place of FINAL never end: none.
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_init_push(&state, stream.data(), key.data()), 0);
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_push(&state, stream.data() + header, nullptr, a.data(), a.size(),
                                                         nullptr, 0, MESSAGE),
              0);
    ASSERT_EQ(crypto_secretstream_xchacha20poly1305_push(&state, stream.data() + header + message, nullptr, b.data(),
                                                         b.size(), nullptr, 0, MESSAGE),
              0);
    // Both messages authenticate here, so it is the missing FINAL tag alone that turns the result
    // into nullopt.
    EXPECT_EQ(decrypt_stream(stream, key), std::nullopt);
}

}  // namespace
