/*
 * Checks one journal entry against the wire format and reports the first fault found, as a JSON
 * path and a message. A single table lists the command kinds with the fields each must carry; the
 * list of command names and the entry check both read it, so a new row reaches both. The check
 * goes from the outside in: the entry's keys, author and time, then the command's type, its exact
 * keys and finally each field's value. Later steps index keys without testing for them, so they
 * rely on the earlier ones having passed.
 */
#include "tests/fake_service/journal_entries.hpp"

#include "core/codec/base64.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

namespace vantro_test {
namespace {

using Json = nlohmann::json;
namespace base64 = vantro_core::codec::base64;

enum class Field { Bytes, OptionalBytes, Fingerprint, Int, Bool, Text, Texts, Counts };

// The fields leave out "type", which every command has. All those listed are required: an optional
// one may be null but not absent.
struct Kind {
    std::string_view name;
    std::vector<std::pair<std::string_view, Field>> fields;
};

// The table is built once and lives until the program ends, so iterators into it and views of its
// names stay valid.
const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"SetFile", {{"content", Field::Bytes}, {"piece_counts", Field::Counts}}},
        {"SetTitle", {{"content", Field::Bytes}}},
        {"SetCover", {{"file", Field::Fingerprint}}},
        {"SetDescription", {{"file", Field::Fingerprint}, {"content", Field::Bytes}}},
        {"Delete", {{"file", Field::Fingerprint}}},
        {"EditFile", {{"file", Field::Fingerprint}, {"content", Field::Bytes}, {"piece_counts", Field::Counts}}},
        {"SetNickname", {{"user_id", Field::Int}, {"value", Field::Bytes}}},
        {"SetEcoMode", {{"value", Field::Bool}}},
        {"SetLost", {{"file", Field::Fingerprint}}},
        {"JoinGroup", {{"group_id", Field::Int}, {"group_secret", Field::OptionalBytes}}},
        {"SetGroupArchived", {{"group_id", Field::Int}, {"is_archived", Field::Bool}}},
        {"EnableClientSideEncryption", {}},
        {"SetOrganisation", {{"organisation_id", Field::Int}}},
        {"SetOrganisationName", {{"name", Field::Text}}},
        {"SetPermissions", {{"user_id", Field::Int}, {"forbidden", Field::Texts}}},
    };
    return table;
}

// The JSON library holds parsed non-negative integers as unsigned, so those need an upper bound:
// 9223372036854775807 passes and 9223372036854775808 does not. A float such as 1.0 is refused.
bool is_int64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return v.is_number_integer();
}

// Resolutions may be left out, so {} passes, but an unknown one fails. Counts run from 0 to
// 4294967295. A count built in C++ from a signed int is stored as signed and refused, even when
// positive.
bool is_counts(const Json& v) {
    if (!v.is_object()) return false;
    static const std::vector<std::string> resolutions{"thumbnail", "screen", "full", "original"};
    for (const auto& [key, count] : v.items()) {
        if (std::ranges::find(resolutions, key) == resolutions.end()) return false;
        if (!count.is_number_unsigned() || count.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return false;
        }
    }
    return true;
}

// Returns nothing when the value fits. Each case tests the JSON type before reading the value,
// because get throws on a wrong type.
std::optional<std::string> field_fault(Field field, const Json& v) {
    switch (field) {
    case Field::OptionalBytes:
        if (v.is_null()) return std::nullopt;
        [[fallthrough]];
    case Field::Bytes:
        // The decoded bytes are dropped; only whether decoding succeeds matters.
        if (v.is_string() && is_base64(v.get<std::string>(), "+/") &&
            base64::decode_strict(v.get<std::string>(), base64::Alphabet::Standard, base64::Padding::Canonical)) {
            return std::nullopt;
        }
        return "expected padded standard base64";
    case Field::Fingerprint:
        if (v.is_string() && is_fingerprint(v.get<std::string>())) return std::nullopt;
        return "expected a lower-case hyphenated UUID";
    case Field::Int:
        if (is_int64(v)) return std::nullopt;
        return "expected a signed 64-bit integer";
    case Field::Bool:
        if (v.is_boolean()) return std::nullopt;
        return "expected true or false";
    case Field::Text:
        if (v.is_string()) return std::nullopt;
        return "expected a string";
    case Field::Texts:
        // An empty array passes.
        if (v.is_array() && std::ranges::all_of(v, [](const Json& e) { return e.is_string(); })) return std::nullopt;
        return "expected an array of strings";
    case Field::Counts:
        if (is_counts(v)) return std::nullopt;
        return "expected piece counts by resolution";
    }
    return "unknown field kind";
}

// Exactly `keys` (in any order): the first missing or unexpected one.
std::optional<std::string> key_fault(const Json& object, const std::vector<std::string_view>& keys) {
    // Missing keys are looked for first, so a misspelt one is reported as missing: a SetTitle with
    // "contnet" gives missing key "content", not an unexpected key.
    for (auto key : keys) {
        if (!object.contains(key)) return fmt::format("missing key \"{}\"", key);
    }
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(keys, key) == keys.end()) return fmt::format("unexpected key \"{}\"", key);
    }
    return std::nullopt;
}

}  // namespace

const std::vector<std::string_view>& journal_command_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const auto& kind : kinds()) out.push_back(kind.name);
        return out;
    }();
    return names;
}

// No value means the entry is well formed. An empty path in a fault stands for the entry as a
// whole.
std::optional<EntryFault> journal_entry_fault(const Json& entry) {
    if (!entry.is_object()) return EntryFault{"", "expected an object"};
    // This must come before the lookups below: indexing a const JSON object with an absent key is
    // undefined behaviour.
    if (auto fault = key_fault(entry, {"author", "command", "time"})) return EntryFault{"", *fault};
    if (!entry["author"].is_null() && !is_int64(entry["author"])) {
        return EntryFault{"/author", "expected a signed 64-bit integer or null"};
    }
    if (!entry["time"].is_string() || !is_wire_date(entry["time"].get<std::string>())) {
        return EntryFault{"/time", "expected an RFC 3339 UTC date-time"};
    }
    const Json& command = entry["command"];
    if (!command.is_object()) return EntryFault{"/command", "expected an object"};
    // The type is settled before the other keys are checked, because it decides which keys are
    // allowed.
    if (!command.contains("type") || !command["type"].is_string()) {
        return EntryFault{"/command", "expected a command with a type"};
    }
    const std::string type = command["type"].get<std::string>();
    auto kind = std::ranges::find(kinds(), type, &Kind::name);
    if (kind == kinds().end()) return EntryFault{"/command/type", fmt::format("unknown command type \"{}\"", type)};
    // For SetNickname this gives type, user_id and value.
    std::vector<std::string_view> keys{"type"};
    for (const auto& [name, field] : kind->fields) keys.push_back(name);
    if (auto fault = key_fault(command, keys)) return EntryFault{"/command", *fault};
    for (const auto& [name, field] : kind->fields) {
        if (auto fault = field_fault(field, command[std::string(name)])) {
            // For example, a SetEcoMode whose value is 1 yields "/command/value" with "expected
            // true or false".
            return EntryFault{fmt::format("/command/{}", name), *fault};
        }
    }
    return std::nullopt;
}

}  // namespace vantro_test
