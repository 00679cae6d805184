// SQL forms of the records kept as JSON text in TEXT columns.
//
//   FileMeta     (album_files.meta)      the record's compact JSON text. A value
//                that is not TEXT is an invalid-type error; a TEXT that is not
//                the record followed only by whitespace fails with
//                "FileMeta column invalid : {}" (the JSON reader's message).
//   PieceCounts  (files.piece_counts)    the object's compact JSON text; a TEXT
//                that is not such an object fails with the JSON reader's message.
#pragma once

#include "core/command/file_meta.hpp"
#include "core/command/piece_counts.hpp"
#include "core/db/sqlite/sqlite.hpp"

namespace vantro_core::db {

template <>
struct SqlBind<command::FileMeta> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const command::FileMeta& value) {
        return s.bind_text(index, value.to_json_text());
    }
};
template <>
struct SqlRead<command::FileMeta> {
    [[nodiscard]] static std::expected<command::FileMeta, ConversionError> read(const ValueRef& v);
};

template <>
struct SqlBind<command::PieceCounts> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const command::PieceCounts& value) {
        return s.bind_text(index, value.to_json());
    }
};
template <>
struct SqlRead<command::PieceCounts> {
    [[nodiscard]] static std::expected<command::PieceCounts, ConversionError> read(const ValueRef& v);
};

}  // namespace vantro_core::db
