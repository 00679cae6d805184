/*
 * Converts album commands and their log entries between structs and JSON, and maps wire names to
 * local command kinds. Each variant has a pair of overloads: fields() binds keys to the struct's
 * members for reading, write() puts the same keys out. Reading looks "type" up in the name table,
 * builds that alternative with default values and fills it in place through the bound fields;
 * writing visits the alternative held. Byte payloads are only base64 coded here, never opened.
 */
#include "core/command/encrypted_command.hpp"

#include "core/codec/base64.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/command/variant_at.hpp"
#include "core/json/value.hpp"

#include <array>

namespace vantro_core::command {

namespace {

namespace value = json::value;
using Json = nlohmann::json;
using Fields = std::vector<value::Field>;
using Bytes = EncryptedCommand::Bytes;

// The order must follow EncryptedCommand::Variant: type_name() looks up by value.index(), and
// from_json_value uses the position found as the variant index. "JoinGroup" stands at 9, as
// JoinGroup does in the variant.
constexpr std::array<std::string_view, 15> names{
    "SetFile",  "SetTitle",   "SetCover", "SetDescription",   "Delete",
    "EditFile", "SetNickname", "SetEcoMode", "SetLost",        "JoinGroup",
    "SetGroupArchived", "EnableClientSideEncryption", "SetOrganisation", "SetOrganisationName", "SetPermissions"};
// Compares the counts only; two swapped names would still compile and put the wrong name on the
// wire.
static_assert(std::variant_size_v<EncryptedCommand::Variant> == names.size());

std::string base64(const Bytes& bytes) { return codec::base64::encode(bytes, codec::base64::Alphabet::Standard); }

// The returned field refers to slot, which is filled later, so the command must stay in place
// until reading is done.
value::Field bytes_field(std::string_view key, Bytes& slot) {
    return value::field_with(key, slot, value::read_base64_standard);
}

// Each variant's fields: how they are read and written besides "type".

Fields fields(EncryptedCommand::SetFile& c) {
    return {bytes_field("content", c.content), value::field("piece_counts", c.piece_counts)};
}
// The keys must match those in fields(), or a written command does not read back. The order of
// assignment is free, since nlohmann::json sorts object keys.
void write(Json& out, const EncryptedCommand::SetFile& c) {
    out["content"] = base64(c.content);
    out["piece_counts"] = c.piece_counts.to_json_value();
}

Fields fields(EncryptedCommand::SetTitle& c) { return {bytes_field("content", c.content)}; }
void write(Json& out, const EncryptedCommand::SetTitle& c) { out["content"] = base64(c.content); }

Fields fields(EncryptedCommand::SetCover& c) { return {value::field("file", c.file)}; }
void write(Json& out, const EncryptedCommand::SetCover& c) { out["file"] = c.file.to_string(); }

Fields fields(EncryptedCommand::SetDescription& c) {
    return {value::field("file", c.file), bytes_field("content", c.content)};
}
void write(Json& out, const EncryptedCommand::SetDescription& c) {
    out["file"] = c.file.to_string();
    out["content"] = base64(c.content);
}

Fields fields(EncryptedCommand::Delete& c) { return {value::field("file", c.file)}; }
void write(Json& out, const EncryptedCommand::Delete& c) { out["file"] = c.file.to_string(); }

Fields fields(EncryptedCommand::EditFile& c) {
    return {value::field("file", c.file), bytes_field("content", c.content),
            value::field("piece_counts", c.piece_counts)};
}
void write(Json& out, const EncryptedCommand::EditFile& c) {
    out["file"] = c.file.to_string();
    out["content"] = base64(c.content);
    out["piece_counts"] = c.piece_counts.to_json_value();
}

Fields fields(EncryptedCommand::SetNickname& c) {
    return {value::field("user_id", c.user_id), bytes_field("value", c.value)};
}
void write(Json& out, const EncryptedCommand::SetNickname& c) {
    out["user_id"] = c.user_id;
    out["value"] = base64(c.value);
}

Fields fields(EncryptedCommand::SetEcoMode& c) { return {value::field("value", c.value)}; }
void write(Json& out, const EncryptedCommand::SetEcoMode& c) { out["value"] = c.value; }

Fields fields(EncryptedCommand::SetLost& c) { return {value::field("file", c.file)}; }
void write(Json& out, const EncryptedCommand::SetLost& c) { out["file"] = c.file.to_string(); }

// Absent and null both leave group_secret unset, whereas a missing group_id is an error.
Fields fields(EncryptedCommand::JoinGroup& c) {
    return {value::field("group_id", c.group_id),
            value::optional_field_with("group_secret", c.group_secret, value::read_base64_standard)};
}
void write(Json& out, const EncryptedCommand::JoinGroup& c) {
    out["group_id"] = c.group_id;
    // The key is written even without a secret. Both branches are wrapped in Json because the
    // conditional needs one common type.
    out["group_secret"] = c.group_secret ? Json(base64(*c.group_secret)) : Json(nullptr);
}

Fields fields(EncryptedCommand::SetGroupArchived& c) {
    return {value::field("group_id", c.group_id), value::field("is_archived", c.is_archived)};
}
void write(Json& out, const EncryptedCommand::SetGroupArchived& c) {
    out["group_id"] = c.group_id;
    out["is_archived"] = c.is_archived;
}

// No fields: any further keys are ignored.
Fields fields(EncryptedCommand::EnableClientSideEncryption&) { return {}; }
// Needed although empty: the visit in to_json compiles only if every alternative has an overload.
void write(Json&, const EncryptedCommand::EnableClientSideEncryption&) {}

Fields fields(EncryptedCommand::SetOrganisation& c) { return {value::field("organisation_id", c.organisation_id)}; }
void write(Json& out, const EncryptedCommand::SetOrganisation& c) { out["organisation_id"] = c.organisation_id; }

Fields fields(EncryptedCommand::SetOrganisationName& c) { return {value::field("name", c.name)}; }
void write(Json& out, const EncryptedCommand::SetOrganisationName& c) { out["name"] = c.name; }

Fields fields(EncryptedCommand::SetPermissions& c) {
    return {value::field("user_id", c.user_id), value::field("forbidden", c.forbidden)};
}
void write(Json& out, const EncryptedCommand::SetPermissions& c) {
    out["user_id"] = c.user_id;
    out["forbidden"] = c.forbidden;
}

}  // namespace

std::span<const std::string_view> EncryptedCommand::type_names() { return names; }

nlohmann::json EncryptedCommand::to_json() const {
    Json out = Json::object();
    out["type"] = std::string(type_name());
    // No variant uses "type" as a field key, so nothing written here replaces the tag.
    std::visit([&out](const auto& alternative) { write(out, alternative); }, value);
    return out;
}

// In this member function `value::` still means the namespace alias, because lookup before `::`
// skips the data member `value`.
json::Result<EncryptedCommand> EncryptedCommand::from_json_value(const nlohmann::json& json_value) {
    if (!json_value.is_object()) {
        return std::unexpected(value::wrong_type(json_value, "internally tagged enum EncryptedCommand"));
    }
    // get_ref throws on a type mismatch; the object check above and the string check before the
    // name is taken turn that case into an error value.
    const auto& members = json_value.get_ref<const Json::object_t&>();
    auto tag = members.find("type");
    if (tag == members.end()) return std::unexpected(json::missing_field("type"));
    if (!tag->second.is_string()) return std::unexpected(value::wrong_type(tag->second, "variant identifier"));
    const auto& name = tag->second.get_ref<const std::string&>();
    // Stays at names.size() when nothing matches: "SetVideo" runs to 15 and is refused, though
    // kind_from_wire_name accepts it.
    std::size_t index = 0;
    while (index < names.size() && names[index] != name) ++index;
    if (index == names.size()) return std::unexpected(json::unknown_variant(name, names));

    EncryptedCommand out{variant_at<Variant>(index)};
    // The list refers into out.value, which must not be reassigned before the read. "type" is
    // still among the members and passes as an unknown key.
    auto field_list = std::visit([](auto& alternative) { return fields(alternative); }, out.value);
    if (auto done = value::read_record_object(members, field_list); !done) return std::unexpected(done.error());
    return out;
}

nlohmann::json EncryptedCommandLog::to_json() const {
    Json out = Json::object();
    out["time"] = codec::rfc3339::to_text(time);
    out["author"] = author ? Json(*author) : Json(nullptr);
    out["command"] = command.to_json();
    return out;
}

json::Result<EncryptedCommandLog> EncryptedCommandLog::from_json_value(const nlohmann::json& json_value) {
    EncryptedCommandLog out;
    // The field order is part of the format: an array entry is read by position as time, author,
    // command. An error inside the command comes out unchanged, such as "missing field
    // `group_id`".
    auto done = value::read_record(json_value, "EncryptedCommandLog",
                                   {
                                       value::field("time", out.time),
                                       value::field("author", out.author),
                                       value::field("command", out.command),
                                   });
    if (!done) return std::unexpected(done.error());
    return out;
}

[[nodiscard]] std::optional<GroupCommandKind> kind_from_wire_name(std::string_view name) {
    if (name == "SetFile" || name == "SetVideo") return GroupCommandKind::SetFileLocal;
    if (name == "JoinGroup") return GroupCommandKind::JoinAlbum;
    if (name == "SetGroupArchived") return GroupCommandKind::SetAlbumArchived;
    // Every other wire name is the local variant name itself; the three local
    // names that differ on the wire are no wire names.
    auto kind = from_text<GroupCommandKind>(name);
    // Without this filter "JoinAlbum" would be found by from_text and accepted as a wire name.
    if (!kind || *kind == GroupCommandKind::SetFileLocal || *kind == GroupCommandKind::JoinAlbum ||
        *kind == GroupCommandKind::SetAlbumArchived) {
        return std::nullopt;
    }
    return kind;
}

std::vector<GroupCommandKind> kinds_from_wire_names(std::span<const std::string> names_given) {
    std::vector<GroupCommandKind> kinds;
    for (const auto& name : names_given) {
        // Duplicates stay: "SetFile" and "SetVideo" together give SetFileLocal twice. With unknown
        // names dropped, positions in the result need not match those in the input.
        if (auto kind = kind_from_wire_name(name)) kinds.push_back(*kind);
    }
    return kinds;
}

}  // namespace vantro_core::command
