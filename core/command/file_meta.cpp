#include "core/command/file_meta.hpp"

#include "core/codec/rfc3339.hpp"
#include "core/json/write.hpp"

namespace vantro_core::command {

namespace {

json::Result<Timestamp> read_capture_time(json::strict::Reader& reader) {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    auto time = codec::rfc3339::parse(*text, {.offset_colon_optional = true});
    if (!time) return std::unexpected(reader.fix(json::custom(std::string(codec::rfc3339::message(time.error())))));
    return *time;
}

}  // namespace

nlohmann::ordered_json Location::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    return out;
}

json::Result<Location> Location::read_json(json::strict::Reader& reader) {
    Location out;
    auto done = json::strict::read_struct(reader, "Location",
                                          {
                                              json::strict::field("latitude", out.latitude),
                                              json::strict::field("longitude", out.longitude),
                                          });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::optional<std::string> FileMeta::extension() const {
    auto dot = original_file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string out = original_file_name.substr(dot + 1);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

nlohmann::ordered_json FileMeta::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["original_file_name"] = original_file_name;
    if (capture_time) out["capture_time"] = codec::rfc3339::to_text(*capture_time);
    if (location) out["location"] = location->to_json();
    return out;
}

std::string FileMeta::to_json_text() const { return json::to_text(to_json()); }

json::Result<FileMeta> FileMeta::read_json(json::strict::Reader& reader) {
    FileMeta out;
    auto done = json::strict::read_struct(
        reader, "FileMeta",
        {
            json::strict::field("original_file_name", out.original_file_name),
            json::strict::optional_field_with("capture_time", out.capture_time, read_capture_time),
            json::strict::field("location", out.location),
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

json::Result<FileMeta> FileMeta::parse_json(std::string_view text) {
    return json::strict::parse_text(text, [](json::strict::Reader& r) { return FileMeta::read_json(r); });
}

}  // namespace vantro_core::command
