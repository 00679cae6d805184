// Records of the account and settings operations of the Dao.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::db::front_dao {

// Whether a user signed in on this device.
enum class AuthState { NotAuth, Registered };

// "not-auth", "registered".
std::string_view to_text(AuthState state);

// The settings screen's values.
struct UserSettings {
    std::string email;  // empty when the sign-in gave none (QR sign-in)
    std::int64_t user_id = 0;
    std::optional<std::string> global_nickname;
    std::string local_storage_root;  // the configured root, else the default one
    std::string download_policy;
    bool has_client_side_encryption_configured = false;
    friend bool operator==(const UserSettings&, const UserSettings&) = default;
};

// What the page saves; an absent field leaves that setting as it is.
struct SaveUserSettings {
    std::optional<std::string> global_nickname;
    std::optional<std::string> local_storage_root;
    std::optional<std::string> download_policy;
};

}  // namespace vantro_core::db::front_dao
