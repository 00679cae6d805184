#include "core/db/schema/migrations.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/crypto/sodium.hpp"
#include "core/db/sqlite/epoch_millis.hpp"
#include "vantro_core/build_settings.hpp"


#include <array>
#include <cstdint>
#include <vector>

namespace vantro_core::db::migrations {
namespace {

constexpr std::string_view log_target = "vantro_core::db::migrations";

using Step = std::expected<void, DbError> (*)(Connection&);

// Each call draws new bytes, so the master album's secret and the device token made in step 1 are
// independent of each other.
std::vector<std::uint8_t> random_32_bytes() {
    std::vector<std::uint8_t> bytes(32);
    crypto::random_bytes(bytes);
    return bytes;
}

// Connection::execute yields a count on success while a step yields nothing; this drops the count
// and keeps the error.
[[nodiscard]] std::expected<void, DbError> discard_count(std::expected<int, DbError> result) {
    if (!result) return std::unexpected(std::move(result).error());
    return {};
}

// ---- Step 1: the first schema, the master album and the configuration row.

constexpr std::string_view first_schema = R"sql(
CREATE TABLE albums (
    id INTEGER PRIMARY KEY,
    caption TEXT NOT NULL,
    last_opened INTEGER NOT NULL,
    web_id INTEGER,
    sync_cursor INTEGER NOT NULL,
    secret BLOB,
    archived INTEGER NOT NULL DEFAULT 0,
    download_policy TEXT NOT NULL,
    is_encrypted INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE UNIQUE INDEX index_albums_web_id ON albums (web_id);

CREATE TABLE pending_files (
    id INTEGER PRIMARY KEY,
    album_id INTEGER NOT NULL,
    path TEXT NOT NULL,
    FOREIGN KEY (album_id) REFERENCES albums (id) ON DELETE CASCADE
) STRICT;

CREATE TABLE files (
    id INTEGER PRIMARY KEY,
    key BLOB NOT NULL,
    capture_time INTEGER,
    web_content_fingerprint BLOB NOT NULL,
    piece_counts TEXT NOT NULL
) STRICT;

CREATE TABLE resolution_values (
    id TEXT PRIMARY KEY,
    quality INTEGER NOT NULL
) STRICT;
INSERT INTO resolution_values (id, quality) VALUES ('thumbnail', 0), ('screen', 1), ('original', 3), ('full', 2);

CREATE TABLE file_resolution_status_values (
    id TEXT PRIMARY KEY
) STRICT;
INSERT INTO file_resolution_status_values (id) VALUES
    ('healthy'), ('file_missing'), ('bad_checksum'), ('write_failure'), ('lost'), ('undecodable');

CREATE TABLE file_resolutions (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    resolution TEXT NOT NULL REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    payload_last_known_location TEXT,
    checksum BLOB,
    status TEXT NOT NULL REFERENCES file_resolution_status_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    last_file_write INTEGER,
    size INTEGER,
    CHECK (
        (status IN ('healthy', 'write_failure')
            AND payload_last_known_location IS NOT NULL AND checksum IS NOT NULL
            AND last_file_write IS NOT NULL AND size IS NOT NULL)
        OR (status IN ('file_missing', 'bad_checksum')
            AND payload_last_known_location IS NOT NULL AND checksum IS NOT NULL
            AND last_file_write IS NOT NULL AND size IS NOT NULL)
        OR (status IN ('lost', 'undecodable')
            AND payload_last_known_location IS NULL AND checksum IS NULL
            AND last_file_write IS NULL AND size IS NULL)
    )
) STRICT;
CREATE UNIQUE INDEX index_file_resolutions_file_id_resolution ON file_resolutions (file_id, resolution);

CREATE TABLE album_files (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL,
    album_id INTEGER NOT NULL,
    meta TEXT NOT NULL,
    removed INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (file_id) REFERENCES files (id) ON DELETE CASCADE,
    FOREIGN KEY (album_id) REFERENCES albums (id) ON DELETE CASCADE
) STRICT;
CREATE UNIQUE INDEX index_album_files_album_id_file_id ON album_files (album_id, file_id);
CREATE INDEX index_album_files_album_id ON album_files (album_id);

CREATE TABLE journal_entry_status_values (
    id TEXT PRIMARY KEY
) STRICT;
INSERT INTO journal_entry_status_values (id) VALUES
    ('executed'), ('unknown_command_type'), ('execution_failed'), ('decrypt_failed'), ('leeched'), ('corrupted_json');

CREATE TABLE transfer_ticket_type_values (
    id TEXT PRIMARY KEY
) STRICT;
INSERT INTO transfer_ticket_type_values (id) VALUES ('upload'), ('download'), ('corrupted_download');

CREATE TABLE transfer_tickets (
    id INTEGER PRIMARY KEY,
    album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    url TEXT NOT NULL UNIQUE,
    serialized_file_pieces TEXT NOT NULL,
    resolution TEXT NOT NULL REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    expires_at INTEGER NOT NULL,
    type TEXT NOT NULL REFERENCES transfer_ticket_type_values (id) ON UPDATE CASCADE ON DELETE RESTRICT
) STRICT;
CREATE INDEX index_transfer_tickets_album_id ON transfer_tickets (album_id);

CREATE TABLE config (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    device_access_token BLOB NOT NULL,
    is_device_registered INTEGER NOT NULL DEFAULT 0,
    api_base_url TEXT NOT NULL DEFAULT '',
    local_storage_root TEXT,
    user_id INTEGER,
    poll_server_interval INTEGER NOT NULL DEFAULT 10,
    has_client_side_encryption_configured INTEGER NOT NULL DEFAULT 0
) STRICT;

CREATE TABLE journal_entries (
    id INTEGER PRIMARY KEY,
    journal_index INTEGER,
    album_id INTEGER NOT NULL,
    content TEXT,
    status TEXT NOT NULL REFERENCES journal_entry_status_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    FOREIGN KEY (album_id) REFERENCES albums (id) ON DELETE CASCADE
) STRICT;
CREATE UNIQUE INDEX index_journal_entries_album_id_journal_index ON journal_entries (album_id, journal_index);
CREATE INDEX index_journal_entries_unindexed_album_id ON journal_entries (album_id) WHERE journal_index IS NULL;
CREATE INDEX index_journal_entries_leeched_status ON journal_entries (status) WHERE content IS NULL;

CREATE TABLE recently_requested_album_file_pieces (
    id INTEGER PRIMARY KEY,
    album_file_id INTEGER NOT NULL REFERENCES album_files (id) ON DELETE CASCADE,
    resolution TEXT NOT NULL REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    if_recently_requested INTEGER NOT NULL,
    piece_index INTEGER NOT NULL
) STRICT;
CREATE UNIQUE INDEX index_recently_requested_album_file_pieces_album_file_id_resolution_piece_index
    ON recently_requested_album_file_pieces (album_file_id, resolution, piece_index);

CREATE INDEX index_album_files_file_id ON album_files (file_id);
ALTER TABLE albums ADD COLUMN cover_album_file_id INTEGER REFERENCES album_files (id) ON DELETE SET NULL;

CREATE TABLE members (
    id INTEGER PRIMARY KEY,
    album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL,
    nickname TEXT
) STRICT;
CREATE UNIQUE INDEX index_members_album_id_user_id ON members (album_id, user_id);

CREATE TABLE file_pieces (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL REFERENCES files (id) ON DELETE CASCADE,
    resolution TEXT NOT NULL REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    piece_index INTEGER NOT NULL,
    last_request_time INTEGER,
    request_count INTEGER,
    payload BLOB,
    CHECK (
        (payload IS NULL AND last_request_time IS NOT NULL AND request_count IS NOT NULL)
        OR (payload IS NOT NULL AND last_request_time IS NULL AND request_count IS NULL)
    )
) STRICT;
CREATE UNIQUE INDEX index_file_pieces_file_id_resolution_piece_index ON file_pieces (file_id, resolution, piece_index);
CREATE INDEX index_file_pieces_last_request_time ON file_pieces (last_request_time);
)sql";

// Builds the first schema and then the two rows that the rest relies on. It may use columns as
// they stand at version 1 only: download_policy, filled in here, is dropped from albums again by
// step 11. Should an insert fail, the tables made before it go as well, because run_step holds the
// transaction around the whole step.
[[nodiscard]] std::expected<void, DbError> step_1(Connection& c) {
    if (auto created = c.execute_batch(first_schema); !created) return created;
    // The id 0 is what marks the master album: step 4 gives the mode 'master' to that id. The
    // columns left out, such as archived and is_encrypted, take their default of 0.
    auto album = c.execute(
        "insert into albums (id, caption, last_opened, sync_cursor, secret, download_policy) "
        "values (?1, ?2, ?3, ?4, ?5, ?6)",
        std::int64_t{0}, std::string_view{}, std::int64_t{0}, std::int64_t{0}, random_32_bytes(), std::string_view{});
    if (!album) return std::unexpected(std::move(album).error());
    // The table's CHECK accepts no id but 1, which keeps the configuration to a single row and
    // lets later updates do without a WHERE.
    auto config = c.execute("insert into config (id, device_access_token)  VALUES (?1, ?2)", std::int64_t{1},
                            random_32_bytes());
    if (!config) return std::unexpected(std::move(config).error());
    // Runs once in the life of a database, as no later step touches this column. A changed build
    // setting therefore does not reach existing databases through the steps.
    return discard_count(c.execute("update config set api_base_url=?1", build_settings::api_base_url));
}

// ---- Steps of one statement or one batch.

template <const std::string_view& Sql>
[[nodiscard]] std::expected<void, DbError> batch(Connection& c) {
    // Makes a separate function for each SQL text, so that a plain text fits the table of function
    // pointers beside step_1 and step_25. The text is a template argument by reference and must
    // therefore be a constant with static storage. A failure halfway through a batch leaves the
    // statements before it applied until the transaction in run_step is rolled back.
    return c.execute_batch(Sql);
}

// A nullable column needs no default: the existing row reads as NULL.
constexpr std::string_view sql_2 = "ALTER TABLE config ADD COLUMN email TEXT";
// Statuses are foreign keys into this table, so a new one has to be inserted here before a journal
// entry can carry it.
constexpr std::string_view sql_3 = "insert into journal_entry_status_values (id) values ('execution_denied')";

// Album modes replace the archive flag; the album with id 0 is the master
// album whatever its flag says.
constexpr std::string_view sql_4 = R"sql(
CREATE TABLE album_mode_values (
    id TEXT PRIMARY KEY,
    ui_visible INTEGER NOT NULL,
    default_download_resolution TEXT REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT
) STRICT;
INSERT INTO album_mode_values (id, ui_visible, default_download_resolution) VALUES
    ('archived', 0, NULL), ('filesystem', 1, 'original'), ('master', 0, 'original');
ALTER TABLE albums ADD COLUMN mode TEXT REFERENCES album_mode_values (id) ON UPDATE CASCADE ON DELETE RESTRICT;
UPDATE albums SET mode = CASE WHEN id = 0 THEN 'master' WHEN archived THEN 'archived' ELSE 'filesystem' END;
ALTER TABLE albums DROP COLUMN archived;
CREATE INDEX index_albums_mode ON albums (mode);
)sql";

// SQLite adds a NOT NULL column only with a default that is not NULL, and rows already present
// take that default. Here it is 1, so files known before this step start out flagged, as do files
// inserted later without a value. Step 21 sets the flag again on files that absorb duplicates.
constexpr std::string_view sql_5 = "ALTER TABLE files ADD COLUMN pending_report_held INTEGER NOT NULL DEFAULT 1";
constexpr std::string_view sql_6 = "ALTER TABLE albums ADD COLUMN eco_mode INTEGER NOT NULL DEFAULT 0";
constexpr std::string_view sql_7 = "ALTER TABLE config ADD COLUMN global_nickname TEXT";
constexpr std::string_view sql_8 =
    "ALTER TABLE config ADD COLUMN autostart_registration_attempted INTEGER NOT NULL DEFAULT 0";
// Albums from before this step get 0, as their join time is not known. Step 26 allows for this by
// taking the greater of this value and the latest journal entry.
constexpr std::string_view sql_9 = "ALTER TABLE albums ADD COLUMN join_time INTEGER NOT NULL DEFAULT 0";
// A plain number without a foreign key; rows from before this step keep NULL.
constexpr std::string_view sql_10 = "ALTER TABLE album_files ADD COLUMN author_id INTEGER";

// One download policy for all albums; per-album policies are not carried over.
constexpr std::string_view sql_11 = R"sql(
ALTER TABLE config ADD COLUMN download_policy TEXT NOT NULL DEFAULT '';
ALTER TABLE albums DROP COLUMN download_policy;
)sql";

