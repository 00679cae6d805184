/*
 * Replays fetched journal entries against the local database, one at a time and in the order
 * given. apply_entries parses each wire value, records its author as a member, then lets
 * EntryReplay run the overload for the command's type. The resulting Outcome decides what follows:
 * a local command is stored as the entry's content, a status is written to its row, and a database
 * error ends the whole pass. SetFile and EditFile share apply_set_file for adding the photo.
 * Effects are written before the outcome, so a step may run again on a later pass and has to
 * tolerate that.
 */
#include "core/sync/read_journal/replay.hpp"

#include "core/base/enums.hpp"
#include "core/base/log.hpp"
#include "core/command/encrypted_command.hpp"
#include "core/command/group_command.hpp"
#include "core/db/queries/albums.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/stored_copies/add_album_file.hpp"
#include "core/image_utils/photo_format.hpp"
#include "core/json/error.hpp"
#include "core/sync/read_journal/dao.hpp"
#include "core/text/log_safe.hpp"

#include <array>
#include <span>
#include <string>
#include <variant>

namespace vantro_core::sync::read_journal {
namespace {

using command::EncryptedCommand;
using command::GroupCommand;
using db::front_dao::Dao;

// The journal of this album is the one where JoinGroup and SetGroupArchived are accepted and where
// a nickname also becomes the default one.
constexpr AlbumId master_album = 0;

// An entry either took effect, as this local command, or ends with a status,
// or could not be applied now because the database failed (an environmental
// failure): it then stays a placeholder and the replay stops.
using Outcome = std::variant<GroupCommand, JournalEntryStatus, db::DbError>;

// The status of an entry whose database step failed: an environmental failure
// leaves it to be read again; any other means the command cannot apply.
[[nodiscard]] Outcome failed_step(const db::DbError& error) {
    // Returned as a DbError, the failure makes apply_entries stop the replay. The status below
    // instead closes this entry and lets the next one run, and the error's own text is not carried
    // along with it.
    if (error.is_environmental()) return error;
    return JournalEntryStatus::ExecutionFailed;
}

// Runs a database step of an entry whose failures were only logged: an
// environmental failure ends the entry.
#define REPLAY_STEP(expr)                                     \
    do {                                                      \
        if (auto step_ = (expr); !step_) return step_.error(); \
    } while (false)

// The resolutions fetched for a replayed photo, in this order: formats whose
// original is not shown as it is get their full-size image from tiles.
std::span<const Resolution> resolutions_to_fetch(image_utils::PhotoFormat format) {
    // Static storage is required, because the returned span only points at these arrays and is
    // read after this function has returned.
    static constexpr std::array<Resolution, 3> tiled{Resolution::Thumbnail, Resolution::Full, Resolution::Screen};
    static constexpr std::array<Resolution, 2> whole{Resolution::Thumbnail, Resolution::Original};
    switch (format) {
        case image_utils::PhotoFormat::Tiff:
        case image_utils::PhotoFormat::Heic:
        case image_utils::PhotoFormat::Avif:
            return tiled;
        case image_utils::PhotoFormat::Jpeg:
        case image_utils::PhotoFormat::Png:
        case image_utils::PhotoFormat::Webp:
        case image_utils::PhotoFormat::Gif:
        case image_utils::PhotoFormat::Bmp:
            return whole;
    }
    // Reached only for a value that no case above lists; it is then treated like a format shown
    // from its original.
    return whole;
}

// Applies one read entry of one album.
class EntryReplay {
public:
    EntryReplay(const Dao& dao, AlbumId album, const std::optional<crypto::AlbumSecret>& secret, JournalIndex index,
                const command::EncryptedCommandLog& entry)
        : dao_(dao), album_(album), secret_(secret), index_(index), entry_(entry) {}

    // The result of apply_set_file has three layers: a failed step, a success without an id (the
    // photo was not added, so the entry is Executed without content), and a success with the album
    // file id, which the double dereference takes out.
    Outcome operator()(const EncryptedCommand::SetFile& c) const {
        auto payload = command::SetFilePayload::open(c.content, secret_);
        if (!payload) return payload.error();
        auto added = apply_set_file(*payload, c.piece_counts, album_, entry_.author, entry_.time, dao_);
        if (!added) return failed_step(added.error().error);
        if (!*added) return JournalEntryStatus::Executed;
        return GroupCommand{GroupCommand::SetFileLocal{**added}};
    }

