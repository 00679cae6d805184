// The commands of the sign-in screens: the e-mail code (request, resend,
// verify), completing the sign-in into a new or an existing account, and
// unlocking an account whose master secret is protected by a password.
//
// The three e-mail-code calls go out without the device's credential
// (Client::post_passwordless) and read their own answers; the account calls
// use the bearer credential (Client::post_json). A ClientError answers its
// user text (ClientError::to_user_text) at once: nothing waits or retries.
//
// Every way in ends in link_device (account.hpp), which registers the device
// once and then refreshes the account information before the command answers.
//
// Each blocks the calling thread for its requests (and unlock_password_login
// for an Argon2id derivation of 64 MiB), so the dispatcher runs them as tasks,
// never on the main thread. No database lock is held across a request.
#pragma once

#include "app/commands/command_result.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/page/page_arguments.hpp"

#include <cstdint>
#include <string>

namespace app_lib::commands {

// {"deviceId","preAuthSessionId"} as the service answered them; its status
// word is not looked at. An unreadable answer: "Failed to parse code
// response: {}" with "error decoding response body: {reader's message}" or
// "request or response body error: {cause}" (an empty 2xx body, 204 included,
// is such an answer).
[[nodiscard]] CommandResult request_signin_code(const vantro_core::client::Client& client, const std::string& email);

// null when the service answers the status "OK" exactly; else "Resend
// refused: {status}". Unreadable answers as above ("Failed to parse resend
// response: {}").
[[nodiscard]] CommandResult resend_signin_code(const vantro_core::client::Client& client, const std::string& device_id,
                                               const std::string& pre_auth_session_id);

// The sign-in token (the answer header st-access-token, usable only when
// every byte is a tab or in 32-126) when the status is "OK"; else "Missing
// st-access-token header", "That code expired. Request a new one.",
// "Incorrect code." or "Couldn't verify the code. Please try again.". An
// unreadable body ("Failed to parse consume response: {}") wins over the
// header.
[[nodiscard]] CommandResult verify_signin_code(const vantro_core::client::Client& client, const std::string& device_id,
                                               const std::string& pre_auth_session_id, const std::string& code);

// CompleteAuthResult (core/page/account_records.hpp). user/create, or
// user/login, with the token; "account-already-exists" (create) answers
// login_instead and "account-not-found" (login) create_instead; another
// refusal its user text. An answer that is not the record logs Info "Failed
// to parse create response: {}" / "Failed to parse login response: {}"
// (target vantro_core::login) and answers "Incomplete body". A login that
// carries an encrypted master secret answers password_required and stores
// nothing; create, and login without one, link the device: registered, or
// link_device's error.
[[nodiscard]] CommandResult complete_auth(const vantro_core::client::Client& client,
                                          const vantro_core::db::front_dao::Dao& dao, const std::string& jwt,
                                          const std::string& email, vantro_core::client::AuthFlow flow);

// Opens the master secret with the password (login::unlock_master_secret:
// "Invalid encrypted secret: {}", "Incorrect password") and links the device
// with it: null, or link_device's error. The ids and the address are the
// page's, taken as they are.
[[nodiscard]] CommandResult unlock_password_login(const vantro_core::client::Client& client,
                                                  const vantro_core::db::front_dao::Dao& dao,
                                                  std::int64_t master_group_id, std::int64_t user_id,
                                                  const std::string& encrypted_master_secret,
                                                  const std::string& password, const std::string& email);

}  // namespace app_lib::commands