// The time an album file was added: its earliest SetFileLocal entry, of any
// album and status. Entries whose content is not JSON are left out, so that
// one damaged entry cannot fail the step at every start.
constexpr std::string_view sql_12 = R"sql(
ALTER TABLE album_files ADD COLUMN added_time INTEGER;
WITH json_entries AS MATERIALIZED (
    SELECT content FROM journal_entries WHERE json_valid(content)
)
UPDATE album_files SET added_time = (
    SELECT min(vantro_epoch_millis(json_extract(je.content, '$.time')))
    FROM json_entries je
    WHERE json_extract(je.content, '$.command.type') = 'SetFileLocal'
      AND json_extract(je.content, '$.command.album_file_id') = album_files.id
);
)sql";

// Allows several copies of one file and resolution, as long as their locations differ. One index
// cannot do this alone, because a unique index treats NULLs as different from each other. File 7
// may have 'original' at two paths, and a second row for the same path is refused by the first
// index; two rows of file 7 without a location would pass it, and are stopped by the second.
constexpr std::string_view sql_13 = R"sql(
DROP INDEX index_file_resolutions_file_id_resolution;
CREATE UNIQUE INDEX index_file_resolutions_file_id_resolution_location
    ON file_resolutions (file_id, resolution, payload_last_known_location);
