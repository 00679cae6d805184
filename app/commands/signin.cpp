/*
 * Signs a user in by a code sent by email and then binds this device to the account. The page
 * first asks for a code, gets back a handle of two ids, and passes these to the resend and verify
 * steps; a right code yields the access token. With that token complete_auth creates the account
 * or logs in to it, and either links the device or asks for a password, in which case
 * unlock_password_login opens the master secret and links it. Nothing is kept here between calls.
 * Local copies of codes, tokens and secrets are wiped by guards, whose place after the guarded
 * value matters.
 */
#include "app/commands/signin.hpp"

#include "app/commands/account.hpp"
#include "core/base/log.hpp"
#include "core/crypto/wipe.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/login/sign_in.hpp"
#include "core/page/account_records.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace app_lib::commands {

namespace {

namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;
namespace complete = vantro_core::client::complete_auth;
using vantro_core::db::front_dao::Dao;

constexpr std::string_view login_log_target = "vantro_core::login";

std::string body_text(const client::Answer& answer) {
    return std::string(answer.body.begin(), answer.body.end());
}

// The answer's body read as `Record`, or the HTTP layer's description of why
// it cannot be: a body that broke off, else the reader's message.
template <typename Record>
[[nodiscard]] std::expected<Record, std::string> read_answer(const client::Answer& answer) {
    // Checked before parsing, because a body that broke off would otherwise be reported as
    // malformed JSON, hiding the real cause.
    if (answer.body_failure) {
        return std::unexpected(fmt::format("request or response body error: {}", answer.body_failure->description));
    }
    auto record = Record::from_json_text(body_text(answer));
    if (!record) return std::unexpected(fmt::format("error decoding response body: {}", record.error().text()));
    return std::move(*record);
}

// A header value is usable as a token only when it is visible ASCII, blanks
// and tabs included.
[[nodiscard]] std::optional<std::string> usable_token(const client::Answer& answer) {
    auto value = answer.header(client::access_token_header);
    if (!value) return std::nullopt;
    // A tab, a blank and the characters up to "~" (126) pass; DEL (127), line breaks and bytes
    // from 128 up do not. One bad byte makes the whole value count as absent.
    const bool usable = std::ranges::all_of(*value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 32 && byte <= 126);
    });
    if (!usable) return std::nullopt;
    // A copy of its own, since the caller wipes the header values separately.
    return std::string(*value);
}

// Wipes the header values of an answer when it goes.
class WipedAnswerHeaders {
public:
    // Keeps a reference, so it must be declared after the answer: it is then destroyed first,
    // while the headers still exist. Header names are left as they are.
    explicit WipedAnswerHeaders(client::Answer& answer) : answer_(answer) {}
    WipedAnswerHeaders(const WipedAnswerHeaders&) = delete;
    WipedAnswerHeaders& operator=(const WipedAnswerHeaders&) = delete;
    ~WipedAnswerHeaders() {
        for (auto& [name, value] : answer_.headers) vantro_core::crypto::wipe(value);
    }

private:
    client::Answer& answer_;
};

std::unexpected<std::string> user_text(const client::ClientError& error) {
    return std::unexpected(error.to_user_text());
}

}  // namespace

CommandResult request_signin_code(const client::Client& client, const std::string& email) {
    auto sent = client::call(client, endpoints::signin_code, client::SigninCodeRequest{email});
    if (!sent) return user_text(sent.error());
    // The handle goes to the page as it came; its device id and session id are what the resend and
    // verify calls take.
    auto handle = read_answer<client::EmailCodeHandle>(*sent);
    if (!handle) return std::unexpected(fmt::format("Failed to parse code response: {}", handle.error()));
    return client::page_json(*handle);
}

CommandResult resend_signin_code(const client::Client& client, const std::string& device_id,
                                 const std::string& pre_auth_session_id) {
    auto sent =
        client::call(client, endpoints::signin_code_resend, client::EmailCodeHandle{device_id, pre_auth_session_id});
    if (!sent) return user_text(sent.error());
    auto answer = read_answer<client::ResendCodeResponse>(*sent);
    if (!answer) return std::unexpected(fmt::format("Failed to parse resend response: {}", answer.error()));
    // A request that succeeded can still carry a refusal in its status field, so the status is
    // checked as well.
    if (answer->status != client::email_code_status::ok) {
        return std::unexpected(fmt::format("Resend refused: {}", answer->status));
    }
    // Becomes JSON null: success with nothing to tell.
    return nullptr;
}

