// PieceCounts: how many transfer pieces each resolution of a file has.
//
// JSON form (files.piece_counts, and "piece_counts" of journal commands): one
// object whose keys are resolution names ("thumbnail", "screen", "full",
// "original") and whose values are unsigned 32-bit counts in decimal, e.g.
// {"thumbnail":1,"full":3}. Resolutions may be missing. The text writer
// lists them in resolution order; the order carries no meaning. Readers:
// the value must be an object ("a map"); a key that is no resolution name
// (case-sensitive) fails with "unknown variant `{key}`, expected one of
// `thumbnail`, `screen`, `full`, `original`"; a count that is negative, has a
// fraction or exponent, exceeds 4294967295 or is null fails ("expected u32");
// a key given twice keeps the later count.
#pragma once

#include "core/base/enums.hpp"
#include "core/json/error.hpp"
#include "core/json/strict.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::command {

struct PieceCounts {
    std::map<Resolution, std::uint32_t> counts;

    [[nodiscard]] std::optional<std::uint32_t> get(Resolution resolution) const;

    // The compact JSON text. Never fails.
    std::string to_json() const;
    // The object as a value (keys sort by name inside a nlohmann::json).
    nlohmann::json to_json_value() const;

    // Reads a whole text: the object followed only by whitespace.
    [[nodiscard]] static json::Result<PieceCounts> parse_json(std::string_view text);
    // Reads the object at the reader's position.
    [[nodiscard]] static json::Result<PieceCounts> read_json(json::strict::Reader& reader);
    // Reads an already parsed value.
    [[nodiscard]] static json::Result<PieceCounts> from_json_value(const nlohmann::json& value);

    friend bool operator==(const PieceCounts&, const PieceCounts&) = default;
};

}  // namespace vantro_core::command