CREATE UNIQUE INDEX index_file_resolutions_file_id_resolution_without_location
    ON file_resolutions (file_id, resolution) WHERE payload_last_known_location IS NULL;
)sql";

// The values go in before the column that refers to them. The column has no default because
// SQLite, with foreign keys enforced, accepts an added REFERENCES column only if its default is
// NULL; a NULL is not checked against the table, so it can stand for no choice. A further language
// is one more inserted row.
constexpr std::string_view sql_14 = R"sql(
CREATE TABLE language_values (
    id TEXT PRIMARY KEY
) STRICT;
INSERT INTO language_values (id) VALUES ('en'), ('fr'), ('nl');
ALTER TABLE config ADD COLUMN language TEXT REFERENCES language_values (id) ON UPDATE CASCADE ON DELETE RESTRICT;
)sql";

// Built like the language column of step 14: NULL for the existing row, and otherwise an id that
// is listed in the values table.
constexpr std::string_view sql_15 = R"sql(
CREATE TABLE edition_values (
    id TEXT PRIMARY KEY
) STRICT;
INSERT INTO edition_values (id) VALUES ('tarnvale');
ALTER TABLE config ADD COLUMN edition TEXT REFERENCES edition_values (id) ON UPDATE CASCADE ON DELETE RESTRICT;
)sql";

