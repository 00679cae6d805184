// Dao: the data-access object through which the front-end commands, the sync
// engine and the shell reach the database: the connection handle and the
// event sink that data-access functions report changes to.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/db_error.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/page_error.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao_account.hpp"
#include "core/db/front_dao/front_dao_albums.hpp"
#include "core/db/front_dao/front_dao_records.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::db::front_dao {

class Dao {
public:
    SharedConnection conn;
    SharedEventSink sink;

    // Opens (creating it when missing) the database file, sets the connection
    // up (core/db/sqlite/shared_connection.hpp), brings the schema to the latest
    // version (core/db/schema/migrations.hpp) and stores the default download policy
    // when the stored one is the empty text, logging "seeded the default
    // download policy" (Info, target vantro_core::db::migrations) when it did.
    // Called once at start-up, before any other thread uses the database.
    // On failure nothing is kept (the sink handle is released); the schema
    // stays at its last committed step.
    // `app_storage` sets the database's own app storage folder
    // (Connection::app_storage_dir); by default it is the environment's.
    [[nodiscard]] static std::expected<Dao, DbError> open(const std::filesystem::path& path, SharedEventSink sink,
                                            std::optional<std::filesystem::path> app_storage = {});

    // This database's app storage folder.
    std::filesystem::path app_storage_dir() const { return conn.app_storage_dir(); }

    // A second Dao sharing the same connection and sink; nothing is copied.
    Dao clone() const { return Dao(conn, sink); }

    Dao(Dao&&) = default;
    Dao& operator=(Dao&&) = default;
    Dao(const Dao&) = delete;  // sharing is spelled clone()
    Dao& operator=(const Dao&) = delete;

    // Albums, journal, members, account and settings.
    //
    // Every operation takes the connection lock itself and releases it before
    // it returns; none holds it across a wait. Where an operation raises an
    // event while it still holds the lock, it says so: the sink must not call
    // back into the Dao on the calling thread. Journal entries written here
    // are local entries (no author, the time they are built, status executed,
    // no journal index); a failed entry insert rolls the operation back and is
    // answered. Every failure that SQLite reports for a statement of these
    // operations (a failed BEGIN, read, write or COMMIT: a full disk, an I/O
    // error, a busy or read-only database, a refused or aborted statement;
    // core/base/page_error.hpp) rolls the operation back and is answered as a
    // PageError of kind Database with the DbError's text. "Stops" means an
    // impossible state that ends the program with the message given,
    // followed by the error: only a stored value that does not read back, or
    // a missing config row, is one.

    // The albums in mode archived (archive true) or filesystem (false), never
    // the master album, in the stored list order, ties broken by id in the
    // same direction. Two lock periods (the order, then the list). A failed
    // read is answered (kind Database); a row that cannot be read stops.
    [[nodiscard]] std::expected<std::vector<AlbumListItem>, PageError> list_albums(bool archive) const;

    // The stored list order: "oldest", "newest" or "last_activity". A failed
    // read is answered (kind Database); a missing config row stops ("the
    // config row exists").
    [[nodiscard]] std::expected<std::string, PageError> get_album_list_order() const;

    // Stores the list order, then raises album_list_changed (lock released).
    // An order other than the three is refused with "the frontend only offers
    // the CHECKed orders", nothing written and no event; so is a failed write
    // (kind Database).
    [[nodiscard]] std::expected<void, PageError> set_album_list_order(std::string_view order) const;

    // Creates a local album (mode filesystem, a fresh secret, join time, last
    // activity and last opened all now) and its first journal entries:
    // SetTitle; EnableClientSideEncryption when encrypted (the account setting,
    // but never for an organisation's album); SetOrganisation when an
    // organisation is given; SetNickname when the user has a default nickname.
    // One transaction; album_list_changed is raised after the commit while the
    // lock is still held. A failed begin, insert, entry or commit is answered
    // (kind Database) and leaves nothing of the album.
    [[nodiscard]] std::expected<AlbumId, PageError> create_album(std::string caption,
                                                   std::optional<std::int64_t> organisation_id) const;

    // Saves the given title, cover and nickname of one album, each only when
    // it differs from the stored one, with its journal entry (SetTitle,
    // SetCover, SetNickname in that order). Nothing given: success, no lock,
    // no event. One transaction; after the commit, with the lock held, raises
    // album_list_changed then album_content_changed(album). Errors leave the
    // database as it was and raise nothing: "Selected photo is no longer in
    // this album", "setting a nickname requires a signed-in user", or the text
    // of a failed read, update or commit (a missing album gives the no-row
    // error's text), as is a failed begin.
    [[nodiscard]] std::expected<void, PageError> save_album_settings(AlbumId album_id, SaveAlbumSettings settings) const;

    // Archives (true) or restores (false) an album. An online album also gets
    // a SetAlbumArchived entry (its server group id) in the master album's
    // journal, in the same transaction. Raises album_list_changed, lock held,
    // only when the mode changed. Errors, the database left as it was: "The
    // master album cannot be archived", "Album no longer exists", "Account
    // archive settings are not ready yet" (an online album while the master
    // album is not online), or the text of a failed statement.
    [[nodiscard]] std::expected<void, PageError> set_album_archived(AlbumId album_id, bool archived) const;

