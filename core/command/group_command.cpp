/*
 * Converts album commands and their journal entries between C++ values and JSON. Each variant has
 * two overloads, fields for reading and write for writing, and std::visit picks the pair for the
 * alternative held. The variant's index, the enum value and the position in the text table are one
 * number, which links "type" to the struct in both directions. A log wraps a command with its time
 * and author, and its text form goes through the same record reader.
 */
#include "core/command/group_command.hpp"

#include "core/codec/rfc3339.hpp"
#include "core/command/payloads.hpp"
#include "core/command/variant_at.hpp"
#include "core/json/write.hpp"

#include <fmt/format.h>

#include <span>

namespace vantro_core::command {

namespace {

namespace strict = json::strict;
using Json = nlohmann::ordered_json;
using Fields = std::vector<strict::Field>;

// Both directions index the text table with the variant's index, so a variant added without a text
// must not compile. The check compares the counts; the order of the two lists has to be kept equal
// by hand.
static_assert(std::variant_size_v<GroupCommand::Variant> == EnumTexts<GroupCommandKind>::texts.size());

// Each variant's fields, in declaration order: how they are read, and how
// they are written after "type".

Fields fields(GroupCommand::SetTitle& c) { return {strict::field("new_title", c.new_title)}; }
// The member name here must equal the one given to strict::field for the same variant, or written
// commands could not be read back.
void write(Json& out, const GroupCommand::SetTitle& c) { out["new_title"] = c.new_title; }

Fields fields(GroupCommand::SetCover& c) { return {strict::field("album_file_id", c.album_file_id)}; }
void write(Json& out, const GroupCommand::SetCover& c) { out["album_file_id"] = c.album_file_id; }

Fields fields(GroupCommand::SetDescription& c) {
    return {strict::field("album_file_id", c.album_file_id), strict::field("description", c.description)};
}
void write(Json& out, const GroupCommand::SetDescription& c) {
    out["album_file_id"] = c.album_file_id;
    // Both branches are made Json so that they share one type. An empty description text is
    // written as "", distinct from the null for none.
    out["description"] = c.description ? Json(*c.description) : Json(nullptr);
}

Fields fields(GroupCommand::SetFileLocal& c) { return {strict::field("album_file_id", c.album_file_id)}; }
// Writes the same member as SetCover, so "type" alone tells the two commands apart in the text.
void write(Json& out, const GroupCommand::SetFileLocal& c) { out["album_file_id"] = c.album_file_id; }

Fields fields(GroupCommand::Delete& c) { return {strict::field("file", c.file)}; }
// A fingerprint is written as its text form, so the member is a JSON string.
void write(Json& out, const GroupCommand::Delete& c) { out["file"] = c.file.to_string(); }

Fields fields(GroupCommand::EditFile& c) {
    return {strict::field("file", c.file), strict::field("album_file_id", c.album_file_id)};
}
void write(Json& out, const GroupCommand::EditFile& c) {
    out["file"] = c.file.to_string();
    out["album_file_id"] = c.album_file_id;
}

Fields fields(GroupCommand::SetNickname& c) {
    return {strict::field("user_id", c.user_id), strict::field("value", c.value)};
}
void write(Json& out, const GroupCommand::SetNickname& c) {
    out["user_id"] = c.user_id;
    out["value"] = c.value;
}

Fields fields(GroupCommand::SetEcoMode& c) { return {strict::field("value", c.value)}; }
void write(Json& out, const GroupCommand::SetEcoMode& c) { out["value"] = c.value; }

Fields fields(GroupCommand::SetLost& c) { return {strict::field("file", c.file)}; }
void write(Json& out, const GroupCommand::SetLost& c) { out["file"] = c.file.to_string(); }

Fields fields(GroupCommand::JoinAlbum& c) {
    // The secret needs its own reader function because it is stored as an array of numbers; the
    // optional field lets older or shorter objects leave it out.
    return {strict::field("album_id", c.album_id),
            strict::optional_field_with("album_secret", c.album_secret, read_album_secret_array)};
}
void write(Json& out, const GroupCommand::JoinAlbum& c) {
    out["album_id"] = c.album_id;
    out["album_secret"] = c.album_secret ? album_secret_to_json(*c.album_secret) : Json(nullptr);
}

Fields fields(GroupCommand::SetAlbumArchived& c) {
    return {strict::field("album_id", c.album_id), strict::field("is_archived", c.is_archived)};
}
void write(Json& out, const GroupCommand::SetAlbumArchived& c) {
    out["album_id"] = c.album_id;
    out["is_archived"] = c.is_archived;
}

// No fields: every member but "type" is ignored.
Fields fields(GroupCommand::EnableClientSideEncryption&) { return {}; }
// Writes nothing, but has to exist: std::visit requires an overload for each alternative.
void write(Json&, const GroupCommand::EnableClientSideEncryption&) {}

Fields fields(GroupCommand::SetOrganisation& c) { return {strict::field("organisation_id", c.organisation_id)}; }
void write(Json& out, const GroupCommand::SetOrganisation& c) { out["organisation_id"] = c.organisation_id; }

Fields fields(GroupCommand::SetOrganisationName& c) { return {strict::field("name", c.name)}; }
void write(Json& out, const GroupCommand::SetOrganisationName& c) { out["name"] = c.name; }

Fields fields(GroupCommand::SetPermissions& c) {
    return {strict::field("user_id", c.user_id), strict::field("forbidden", c.forbidden)};
}
void write(Json& out, const GroupCommand::SetPermissions& c) {
    out["user_id"] = c.user_id;
    out["forbidden"] = c.forbidden;
}

}  // namespace

nlohmann::ordered_json GroupCommand::to_json() const {
    Json out = Json::object();
    // "type" goes in before write adds the fields, because the ordered object keeps insertion
    // order.
    out["type"] = std::string(to_text(kind()));
    std::visit([&out](const auto& alternative) { write(out, alternative); }, value);
    return out;
}

// Works in two passes. The first finds "type" wherever it stands and gives the variant's index and
// the object's content; the second reads that content into the fields. For "EditFile" the index is
// 5, so the value becomes an EditFile, and its file and album_file_id are then filled.
json::Result<GroupCommand> GroupCommand::read_json(json::strict::Reader& reader) {
    static constexpr auto& names = EnumTexts<GroupCommandKind>::texts;
    auto tagged = strict::read_tagged(reader, "internally tagged enum GroupCommand", "type",
                                      std::span<const std::string_view>(names));
    if (!tagged) return std::unexpected(tagged.error());
    GroupCommand out{variant_at<Variant>(tagged->variant)};
    // The list refers to members inside out.value, so out must not be moved or given another
    // alternative until read_struct is done.
    auto field_list = std::visit([](auto& alternative) { return fields(alternative); }, out.value);
    // EnableClientSideEncryption ends here, without a second pass over its content.
    if (field_list.empty()) return out;
    // Errors keep no position here: the enclosing record gives them its own.
    strict::Reader content(tagged->content, strict::Reader::Positions::Off);
    // The variant's name serves as the record name for this read.
    auto done = strict::read_struct(content, names[tagged->variant], field_list);
    if (!done) return std::unexpected(done.error());
    return out;
}

nlohmann::ordered_json GroupCommandLog::to_json() const {
    Json out = Json::object();
    out["time"] = codec::rfc3339::to_text(time);
    out["command"] = command.to_json();
    // A missing author is written as null, unlike the optional members of FileMeta, which are left
    // out.
    out["author"] = author ? Json(*author) : Json(nullptr);
    return out;
}

std::string GroupCommandLog::to_json_text() const { return json::to_text(to_json()); }

json::Result<GroupCommandLog> GroupCommandLog::read_json(json::strict::Reader& reader) {
    GroupCommandLog out;
    // The command is read as a nested value, so a fault inside it makes the whole log fail and no
    // partly filled entry is returned.
    auto done = strict::read_struct(reader, "GroupCommandLog",
                                    {
                                        strict::field("time", out.time),
                                        strict::field("command", out.command),
                                        strict::field("author", out.author),
                                    });
    if (!done) return std::unexpected(done.error());
    return out;
}

json::Result<GroupCommandLog> GroupCommandLog::parse_json(std::string_view text) {
    return strict::parse_text(text, [](strict::Reader& r) { return GroupCommandLog::read_json(r); });
}

std::expected<GroupCommandLog, std::string> GroupCommandLog::from_column_text(std::string_view text) {
    auto log = parse_json(text);
    if (!log) return std::unexpected(column_invalid_message(log.error()));
    // log has another type than the function returns, so a plain return of *log would copy the
    // entry; the move avoids that.
    return std::move(*log);
}

// Public and separate from from_column_text, so the same wording can be built from an error
// obtained through parse_json.
std::string GroupCommandLog::column_invalid_message(const json::Error& error) {
    return fmt::format("GroupCommandLog column invalid : {}", error.text());
}

}  // namespace vantro_core::command