// UNIQUE keeps a path from being queued twice, so code that inserts has to expect a conflict on a
// path already waiting.
constexpr std::string_view sql_16 = R"sql(
CREATE TABLE pending_deletions (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    not_before INTEGER NOT NULL
) STRICT;
)sql";

// A stored copy can outlive its file (file_id NULL: an orphan to be deleted
// from disk). A copy whose write had failed becomes such an orphan.
constexpr std::string_view sql_17 = R"sql(
CREATE TABLE file_resolutions_new (
    id INTEGER PRIMARY KEY,
    file_id INTEGER REFERENCES files (id) ON DELETE SET NULL,
    resolution TEXT NOT NULL REFERENCES resolution_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    payload_last_known_location TEXT,
    checksum BLOB,
    status TEXT NOT NULL REFERENCES file_resolution_status_values (id) ON UPDATE CASCADE ON DELETE RESTRICT,
    last_file_write INTEGER,
    size INTEGER,
    CHECK (
        (status = 'healthy'
            AND payload_last_known_location IS NOT NULL AND checksum IS NOT NULL
            AND last_file_write IS NOT NULL AND size IS NOT NULL)
        OR (status IN ('file_missing', 'bad_checksum')
            AND payload_last_known_location IS NOT NULL AND checksum IS NOT NULL
            AND last_file_write IS NOT NULL AND size IS NOT NULL)
        OR (status IN ('lost', 'undecodable')
            AND payload_last_known_location IS NULL AND checksum IS NULL
            AND last_file_write IS NULL AND size IS NULL)
    )
) STRICT;
INSERT INTO file_resolutions_new
    (id, file_id, resolution, payload_last_known_location, checksum, status, last_file_write, size)
