// FileMeta: what an album file knows about itself (the file name under which
// it was added, when the photo was taken, where), and Location.
//
// JSON form (stored in album_files.meta and carried inside the file payload
// of journal commands), written compactly with members in this order:
//   {"original_file_name":"IMG_1.jpg","capture_time":"2024-05-01T10:00:00+00:00",
//    "location":{"latitude":52.37,"longitude":4.89}}
// "capture_time" and "location" are written only when present (never as
// null). Numbers are written in their shortest round-trip form; a number that
// is not finite is written as null. The reader skips unknown members, rejects
// a member given twice, requires "original_file_name" (a string, may be
// empty), takes an absent or null "capture_time"/"location" as none, reads
// "capture_time" as RFC 3339 text with the offset's colon optional
// ("+0200"), and a location's "latitude" and "longitude" as any JSON numbers
// (both required).
#pragma once

#include "core/base/timestamp.hpp"
#include "core/json/error.hpp"
#include "core/json/strict.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::command {

struct Location {
    double latitude = 0;
    double longitude = 0;

    nlohmann::ordered_json to_json() const;
    [[nodiscard]] static json::Result<Location> read_json(json::strict::Reader& reader);
    friend bool operator==(const Location&, const Location&) = default;
};

struct FileMeta {
    std::string original_file_name;
    std::optional<Timestamp> capture_time;
    std::optional<Location> location;

    // The text after the last "." of original_file_name with ASCII letters in
    // lower case (may be empty); none when the name has no "." or its only
    // "." is its first character. Path separators are not looked at.
    [[nodiscard]] std::optional<std::string> extension() const;

    nlohmann::ordered_json to_json() const;
    // The compact JSON text. Never fails.
    std::string to_json_text() const;

    // Reads the record at the reader's position.
    [[nodiscard]] static json::Result<FileMeta> read_json(json::strict::Reader& reader);
    // Reads a whole text: the record followed only by whitespace.
    [[nodiscard]] static json::Result<FileMeta> parse_json(std::string_view text);

    friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

}  // namespace vantro_core::command