    // Appends a SetOrganisation entry to the album's journal (the row is not
    // changed: the list shows the entry's organisation until the server sets
    // it), then raises album_list_changed after releasing the lock. An album
    // id that names no album answers "No such album" (kind NotFound), nothing
    // written and no event.
    [[nodiscard]] std::expected<void, PageError> set_album_organisation(AlbumId album_id, std::int64_t organisation_id) const;

    // The 32-byte content key of the album's cover photo, or none (no cover,
    // no album). One lock period. A failed read is given as the DbError; a
    // key that does not read back stops with "get_album_thumbnail_key failed".
    [[nodiscard]] std::expected<std::optional<Checksum>, DbError> get_album_thumbnail_key(AlbumId album_id) const;

    // Joins the album with that server group id: when no local album has it
    // yet, a JoinAlbum entry (with the secret, or null) goes to the master
    // album's journal; then the known album is re-activated or a new one
    // created (db::common::join_album_on_connection). One transaction: a
    // failure leaves neither the entry nor the album. Raises
    // album_list_changed as db::common::join_album does. Answers the local
    // album id.
    [[nodiscard]] std::expected<AlbumId, PageError> join_album(std::string caption, std::int64_t web_id,
                                                               std::optional<crypto::AlbumSecret> secret,
                                                               bool has_cover_photo, bool is_encrypted) const;

    // Records the server group id that a local album received and appends a
    // JoinAlbum entry (that id, the album's secret) to the master album's
    // journal, in one transaction. An album without row, or an id that
    // another album has, is an error and changes nothing. No event. A
    // failed statement (begin, update, entry, commit) rolls the change back and
    // is answered (kind Database).
    [[nodiscard]] std::expected<void, SetAlbumWebIdError> set_album_web_id(AlbumId album_id, std::int64_t web_id) const;

    // Marks the album encrypted and appends EnableClientSideEncryption to its
    // journal (also when it already was), in one transaction. No event.
    // A failed begin, update, entry or commit rolls back and is answered:
    // the flag never changes without its entry.
    [[nodiscard]] std::expected<void, PageError> enable_client_side_encryption(AlbumId album_id) const;

    // The account setting that new albums are encrypted. A failed read is
    // answered (kind Database); a missing config row stops with "Ok".
    [[nodiscard]] std::expected<bool, PageError> has_client_side_encryption_configured() const;

    // The album's row, or none. A failed read is given as the DbError; a row
    // that does not read back stops ("select albums failed").
    [[nodiscard]] std::expected<std::optional<AlbumRow>, DbError> get_album(AlbumId album_id) const;

    // Registers the device after a sign-in: gives the master album its server
    // group id (and secret, when given) while it has none, and stores the
    // registration, e-mail and user id, in one transaction; after the commit,
    // lock held, raises auth_state_changed. Errors leave everything as it was
    // and raise nothing: "Expected to update 1 master album row, but updated
    // {}" (a device registered already), or a database error's text. The
    // secret is read in place (SQLite is handed no copy of it).
    [[nodiscard]] std::expected<void, PageError> register_device(std::int64_t master_group_id,
                                                                 const std::optional<crypto::AlbumSecret>& master_secret,
                                                                 std::optional<std::string> email,
                                                                 std::int64_t user_id) const;

    // The account reads below each read the config row in one lock period.
    // A failed read or write is answered (kind Database); a missing config row
    // or a value that does not read back stops with the message given.

    // NotAuth until the device is registered. Stops with "Ok".
    [[nodiscard]] std::expected<AuthState, PageError> get_auth_state() const;
    // Stops with "Ok".
    [[nodiscard]] std::expected<bool, PageError> is_device_registered() const;

    // The account's edition ("tarnvale") or none. Stops with "Ok".
    [[nodiscard]] std::expected<std::optional<std::string>, PageError> get_edition() const;
    // Stores the edition; none, or a name that is no known edition, stores
    // none. Stops with "Ok".
    [[nodiscard]] std::expected<void, PageError> set_edition(const std::optional<std::string>& edition) const;

    // The language of the user interface. Stops with "the language is seeded
    // at launch" when it cannot be read or was never seeded.
    [[nodiscard]] std::expected<std::string, PageError> get_language() const;
    // Stores one of "en", "fr", "nl"; another text is refused with "the
    // frontend only offers language_values" and nothing is written.
    [[nodiscard]] std::expected<void, PageError> set_language(std::string_view language) const;
    // Once per launch: when no language is stored yet, stores the language of
    // the operating system's locale (the part before the first "_" or "-")
    // when it is one of the known ones, else "en". Stops with "Ok".
    [[nodiscard]] std::expected<void, PageError> seed_language(const std::optional<std::string>& locale) const;