SELECT id,
       CASE WHEN status = 'write_failure' THEN NULL ELSE file_id END,
       resolution, payload_last_known_location, checksum,
       CASE WHEN status = 'write_failure' THEN 'bad_checksum' ELSE status END,
       last_file_write, size
FROM file_resolutions;
DROP TABLE file_resolutions;
ALTER TABLE file_resolutions_new RENAME TO file_resolutions;
DELETE FROM file_resolution_status_values WHERE id = 'write_failure';
CREATE UNIQUE INDEX index_file_resolutions_file_id_resolution_location
    ON file_resolutions (file_id, resolution, payload_last_known_location);
CREATE UNIQUE INDEX index_file_resolutions_file_id_resolution_without_location
    ON file_resolutions (file_id, resolution) WHERE payload_last_known_location IS NULL;
)sql";

// The composite key lets each command kind appear once per album, and the rows go with their
// album. command_kind has no table of permitted values, so a misspelt kind would be stored without
// complaint. The status 'push_denied' begins here; step 26 leaves entries with it out of an
// album's activity.
constexpr std::string_view sql_18 = R"sql(
ALTER TABLE albums ADD COLUMN organisation_id INTEGER;
ALTER TABLE albums ADD COLUMN organisation_name TEXT;
CREATE TABLE album_forbidden_commands (
    album_id INTEGER NOT NULL REFERENCES albums (id) ON DELETE CASCADE,
    command_kind TEXT NOT NULL,
    PRIMARY KEY (album_id, command_kind)
) STRICT;
INSERT INTO journal_entry_status_values (id) VALUES ('push_denied');
)sql";

// From the first entry of an unknown command on, an album's entries are read
// again from the server.
constexpr std::string_view sql_19 = R"sql(
UPDATE journal_entries SET status = 'leeched', content = NULL
WHERE journal_index >= (
    SELECT min(u.journal_index) FROM journal_entries u
    WHERE u.album_id = journal_entries.album_id AND u.status = 'unknown_command_type'
)
)sql";

// At each location one healthy copy with a file stays: the one written last,
// the greatest id on a tie. A healthy full copy stored where the original is
// goes first.
constexpr std::string_view sql_20 = R"sql(
DELETE FROM file_resolutions
WHERE resolution = 'full' AND status = 'healthy' AND file_id IS NOT NULL
  AND EXISTS (
    SELECT 1 FROM file_resolutions o
    WHERE o.file_id = file_resolutions.file_id AND o.resolution = 'original' AND o.status = 'healthy'
      AND o.payload_last_known_location = file_resolutions.payload_last_known_location
  );
UPDATE file_resolutions SET status = 'bad_checksum'
WHERE status = 'healthy' AND file_id IS NOT NULL
  AND EXISTS (
    SELECT 1 FROM file_resolutions o
    WHERE o.status = 'healthy' AND o.file_id IS NOT NULL
      AND o.payload_last_known_location = file_resolutions.payload_last_known_location
      AND (o.last_file_write > file_resolutions.last_file_write
           OR (o.last_file_write = file_resolutions.last_file_write AND o.id > file_resolutions.id))
  );
CREATE UNIQUE INDEX index_file_resolutions_healthy_location
    ON file_resolutions (payload_last_known_location) WHERE status = 'healthy' AND file_id IS NOT NULL;