    // Opening and parsing both come before the write, so a title that cannot be read changes
    // nothing. The two failures keep separate statuses. The title is moved into the outcome only
    // after set_caption has used it.
    Outcome operator()(const EncryptedCommand::SetTitle& c) const {
        auto plaintext = command::open_sealed_field(c.content, secret_);
        if (!plaintext) return JournalEntryStatus::DecryptFailed;
        auto payload = command::SetTitlePayload::parse_json_bytes(*plaintext);
        if (!payload) return JournalEntryStatus::CorruptedJson;
        REPLAY_STEP(dao::set_caption(dao_, album_, payload->title));
        return GroupCommand{GroupCommand::SetTitle{std::move(payload->title)}};
    }

    // The wire command names the photo by fingerprint, while the database and the stored local
    // command use the album file id. The lookup is limited to this album, so a photo held only in
    // another album does not match.
    Outcome operator()(const EncryptedCommand::SetCover& c) const {
        auto album_file = dao::album_file_id_by_fingerprint(dao_, c.file, album_);
        if (!album_file) return failed_step(album_file.error());
        REPLAY_STEP(dao::set_cover(dao_, *album_file));
        return GroupCommand{GroupCommand::SetCover{*album_file}};
    }

    // The photo is looked up before the text is opened, so an entry with both an unknown photo and
    // an unreadable text ends as ExecutionFailed, not DecryptFailed.
    Outcome operator()(const EncryptedCommand::SetDescription& c) const {
        auto album_file = dao::album_file_id_by_fingerprint(dao_, c.file, album_);
        if (!album_file) return failed_step(album_file.error());
        auto plaintext = command::open_sealed_field(c.content, secret_);
        if (!plaintext) return JournalEntryStatus::DecryptFailed;
        auto payload = command::SetDescriptionPayload::parse_json_bytes(*plaintext);
        if (!payload) return JournalEntryStatus::CorruptedJson;
        REPLAY_STEP(dao::set_description(dao_, *album_file, payload->description));
        return GroupCommand{GroupCommand::SetDescription{*album_file, std::move(payload->description)}};
    }

    // The stored command keeps the fingerprint from the wire, not the album file id that was
    // looked up for the deletion.
    Outcome operator()(const EncryptedCommand::Delete& c) const {
        auto album_file = dao::album_file_id_by_fingerprint(dao_, c.file, album_);
        if (!album_file) return failed_step(album_file.error());
        if (auto deleted = dao::apply_delete(dao_, *album_file); !deleted) return failed_step(deleted.error());
        return GroupCommand{GroupCommand::Delete{c.file}};
    }

    // An edit is a deletion of the old photo followed by the addition of the new one. The payload
    // is opened first, so content that cannot be read ends the entry while the old photo is still
    // in place.
    Outcome operator()(const EncryptedCommand::EditFile& c) const {
        auto payload = command::SetFilePayload::open(c.content, secret_);
        if (!payload) return payload.error();

        bool replaced_was_cover = false;
        auto replaced = dao::album_file_id_by_fingerprint(dao_, c.file, album_);
        // A replaced photo that is not in the album does not fail the edit: the deletion is
        // skipped and the new photo is still added. Only an environmental failure of the lookup
        // ends the entry here.
        if (!replaced && replaced.error().is_environmental()) return replaced.error();
        if (replaced) {
            auto album = db::common::try_get_album(dao_.conn, album_);
            if (!album) {
                log::warn(log_target, "{}: reading the album failed: {}", entry_text(), album.error());
                return failed_step(album.error());
            }
            // This has to be read before apply_delete, while the album can still name the old
            // photo as its cover. With cover 12 and replaced photo 12 the flag is set, and if the
            // new photo gets id 31, then 31 becomes the cover below. An album that is not found
            // counts as having no such cover.
            replaced_was_cover = *album && (*album)->cover_album_file_id == *replaced;
            if (auto deleted = dao::apply_delete(dao_, *replaced); !deleted) return failed_step(deleted.error());
        }

        auto added = apply_set_file(*payload, c.piece_counts, album_, entry_.author, entry_.time, dao_);
        if (!added) return failed_step(added.error().error);
        if (!*added) return JournalEntryStatus::Executed;
        // A replayed addition does not choose a cover itself, so the role is handed over
        // explicitly here.
        if (replaced_was_cover) REPLAY_STEP(dao::set_cover(dao_, **added));
        return GroupCommand{GroupCommand::EditFile{c.file, **added}};
    }