    // The settings screen's values; the root is the configured one or the
    // default one. Fails with "user settings need a registered device" while
    // no user id is stored; a device signed in without e-mail answers "".
    [[nodiscard]] std::expected<UserSettings, PageError> get_user_settings() const;

    // Saves the given storage root (only when it differs from the root in
    // effect), default nickname (when not blank: it becomes the user's
    // nickname, with a SetNickname entry, in every album where the user has
    // none or still has the previous default one) and download policy (when
    // not blank), untrimmed, in one transaction. No event. A nickname while
    // signed out is refused with "changing the default nickname requires a
    // signed-in user" and nothing is saved. Any failed statement (begin, a
    // read, a member nickname, a journal entry, a write, commit) rolls the
    // whole save back and is answered.
    [[nodiscard]] std::expected<void, PageError> save_user_settings(SaveUserSettings settings) const;

    // Whether start at login was tried already; set once. Both stop with "Ok".
    [[nodiscard]] std::expected<bool, PageError> get_autostart_registration_attempted() const;
    [[nodiscard]] std::expected<void, PageError> set_autostart_registration_attempted() const;

    // Files, resolutions, tickets, content and counters.
    //
    // The list reads take the connection lock for their statement and raise no
    // event. A row that cannot be read (a stored meta or journal content that
    // does not parse, a photo whose author is unknown because it was added
    // before any sign-in) is left out with a Warn line; the rest is listed. A
    // failure of a read's statement is answered (kind Database).

    // The photos of an album that have a healthy stored copy: the copy of the
    // highest quality with its resolution and size, the healthy thumbnail (of
    // several, the earliest stored; one item per photo), the file name and location of
    // the album file's meta, and the author (for a photo added here, the
    // signed-in user) with the author's nickname in the album (for a photo
    // added here without one, the user's global nickname). Photos with a
    // capture time come first, newest first, then by album file id.
    [[nodiscard]] std::expected<std::vector<AlbumPhoto>, PageError> get_album_content(AlbumId album) const;

    // The healthy copy locations of every photo of the album not marked
    // removed, in album file order (one item per combination of several
    // healthy thumbnail and screen copies).
    [[nodiscard]] std::expected<std::vector<AlbumFileLocations>, PageError> list_album_file_locations(
        AlbumId album) const;

    // The album's event log, newest entry first: one event per journal entry
    // that has content, except entries refused by the server. Nicknames are
    // those of the members now. Three lock periods in turn, so a member row
    // written in between may already show.
    [[nodiscard]] std::expected<std::vector<AlbumEvent>, PageError> list_album_events(AlbumId album) const;

    // The album's members in the order they were added.
    [[nodiscard]] std::expected<std::vector<MemberNickname>, PageError> list_members(AlbumId album) const;

    // Every other user of every album once, ascending by user id, with the
    // greatest of their nicknames; empty while no user is signed in.
    [[nodiscard]] std::expected<std::vector<MemberNickname>, PageError> list_known_users() const;

    // Whether a file handed to the sync engine's queue was stored.
    enum class Queued {
        Stored,
        // Not stored, with a Warn line: a path that is not valid UTF-8 (stored
        // as text it would come back as another path), or an album that does
        // not exist (any more).
        Refused,
    };

    // Queues a file that the user added to an album for the sync engine. One
    // statement under the lock. Any other database failure is answered (kind
    // Database); nothing was stored.
    [[nodiscard]] std::expected<Queued, PageError> add_pending_file(AlbumId album, const std::filesystem::path& path) const;

    // Queues the files in order, as add_pending_file does, in one transaction
    // under the lock, and answers how many were stored. An album that does
    // not exist answers "No such album" (kind NotFound); a database failure
    // rolls every row back and is answered (kind Database): the files are
    // queued all or none, the refused ones (Warn) aside.
    [[nodiscard]] std::expected<std::uint64_t, PageError> add_pending_files(
        AlbumId album, std::span<const std::filesystem::path> paths) const;

    // Whether the album has a row. A database failure is answered.
    [[nodiscard]] std::expected<bool, PageError> has_album(AlbumId album) const;

    // Schedules every known file for download again in its best resolution
    // (pieces already present stay), in one transaction under the lock. No
    // event. An insert that fails rolls everything back and is answered.
    [[nodiscard]] std::expected<void, PageError> schedule_download_best_resolution_for_all_files() const;

    // The four synchronisation counters (core/db/queries/sync_counts.hpp).
    [[nodiscard]] std::expected<SyncCounts, PageError> get_sync_counts() const;

    // Deleting a photo for every member.

    // Deletes the file from the album for every member
    // (core/db/stored_copies/delete_for_everyone.hpp, on a clone of this Dao) and answers
    // the locations of the stored copies it released, for the caller to move
    // to the trash, or the text of the I/O error that stopped it.
    [[nodiscard]] std::expected<std::vector<std::filesystem::path>, PageError> delete_for_everyone(AlbumId album,
                                                                                                    FileId file) const;

private:
    Dao(SharedConnection c, SharedEventSink s) : conn(std::move(c)), sink(std::move(s)) {}
};

}  // namespace vantro_core::db::front_dao
