/*
 * Turns parsed JSON arguments into typed values or a refusal text. The two settings readers share
 * one template, which binds a record's table to its members and lets the JSON reader fill them. A
 * policy sample in array shape is first rewritten as an object, so that one parser judges both
 * shapes, while a sign-in flow is matched by name, bare or as a single key. No state is kept
 * between calls.
 */
#include "core/page/page_arguments.hpp"

#include "core/json/value.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace vantro_core::client {

namespace front = db::front_dao;
using json::value::read_record;

namespace {

// A record read by its table.
template <typename T>
json::Result<T> read_by_table(const nlohmann::json& value) {
    using Form = json::form::Value<T>;
    // The bound fields refer to this local, so it must be declared before them and stay alive
    // until read_record has filled it through them.
    T record;
    const auto fields = Form::bind_fields(record);
    auto read = read_record(value, Form::name, std::span<const json::value::Field>(fields));
    if (!read) return std::unexpected(read.error());
    return record;
}

}  // namespace

json::Result<front::SaveAlbumSettings> read_save_album_settings(const nlohmann::json& value) {
    return read_by_table<front::SaveAlbumSettings>(value);
}

json::Result<front::SaveUserSettings> read_save_user_settings(const nlohmann::json& value) {
    return read_by_table<front::SaveUserSettings>(value);
}

json::Result<download_policy::PolicySample> read_policy_sample(const nlohmann::json& value) {
    using Form = json::form::Value<download_policy::PolicySample>;
    // The table's order gives array positions their keys: element 0 becomes albumName, element 4
    // becomes date.
    const auto& keys = Form::info().fields;
    auto from_object = [](const nlohmann::json& object) -> json::Result<download_policy::PolicySample> {
        auto sample = download_policy::PolicySample::from_json(object);
        if (!sample) return std::unexpected(json::custom(std::move(sample).error()));
        return std::move(*sample);
    };
    if (value.is_object()) return from_object(value);
    if (value.is_array()) {
        // Both length checks must precede the loop, which indexes value up to the table's size:
        // four elements against five keys would read past the end.
        if (value.size() < keys.size()) {
            return std::unexpected(
                json::invalid_length(value.size(), json::struct_with_elements(Form::name, keys.size())));
        }
        if (value.size() > keys.size()) {
            return std::unexpected(json::invalid_length(value.size(), "fewer elements in array"));
        }
        nlohmann::json object = nlohmann::json::object();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Only strings are copied: an element of another kind, however
            // deeply nested, is refused without being copied.
            if (!value[i].is_string()) return std::unexpected(json::value::wrong_type(value[i], "a string"));
            object[std::string(keys[i].key)] = value[i];
        }
        return from_object(object);
    }
    return std::unexpected(json::value::wrong_type(value, fmt::format("struct {}", Form::name)));
}

json::Result<AuthFlow> read_auth_flow(const nlohmann::json& value) {
    auto by_name = [](const std::string& name) -> json::Result<AuthFlow> {
        if (name == "login") return AuthFlow::Login;
        if (name == "create_account") return AuthFlow::CreateAccount;
        return std::unexpected(json::unknown_variant(name, {"login", "create_account"}));
    };
    if (value.is_string()) return by_name(value.get_ref<const std::string&>());
    if (value.is_object()) {
        // This also guarantees that begin() below has an element to refer to.
        if (value.size() != 1) {
            return std::unexpected(json::invalid_value(json::unexpected::map(), "map with a single key"));
        }
        const auto& [name, unit] = *value.get_ref<const nlohmann::json::object_t&>().begin();
        // The name is judged before its value, so a key signup holding 1 is refused as an unknown
        // variant, not for the 1.
        auto flow = by_name(name);
        if (!flow) return flow;
        if (!unit.is_null()) return std::unexpected(json::value::wrong_type(unit, "unit"));
        return flow;
    }
    return std::unexpected(json::value::wrong_type(value, "string or map"));
}

}  // namespace vantro_core::client
