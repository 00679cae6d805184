/*
 * Converts a map from resolution to piece count into JSON and back along two routes: compact text,
 * written and read directly, and an already parsed value, built and walked. Both readers resolve
 * keys through one helper and fill a fresh object, so the first bad key or count ends the read
 * with an error and no partial result.
 */
#include "core/command/piece_counts.hpp"

#include "core/json/value.hpp"

#include <fmt/format.h>

namespace vantro_core::command {

namespace {

[[nodiscard]] json::Result<Resolution> resolution_key(std::string_view key) {
    if (auto r = from_text<Resolution>(key)) return *r;
    const auto& names = EnumTexts<Resolution>::texts;
    return std::unexpected(json::unknown_variant(key, std::span<const std::string_view>(names)));
}

}  // namespace

std::optional<std::uint32_t> PieceCounts::get(Resolution resolution) const {
    auto it = counts.find(resolution);
    if (it == counts.end()) return std::nullopt;
    return it->second;
}

std::string PieceCounts::to_json() const {
    std::string out = "{";
    bool first = true;
    for (const auto& [resolution, count] : counts) {
        if (!first) out += ',';
        first = false;
        // The name goes in unescaped, which holds as long as no resolution name contains a quote,
        // a backslash or a control character.
        out += fmt::format("\"{}\":{}", to_text(resolution), count);
    }
    out += '}';
    return out;
}

nlohmann::json PieceCounts::to_json_value() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [resolution, count] : counts) out[std::string(to_text(resolution))] = count;
    return out;
}

json::Result<PieceCounts> PieceCounts::read_json(json::strict::Reader& reader) {
    PieceCounts out;
    // Keys and values arrive in separate callbacks, so the key callback parks its resolution here
    // for the value callback. The starting value is a placeholder, overwritten before the first
    // count is stored.
    Resolution current = Resolution::Thumbnail;
    auto done = reader.read_map(
        "a map",
        [&current](std::string_view key) -> json::Result<void> {
            auto r = resolution_key(key);
            if (!r) return std::unexpected(r.error());
            current = *r;
            return {};
        },
        [&out, &current](json::strict::Reader& r) -> json::Result<void> {
            auto count = r.read_u32();
            if (!count) return std::unexpected(count.error());
            out.counts.insert_or_assign(current, *count);
            return {};
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

json::Result<PieceCounts> PieceCounts::parse_json(std::string_view text) {
    return json::strict::parse_text(text, [](json::strict::Reader& r) { return PieceCounts::read_json(r); });
}

json::Result<PieceCounts> PieceCounts::from_json_value(const nlohmann::json& value) {
    // Without this check null would pass as an empty map, since it iterates over nothing, and
    // key() would throw on an array.
    if (!value.is_object()) return std::unexpected(json::value::wrong_type(value, "a map"));
    PieceCounts out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        auto r = resolution_key(it.key());
        if (!r) return std::unexpected(r.error());
        auto count = json::value::read_u32(it.value());
        if (!count) return std::unexpected(count.error());
        out.counts.insert_or_assign(*r, *count);
    }
    return out;
}

}  // namespace vantro_core::command
