// The readers of the service's answers: any bytes as an answer body.
//
// The body is parsed the way the client parses it (json::parse_bounded) and
// the value handed to every answer record the endpoints name, to the records
// inside them, to the journal command reader, to the log line of an answer
// that does not read, and, as the text of a server error, to the readers of
// its "detail". Each must read or fail with a message; none may crash or
// throw, and the log line stays within its bound.

#include "core/account_info/answers.hpp"
#include "core/client/answer_log.hpp"
#include "core/client/client.hpp"
#include "core/client/email_code.hpp"
#include "core/client/sync_records.hpp"
#include "core/command/encrypted_command.hpp"
#include "core/command/piece_counts.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/json/bounded.hpp"
#include "core/login/answers.hpp"
#include "core/organisation/answers.hpp"
#include "core/page/page_records.hpp"
#include "core/share/answers.hpp"
#include "core/text/log_safe.hpp"
#include "core/tickets/transfer_tickets.hpp"
#include "fuzz/harness.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace client = vantro_core::client;
using vantro_fuzz::check;

template <typename T>
void fails_with_message(const vantro_core::json::Result<T>& result) {
    if (!result) check(!result.error().message.empty(), "a record error has a message");
}
template <typename T>
void fails_with_message(const std::expected<T, std::string>& result) {
    if (!result) check(!result.error().empty(), "a record error has a text");
}

template <typename... Records>
void read_as(const nlohmann::json& value) {
    (fails_with_message(Records::from_json_value(value)), ...);
}

void records(const nlohmann::json& value) {
    namespace login = vantro_core::login;
    namespace share = vantro_core::share;
    namespace organisation = vantro_core::organisation;
    read_as<login::CreateAccountResponse, login::UserLoginResponse, login::CreateLinkDeviceChannelResponse,
            login::ReadLinkDeviceChannelResponse, login::RecoverResponse>(value);
    read_as<vantro_core::account_info::AccountInfo>(value);
    read_as<organisation::OrganisationMember, organisation::Organisation, organisation::ListOrganisationsResponse,
            organisation::ListMembersResponse, organisation::ServerAlbum, organisation::ListAlbumsResponse>(value);
    read_as<share::CreateInvitationResponse, share::JoinResponse, share::ListedMember, share::ListMembersResponse>(
        value);
    read_as<client::FilePieceDto, client::TransferTicket, client::FileResolutionPieceDto, client::GroupTicket,
            client::GroupNews, client::NotificationResponse, client::ReadJournalResponse,
            client::AppendJournalResponse, client::GetBlobResponse, client::BlobAllocResponse>(value);
    read_as<vantro_core::command::EncryptedCommand, vantro_core::command::EncryptedCommandLog,
            vantro_core::command::PieceCounts, client::ListAlbumsFilters>(value);
    if (auto sample = vantro_core::download_policy::PolicySample::from_json(value); !sample) {
        check(!sample.error().empty(), "a policy sample error has a text");
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::string_view text = vantro_fuzz::as_text(data, size);
    if (const auto value = vantro_core::json::parse_bounded(text)) {
        records(*value);
        for (const auto layout : {client::AnswerLayout::Compact, client::AnswerLayout::Indented}) {
            // The excerpt's bytes, each escaped at most as "\u{9f}", and the cut's marker.
            check(client::loggable_answer(*value, layout).size() <= 8 * vantro_core::text::log_safe_limit + 32,
                  "an answer's log line is bounded");
        }
    }

    // The same bytes as the text of a refusal.
    const auto refusal = client::ClientError::server_error(std::string(text));
    if (auto type = client::error_detail_type(refusal)) (void)type->size();
    if (auto kinds = client::error_detail_list(refusal, client::detail_types::rejected_command_types)) {
        (void)vantro_core::command::kinds_from_wire_names(*kinds);
    }
    // And as the e-mail-code answers, which are read from their text.
    fails_with_message(client::EmailCodeHandle::from_json_text(text));
    fails_with_message(client::ResendCodeResponse::from_json_text(text));
    fails_with_message(client::ConsumeCodeResponse::from_json_text(text));
    return 0;
}