    // The nickname is written for the user named in the command, who need not be the entry's
    // author. It is moved into the outcome last, because both database steps read it.
    Outcome operator()(const EncryptedCommand::SetNickname& c) const {
        auto plaintext = command::open_sealed_field(c.value, secret_);
        if (!plaintext) return JournalEntryStatus::DecryptFailed;
        auto nickname = command::parse_nickname_payload(*plaintext);
        if (!nickname) return JournalEntryStatus::CorruptedJson;
        REPLAY_STEP(dao::set_member_nickname(dao_, album_, c.user_id, *nickname));
        // The master album's journal is the user's own: a nickname there is
        // the user's default nickname.
        if (album_ == master_album) REPLAY_STEP(dao::set_global_nickname(dao_, *nickname));
        return GroupCommand{GroupCommand::SetNickname{c.user_id, std::move(*nickname)}};
    }

    Outcome operator()(const EncryptedCommand::SetEcoMode& c) const {
        REPLAY_STEP(dao::set_eco_mode(dao_, album_, c.value));
        return GroupCommand{GroupCommand::SetEcoMode{c.value}};
    }

    // A member reports that its stored copy of the photo is lost. That says
    // nothing about the copies held here, which stay as they are; the entry
    // is kept for the album's history.
    Outcome operator()(const EncryptedCommand::SetLost& c) const { return GroupCommand{GroupCommand::SetLost{c.file}}; }

    // Memberships are the business of the user's own master album, which
    // only the user's devices write. Any member of a shared album can write
    // its journal, so a join there is refused: it would add or re-activate
    // an album of this user's list, with a secret of that member's choosing.
    Outcome operator()(const EncryptedCommand::JoinGroup& c) const {
        if (album_ != master_album) return JournalEntryStatus::ExecutionDenied;
        // Stays empty when the command carries no secret, and also when the secret does not open
        // or does not parse. The join then goes ahead without one rather than ending with
        // DecryptFailed or CorruptedJson, unlike the other sealed fields.
        std::optional<crypto::AlbumSecret> secret;
        if (c.group_secret) {
            if (auto plaintext = command::open_sealed_field(*c.group_secret, secret_)) {
                if (auto parsed = command::parse_album_secret_payload(*plaintext)) secret = *parsed;
            }
        }
        REPLAY_STEP(dao::join_album_recovering(dao_, c.group_id, secret, entry_.time));
        return GroupCommand{GroupCommand::JoinAlbum{c.group_id, secret}};
    }

    Outcome operator()(const EncryptedCommand::SetGroupArchived& c) const {
        // The same restriction as for JoinGroup. The album to change is the one named by group_id,
        // whereas album_ is only the journal the entry was read from.
        if (album_ != master_album) return JournalEntryStatus::ExecutionDenied;
        REPLAY_STEP(dao::set_album_mode_by_web_id(dao_, c.group_id, c.is_archived));
        return GroupCommand{GroupCommand::SetAlbumArchived{c.group_id, c.is_archived}};
    }

    // The command has no fields: it can only switch the album's flag on, so repeating it has no
    // further effect.
    Outcome operator()(const EncryptedCommand::EnableClientSideEncryption&) const {
        REPLAY_STEP(dao::set_encrypted(dao_, album_, true));
        return GroupCommand{GroupCommand::EnableClientSideEncryption{}};
    }

    // The organisation id, like the name in the next command, is taken from the wire as it is;
    // neither is a sealed field, so no secret is involved.
    Outcome operator()(const EncryptedCommand::SetOrganisation& c) const {
        REPLAY_STEP(dao::set_organisation(dao_, album_, c.organisation_id));
        return GroupCommand{GroupCommand::SetOrganisation{c.organisation_id}};
    }

