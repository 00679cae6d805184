// The answer of user/account-info: {"edition":"tarnvale"} or {"edition":null}.
//
// Read by the common reading rules of the service's answers
// (core/json/value.hpp): an object (unknown keys skipped; `edition` may be
// absent or null) or an array of one element. Any thread.
#pragma once

#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace vantro_core::account_info {

struct AccountInfo {
    // The account's edition name; none when the account has no edition.
    std::optional<std::string> edition;

    [[nodiscard]] static json::Result<AccountInfo> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<AccountInfo> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<AccountInfo> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

}  // namespace vantro_core::account_info
