// The argument records that the page sends with its commands, read from the
// already parsed argument value, each described by its table at the end of
// this file (core/json/form.hpp), which the readers read by.
//
// Every record is accepted in two shapes: a JSON object, whose keys are
// matched byte for byte and whose unknown keys are skipped, or a JSON array
// holding exactly the record's fields in the order below. Refusals are the
// JSON readers' texts (core/json/value.hpp): a too short array "invalid
// length 2, expected struct SaveAlbumSettings with 3 elements", a too long
// one "invalid length 4, expected fewer elements in array", another kind
// "invalid type: integer `5`, expected struct SaveAlbumSettings", a missing
// required key "missing field `date`".
//
//   SaveAlbumSettings  title (string|null), cover (i64|null), nickname (string|null)
//   SaveUserSettings   globalNickname, localStorageRoot, downloadPolicy (each string|null)
//   PolicySample       albumName, authorName, originalFileName, extension, date (all
//                      required strings; date "2024-07-14T18:05:09", a fraction allowed,
//                      no offset)
//   AuthFlow           "login" or "create_account", or an object with exactly one of
//                      those keys whose value is null; not a record, so no array shape.
//
// An absent or null optional field is none. ListAlbumsFilters is read by
// its own from_json_value (page_records.hpp). Pure functions: any thread.
#pragma once

#include "core/db/front_dao/front_dao_account.hpp"
#include "core/db/front_dao/front_dao_albums.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/json/error.hpp"
#include "core/json/form.hpp"

#include <nlohmann/json.hpp>

namespace vantro_core::client {

// How a sign-in completes: into an existing account or a new one.
enum class AuthFlow {
    Login,
    CreateAccount,
};

[[nodiscard]] json::Result<db::front_dao::SaveAlbumSettings> read_save_album_settings(const nlohmann::json& value);
[[nodiscard]] json::Result<db::front_dao::SaveUserSettings> read_save_user_settings(const nlohmann::json& value);
// The object shape is PolicySample::from_json's, with its texts.
[[nodiscard]] json::Result<download_policy::PolicySample> read_policy_sample(const nlohmann::json& value);
// A string names the variant; an object with another number of keys than
// one is "invalid value: map, expected map with a single key"; an unknown
// name "unknown variant `Login`, expected `login` or `create_account`"; a
// key whose value is not null "invalid type: ..., expected unit".
[[nodiscard]] json::Result<AuthFlow> read_auth_flow(const nlohmann::json& value);

}  // namespace vantro_core::client

namespace vantro_core::json::form {

template <>
struct Value<db::front_dao::SaveAlbumSettings>
    : Record<db::front_dao::SaveAlbumSettings, Value<db::front_dao::SaveAlbumSettings>> {
    using R = db::front_dao::SaveAlbumSettings;
    static constexpr std::string_view name = "SaveAlbumSettings";
    static constexpr std::string_view doc = "`settings` of save_album_settings: an absent or null key stays as it is.";
    static constexpr bool arguments = true;
    static constexpr auto fields =
        std::tuple{field("title", &R::title), field("cover", &R::cover), field("nickname", &R::nickname)};
};

template <>
struct Value<db::front_dao::SaveUserSettings>
    : Record<db::front_dao::SaveUserSettings, Value<db::front_dao::SaveUserSettings>> {
    using R = db::front_dao::SaveUserSettings;
    static constexpr std::string_view name = "SaveUserSettings";
    static constexpr std::string_view doc = "`settings` of save_user_settings: an absent or null key stays as it is.";
    static constexpr bool arguments = true;
    static constexpr auto fields = std::tuple{field("globalNickname", &R::global_nickname),
                                              field("localStorageRoot", &R::local_storage_root),
                                              field("downloadPolicy", &R::download_policy)};
};

template <>
struct Value<download_policy::PolicySample>
    : Record<download_policy::PolicySample, Value<download_policy::PolicySample>> {
    using R = download_policy::PolicySample;
    // Without offset: 2024-07-14T18:05:09, a fraction of a second allowed.
    struct DateText {
        static constexpr Type type{.kind = Kind::String};
    };
    static constexpr std::string_view name = "PolicySample";
    static constexpr std::string_view doc =
        "`sample` of preview_download_policy: the invented photo the preview places; `date` without offset.";
    static constexpr bool arguments = true;
    static constexpr auto fields = std::tuple{
        field("albumName", &R::album_name),
        field("authorName", &R::author_name),
        field("originalFileName", &R::original_file_name),
        field("extension", &R::extension),
        field_as<DateText>("date", &R::date),
    };
};

template <>
struct Value<client::AuthFlow> : Alias<Value<client::AuthFlow>> {
    static constexpr std::string_view name = "AuthFlow";
    static constexpr std::string_view doc = "`flow` of complete_auth.";
    static constexpr std::array<std::string_view, 2> texts{"login", "create_account"};
    static constexpr Type aliased = literals(texts);
};

}  // namespace vantro_core::json::form