    Outcome operator()(const EncryptedCommand::SetOrganisationName& c) const {
        REPLAY_STEP(dao::set_organisation_name(dao_, album_, c.name));
        return GroupCommand{GroupCommand::SetOrganisationName{c.name}};
    }

    // Only the signed-in user's own permissions are kept here; those of other
    // members are their devices' concern.
    Outcome operator()(const EncryptedCommand::SetPermissions& c) const {
        // Two layers again: the outer one is a failed read, the inner one is empty when nobody is
        // signed in. In that case, or when the ids differ, no permission is written, yet the
        // command is still returned and stored as the entry's content.
        const auto signed_in = dao::signed_in_user_id(dao_);
        if (!signed_in) return failed_step(signed_in.error());
        const auto& user = *signed_in;
        if (!user) {
            log::warn(log_target,
                      "{}: permissions of user {} replayed while no user is signed in, taken as another user's",
                      entry_text(), c.user_id);
        } else if (*user == c.user_id) {
            // The database gets the command kinds translated from the wire names, while the stored
            // command below keeps the names as they were sent.
            const auto kinds = command::kinds_from_wire_names(c.forbidden);
            if (auto set = dao::set_forbidden_commands(dao_, album_, kinds); !set) return failed_step(set.error());
        }
        return GroupCommand{GroupCommand::SetPermissions{c.user_id, c.forbidden}};
    }

private:
    // Prefix for this class's warnings, for example "Journal entry JournalIndex(7) of album
    // AlbumId(3)".
    std::string entry_text() const {
        return fmt::format("Journal entry JournalIndex({}) of album AlbumId({})", index_, album_);
    }

