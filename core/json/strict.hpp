// Strict reading of JSON text: the program's own stored texts and payloads
// (journal logs, file metadata, piece counts, command payloads, invitation
// payloads, answers read from text).
//
// The reader pulls the text token by token, so the first fault in reading
// order is the one reported, with its position ("... at line 1 column 9").
// Record rules (read_struct): a record is a JSON object, or a JSON array of its
// fields in declaration order; members with keys the record does not name are
// skipped (their syntax is still checked); a named key given twice is
// "duplicate field `k`"; a required key that is absent is "missing field `k`"
// (reported after the object, in declaration order); an optional key that is
// absent or null reads as none. A whole text (parse_text) allows only
// whitespace (space, tab, line feed, carriage return) after its value, else
// "trailing characters". Nesting deeper than 127 arrays or objects fails with
// "recursion limit exceeded".
//
// Syntax messages: "EOF while parsing a list", "EOF while parsing an object",
// "EOF while parsing a string", "EOF while parsing a value", "expected `:`",
// "expected `,` or `]`", "expected `,` or `}`", "expected ident", "expected
// value", "invalid escape", "invalid number", "number out of range", "invalid
// unicode code point", "control character (\u0000-\u001F) found while parsing
// a string", "key must be a string", "lone leading surrogate in hex escape",
// "trailing comma", "trailing characters", "unexpected end of hex escape".
// Value messages: see core/json/error.hpp; integer kinds are named "i64",
// "i32", "u64", "u32", "u16", "u8" and "f64".
//
// A Reader is a plain value; it is not shared between threads.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/codec/base64.hpp"
#include "core/json/error.hpp"
#include "core/text/utf8.hpp"

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::json::strict {

class Reader {
public:
    enum class Positions { On, Off };

    // `text` must outlive the reader. With Positions::Off the reader's errors
    // carry no position: it reads a value captured from another reader, which
    // gives them its own position when they reach it.
    explicit Reader(std::string_view text, Positions positions = Positions::On);

    // Skips whitespace; the next byte, or none at the end of the text.
    std::optional<char> peek_whitespace();

    // Scalars. `expected` names the wanted value in wrong-type messages.
    [[nodiscard]] Result<std::string> read_string(std::string_view expected = "a string");
    [[nodiscard]] Result<bool> read_bool();
    [[nodiscard]] Result<std::int64_t> read_i64();
    [[nodiscard]] Result<std::int32_t> read_i32();
    [[nodiscard]] Result<std::uint64_t> read_u64();
    [[nodiscard]] Result<std::uint32_t> read_u32();
    [[nodiscard]] Result<std::uint16_t> read_u16();
    [[nodiscard]] Result<std::uint8_t> read_u8();
    [[nodiscard]] Result<double> read_f64();

    // Consumes a null and gives true; gives false (consuming nothing) when the
    // next value is anything else.
    [[nodiscard]] Result<bool> read_null();

    // An array, `element` called once per element to read it.
    [[nodiscard]] Result<void> read_seq(std::string_view expected, const std::function<Result<void>(Reader&)>& element);

    // An object: `key` is called with each key (unescaped) before its value,
    // `value` after the colon to read the value. `expected` names the wanted
    // value when the next value is no object.
    [[nodiscard]] Result<void> read_map(std::string_view expected, const std::function<Result<void>(std::string_view)>& key,
                          const std::function<Result<void>(Reader&)>& value);

    // Skips one value, checking its syntax.
    [[nodiscard]] Result<void> skip_value();

    // Skips one value and gives its text, for reading again later with a
    // Positions::Off reader.
    [[nodiscard]] Result<std::string_view> capture_value();

    // After the top-level value: only whitespace may follow.
    [[nodiscard]] Result<void> finish();

    // Errors at the reader's position: `error` up to the last byte consumed,
    // `peek_error` including the next byte.
    Error error(std::string message) const;
    Error peek_error(std::string message) const;
    // Gives an error without position the reader's current position.
    Error fix(Error e) const;

    // The wrong-type error for the next value (consuming a scalar to describe
    // it), positioned as the reader reports it.
    Error peek_invalid_type(std::string_view expected);

    // Used by read_struct.
    [[nodiscard]] Result<void> begin_nested();
    void end_nested() { ++remaining_depth_; }
    [[nodiscard]] Result<void> end_seq();
    [[nodiscard]] Result<void> end_map();
    [[nodiscard]] Result<bool> has_next_element(bool& first);
    [[nodiscard]] Result<std::optional<std::string>> next_key(bool& first);
    [[nodiscard]] Result<void> object_colon();
    void eat() { ++index_; }

private:
    struct Number {
        enum class Kind { Unsigned, Signed, Float } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };

    [[nodiscard]] std::optional<char> peek() const;
    [[nodiscard]] Result<Number> read_number(std::string_view expected);
    [[nodiscard]] Result<Number> parse_integer(bool positive);
    [[nodiscard]] Result<Number> parse_number_tail(std::size_t start, bool positive, std::uint64_t significand, bool force_float);
    [[nodiscard]] Result<void> ignore_integer();
    [[nodiscard]] Result<std::string> parse_str();
    [[nodiscard]] Result<void> ignore_str();
    [[nodiscard]] Result<void> skip_container(char close, std::string_view eof_message,
                                              std::string_view comma_message, bool keyed);
    [[nodiscard]] Result<std::uint16_t> decode_hex_escape();
    [[nodiscard]] Result<void> parse_ident(std::string_view rest);
    template <typename T>
    [[nodiscard]] Result<T> integer(std::string_view name);

    std::string_view text_;
    std::size_t index_ = 0;
    bool positions_ = true;
    int remaining_depth_ = 128;
};

// Whether `text` is well-formed UTF-8 (core/text/utf8.hpp): what the Reader
// requires of every string it reads.
inline bool is_valid_utf8(std::string_view text) { return text::utf8::is_valid(text); }

// One field of a record: its key, whether it may be absent, and how its
// value is read into the caller's storage.
struct Field {
    std::string_view key;
    bool optional = false;
    std::function<Result<void>(Reader&)> read;
};

// Reads a record (object or array form) with the rules of the header comment.
// `name` gives the wrong-type text "struct {name}" and the array-length text
// "struct {name} with {n} elements".
[[nodiscard]] Result<void> read_struct(Reader& reader, std::string_view name, std::span<const Field> fields);
[[nodiscard]] inline Result<void> read_struct(Reader& reader, std::string_view name, std::initializer_list<Field> fields) {
    return read_struct(reader, name, std::span<const Field>(fields.begin(), fields.size()));
}

// An internally tagged record: a JSON object whose member `tag_key` (in any
// position) names the variant, the other members being the variant's fields.
// read_tagged reads the whole object at the reader's position and gives the
// variant's index in `variants` and the object's text; the caller reads the
// fields from that text with a Positions::Off reader and read_struct (which
// skips the tag as an unknown key), returning its errors unchanged so that the
// enclosing record gives them its position. Faults: a value that is no object
// fails with {expected} (such as "internally tagged enum GroupCommand"); a
// tag that is no string with "variant identifier"; an unknown name with the
// unknown-variant message listing `variants`; a second tag with "duplicate
// field `{tag_key}`"; no tag with "missing field `{tag_key}`".
struct Tagged {
    std::size_t variant = 0;
    std::string_view content;
};
[[nodiscard]] Result<Tagged> read_tagged(Reader& reader, std::string_view expected, std::string_view tag_key,
                           std::span<const std::string_view> variants);

// How a value of type T is read. Records provide `static Result<T> read_json(Reader&)`.
template <typename T>
struct ValueReader;

template <typename T>
concept ReadsJson = requires(Reader& r) {
    { T::read_json(r) } -> std::same_as<Result<T>>;
};

template <ReadsJson T>
struct ValueReader<T> {
    [[nodiscard]] static Result<T> read(Reader& r) { return T::read_json(r); }
};
template <>
struct ValueReader<std::string> {
    [[nodiscard]] static Result<std::string> read(Reader& r) { return r.read_string(); }
};
template <>
struct ValueReader<bool> {
    [[nodiscard]] static Result<bool> read(Reader& r) { return r.read_bool(); }
};
template <>
struct ValueReader<std::int64_t> {
    [[nodiscard]] static Result<std::int64_t> read(Reader& r) { return r.read_i64(); }
};
template <>
struct ValueReader<std::int32_t> {
    [[nodiscard]] static Result<std::int32_t> read(Reader& r) { return r.read_i32(); }
};
template <>
struct ValueReader<std::uint64_t> {
    [[nodiscard]] static Result<std::uint64_t> read(Reader& r) { return r.read_u64(); }
};
template <>
struct ValueReader<std::uint32_t> {
    [[nodiscard]] static Result<std::uint32_t> read(Reader& r) { return r.read_u32(); }
};
template <>
struct ValueReader<std::uint16_t> {
    [[nodiscard]] static Result<std::uint16_t> read(Reader& r) { return r.read_u16(); }
};
template <>
struct ValueReader<double> {
    [[nodiscard]] static Result<double> read(Reader& r) { return r.read_f64(); }
};
// A JSON string holding an RFC 3339 date-time (core/codec/rfc3339.hpp);
// other JSON values fail with {expected} "a string", a bad text with the
// date-time message.
template <>
struct ValueReader<Timestamp> {
    [[nodiscard]] static Result<Timestamp> read(Reader& r);
};
// A JSON string in one of the UUID text forms (core/codec/uuid.hpp); other
// values fail with {expected} "a formatted UUID string", a bad text with
// "UUID parsing failed: {description}".
template <>
struct ValueReader<WebContentFingerprint> {
    [[nodiscard]] static Result<WebContentFingerprint> read(Reader& r);
};

// A JSON string of base64 with optional trailing "=" (the lenient decoder of
// core/codec/base64.hpp); other values fail with {expected} "a base64 encoded
// string", a bad text with the decoder's message (positioned by the enclosing
// record).
[[nodiscard]] Result<codec::base64::Bytes> read_base64(Reader& r, codec::base64::Alphabet alphabet);

template <typename T>
struct ValueReader<std::vector<T>> {
    [[nodiscard]] static Result<std::vector<T>> read(Reader& r) {
        std::vector<T> out;
        auto done = r.read_seq("a sequence", [&out](Reader& inner) -> Result<void> {
            auto v = ValueReader<T>::read(inner);
            if (!v) return std::unexpected(v.error());
            out.push_back(std::move(*v));
            return {};
        });
        if (!done) return std::unexpected(done.error());
        return out;
    }
};
template <typename T>
struct ValueReader<std::optional<T>> {
    [[nodiscard]] static Result<std::optional<T>> read(Reader& r) {
        auto is_null = r.read_null();
        if (!is_null) return std::unexpected(is_null.error());
        if (*is_null) return std::optional<T>{};
        auto v = ValueReader<T>::read(r);
        if (!v) return std::unexpected(v.error());
        return std::optional<T>{std::move(*v)};
    }
};

// A required field read with `read` (Result<T>(Reader&)).
template <typename T, typename F>
Field field_with(std::string_view key, T& slot, F read) {
    return Field{key, false, [&slot, read](Reader& r) -> Result<void> {
                     auto v = read(r);
                     if (!v) return std::unexpected(v.error());
                     slot = std::move(*v);
                     return {};
                 }};
}

// An optional field: absent or null gives none, anything else is read with `read`.
template <typename T, typename F>
Field optional_field_with(std::string_view key, std::optional<T>& slot, F read) {
    return Field{key, true, [&slot, read](Reader& r) -> Result<void> {
                     auto is_null = r.read_null();
                     if (!is_null) return std::unexpected(is_null.error());
                     if (*is_null) {
                         slot.reset();
                         return {};
                     }
                     auto v = read(r);
                     if (!v) return std::unexpected(v.error());
                     slot = std::move(*v);
                     return {};
                 }};
}

template <typename T>
Field field(std::string_view key, T& slot) {
    return field_with(key, slot, [](Reader& r) { return ValueReader<T>::read(r); });
}

template <typename T>
Field field(std::string_view key, std::optional<T>& slot) {
    return optional_field_with(key, slot, [](Reader& r) { return ValueReader<T>::read(r); });
}

// Reads a whole text: one value read by `read` (Result<T>(Reader&)), then
// only whitespace.
template <typename F>
auto parse_text(std::string_view text, F read) -> decltype(read(std::declval<Reader&>())) {
    Reader reader(text);
    auto value = read(reader);
    if (!value) return value;
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return value;
}

template <typename T>
[[nodiscard]] Result<T> parse_text(std::string_view text) {
    return parse_text(text, [](Reader& r) { return ValueReader<T>::read(r); });
}

}  // namespace vantro_core::json::strict