CommandResult verify_signin_code(const client::Client& client, const std::string& device_id,
                                 const std::string& pre_auth_session_id, const std::string& code) {
    // The session id comes before the device id here, the reverse of this function's parameters
    // and of EmailCodeHandle. All are strings, so the compiler would not notice a swap.
    client::ConsumeCodeRequest request{pre_auth_session_id, device_id, code};
    vantro_core::crypto::WipeOnExit code_wipe(request.user_input_code);
    auto sent = client::call(client, endpoints::signin_code_consume, request);
    if (!sent) return user_text(sent.error());
    // The answer's header lines hold the token; the token's own copy is
    // wiped once the page's answer holds it.
    WipedAnswerHeaders header_wipe(*sent);
    auto token = usable_token(*sent);
    // Optional because a guard needs a string to refer to, and there may be no token. Declared
    // after `token`, it goes first and wipes a string that is still alive.
    std::optional<vantro_core::crypto::WipeOnExit> token_wipe;
    if (token) token_wipe.emplace(*token);
    auto answer = read_answer<client::ConsumeCodeResponse>(*sent);
    if (!answer) return std::unexpected(fmt::format("Failed to parse consume response: {}", answer.error()));
    const std::string_view status = answer->status;
    if (status == client::email_code_status::ok) {
        // A missing token matters only under this status; with a wrong or expired code the user is
        // told about the code instead.
        if (!token) return std::unexpected(std::string("Missing st-access-token header"));
        return *token;
    }
    if (status == client::email_code_status::expired_code) {
        return std::unexpected(std::string("That code expired. Request a new one."));
    }
    if (status == client::email_code_status::incorrect_code) return std::unexpected(std::string("Incorrect code."));
    return std::unexpected(std::string("Couldn't verify the code. Please try again."));
}

namespace {

// The account call's answer as its record; an answer that is not the record
// is logged and then counts as a body that never came whole.
template <typename Record>
[[nodiscard]] std::expected<Record, client::ClientError> account_call(
    const client::Client& client, const client::endpoints::BearerPost<client::JwtRequest, Record>& endpoint,
    const std::string& jwt, std::string_view what) {
    // The request holds its own copy of the token, which the guard wipes on each way out; the
    // caller's string is left alone.
    client::JwtRequest request{jwt};
    vantro_core::crypto::WipeOnExit jwt_wipe(request.jwt);
    auto sent = client::call(client, endpoint, request);
    if (!sent) return std::unexpected(std::move(sent).error());
    auto record = Record::from_json_value(*sent);
    if (!record) {
        vantro_core::log::info(login_log_target, "Failed to parse {} response: {}", what,
                               vantro_core::text::log_safe(record.error().text()));
        // The caller then handles a single kind of error, and since this one is made here it shows
        // the user a general text while the reader's message stays in the log.
        return std::unexpected(client::ClientError::incomplete_body());
    }
    return std::move(*record);
}

// The refusal that offers the other flow, or the error's user text.
CommandResult refused(const client::ClientError& error, std::string_view offers_other_flow,
                      client::CompleteAuthResult other_flow) {
    // Turns one particular refusal into a successful answer: creating an account that already
    // exists answers LoginInstead, and logging in to an unknown one answers CreateInstead. Other
    // errors remain errors.
    if (client::error_detail_type(error) == offers_other_flow) return client::page_json(other_flow);
    return user_text(error);
}

CommandResult registered_after_link(const client::Client& client, const Dao& dao, std::int64_t master_group_id,
                                    std::int64_t user_id, const std::string& email) {
    // Passes no master secret, unlike unlock_password_login. Registered is answered only after the
    // link has succeeded.
    if (auto linked = link_device(client, dao, master_group_id, std::nullopt, user_id, email); !linked) {
        return std::unexpected(std::move(linked).error());
    }
    return client::page_json(client::CompleteAuthResult(complete::Registered{}));
}

}  // namespace

CommandResult complete_auth(const client::Client& client, const Dao& dao, const std::string& jwt,
                            const std::string& email, client::AuthFlow flow) {
    if (flow == client::AuthFlow::CreateAccount) {
        auto created = account_call(client, endpoints::user_create, jwt, "create");
        if (!created) {
            return refused(created.error(), client::detail_types::account_already_exists, complete::LoginInstead{});
        }
        return registered_after_link(client, dao, created->master_group_id, created->user_id, email);
    }
    auto login = account_call(client, endpoints::user_login, jwt, "login");
    if (!login) return refused(login.error(), client::detail_types::account_not_found, complete::CreateInstead{});
    // The account's secret is locked by a password, so the device is not linked yet. The login
    // record goes to the page, which needs its ids and the encrypted secret for
    // unlock_password_login.
    if (login->encrypted_master_secret) {
        return client::page_json(client::CompleteAuthResult(complete::PasswordRequired{std::move(*login)}));
    }
    return registered_after_link(client, dao, login->master_group_id, login->user_id, email);
}

CommandResult unlock_password_login(const client::Client& client, const Dao& dao, std::int64_t master_group_id,
                                    std::int64_t user_id, const std::string& encrypted_master_secret,
                                    const std::string& password, const std::string& email) {
    // Done locally, before any request: if the secret does not open, the device is not linked and
    // the text goes to the user.
    auto unlocked = vantro_core::login::unlock_master_secret(encrypted_master_secret, password);
    if (!unlocked) return std::unexpected(std::move(unlocked).error());
    // The one copy of the opened secret, wiped however the link ends.
    std::optional<vantro_core::crypto::AlbumSecret> secret(std::move(*unlocked));
    // Moving a secret can leave its bytes in the source, so that one is wiped at once. The guard
    // on the next line refers to the bytes inside `secret`, which must therefore not be reset or
    // reassigned before the return.
    vantro_core::crypto::wipe(unlocked->bytes);
    vantro_core::crypto::WipeOnExit secret_wipe(secret->bytes);
    if (auto linked = link_device(client, dao, master_group_id, secret, user_id, email); !linked) {
        return std::unexpected(std::move(linked).error());
    }
    return nullptr;
}

}  // namespace app_lib::commands