DROP INDEX index_file_resolutions_file_id_resolution_location;
CREATE INDEX index_file_resolutions_file_id_resolution ON file_resolutions (file_id, resolution);
)sql";

// One file per fingerprint: the row with the greatest id keeps it, rows of
// the duplicates move to it where no unique index forbids, the rest goes with
// the duplicates (copies become orphans).
constexpr std::string_view sql_21 = R"sql(
CREATE TEMPORARY TABLE file_duplicates AS
SELECT f.id AS duplicate_id, k.keeper_id AS keeper_id
FROM files f
JOIN (
    SELECT web_content_fingerprint, max(id) AS keeper_id
    FROM files GROUP BY web_content_fingerprint HAVING count(*) > 1
) k ON k.web_content_fingerprint = f.web_content_fingerprint
WHERE f.id <> k.keeper_id;
UPDATE OR IGNORE file_resolutions
SET file_id = (SELECT keeper_id FROM file_duplicates WHERE duplicate_id = file_resolutions.file_id)
WHERE file_id IN (SELECT duplicate_id FROM file_duplicates);
UPDATE OR IGNORE file_pieces
SET file_id = (SELECT keeper_id FROM file_duplicates WHERE duplicate_id = file_pieces.file_id)
WHERE file_id IN (SELECT duplicate_id FROM file_duplicates);
UPDATE OR IGNORE album_files
SET file_id = (SELECT keeper_id FROM file_duplicates WHERE duplicate_id = album_files.file_id)
WHERE file_id IN (SELECT duplicate_id FROM file_duplicates);
UPDATE albums
SET cover_album_file_id = (
    SELECT keeper_file.id
    FROM album_files cover
    JOIN file_duplicates d ON d.duplicate_id = cover.file_id
    JOIN album_files keeper_file ON keeper_file.file_id = d.keeper_id AND keeper_file.album_id = cover.album_id
    WHERE cover.id = albums.cover_album_file_id
)
WHERE EXISTS (
    SELECT 1
    FROM album_files cover
    JOIN file_duplicates d ON d.duplicate_id = cover.file_id
    JOIN album_files keeper_file ON keeper_file.file_id = d.keeper_id AND keeper_file.album_id = cover.album_id
    WHERE cover.id = albums.cover_album_file_id
);
UPDATE files SET pending_report_held = 1 WHERE id IN (SELECT keeper_id FROM file_duplicates);
DELETE FROM files WHERE id IN (SELECT duplicate_id FROM file_duplicates);
DROP TABLE file_duplicates;
CREATE UNIQUE INDEX index_files_web_content_fingerprint ON files (web_content_fingerprint);
)sql";

// The flag is derived from the cover once, here. Nothing in the schema keeps the two in step
// afterwards, so code that changes the cover has to mind both. It comes after step 21, which may
// move a cover to another album file or lose it with a duplicate.
constexpr std::string_view sql_22 = R"sql(
ALTER TABLE albums ADD COLUMN has_cover_photo INTEGER NOT NULL DEFAULT 0;
UPDATE albums SET has_cover_photo = 1 WHERE cover_album_file_id IS NOT NULL;
)sql";

// Renaming a table carries its indexes along under their old names, so the index is dropped and
// made again to match. Deleting a ticket only clears ticket_id and leaves the request itself. The
// payload column added here is moved to a table of its own by step 29.
constexpr std::string_view sql_23 = R"sql(
ALTER TABLE recently_requested_album_file_pieces RENAME TO recently_requested_pieces;
DROP INDEX index_recently_requested_album_file_pieces_album_file_id_resolution_piece_index;
CREATE UNIQUE INDEX index_recently_requested_pieces_album_file_id_resolution_piece_index
    ON recently_requested_pieces (album_file_id, resolution, piece_index);
ALTER TABLE recently_requested_pieces ADD COLUMN payload BLOB;
ALTER TABLE recently_requested_pieces ADD COLUMN ticket_id INTEGER REFERENCES transfer_tickets (id) ON DELETE SET NULL;
)sql";

