/*
 * Turns the JSON text of a column back into its record and reports a wrong column type or a parse
 * failure as a conversion error, never as a partly filled record.
 */
#include "core/db/schema/json_columns.hpp"

#include <fmt/format.h>

namespace vantro_core::db {

std::expected<command::FileMeta, ConversionError> SqlRead<command::FileMeta>::read(const ValueRef& v) {
    // Tested before parsing because v.text has meaning for a TEXT value; a NULL column ends here
    // too.
    if (v.type != ValueType::Text) return std::unexpected(invalid_type(v.type));
    auto meta = command::FileMeta::parse_json(v.text);
    if (!meta) {
        return std::unexpected(
            ConversionError{ConversionKind::Invalid, fmt::format("FileMeta column invalid : {}", meta.error().text())});
    }
    return std::move(*meta);
}

std::expected<command::PieceCounts, ConversionError> SqlRead<command::PieceCounts>::read(const ValueRef& v) {
    if (v.type != ValueType::Text) return std::unexpected(invalid_type(v.type));
    auto counts = command::PieceCounts::parse_json(v.text);
    if (!counts) return std::unexpected(ConversionError{ConversionKind::Invalid, counts.error().text()});
    return std::move(*counts);
}

}  // namespace vantro_core::db
