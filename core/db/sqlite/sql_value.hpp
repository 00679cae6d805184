// SQL forms of the program's own value types.
//
//   Timestamp              INTEGER milliseconds since 1970-01-01T00:00:00Z. Written
//                          as seconds * 1000 + whole milliseconds of the second (the
//                          part below a millisecond is dropped); read back by floor
//                          division, so -500 is 1969-12-31T23:59:59.500Z. A number
//                          outside -262143-01-01 .. 262142-12-31 is out of range.
//   FileId                 INTEGER.
//   WebContentFingerprint  BLOB of 16 bytes ("uuid blob must be 16 bytes, got {}").
//   Checksum (and file key) BLOB of 32 bytes ("checksum blob must be 32 bytes, got {}").
//   AlbumSecret            BLOB of 32 bytes ("album secret must be 32 bytes, got {}").
//   Resolution, FileResolutionStatus, AlbumMode, TransferTicketType,
//   JournalEntryStatus, CommandKind
//                          TEXT holding the exact stored text (core/base/enums.hpp).
//                          Reading requires TEXT that is valid UTF-8 and equals one
//                          of the texts byte for byte; any other text fails with
//                          "an error occurred when formatting an argument" and does
//                          not repeat the text.
//
// Any value of the wrong storage class is an invalid-type error.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/sqlite/sqlite.hpp"

#include <string>
#include <type_traits>

namespace vantro_core::db {

// The message of a stored enumeration text that names no value.
inline constexpr std::string_view unknown_enum_text_message = "an error occurred when formatting an argument";

std::int64_t timestamp_to_sql_millis(const Timestamp& time);
[[nodiscard]] std::expected<Timestamp, ConversionError> timestamp_from_sql_millis(std::int64_t millis);

template <>
struct SqlBind<Timestamp> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const Timestamp& value) {
        return s.bind_int64(index, timestamp_to_sql_millis(value));
    }
};
template <>
struct SqlRead<Timestamp> {
    [[nodiscard]] static std::expected<Timestamp, ConversionError> read(const ValueRef& v) {
        if (v.type != ValueType::Integer) return std::unexpected(invalid_type(v.type));
        return timestamp_from_sql_millis(v.integer);
    }
};

template <>
struct SqlBind<FileId> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, FileId value) {
        return s.bind_int64(index, value.value);
    }
};
template <>
struct SqlRead<FileId> {
    [[nodiscard]] static std::expected<FileId, ConversionError> read(const ValueRef& v) {
        if (v.type != ValueType::Integer) return std::unexpected(invalid_type(v.type));
        return FileId{v.integer};
    }
};

template <>
struct SqlBind<WebContentFingerprint> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const WebContentFingerprint& value) {
        return s.bind_blob(index, value.bytes);
    }
};
template <>
struct SqlRead<WebContentFingerprint> {
    [[nodiscard]] static std::expected<WebContentFingerprint, ConversionError> read(const ValueRef& v);
};

template <>
struct SqlBind<Checksum> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const Checksum& value) {
        return s.bind_blob(index, value.bytes);
    }
};
template <>
struct SqlRead<Checksum> {
    [[nodiscard]] static std::expected<Checksum, ConversionError> read(const ValueRef& v);
};

template <>
struct SqlBind<crypto::AlbumSecret> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const crypto::AlbumSecret& value) {
        return s.bind_blob(index, value.bytes);
    }
};
template <>
struct SqlRead<crypto::AlbumSecret> {
    [[nodiscard]] static std::expected<crypto::AlbumSecret, ConversionError> read(const ValueRef& v);
};

// The text enumerations of core/base/enums.hpp.
template <typename E, typename = void>
struct has_enum_texts : std::false_type {};
template <typename E>
struct has_enum_texts<E, std::void_t<decltype(EnumTexts<E>::texts)>> : std::true_type {};

// Reads a stored enumeration text (see the top of this file).
[[nodiscard]] std::expected<std::size_t, ConversionError> enum_index_from_sql(const ValueRef& v,
                                                                std::span<const std::string_view> texts);

template <typename E>
struct SqlBind<E, std::enable_if_t<has_enum_texts<E>::value>> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, E value) {
        return s.bind_static_text(index, to_text(value));
    }
};
template <typename E>
struct SqlRead<E, std::enable_if_t<has_enum_texts<E>::value>> {
    [[nodiscard]] static std::expected<E, ConversionError> read(const ValueRef& v) {
        auto index = enum_index_from_sql(v, EnumTexts<E>::texts);
        if (!index) return std::unexpected(std::move(index).error());
        return static_cast<E>(*index);
    }
};

// Reads one SQL value as T with T's conversion.
template <typename T>
[[nodiscard]] std::expected<T, ConversionError> from_sql_value(const ValueRef& value) {
    return SqlRead<T>::read(value);
}

// The owned SQL TEXT of an album mode, for parameter lists of mixed types.
SqlValue to_sql_value(AlbumMode mode);

// Bind ?1 = the path as TEXT and ?2 = the status as its TEXT. The statement
// must have exactly 2 parameters, else nothing is bound and the error reports
// its count as found and 2 as expected; the first failing bind stops.
[[nodiscard]] std::expected<void, DbError> bind_text_and_status_params(Statement& statement, std::string path,
                                                         FileResolutionStatus status);

// Bind ?1 = the path as TEXT and ?2 = the time as INTEGER epoch milliseconds,
// with the same checks as bind_text_and_status_params.
[[nodiscard]] std::expected<void, DbError> bind_text_and_time_params(Statement& statement, std::string path, Timestamp time);

}  // namespace vantro_core::db