    // The Dao, the secret and the entry are held by reference and belong to the caller, so an
    // EntryReplay must not outlive them. apply_entries meets this by creating one inside the
    // std::visit call for each entry.
    const Dao& dao_;
    AlbumId album_;
    const std::optional<crypto::AlbumSecret>& secret_;
    JournalIndex index_;
    const command::EncryptedCommandLog& entry_;
};

#undef REPLAY_STEP

// The line is logged before the write, so it appears even when the status could not be saved and
// the replay then stops.
[[nodiscard]] std::expected<void, db::DbError> record_status(const Dao& dao, AlbumId album, JournalIndex index,
                                               JournalEntryStatus status) {
    log::error(log_target, "Journal entry JournalIndex({}) of album AlbumId({}): {}", index, album, debug_name(status));
    return dao::set_entry_status(dao, album, index, status);
}

// The read step ends with the database's error; the entry stays a placeholder.
std::unexpected<db::DbError> paused(AlbumId album, JournalIndex index, db::DbError error) {
    // Logging has to come before the return, since the move empties the error. Nothing is written
    // to the row here; callers return this result directly, which ends the loop.
    log::warn(log_target, "Journal entry JournalIndex({}) of album AlbumId({}) stays to be read again: {}", index,
              album, error);
    return std::unexpected(std::move(error));
}

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> apply_entries(const Dao& dao, AlbumId album_id,
                                               const std::optional<crypto::AlbumSecret>& album_secret,
                                               std::vector<FetchedEntry> entries) {
    for (auto& [index, value] : entries) {
        auto entry = command::EncryptedCommandLog::from_json_value(value);
        if (!entry) {
            // Nothing of an unreadable entry is trusted, its author included.
            if (auto set = dao::set_entry_status(dao, album_id, index, JournalEntryStatus::UnknownCommandType); !set) {
                return paused(album_id, index, std::move(set).error());
            }
            continue;
        }
        // This runs before the command, so the author is recorded even when the command then ends
        // with a status such as ExecutionDenied.
        if (entry->author) {
            if (auto added = dao::add_member(dao, album_id, *entry->author); !added) {
                return paused(album_id, index, std::move(added).error());
            }
        }

        // std::visit needs an overload for each alternative of the command variant, so a new
        // command type without one in EntryReplay fails to compile.
        Outcome outcome = std::visit(EntryReplay(dao, album_id, album_secret, index, *entry), entry->command.value);

        // The error and the status are both handled before the code below, which leaves
        // GroupCommand as the only alternative; the std::get there relies on this order and cannot
        // throw.
        if (auto* error = std::get_if<db::DbError>(&outcome)) return paused(album_id, index, std::move(*error));
        if (auto* status = std::get_if<JournalEntryStatus>(&outcome)) {
            if (auto recorded = record_status(dao, album_id, index, *status); !recorded) {
                return paused(album_id, index, std::move(recorded).error());
            }
            continue;
        }
        command::GroupCommandLog log{entry->time, std::move(std::get<GroupCommand>(outcome)), entry->author};
        if (auto stored = dao::store_entry_content(dao, album_id, index, log); !stored) {
            // With a full disk, for example, the command's effects may already be saved while its
            // content is not. The entry is then replayed as a whole on a later pass.
            if (stored.error().is_environmental()) return paused(album_id, index, std::move(stored).error());
            // Its effects stand, but an entry that can never be stored must
            // not stay a placeholder that every later pass reads again.
            if (auto recorded = record_status(dao, album_id, index, JournalEntryStatus::ExecutionFailed); !recorded) {
                return paused(album_id, index, std::move(recorded).error());
            }
        }
    }
    // Success means that each entry has its outcome recorded, not that each command took effect.
    // An empty list also ends here.
    return {};
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, FileStepFailed> apply_set_file(const command::SetFilePayload& payload,
                                                                          const command::PieceCounts& piece_counts,
                                                                          AlbumId album_id,
                                                                          std::optional<std::int64_t> author,
                                                                          Timestamp time, const Dao& dao) {
    // The format is judged by the original file name alone, not by the content. A name without an
    // extension and one with an unsupported extension both leave format empty. The check comes
    // before the first database write, so a rejected photo leaves no file row behind.
    const auto extension = payload.meta.extension();
    const auto format = extension ? image_utils::format_from_extension(*extension) : std::nullopt;
    if (!format) {
        log::error(log_target, "SetFile {}: unsupported payload type, skipping the journal entry",
                   text::log_safe(json::debug_quoted(payload.meta.original_file_name)));
        // A success holding no id, which is different from an error: the callers turn it into
        // Executed, not into ExecutionFailed.
        return std::optional<std::int64_t>{};
    }

    // try_insert_file works on the locked connection, so the lock is taken here. The lambda limits
    // it to this one call and releases it before the operations below, which take the Dao's lock
    // for themselves.
    std::expected<FileId, db::DbError> file = [&] {
        auto locked = dao.conn.lock();
        return db::common::try_insert_file(*locked, payload.fingerprint, payload.meta.capture_time, piece_counts);
    }();
    if (!file) {
        log::warn(log_target, "Recording the file of {} failed: {}",
                  text::log_safe(json::debug_quoted(payload.meta.original_file_name)), file.error());
        return std::unexpected(FileStepFailed{std::move(file).error()});
    }

    auto added = db::add_album_file::add_album_file(dao, album_id, *file, payload.meta, author, time, /*local=*/false);
    if (!added) return std::unexpected(FileStepFailed{std::move(added).error()});
    const auto album_file = *added;
    // The file row recorded above is left as it is; only the album entry was not made.
    if (!album_file) return std::optional<std::int64_t>{};

    auto album = db::common::try_get_album(dao.conn, album_id);
    if (!album) {
        log::warn(log_target, "Reading album AlbumId({}) failed: {}", album_id, album.error());
        return std::unexpected(FileStepFailed{std::move(album).error()});
    }
    // An archived album keeps only what it has; nothing new is fetched for it.
    if (*album && (*album)->mode != AlbumMode::Archived) {
        // The first failure ends the loop, and nothing here undoes the earlier requests. For a
        // HEIC photo whose Screen step fails, Thumbnail and Full stay scheduled, and the caller
        // receives the error instead of the id, although the photo is already in the album.
        for (const Resolution resolution : resolutions_to_fetch(*format)) {
            if (auto scheduled = dao::schedule_album_file_pieces(dao, *album_file, resolution); !scheduled) {
                return std::unexpected(FileStepFailed{std::move(scheduled).error()});
            }
        }
    }
    // The id is also given when nothing was scheduled, as for an archived album, so the caller
    // still stores the command as executed with content.
    return std::optional<std::int64_t>(*album_file);
}

}  // namespace vantro_core::sync::read_journal