// Step 19 compares journal_index, and a comparison with NULL is never true, so entries without an
// index kept their status there; entries stored since then may have it too. This step goes by
// status alone and leaves the entries that follow as they are. With index 5 unknown and 6
// executed, step 19 resets both and this one only 5.
constexpr std::string_view sql_24 =
    "UPDATE journal_entries SET status = 'leeched', content = NULL WHERE status = 'unknown_command_type'";

// Does nothing but hold its place. A step is found by its position, so without it steps 26 to 30
// would move down by one and a database at version 25 would skip one of them. The version still
// advances from 24 to 25.
[[nodiscard]] std::expected<void, DbError> step_25(Connection&) { return {}; }

// An album's latest activity: the later of its join time and its latest photo
// entry that the server did not refuse. Entries whose content is not JSON are
// left out, as in step 12.
constexpr std::string_view sql_26 = R"sql(
ALTER TABLE albums ADD COLUMN last_activity INTEGER NOT NULL DEFAULT 0;
WITH json_entries AS MATERIALIZED (
    SELECT album_id, status, content FROM journal_entries WHERE json_valid(content)
)
UPDATE albums SET last_activity = max(join_time, coalesce((
    SELECT max(vantro_epoch_millis(json_extract(je.content, '$.time')))
    FROM json_entries je
    WHERE je.album_id = albums.id
      AND je.status != 'push_denied'
      AND json_extract(je.content, '$.command.type') IN ('SetFileLocal', 'EditFile')
), 0));
)sql";

// The permitted values are in the CHECK and not in a table as for languages, so a new order means
// changing the table's definition. The default has to be one of the three, since the existing row
// takes it.
constexpr std::string_view sql_27 =
    "ALTER TABLE config ADD COLUMN album_list_order TEXT NOT NULL DEFAULT 'newest' "
    "CHECK (album_list_order IN ('oldest', 'newest', 'last_activity'))";
// Existing album files get NULL, which stays distinct from an empty description.
constexpr std::string_view sql_28 = "ALTER TABLE album_files ADD COLUMN description TEXT;";

// The encrypted payloads cached for upload move to a table of their own: a
// row that holds megabytes is rewritten whole by any update, and the request
// rows are updated when a ticket is linked to them. A payload goes with its
// request row.
constexpr std::string_view sql_29 = R"sql(
CREATE TABLE upload_payloads (
    id INTEGER PRIMARY KEY REFERENCES recently_requested_pieces (id) ON DELETE CASCADE,
    payload BLOB NOT NULL
) STRICT;
INSERT INTO upload_payloads (id, payload)
    SELECT id, payload FROM recently_requested_pieces WHERE payload IS NOT NULL;
ALTER TABLE recently_requested_pieces DROP COLUMN payload;
)sql";

// A large payload is kept out of the database, in a file beside it named by
// its row (a megabyte blob would go through the write-ahead log and then into
// the file again); its row then holds the file's size instead of the bytes.
// Exactly one of the two is set.
constexpr std::string_view sql_30 = R"sql(
CREATE TABLE upload_payloads_new (
    id INTEGER PRIMARY KEY REFERENCES recently_requested_pieces (id) ON DELETE CASCADE,
    payload BLOB,
    file_size INTEGER CHECK (file_size >= 0),
    CHECK ((payload IS NULL) <> (file_size IS NULL))
) STRICT;
INSERT INTO upload_payloads_new (id, payload) SELECT id, payload FROM upload_payloads;
DROP TABLE upload_payloads;
ALTER TABLE upload_payloads_new RENAME TO upload_payloads;
)sql";

// Step n is at position n - 1.
constexpr std::array<Step, latest_version> steps{
    step_1,        batch<sql_2>,  batch<sql_3>,  batch<sql_4>,  batch<sql_5>,  batch<sql_6>,  batch<sql_7>,
    batch<sql_8>,  batch<sql_9>,  batch<sql_10>, batch<sql_11>, batch<sql_12>, batch<sql_13>, batch<sql_14>,
    batch<sql_15>, batch<sql_16>, batch<sql_17>, batch<sql_18>, batch<sql_19>, batch<sql_20>, batch<sql_21>,
    batch<sql_22>, batch<sql_23>, batch<sql_24>, step_25,       batch<sql_26>, batch<sql_27>, batch<sql_28>,
    batch<sql_29>, batch<sql_30>,
};

