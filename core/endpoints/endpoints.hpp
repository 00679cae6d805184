// Every call the program makes to the service: its path, method, how it is
// authorised, its request record and the record its answer is read as.
//
// An endpoint constant binds the path to its request type, so a body can only
// go to the path that takes it:
//
//   auto sent = client::call(client, endpoints::journal_push, request);   // JSON value or ClientError
//   if (sent) auto answer = decltype(endpoints::journal_push)::Answer::from_json_value(*sent);
//
// Bearer calls go through Client::post_json / get_json (bodies with sorted
// keys); the e-mail-code calls through Client::post_passwordless, whose
// answer comes back unread (its body is read with the answer record's
// from_json_text, its st-access-token header by the caller). Calls marked
// NotDecoded are only tested for success, though their answer must still be
// JSON (or a 204) like any other. Paths are given as the program passes them;
// a leading "/" makes no difference to the URL.
#pragma once

#include "core/account_info/answers.hpp"
#include "core/client/client.hpp"
#include "core/client/email_code.hpp"
#include "core/client/requests.hpp"
#include "core/client/sync_records.hpp"
#include "core/login/answers.hpp"
#include "core/organisation/answers.hpp"
#include "core/share/answers.hpp"

#include <string_view>

namespace vantro_core::client {

// The answer of a call that is only tested for success.
struct NotDecoded {};

namespace endpoints {

template <typename RequestType, typename AnswerType>
struct BearerPost {
    using Request = RequestType;
    using Answer = AnswerType;
    std::string_view path;
};

template <typename AnswerType>
struct BearerGet {
    using Answer = AnswerType;
    std::string_view path;
};

template <typename RequestType, typename AnswerType>
struct EmailCodePost {
    using Request = RequestType;
    using Answer = AnswerType;
    std::string_view path;
};

// Sign-in by e-mail code.
inline constexpr EmailCodePost<SigninCodeRequest, EmailCodeHandle> signin_code{"auth/signinup/code"};
inline constexpr EmailCodePost<EmailCodeHandle, ResendCodeResponse> signin_code_resend{"auth/signinup/code/resend"};
inline constexpr EmailCodePost<ConsumeCodeRequest, ConsumeCodeResponse> signin_code_consume{
    "auth/signinup/code/consume"};

// Account and device link.
inline constexpr BearerPost<JwtRequest, login::CreateAccountResponse> user_create{"user/create"};
inline constexpr BearerPost<JwtRequest, login::UserLoginResponse> user_login{"user/login"};
inline constexpr BearerGet<account_info::AccountInfo> account_info{"user/account-info"};
inline constexpr BearerPost<NullBody, login::CreateLinkDeviceChannelResponse> link_create_channel{
    "/link/create-channel"};
inline constexpr BearerPost<LinkChannelRequest, login::ReadLinkDeviceChannelResponse> link_read{"/link/read"};
inline constexpr BearerPost<RecoverRequest, login::RecoverResponse> user_recover{"/user/recover"};

// Organisations.
inline constexpr BearerPost<NullBody, organisation::ListOrganisationsResponse> organisation_list{
    "organisation/list"};
inline constexpr BearerPost<OrganisationIdRequest, organisation::ListMembersResponse> organisation_list_members{
    "organisation/list-members"};
inline constexpr BearerPost<OrganisationIdRequest, organisation::ListAlbumsResponse> organisation_list_albums{
    "organisation/list-albums"};
inline constexpr BearerPost<GroupIdRequest, NotDecoded> organisation_join_album{"organisation/join-album"};
inline constexpr BearerPost<SetOrganisationRoleRequest, NotDecoded> organisation_set_role{"organisation/set-role"};
inline constexpr BearerPost<RemoveOrganisationMemberRequest, NotDecoded> organisation_remove_member{
    "organisation/remove-member"};

// Album members and invitations.
inline constexpr BearerPost<GroupIdRequest, share::ListMembersResponse> group_list_members{"group/list-members"};
inline constexpr BearerPost<RemoveMemberRequest, NotDecoded> group_remove_member{"group/remove-member"};
inline constexpr BearerPost<CreateInvitationRequest, share::CreateInvitationResponse> invitation_create{
    "invitation/create"};
inline constexpr BearerPost<JoinRequest, share::JoinResponse> invitation_join{"invitation/join"};
// One request per e-mail address.
inline constexpr BearerPost<InviteByEmailRequest, NotDecoded> invitation_by_email{"invitation/by-email"};

// Synchronisation. notifications/user answers JSON null (a 204) when there
// is nothing new; that answer is not read.
inline constexpr BearerPost<NotificationRequest, NotificationResponse> notifications_user{"notifications/user"};
inline constexpr BearerPost<ReadJournalRequest, ReadJournalResponse> journal_read{"journal/read"};
inline constexpr BearerPost<AppendJournalRequest, AppendJournalResponse> journal_push{"journal/push"};
inline constexpr BearerPost<GetBlobRequest, GetBlobResponse> blob_get{"blob/get"};
inline constexpr BearerPost<BlobAllocRequest, BlobAllocResponse> blob_suggest_uploads{"blob/suggest-uploads"};
inline constexpr BearerPost<ReportHeldFilesRequest, NotDecoded> blob_report_held_files{"blob/report-held-files"};
inline constexpr BearerPost<UploadCompleteRequest, NotDecoded> blob_upload_complete{"blob/upload-complete"};

}  // namespace endpoints

// The service's typed refusals ({"detail":{"type":...}}) that callers act on,
// read with error_detail_type / error_detail_list.
namespace detail_types {
inline constexpr std::string_view account_already_exists = "account-already-exists";  // user/create
inline constexpr std::string_view account_not_found = "account-not-found";            // user/login
inline constexpr std::string_view no_shared_group = "no-shared-group";                // invitation/by-email
inline constexpr std::string_view command_not_allowed = "command-not-allowed";        // journal/push
// The list of refused command kinds that comes with command_not_allowed.
inline constexpr std::string_view rejected_command_types = "rejected_command_types";
}  // namespace detail_types

// Sends the request to its endpoint. Blocks like the Client call underneath;
// any thread.
template <typename Request, typename AnswerRecord>
[[nodiscard]] std::expected<nlohmann::json, ClientError> call(const Client& client,
                                                const endpoints::BearerPost<Request, AnswerRecord>& endpoint,
                                                const std::type_identity_t<Request>& request) {
    auto body = request.to_json();
    auto answer = client.post_json(endpoint.path, body);
    wipe_strings(body);
    return answer;
}

template <typename AnswerRecord>
[[nodiscard]] std::expected<nlohmann::json, ClientError> call(const Client& client, const endpoints::BearerGet<AnswerRecord>& endpoint) {
    return client.get_json(endpoint.path);
}

template <typename Request, typename AnswerRecord>
[[nodiscard]] std::expected<Answer, ClientError> call(const Client& client,
                                                             const endpoints::EmailCodePost<Request, AnswerRecord>& endpoint,
                                                             const std::type_identity_t<Request>& request) {
    auto body = request.to_json();
    auto answer = client.post_passwordless(endpoint.path, body);
    wipe_strings(body);
    return answer;
}

}  // namespace vantro_core::client
