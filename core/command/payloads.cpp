/*
 * Turns the plaintexts of sealed journal fields into JSON text and back, and opens the sealed
 * bytes. The writers fill an ordered_json, or a plain string for the nickname, and print it; the
 * parsers view the plaintext as characters and hand it to json::strict::parse_text with the reader
 * for the expected shape. SetFilePayload::open joins the two halves: it decrypts with
 * open_sealed_field, then parses, and reduces a failure at either step to a status.
 */
#include "core/command/payloads.hpp"

#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/json/checksum.hpp"
#include "core/json/write.hpp"

namespace vantro_core::command {

namespace {

// The view borrows the caller's bytes, which must stay alive until parsing has ended.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Taken from the type, so the limits below follow AlbumSecret; the error messages spell out 32 and
// have to be changed by hand.
constexpr std::size_t secret_size = crypto::AlbumSecret{}.bytes.size();

// The group secret payload: an array of integers, or a string of exactly 32 bytes.
[[nodiscard]] json::Result<crypto::AlbumSecret> read_album_secret_payload(json::strict::Reader& reader) {
    // The first character picks the form. Anything but a quote goes to the array reader, which is
    // why {} is refused with the array's message. The peek must leave the quote in place, since
    // read_string starts from it.
    if (reader.peek_whitespace() != '"') return read_album_secret_array(reader);
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    // Counts the bytes of the string, not its characters, so an accented letter in UTF-8 takes
    // two. These bytes become the secret as they are, with no hex or base64 decoding.
    if (text->size() != secret_size) return std::unexpected(reader.fix(json::invalid_length(text->size(), "32 bytes")));
    crypto::AlbumSecret secret;
    std::copy(text->begin(), text->end(), secret.bytes.begin());
    return secret;
}

}  // namespace

std::string SetFilePayload::to_json() const {
    // ordered_json prints members in the order they were inserted, so the assignments below fix
    // the order on the wire.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["fingerprint"] = checksum::to_base64(fingerprint);
    out["meta"] = meta.to_json();
    return json::to_text(out);
}

json::Result<SetFilePayload> SetFilePayload::read_json(json::strict::Reader& reader) {
    SetFilePayload out;
    // The fields refer to members of out and fill them during the read; on failure out may be half
    // filled, so it is dropped and only the error is returned.
    auto done = json::strict::read_struct(reader, "SetFilePayload",
                                          {
                                              json::strict::field_with("fingerprint", out.fingerprint,
                                                                       checksum::read_json),
                                              json::strict::field("meta", out.meta),
                                          });
    if (!done) return std::unexpected(done.error());
    return out;
}

json::Result<SetFilePayload> SetFilePayload::parse_json_bytes(std::span<const std::uint8_t> bytes) {
    return json::strict::parse_text(as_text(bytes),
                                    [](json::strict::Reader& r) { return SetFilePayload::read_json(r); });
}

std::expected<SetFilePayload, JournalEntryStatus> SetFilePayload::open(
    std::span<const std::uint8_t> content, const std::optional<crypto::AlbumSecret>& album_secret) {
    auto plaintext = open_sealed_field(content, album_secret);
    if (!plaintext) return std::unexpected(JournalEntryStatus::DecryptFailed);
    auto payload = parse_json_bytes(*plaintext);
    // The parser's message and position are dropped here; a caller that needs them has to use
    // parse_json_bytes on the plaintext.
    if (!payload) return std::unexpected(JournalEntryStatus::CorruptedJson);
    // payload is a different expected type from the one returned, so without the move its value
    // would be copied.
    return std::move(*payload);
}

std::string SetTitlePayload::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["title"] = title;
    return json::to_text(out);
}

json::Result<SetTitlePayload> SetTitlePayload::parse_json_bytes(std::span<const std::uint8_t> bytes) {
    // The lambda returns an unexpected on one path and a payload on the other, so its return type
    // has to be written out.
    return json::strict::parse_text(as_text(bytes), [](json::strict::Reader& r) -> json::Result<SetTitlePayload> {
        SetTitlePayload out;
        auto done = json::strict::read_struct(r, "SetTitlePayload", {json::strict::field("title", out.title)});
        if (!done) return std::unexpected(done.error());
        return out;
    });
}

std::string SetDescriptionPayload::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (description) {
        out["description"] = *description;
    } else {
        out["description"] = nullptr;
    }
    return json::to_text(out);
}

json::Result<SetDescriptionPayload> SetDescriptionPayload::parse_json_bytes(std::span<const std::uint8_t> bytes) {
    return json::strict::parse_text(as_text(bytes),
                                    [](json::strict::Reader& r) -> json::Result<SetDescriptionPayload> {
                                        SetDescriptionPayload out;
                                        auto done = json::strict::read_struct(
                                            r, "SetDescriptionPayload",
                                            {json::strict::field("description", out.description)});
                                        if (!done) return std::unexpected(done.error());
                                        return out;
                                    });
}

std::string nickname_payload_to_json(std::string_view nickname) {
    std::string out;
    json::append_string(out, nickname);
    return out;
}

[[nodiscard]] json::Result<std::string> parse_nickname_payload(std::span<const std::uint8_t> bytes) {
    return json::strict::parse_text<std::string>(as_text(bytes));
}

nlohmann::ordered_json album_secret_to_json(const crypto::AlbumSecret& secret) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (std::uint8_t byte : secret.bytes) out.push_back(byte);
    return out;
}

std::string album_secret_payload_to_json(const crypto::AlbumSecret& secret) {
    return json::to_text(album_secret_to_json(secret));
}

[[nodiscard]] json::Result<crypto::AlbumSecret> parse_album_secret_payload(std::span<const std::uint8_t> bytes) {
    return json::strict::parse_text(as_text(bytes), read_album_secret_payload);
}

[[nodiscard]] json::Result<crypto::AlbumSecret> read_album_secret_array(json::strict::Reader& reader) {
    // Bytes that the array does not give keep their default-constructed value, so the zero fill of
    // short arrays depends on AlbumSecret clearing its bytes.
    crypto::AlbumSecret secret;
    std::size_t count = 0;
    auto done = reader.read_seq("an array of at most 32 bytes", [&](json::strict::Reader& r) -> json::Result<void> {
        // Checked before the element is read: with 32 bytes stored, a further element fails here
        // with length 32 + 1 = 33, and the write below cannot run past the end.
        if (count == secret_size) return std::unexpected(json::invalid_length(count + 1, "at most 32 bytes"));
        auto byte = r.read_u8();
        if (!byte) return std::unexpected(byte.error());
        secret.bytes[count++] = *byte;
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return secret;
}

[[nodiscard]] std::optional<Bytes> open_sealed_field(std::span<const std::uint8_t> sealed,
                                       const std::optional<crypto::AlbumSecret>& album_secret) {
    if (album_secret) {
        // A failure under the album secret is not final: control falls through to the fallback
        // key, because a field can be sealed under that key even when the caller holds an album
        // secret.
        if (auto plaintext = crypto::decrypt_journal_entry(*album_secret, sealed)) return plaintext;
    }
    return crypto::decrypt_journal_entry(crypto::fallback_journal_key(), sealed);
}

}  // namespace vantro_core::command