// Gives 0 both for a new database, where SQLite starts the number at 0, and when the read fails at
// any point; callers cannot tell the two apart.
std::int64_t read_version(Connection& c) {
    auto statement = c.prepare("PRAGMA user_version");
    if (!statement) return 0;
    auto row = statement->step();
    if (!row || !*row) return 0;
    auto version = Row(*statement).get<std::int64_t>(0);
    return version ? *version : 0;
}

// Runs step `from + 1` and its version update in one transaction. Any
// failure rolls the transaction back.
[[nodiscard]] std::expected<void, DbError> run_step(Connection& c, std::int64_t from) {
    // Held until the end of the function, so each early return below ends it without a commit. The
    // caller must hold the lock and have no transaction open, as SQLite does not nest BEGIN.
    auto transaction = Transaction::begin(c);
    if (!transaction) return std::unexpected(std::move(transaction).error());
    // from counts the steps already applied and so is the position of the next: 0 runs step 1, 29
    // runs step 30. It must lie between 0 and latest_version - 1, which migrate checks, as there
    // is no bounds check here.
    if (auto stepped = steps[static_cast<std::size_t>(from)](c); !stepped) return stepped;
    if (auto versioned = c.execute_batch(fmt::format("PRAGMA user_version = {}", from + 1)); !versioned) {
        return versioned;
    }
    // Names the version being left, and comes before the commit, so the line alone does not prove
    // that the step was kept.
    log::info(log_target, "migrating from db v {}", from);
    return transaction->commit();
}

}  // namespace

// Adds indexes outside the numbered steps, so making them does not change the version. They need
// the finished schema, for example the pending_report_held column of step 5, and belong after
// migrate. At another version, older or newer, nothing is done and the call still succeeds.
[[nodiscard]] std::expected<void, DbError> ensure_read_indexes(const SharedConnection& connection) {
    auto locked = connection.lock();
    if (read_version(*locked) != latest_version) return {};
    // IF NOT EXISTS lets this run again and again. No transaction is begun here, so if the second
    // index fails the first may stay, and the next call carries on from there. Both are partial
    // indexes, which SQLite uses only for queries whose own condition implies the one given here.
    return locked->execute_batch(
        "CREATE INDEX IF NOT EXISTS index_file_resolutions_healthy_file_id_resolution_status "
        "ON file_resolutions (file_id, resolution, status) WHERE status = 'healthy';"
        "CREATE INDEX IF NOT EXISTS index_files_pending_report_held ON files (id) WHERE pending_report_held = 1;");
}

// Runs steps until the stored version reaches target, and stops at the first error with the steps
// before it already committed. It never goes back: a database at or above target is left as it is
// and counts as a success.
[[nodiscard]] std::expected<void, DbError> migrate(const SharedConnection& connection, std::int64_t target) {
    // The step table ends at latest_version, so a greater target would read past it.
    if (target > latest_version) target = latest_version;
    {
        auto locked = connection.lock();
        // Steps 12 and 26 call vantro_epoch_millis from SQL, and SQLite knows such functions per
        // connection, so it is registered before the first step. The inner block gives the lock
        // back before the loop takes it again.
        if (auto registered = register_epoch_millis_function(*locked); !registered) return registered;
    }
    for (;;) {
        // Taken anew for each step, so other users of the connection can get in between steps, but
        // not within one. The version is read again under the same lock that the step runs under.
        auto locked = connection.lock();
        const std::int64_t version = read_version(*locked);
        // With target 3 and version 1, 1 > 2 and then 2 > 2 are false, so steps 2 and 3 run, and 3
        // > 2 ends the loop. Compared as unsigned, a negative stored version becomes a huge number
        // and also ends it, instead of becoming a negative position. The test for target <= 0 has
        // to come first: target - 1 would be -1 for 0, the greatest unsigned value, and the loop
        // would not stop.
        if (target <= 0 || static_cast<std::uint64_t>(version) > static_cast<std::uint64_t>(target - 1)) break;
        if (auto stepped = run_step(*locked, version); !stepped) return stepped;
    }
    return {};
}

}  // namespace vantro_core::db::migrations
