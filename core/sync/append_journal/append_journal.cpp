#include "core/sync/append_journal/append_journal.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/command/encrypted_command.hpp"
#include "core/command/to_wire.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/append_journal/dao.hpp"
#include "core/sync/log_forms.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <algorithm>
#include <optional>
#include <variant>
#include <vector>

namespace vantro_core::sync::append_journal {
namespace {

using command::GroupCommand;

// One entry of the request, in request order.
struct SentEntry {
    std::int64_t id = 0;
    CommandKind kind = CommandKind::SetTitle;
    std::optional<std::int64_t> organisation_id;  // of a SetOrganisation
};

struct Batch {
    std::int64_t group_id = 0;
    std::vector<command::EncryptedCommandLog> journal;
    std::vector<SentEntry> sent;
};

// Converts the entries, deleting those whose album file is gone and denying
// those that can never be sent. A database failure ends the conversion before
// anything is sent.
std::expected<Batch, db::DbError> build_batch(const db::SharedConnection& connection, const dao::AlbumToPush& album,
                                              const command::SealingKeys& keys,
                                              std::vector<dao::UnpushedEntry> entries) {
    Batch batch{.group_id = album.web_id, .journal = {}, .sent = {}};
    // The album files the batch names, read together before any conversion:
    // one read each would compile the query and take the database's read lock
    // once per entry. A failed read ends the step before anything is sent,
    // and cannot pass for a file that is gone.
    std::vector<std::int64_t> album_file_ids;
    for (const auto& entry : entries) {
        if (!entry.log) continue;
        if (const auto id = command::album_file_looked_up(entry.log->command)) album_file_ids.push_back(*id);
    }
    const auto album_file_facts = VANTRO_TRY(dao::album_files_meta_key_and_piece_counts(connection, album_file_ids));
    const command::AlbumFileLookup album_files =
        [&](std::int64_t album_file_id) -> std::optional<command::AlbumFileForPush> {
        const auto found = album_file_facts.find(album_file_id);
        // An unreadable row never gets here: its entry was kept out before.
        if (found == album_file_facts.end() || !found->second) return std::nullopt;
        const dao::AlbumFileFacts& facts = *found->second;
        return command::AlbumFileForPush{facts.meta, facts.key, facts.piece_counts};
    };
    // The album file of the entry when it is stored but does not read.
    const auto unreadable_album_file = [&](const command::GroupCommand& command) -> const dao::UnreadableRow* {
        const auto id = command::album_file_looked_up(command);
        if (!id) return nullptr;
        const auto found = album_file_facts.find(*id);
        if (found == album_file_facts.end() || found->second) return nullptr;
        return &found->second.error();
    };

    // Left waiting, an entry that can never be sent would be loaded again,
    // and left out of the request, on every pass for good.
    const auto set_aside = [&](std::int64_t entry_id, std::string_view reason) {
        log::warn(log_target, "Journal entry {} of album {} can never be pushed ({}); marking it push_denied",
                  entry_id, log_forms::album_id(album.id), text::log_safe(reason));
        return dao::mark_entry_unpushable(connection, entry_id);
    };

    for (auto& entry : entries) {
        if (!entry.log) {
            VANTRO_TRY_VOID(set_aside(entry.id, entry.log.error()));
            continue;
        }
        if (const auto* damaged = unreadable_album_file(entry.log->command)) {
            // Sent without its pieces or meta, the entry would announce a
            // photo that no other device could ever fetch.
            log::error(log_target, "Cannot read {} row {} ({}); journal entry {} of album {} is not pushed",
                       damaged->table, damaged->id, damaged->reason, entry.id, log_forms::album_id(album.id));
            VANTRO_TRY_VOID(dao::mark_entry_unpushable(connection, entry.id));
            continue;
        }
        auto converted = command::to_wire(*entry.log, keys, album_files);
        if (!converted) {
            VANTRO_TRY_VOID(set_aside(entry.id, converted.error().message()));
            continue;
        }
        if (!*converted) {
            VANTRO_TRY_VOID(dao::delete_entry(connection, entry.id));
            continue;
        }
        std::optional<std::int64_t> organisation_id;
        if (const auto* set = std::get_if<GroupCommand::SetOrganisation>(&entry.log->command.value)) {
            organisation_id = set->organisation_id;
        }
        batch.journal.push_back(std::move(**converted));
        batch.sent.push_back(SentEntry{entry.id, entry.log->command.kind(), organisation_id});
    }
    return batch;
}

StepResult record_answer(const db::SharedConnection& connection, AlbumId album, const Batch& batch,
                         const nlohmann::json& answered) {
    auto answer = client::AppendJournalResponse::from_json_value(answered);
    if (!answer) {
        log::warn(log_target, "{}: {}", parse_failure_text, text::log_safe(text::without_url_queries(answer.error())));
        return std::unexpected(PassError(client::ClientError::server_error(std::string(parse_failure_text))));
    }
    std::vector<std::int64_t> sent_ids;
    sent_ids.reserve(batch.sent.size());
    for (const auto& entry : batch.sent) sent_ids.push_back(entry.id);
    VANTRO_TRY_VOID(dao::record_push(connection, album, answer->entry_index, sent_ids));
    for (const auto& entry : batch.sent) {
        if (entry.organisation_id) VANTRO_TRY_VOID(dao::set_album_organisation(connection, album, *entry.organisation_id));
    }
    return true;
}

// A "command-not-allowed" refusal: forbids the kinds it names that this
// program knows and denies the sent entries of those kinds. Work done when an
// entry was denied; otherwise the same batch would be refused again at once,
// so the refusal ends the pass.
StepResult record_refusal(const db::front_dao::Dao& dao, AlbumId album, const Batch& batch,
                          client::ClientError refusal) {
    const auto names = client::error_detail_list(refusal, client::detail_types::rejected_command_types)
                           .value_or(std::vector<std::string>{});
    std::vector<CommandKind> kinds;
    for (const CommandKind kind : command::kinds_from_wire_names(names)) {
        if (std::ranges::find(kinds, kind) == kinds.end()) kinds.push_back(kind);
    }
    std::vector<std::int64_t> denied;
    for (const auto& entry : batch.sent) {
        if (std::ranges::find(kinds, entry.kind) != kinds.end()) denied.push_back(entry.id);
    }
    if (!kinds.empty()) VANTRO_TRY_VOID(dao::deny_push(dao, album, denied, kinds));
    if (denied.empty()) return std::unexpected(PassError(std::move(refusal)));
    return true;
}

}  // namespace

[[nodiscard]] StepResult append_journal(StepContext& ctx) {
    const auto& connection = ctx.dao.conn;
    const auto album = VANTRO_TRY(dao::album_with_most_unpushed_entries(connection));
    if (!album) return false;
    auto entries = VANTRO_TRY(dao::unpushed_entries(connection, album->id));
    if (entries.empty()) return false;
    // The album query keeps encrypted albums without a secret out, so there
    // are always keys; should that change, the album simply waits.
    const auto keys = command::SealingKeys::for_album(album->is_encrypted, album->secret);
    if (!keys) return false;

    auto batch = VANTRO_TRY(build_batch(connection, *album, *keys, std::move(entries)));
    const client::AppendJournalRequest request{.group_id = batch.group_id, .journal = std::move(batch.journal)};
    auto answered = client::call(ctx.client, client::endpoints::journal_push, request);
    if (answered) return record_answer(connection, album->id, batch, *answered);

    auto& failure = answered.error();
    if (client::error_detail_type(failure) == client::detail_types::command_not_allowed) {
        return record_refusal(ctx.dao, album->id, batch, std::move(failure));
    }
    return std::unexpected(PassError(std::move(failure)));
}

}  // namespace vantro_core::sync::append_journal
