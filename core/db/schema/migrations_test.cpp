/*
 * Tests build database files at a chosen schema version, write rows in the shape of that version,
 * run one step or a full open, and compare what is left. open_at_version runs the steps alone and
 * stops where told, while try_open_dao goes on to the latest version, adds the read indexes and
 * seeds an empty download policy. That is why a schema is compared with latest_schema after the
 * steps alone and with opened_schema after an open, both as text lines from describe_schema.
 * Captured log lines show which steps ran, so a LogCapture has to exist before the call it
 * observes. Each test makes its own temporary directory, so no file is shared between tests.
 */
#include "core/db/schema/migrations.hpp"

#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/download_policy/default_script.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/temp_dir.hpp"
#include "vantro_core/build_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantro_core::db {
namespace {

using vantro_test::db::exec;
using vantro_test::db::open_at_version;
using vantro_test::db::rows;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The log target that the captures filter on. The seeding of the download policy is logged under
// it too, so an expected list for a file with an empty policy ends with that line after the step
// lines.
constexpr std::string_view migrations_target = "vantro_core::db::migrations";

// Opens the file through the same call as the DAO's users and hands the error back instead of
// asserting, so that a test can also expect the open to fail. The event sink is there only because
// open takes one; no test here looks at it.
std::expected<front_dao::Dao, DbError> try_open_dao(const std::filesystem::path& path) {
    return front_dao::Dao::open(path, std::make_shared<vantro_test::RecordingEventSink>());
}

// The schema as lines: each table with its STRICT flag, columns (type, NOT
// NULL, default, primary key) and foreign keys; each named index with its
// table, columns, uniqueness and condition; the automatic indexes.
std::vector<std::string> describe_schema(const SharedConnection& c) {
    // The order of the lines is part of the comparison: tables by name, columns by position,
    // foreign keys by column name, automatic indexes by their text, then the named indexes by
    // name. An entry added to latest_schema must go in at the place this order gives it.
    std::vector<std::string> out;
    // The schema filter leaves out the temp schema, and the name filter leaves out SQLite's own
    // tables, which no step creates.
    for (const auto& table : rows(c, "select name, strict from pragma_table_list where schema = 'main' "
                                     "and name not like 'sqlite_%' order by name")) {
        // rows joins the columns of a row with '|', so a STRICT table arrives as "albums|1": the
        // part before the bar is the name and the ending "|1" gives the flag.
        const std::string name = table.substr(0, table.find('|'));
        out.push_back("table " + name + (table.ends_with("|1") ? " STRICT" : ""));
        // pk is the column's place in the primary key, counted from 1, and 0 outside it. So
        // album_forbidden_commands shows album_id as PK1 and command_kind as PK2. The default
        // needs the iif around it because joining a NULL with || would turn the whole line into
        // NULL. "notnull" is quoted as it is a keyword in SQLite.
        for (const auto& column : rows(c, "select name || ' ' || type || iif(\"notnull\", ' NOT NULL', '') || "
                                          "iif(dflt_value is null, '', ' DEFAULT ' || dflt_value) || "
                                          "iif(pk, ' PK' || pk, '') from pragma_table_info('" +
                                              name + "') order by cid")) {
            out.push_back("  " + column);
        }
        // Sorting by the referencing column makes the lines independent of the order in which the
        // keys were declared. "from", "table" and "to" are SQL keywords and need their quotes
        // here.
        for (const auto& fk : rows(c, "select 'fk ' || \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') "
                                      "ON UPDATE ' || on_update || ' ON DELETE ' || on_delete "
                                      "from pragma_foreign_key_list('" +
                                          name + "') order by \"from\"")) {
            out.push_back("  " + fk);
        }
        // Origin 'c' marks an index made by CREATE INDEX; those are listed further down. What
        // remains comes from PRIMARY KEY ('pk') and UNIQUE ('u') constraints. An INTEGER primary
        // key is the rowid itself and has no index, which is why tables such as albums have no
        // "auto pk" line. The generated index names are left out of the text.
        for (const auto& automatic : rows(c, "select 'auto ' || origin || iif(\"unique\", ' UNIQUE', '') || ' (' || "
                                             "(select group_concat(name, ', ') from pragma_index_info(il.name)) || ')' "
                                             "from pragma_index_list('" +
                                                 name + "') il where origin <> 'c' order by 1")) {
            out.push_back("  " + automatic);
        }
    }
    // Automatic indexes have no SQL text, so the NULL test drops them. The condition of a partial
    // index is cut out of its creation statement: the text after the first WHERE, 5 being the
    // length of that word. instr tells upper from lower case, so a step must write WHERE in
    // capitals, and the condition is compared by spelling and spacing, not by meaning.
    for (const auto& index : rows(c, "select m.name || ' ON ' || m.tbl_name || ' (' || "
                                     "(select group_concat(name, ', ') from pragma_index_info(m.name)) || ')' || "
                                     "iif(il.\"unique\", ' UNIQUE', '') || "
                                     "iif(il.partial, ' WHERE ' || trim(substr(m.sql, instr(m.sql, 'WHERE') + 5)), '') "
                                     "from sqlite_master m join pragma_index_list(m.tbl_name) il on il.name = m.name "
                                     "where m.type = 'index' and m.sql is not null order by m.name")) {
        out.push_back("index " + index);
    }
    return out;
}

// The schema of the current version, written from its description.
const std::vector<std::string> latest_schema = {
    "table album_files STRICT",
    "  id INTEGER PK1",
    "  file_id INTEGER NOT NULL",
    "  album_id INTEGER NOT NULL",
    "  meta TEXT NOT NULL",
    "  removed INTEGER NOT NULL DEFAULT 0",
    "  author_id INTEGER",
    "  added_time INTEGER",
    "  description TEXT",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  fk file_id -> files(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "table album_forbidden_commands STRICT",
    "  album_id INTEGER NOT NULL PK1",
    "  command_kind TEXT NOT NULL PK2",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  auto pk UNIQUE (album_id, command_kind)",
    "table album_mode_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  ui_visible INTEGER NOT NULL",
    "  default_download_resolution TEXT",
    "  fk default_download_resolution -> resolution_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  auto pk UNIQUE (id)",
    "table albums STRICT",
    "  id INTEGER PK1",
    "  caption TEXT NOT NULL",
    "  last_opened INTEGER NOT NULL",
    "  web_id INTEGER",
    "  sync_cursor INTEGER NOT NULL",
    "  secret BLOB",
    "  is_encrypted INTEGER NOT NULL DEFAULT 0",
    "  cover_album_file_id INTEGER",
    "  mode TEXT",
    "  eco_mode INTEGER NOT NULL DEFAULT 0",
    "  join_time INTEGER NOT NULL DEFAULT 0",
    "  organisation_id INTEGER",
    "  organisation_name TEXT",
    "  has_cover_photo INTEGER NOT NULL DEFAULT 0",
    "  last_activity INTEGER NOT NULL DEFAULT 0",
    "  fk cover_album_file_id -> album_files(id) ON UPDATE NO ACTION ON DELETE SET NULL",
    "  fk mode -> album_mode_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "table config STRICT",
    "  id INTEGER PK1",
    "  device_access_token BLOB NOT NULL",
    "  is_device_registered INTEGER NOT NULL DEFAULT 0",
    "  api_base_url TEXT NOT NULL DEFAULT ''",
    "  local_storage_root TEXT",
    "  user_id INTEGER",
    "  poll_server_interval INTEGER NOT NULL DEFAULT 10",
    "  has_client_side_encryption_configured INTEGER NOT NULL DEFAULT 0",
    "  email TEXT",
    "  global_nickname TEXT",
    "  autostart_registration_attempted INTEGER NOT NULL DEFAULT 0",
    "  download_policy TEXT NOT NULL DEFAULT ''",
    "  language TEXT",
    "  edition TEXT",
    "  album_list_order TEXT NOT NULL DEFAULT 'newest'",
    "  fk edition -> edition_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  fk language -> language_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "table edition_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  auto pk UNIQUE (id)",
    "table file_pieces STRICT",
    "  id INTEGER PK1",
    "  file_id INTEGER NOT NULL",
    "  resolution TEXT NOT NULL",
    "  piece_index INTEGER NOT NULL",
    "  last_request_time INTEGER",
    "  request_count INTEGER",
    "  payload BLOB",
    "  fk file_id -> files(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  fk resolution -> resolution_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "table file_resolution_status_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  auto pk UNIQUE (id)",
    "table file_resolutions STRICT",
    "  id INTEGER PK1",
    "  file_id INTEGER",
    "  resolution TEXT NOT NULL",
    "  payload_last_known_location TEXT",
    "  checksum BLOB",
    "  status TEXT NOT NULL",
    "  last_file_write INTEGER",
    "  size INTEGER",
    "  fk file_id -> files(id) ON UPDATE NO ACTION ON DELETE SET NULL",
    "  fk resolution -> resolution_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  fk status -> file_resolution_status_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "table files STRICT",
    "  id INTEGER PK1",
    "  key BLOB NOT NULL",
    "  capture_time INTEGER",
    "  web_content_fingerprint BLOB NOT NULL",
    "  piece_counts TEXT NOT NULL",
    "  pending_report_held INTEGER NOT NULL DEFAULT 1",
    "table journal_entries STRICT",
    "  id INTEGER PK1",
    "  journal_index INTEGER",
    "  album_id INTEGER NOT NULL",
    "  content TEXT",
    "  status TEXT NOT NULL",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  fk status -> journal_entry_status_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "table journal_entry_status_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  auto pk UNIQUE (id)",
    "table language_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  auto pk UNIQUE (id)",
    "table members STRICT",
    "  id INTEGER PK1",
    "  album_id INTEGER NOT NULL",
    "  user_id INTEGER NOT NULL",
    "  nickname TEXT",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "table pending_deletions STRICT",
    "  id INTEGER PK1",
    "  path TEXT NOT NULL",
    "  not_before INTEGER NOT NULL",
    "  auto u UNIQUE (path)",
    "table pending_files STRICT",
    "  id INTEGER PK1",
    "  album_id INTEGER NOT NULL",
    "  path TEXT NOT NULL",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "table recently_requested_pieces STRICT",
    "  id INTEGER PK1",
    "  album_file_id INTEGER NOT NULL",
    "  resolution TEXT NOT NULL",
    "  if_recently_requested INTEGER NOT NULL",
    "  piece_index INTEGER NOT NULL",
    "  ticket_id INTEGER",
    "  fk album_file_id -> album_files(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  fk resolution -> resolution_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  fk ticket_id -> transfer_tickets(id) ON UPDATE NO ACTION ON DELETE SET NULL",
    "table resolution_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  quality INTEGER NOT NULL",
    "  auto pk UNIQUE (id)",
    "table transfer_ticket_type_values STRICT",
    "  id TEXT NOT NULL PK1",
    "  auto pk UNIQUE (id)",
    "table transfer_tickets STRICT",
    "  id INTEGER PK1",
    "  album_id INTEGER NOT NULL",
    "  url TEXT NOT NULL",
    "  serialized_file_pieces TEXT NOT NULL",
    "  resolution TEXT NOT NULL",
    "  expires_at INTEGER NOT NULL",
    "  type TEXT NOT NULL",
    "  fk album_id -> albums(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "  fk resolution -> resolution_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  fk type -> transfer_ticket_type_values(id) ON UPDATE CASCADE ON DELETE RESTRICT",
    "  auto u UNIQUE (url)",
    "table upload_payloads STRICT",
    "  id INTEGER PK1",
    "  payload BLOB",
    "  file_size INTEGER",
    "  fk id -> recently_requested_pieces(id) ON UPDATE NO ACTION ON DELETE CASCADE",
    "index index_album_files_album_id ON album_files (album_id)",
    "index index_album_files_album_id_file_id ON album_files (album_id, file_id) UNIQUE",
    "index index_album_files_file_id ON album_files (file_id)",
    "index index_albums_mode ON albums (mode)",
    "index index_albums_web_id ON albums (web_id) UNIQUE",
    "index index_file_pieces_file_id_resolution_piece_index ON file_pieces (file_id, resolution, piece_index) UNIQUE",
    "index index_file_pieces_last_request_time ON file_pieces (last_request_time)",
    "index index_file_resolutions_file_id_resolution ON file_resolutions (file_id, resolution)",
    "index index_file_resolutions_file_id_resolution_without_location ON file_resolutions (file_id, resolution) "
    "UNIQUE WHERE payload_last_known_location IS NULL",
    "index index_file_resolutions_healthy_location ON file_resolutions (payload_last_known_location) UNIQUE "
    "WHERE status = 'healthy' AND file_id IS NOT NULL",
    "index index_files_web_content_fingerprint ON files (web_content_fingerprint) UNIQUE",
    "index index_journal_entries_album_id_journal_index ON journal_entries (album_id, journal_index) UNIQUE",
    "index index_journal_entries_leeched_status ON journal_entries (status) WHERE content IS NULL",
    "index index_journal_entries_unindexed_album_id ON journal_entries (album_id) WHERE journal_index IS NULL",
    "index index_members_album_id_user_id ON members (album_id, user_id) UNIQUE",
    "index index_recently_requested_pieces_album_file_id_resolution_piece_index ON recently_requested_pieces "
    "(album_file_id, resolution, piece_index) UNIQUE",
    "index index_transfer_tickets_album_id ON transfer_tickets (album_id)",
};

// What opening leaves: the schema of the current version and the indexes that
// only make reads faster, which every open of a current file adds when missing.
constexpr std::string_view read_index_line =
    "index index_file_resolutions_healthy_file_id_resolution_status ON file_resolutions "
    "(file_id, resolution, status) WHERE status = 'healthy'";
// Must equal, character for character, the line describe_schema makes for this index. Since id is
// the rowid, the index holds little more than the list of rows that meet its condition.
constexpr std::string_view report_index_line =
    "index index_files_pending_report_held ON files (id) WHERE pending_report_held = 1";

// Derives the expected schema of an opened file from latest_schema, so that a change to the
// versioned schema is written down once. Both lines go in at their sorted places, because
// describe_schema lists the indexes by name.
std::vector<std::string> opened_schema() {
    auto schema = latest_schema;
    // By name the new line falls between the "_without_location" and "_healthy_location" indexes.
    // The searched text must stay equal to its line in latest_schema: if it were not found, after
    // would be the end iterator and after + 1 would point past the vector.
    const auto after = std::find(schema.begin(), schema.end(),
                                 "index index_file_resolutions_file_id_resolution_without_location ON file_resolutions "
                                 "(file_id, resolution) UNIQUE WHERE payload_last_known_location IS NULL");
    schema.insert(after + 1, std::string(read_index_line));
    // Searched for only after the first insertion, since inserting may move the vector's storage
    // and make older iterators invalid. "index_files_pending..." sorts just before
    // "index_files_web...".
    const auto before = std::find(schema.begin(), schema.end(),
                                  "index index_files_web_content_fingerprint ON files (web_content_fingerprint) UNIQUE");
    schema.insert(before, std::string(report_index_line));
    return schema;
}

// The log names the version before each step, so the range excludes `to`: from 15 to 30 gives the
// lines for 15 up to 29, fifteen in all. Equal bounds give an empty list.
std::vector<std::string> migration_lines(int from, int to) {
    std::vector<std::string> lines;
    for (int v = from; v < to; ++v) lines.push_back("migrating from db v " + std::to_string(v));
    return lines;
}

TEST(Migrations, NewFileGetsTheLatestSchemaAndItsFixedRows) {
    vantro_test::TempDir dir;
    vantro_test::LogCapture log;
    auto dao = try_open_dao(dir / "vantro.db");
    ASSERT_TRUE(dao.has_value()) << dao.error().to_string();

    // Thirty step lines, for versions 0 to 29, and then the seeding, which comes last because the
    // steps leave the download policy empty.
    auto expected_lines = migration_lines(0, migrations::latest_version);
    expected_lines.push_back("seeded the default download policy");
    EXPECT_EQ(log.messages(migrations_target), expected_lines);
    EXPECT_EQ(user_version(dao->conn), migrations::latest_version);

    const auto& c = dao->conn;
    // Compared with the opened form, as the DAO's open has added the two read indexes on top of
    // what the steps made.
    EXPECT_EQ(describe_schema(c), opened_schema());
    // 17 indexes from the versioned schema plus the 2 read indexes. Automatic indexes have no SQL
    // text and are not counted.
    EXPECT_EQ(value(c, "select count(*) from sqlite_master where type = 'index' and sql is not null"), "19");

    // The rowid order shows the order in which the rows were inserted, which is not the order of
    // quality: "full" comes last in the table but ranks with 2 between "screen" (1) and "original"
    // (3). Code that ranks resolutions has to sort by quality.
    EXPECT_THAT(rows(c, "select id, quality from resolution_values order by rowid"),
                ElementsAre("thumbnail|0", "screen|1", "original|3", "full|2"));
    EXPECT_THAT(rows(c, "select id from file_resolution_status_values order by rowid"),
                ElementsAre("healthy", "file_missing", "bad_checksum", "lost", "undecodable"));
    EXPECT_THAT(rows(c, "select id from journal_entry_status_values order by rowid"),
                ElementsAre("executed", "unknown_command_type", "execution_failed", "decrypt_failed", "leeched",
                            "corrupted_json", "execution_denied", "push_denied"));
    EXPECT_THAT(rows(c, "select id from transfer_ticket_type_values order by rowid"),
                ElementsAre("upload", "download", "corrupted_download"));
    // The columns are id, ui_visible and default_download_resolution. Of the three modes only
    // "filesystem" is visible, and "archived" has no default resolution; rows writes the SQL NULL
    // as the word NULL.
    EXPECT_THAT(rows(c, "select * from album_mode_values order by rowid"),
                ElementsAre("archived|0|NULL", "filesystem|1|original", "master|0|original"));
    EXPECT_THAT(rows(c, "select id from language_values order by rowid"), ElementsAre("en", "fr", "nl"));
    EXPECT_THAT(rows(c, "select id from edition_values order by rowid"), ElementsAre("tarnvale"));

    // The single configuration row has id 1 and a token of 32 bytes stored as a blob. The ifnull
    // calls are needed because one NULL operand would make the whole joined string NULL.
    EXPECT_EQ(value(c, "select id || '|' || length(device_access_token) || '|' || typeof(device_access_token) || "
                       "'|' || is_device_registered || '|' || poll_server_interval || '|' || album_list_order || '|' "
                       "|| ifnull(language, 'NULL') || '|' || ifnull(local_storage_root, 'NULL') from config"),
              "1|32|blob|0|10|newest|NULL|NULL");
    // The column's own default is the empty string, so a match with the build setting shows that a
    // new file has had the address written into its row.
    EXPECT_EQ(get_api_base_url(c), build_settings::api_base_url);
    EXPECT_EQ(value(c, "select download_policy from config"), download_policy::default_script);
    // The album with id 0 is the master album, made by the steps themselves. Its caption is empty,
    // hence the two bars in a row in "0||0", and it has a secret of 32 bytes but no web_id.
    EXPECT_EQ(value(c, "select id, caption, last_opened, sync_cursor, length(secret), mode, ifnull(web_id, 'NULL'), "
                       "join_time, last_activity, has_cover_photo from albums"),
              "0||0|0|32|master|NULL|0|0|0");
    // Two independent random draws.
    EXPECT_EQ(value(c, "select (select secret from albums) <> (select device_access_token from config)"), "1");
}

TEST(Migrations, ReopeningRunsNothingUnlessThePolicyWasEmptied) {
    // The first open sits in its own block so that its connection is closed again, and the capture
    // starts after it, so none of the lines of the first migration reach the checks below.
    vantro_test::TempDir dir;
    { ASSERT_TRUE(try_open_dao(dir / "vantro.db").has_value()); }
    vantro_test::LogCapture log;
    {
        auto dao = try_open_dao(dir / "vantro.db");
        ASSERT_TRUE(dao.has_value());
        EXPECT_TRUE(log.messages(migrations_target).empty());
        // An empty policy counts as "not set yet". The test empties it by hand to show that the
        // seeding depends on the value found at open and not on a step having run.
        exec(dao->conn, "update config set download_policy = ''");
    }
    auto dao = try_open_dao(dir / "vantro.db");
    ASSERT_TRUE(dao.has_value());
    // The capture has been running since before the second open, so this one line also confirms
    // that neither reopening ran a step.
    EXPECT_THAT(log.messages(migrations_target), ElementsAre("seeded the default download policy"));
    EXPECT_EQ(value(dao->conn, "select download_policy from config"), download_policy::default_script);
}

TEST(Migrations, VersionsAboveTheLatestOrNegativeRunNoStep) {
    // 30 equals latest_version, and -1 read as an unsigned number is 2^64 - 1, above any target,
    // so both stop the loop at its "at or above" comparison. The literal 30 has to rise with
    // latest_version: a file left at 30 would otherwise run step 31 and log it.
    for (std::int64_t version : {30, -1}) {
        vantro_test::TempDir dir;
        {
            // A full open first, so the file has its whole schema and a filled policy; then only
            // the number is changed. With the policy already there the later open has nothing to
            // seed, and the log can be expected to be empty.
            auto dao = try_open_dao(dir / "vantro.db");
            ASSERT_TRUE(dao.has_value());
            exec(dao->conn, "PRAGMA user_version = " + std::to_string(version));
        }
        vantro_test::LogCapture log;
        auto dao = try_open_dao(dir / "vantro.db");
        ASSERT_TRUE(dao.has_value()) << version;
        EXPECT_TRUE(log.messages(migrations_target).empty()) << version;
        // The number must also survive the open: a file from a newer program would be misread by
        // it if this one wrote its own version back.
        EXPECT_EQ(user_version(dao->conn), version);
    }
}

TEST(Migrations, FailingStepKeepsThePreviousVersionAndRunsAgainAtTheNextOpen) {
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    {
        // Stops one version short of the step under test, and the block closes the connection
        // before the file is opened again.
        auto c = open_at_version(path, 15);
        // Step 16 creates this table; a table of that name makes it fail.
        exec(c, "create table pending_deletions (x integer)");
    }
    vantro_test::LogCapture log;
    // The open as a whole fails when a step does, so a caller never gets a DAO on a half-migrated
    // schema.
    auto failed = try_open_dao(path);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, DbError::Kind::Sqlite);
    EXPECT_THAT(failed.error().message, ::testing::HasSubstr("already exists"));
    // The line for version 15 is missing because a step is logged only after its SQL has run. A
    // logged line thus means that the step's statements were accepted.
    EXPECT_TRUE(log.messages(migrations_target).empty());
    {
        // Opened as a plain connection, since going through the DAO would start the migration
        // again and fail again before the version could be read.
        auto c = SharedConnection::open(path);
        ASSERT_TRUE(c.has_value());
        EXPECT_EQ(user_version(*c), 15);
        EXPECT_TRUE(c->lock()->is_autocommit());
        // Takes the obstacle away, so that the next open can run the same step from the start.
        // This works only because the failed attempt left nothing of step 16 behind.
        exec(*c, "drop table pending_deletions");
    }
    auto dao = try_open_dao(path);
    ASSERT_TRUE(dao.has_value()) << dao.error().to_string();
    // The steps resume with version 15, giving 15 lines up to version 29. The seeding follows
    // because open_at_version runs steps only and so never filled the policy.
    auto expected_lines = migration_lines(15, migrations::latest_version);
    expected_lines.push_back("seeded the default download policy");
    EXPECT_EQ(log.messages(migrations_target), expected_lines);
    EXPECT_EQ(describe_schema(dao->conn), opened_schema());
}

TEST(Migrations, TheReadIndexIsAddedAtOpenOnlyToACurrentFile) {
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    const std::string count_read_index =
        "select count(*) from sqlite_master where name = 'index_file_resolutions_healthy_file_id_resolution_status'";
    {
        // Running the steps alone adds no read index, so the file at the latest version still
        // matches latest_schema exactly.
        auto c = open_at_version(path, migrations::latest_version);
        EXPECT_EQ(describe_schema(c), latest_schema);
    }
    {
        auto dao = try_open_dao(path);
        ASSERT_TRUE(dao.has_value()) << dao.error().to_string();
        EXPECT_EQ(value(dao->conn, count_read_index), "1");
    }
    {
        // A second open finds the indexes in place and must neither fail on them nor change the
        // schema.
        auto dao = try_open_dao(path);
        ASSERT_TRUE(dao.has_value()) << dao.error().to_string();
        EXPECT_EQ(describe_schema(dao->conn), opened_schema());
        // Both changes are needed for the last check: without the drop the index would still be
        // there from the earlier opens, and without version 31 the next open would put it back.
        exec(dao->conn, "drop index index_file_resolutions_healthy_file_id_resolution_status; PRAGMA user_version = " +
                                 std::to_string(migrations::latest_version + 1));
    }
    auto dao = try_open_dao(path);
    ASSERT_TRUE(dao.has_value()) << dao.error().to_string();
    // Zero shows that a file above the latest version is opened but gets no index, even when one
    // is missing.
    EXPECT_EQ(value(dao->conn, count_read_index), "0");
}

TEST(Migrations, StepsCanBeRunUpToAChosenVersion) {
    vantro_test::TempDir dir;
    vantro_test::LogCapture log;
    auto c = open_at_version(dir / "vantro.db", 3);
    EXPECT_EQ(user_version(c), 3);
    EXPECT_EQ(log.messages(migrations_target), migration_lines(0, 3));
    // The archived column exists at version 3 and is removed by step 4, so finding it proves that
    // the run stopped where it was asked to.
    EXPECT_EQ(value(c, "select count(*) from pragma_table_info('albums') where name = 'archived'"), "1");
    // Without a target the run goes on from version 3 to the latest. Reaching the schema in two
    // runs must give the same result as in one.
    ASSERT_TRUE(migrations::migrate(c).has_value());
    EXPECT_EQ(user_version(c), migrations::latest_version);
    // Compared with latest_schema and not opened_schema, because migrate was called directly and
    // the read indexes are added by a separate function.
    EXPECT_EQ(describe_schema(c), latest_schema);
}

// ---- Steps that rewrite data ------------------------------------------------

TEST(MigrationSteps, Step4TurnsTheArchiveFlagIntoModes) {
    vantro_test::TempDir dir;
    // Version 3 is the last one with the archived column that the rows below fill in.
    auto c = open_at_version(dir / "vantro.db", 3);
    exec(c, R"sql(
        update albums set archived = 1 where id = 0;
        insert into albums (id, caption, last_opened, sync_cursor, archived, download_policy)
        values (1, 'old', 0, 0, 1, ''), (2, 'live', 0, 0, 0, ''), (3, 'flag 7', 0, 0, 7, '');
    )sql");
    // The id is decisive before the flag: album 0 becomes "master" even though it was marked
    // archived. For the others any value but 0 counts as archived, so the flag 7 of album 3 gives
    // the same mode as the 1 of album 1.
    ASSERT_TRUE(migrations::migrate(c, 4).has_value());
    EXPECT_THAT(rows(c, "select id, mode from albums order by id"),
                ElementsAre("0|master", "1|archived", "2|filesystem", "3|archived"));
    EXPECT_EQ(value(c, "select count(*) from pragma_table_info('albums') where name = 'archived'"), "0");
}

TEST(MigrationSteps, Step11MovesThePolicyToTheConfigurationEmpty) {
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    {
        auto c = open_at_version(path, 10);
        // A script stored per album is not carried over; the configuration starts with an empty
        // one whatever the albums held.
        exec(c, "update albums set download_policy = 'per album script'");
        ASSERT_TRUE(migrations::migrate(c, 11).has_value());
        // Checked before any DAO open, since an open fills the empty value at once and would hide
        // what the step itself wrote.
        EXPECT_EQ(value(c, "select download_policy from config"), "");
        EXPECT_EQ(value(c, "select count(*) from pragma_table_info('albums') where name = 'download_policy'"), "0");
    }
    vantro_test::LogCapture log;
    auto dao = try_open_dao(path);
    ASSERT_TRUE(dao.has_value());
    // Only the last line is looked at, as the lines of the steps from version 11 on come before
    // it.
    EXPECT_EQ(log.messages(migrations_target).back(), "seeded the default download policy");
    EXPECT_EQ(value(dao->conn, "select download_policy from config"), download_policy::default_script);
}

// Journal rows of both fixtures: one album (1) with album files 10 to 13.
constexpr std::string_view journal_fixture = R"sql(
    insert into albums (id, caption, last_opened, sync_cursor, join_time) values (1, 'a', 0, 0, 0);
    insert into files (id, key, web_content_fingerprint, piece_counts) values
        (1, zeroblob(32), x'01', '{}'), (2, zeroblob(32), x'02', '{}'),
        (3, zeroblob(32), x'03', '{}'), (4, zeroblob(32), x'04', '{}');
    insert into album_files (id, file_id, album_id, meta) values
        (10, 1, 1, '{}'), (11, 2, 1, '{}'), (12, 3, 1, '{}'), (13, 4, 1, '{}');
)sql";

// Step 12 gives each album file the time of its earliest SetFileLocal entry, in milliseconds since
// 1970. Other commands do not count: the SetTitle entry of 2023 is older than the rest and changes
// nothing. Truncated JSON and NULL content are passed over without an error.
TEST(MigrationSteps, Step12TakesTheEarliestSetFileLocalTimeToTheMillisecond) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 11);
    // The fixture fills albums and files before album_files, which refers to both. Album file 11
    // belongs to album 1, while one of its journal entries below is stored under album 2.
    exec(c, journal_fixture);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values (2, 'b', 0, 0, 0);
        insert into journal_entries (album_id, status, content) values
          (1, 'executed', '{"time":"2024-01-15T10:20:30.123Z","command":{"type":"SetFileLocal","album_file_id":10},"author":null}'),
          (2, 'execution_denied', '{"time":"2024-01-15T12:20:30.123456789+02:00","command":{"type":"SetFileLocal","album_file_id":11},"author":7}'),
          (1, 'executed', '{"time":"2024-01-16T00:00:00.000Z","command":{"type":"SetFileLocal","album_file_id":11},"author":null}'),
          (1, 'executed', '{"time":"2023-01-01T00:00:00Z","command":{"type":"SetTitle","new_title":"x"},"author":null}'),
          (1, 'executed', '{"time":"2024-01-15T10:20:30.9996Z","command":{"type":"SetFileLocal","album_file_id":12},"author":null}'),
          (1, 'executed', '{"time":"2020-01-01T00:00:00+0100","command":{"type":"SetFileLocal","album_file_id":12},"author":null}'),
          (1, 'corrupted_json', '{"time": not json'),
          (1, 'leeched', null);
    )sql");
    // Offsets are applied and fractions rounded: 12:20:30.123456789+02:00 is 10:20:30.123 UTC, so
    // file 11 gets the same 1705314030123 as file 10. For file 12 the fraction .9996 becomes 1000
    // ms, which carries into the next second.
    ASSERT_TRUE(migrations::migrate(c, 12).has_value());
    // 2024-01-15T10:20:30Z is 1705314030000. File 11: the earlier of its two
    // entries, whatever their album or status. File 12: the offset without a
    // colon is not read, the fraction rounds up to the next second. File 13:
    // no entry.
    EXPECT_THAT(rows(c, "select id, ifnull(added_time, 'NULL') from album_files order by id"),
                ElementsAre("10|1705314030123", "11|1705314030123", "12|1705314031000", "13|NULL"));
}

TEST(MigrationSteps, Step17TurnsWriteFailuresIntoOrphanedBadCopies) {
    vantro_test::TempDir dir;
    // Version 16 still accepts the status "write_failure", which the first copy below needs.
    auto c = open_at_version(dir / "vantro.db", 16);
    exec(c, R"sql(
        insert into files (id, key, web_content_fingerprint, piece_counts) values (1, zeroblob(32), zeroblob(16), '{}');
        insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status, last_file_write, size)
        values (5, 1, 'original', '/p/a.jpg', zeroblob(32), 'write_failure', 10, 100),
               (6, 1, 'thumbnail', '/p/t.jpg', zeroblob(32), 'healthy', 11, 101),
               (7, 1, 'screen', null, null, 'lost', null, null);
    )sql");
    ASSERT_TRUE(migrations::migrate(c, 17).has_value());
    // Only row 5 changes: it loses its file and becomes "bad_checksum", but keeps its location,
    // write time and size, so the file on disk can still be found. The healthy and the lost copy
    // stay as they were.
    EXPECT_THAT(rows(c, "select id, ifnull(file_id, 'NULL'), resolution, payload_last_known_location, status, "
                        "last_file_write, size from file_resolutions order by id"),
                ElementsAre("5|NULL|original|/p/a.jpg|bad_checksum|10|100", "6|1|thumbnail|/p/t.jpg|healthy|11|101",
                            "7|1|screen|NULL|lost|NULL|NULL"));
    EXPECT_EQ(value(c, "select count(*) from file_resolution_status_values where id = 'write_failure'"), "0");
    // The copy now outlives its file.
    exec(c, "delete from files where id = 1");
    // Row 5 had lost its file in the step already; deleting file 1 sets file_id to NULL in rows 6
    // and 7, which makes three orphans and no deleted row.
    EXPECT_EQ(value(c, "select count(*) from file_resolutions where file_id is null"), "3");
}

TEST(MigrationSteps, Step19LeechesFromTheFirstUnknownCommandOn) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 18);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values (1, 'a', 0, 0, 0), (2, 'b', 0, 0, 0);
        insert into journal_entries (journal_index, album_id, status, content) values
          (5, 1, 'executed', 'c5'), (6, 1, 'executed', 'c6'), (7, 1, 'unknown_command_type', 'c7'),
          (8, 1, 'executed', 'c8'), (9, 1, 'unknown_command_type', 'c9'), (null, 1, 'executed', 'local'),
          (7, 2, 'executed', 'b7'), (8, 2, 'decrypt_failed', 'b8');
    )sql");
    // The first unknown command is looked for per album. In album 1 it has index 7, so entries 7,
    // 8 and 9 become "leeched" and lose their content, even entry 8, which had been executed. The
    // entry without an index has no place in that order and stays. Album 2 has no unknown command,
    // so its entries at 7 and 8 are untouched although the numbers overlap.
    ASSERT_TRUE(migrations::migrate(c, 19).has_value());
    EXPECT_THAT(rows(c, "select album_id, ifnull(journal_index, 'NULL'), status, ifnull(content, 'NULL') "
                        "from journal_entries order by id"),
                ElementsAre("1|5|executed|c5", "1|6|executed|c6", "1|7|leeched|NULL", "1|8|leeched|NULL",
                            "1|9|leeched|NULL", "1|NULL|executed|local", "2|7|executed|b7",
                            "2|8|decrypt_failed|b8"));
}

// From step 20 on, a location may belong to at most one healthy copy that has a file. The rows
// below contain one clash between different files, one within a single file, and one pair that is
// no clash.
TEST(MigrationSteps, Step20KeepsOneHealthyCopyPerLocation) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 19);
    exec(c, R"sql(
        insert into files (id, key, web_content_fingerprint, piece_counts) values
          (1, zeroblob(32), x'01', '{}'), (2, zeroblob(32), x'02', '{}'), (3, zeroblob(32), x'03', '{}');
        insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status, last_file_write, size) values
          (1, 1, 'original', '/p/shared.jpg', zeroblob(32), 'healthy', 10, 1),
          (2, 2, 'original', '/p/shared.jpg', zeroblob(32), 'healthy', 20, 1),
          (3, 3, 'original', '/p/shared.jpg', zeroblob(32), 'healthy', 20, 1),
          (4, 1, 'full', '/p/one.jpg', zeroblob(32), 'healthy', 5, 1),
          (5, 1, 'original', '/p/one.jpg', zeroblob(32), 'healthy', 5, 1),
          (6, 2, 'full', '/p/two-full.jpg', zeroblob(32), 'healthy', 5, 1),
          (7, 2, 'original', '/p/two-full.jpg', zeroblob(32), 'bad_checksum', 5, 1);
    )sql");
    // At /p/shared.jpg the newest write wins: row 1 (10) loses to rows 2 and 3 (both 20), and of
    // those row 3 with the higher id stays; the losers, copies of other files, become
    // "bad_checksum". At /p/one.jpg both rows belong to file 1 and the "full" row 4 is deleted. At
    // /p/two-full.jpg row 7 was not healthy to begin with, so row 6 had no rival.
    ASSERT_TRUE(migrations::migrate(c, 20).has_value());
    EXPECT_THAT(rows(c, "select id, status from file_resolutions order by id"),
                ElementsAre("1|bad_checksum", "2|bad_checksum", "3|healthy", "5|healthy", "6|healthy",
                            "7|bad_checksum"));
    // A second healthy copy with a file at one place is refused from now on.
    auto locked = c.lock();
    // Row 2 has a file and shares its location with the healthy row 3, so the unique partial index
    // refuses the change. execute_batch is called directly because it returns the failure as a
    // value to test.
    EXPECT_FALSE(locked->execute_batch("update file_resolutions set status = 'healthy' where id = 2").has_value());
}

// Step 21 makes the fingerprint unique, for which duplicate files must first be merged and the
// rows that refer to them moved. Each kind of row has a clash in this data: a case where the kept
// file already has a row under the same unique key, so that moving the duplicate's row would break
// the constraint.
TEST(MigrationSteps, Step21MergesFilesWithOneFingerprint) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 20);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values (1, 'A', 0, 0, 0), (2, 'B', 0, 0, 0);
        insert into files (id, key, web_content_fingerprint, piece_counts, pending_report_held) values
          (4, zeroblob(32), x'aa', '{}', 0), (9, zeroblob(32), x'aa', '{}', 0), (5, zeroblob(32), x'bb', '{}', 0);
        insert into album_files (id, file_id, album_id, meta) values (40, 4, 1, 'm40'), (90, 9, 1, 'm90'), (41, 4, 2, 'm41');
        update albums set cover_album_file_id = 40 where id = 1;
        update albums set cover_album_file_id = 41 where id = 2;
        insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status, last_file_write, size) values
          (1, 4, 'thumbnail', null, null, 'lost', null, null),
          (2, 9, 'thumbnail', null, null, 'lost', null, null),
          (3, 4, 'screen', '/p/s4.jpg', zeroblob(32), 'healthy', 1, 1);
        insert into file_pieces (id, file_id, resolution, piece_index, last_request_time, request_count) values
          (1, 4, 'full', 0, 0, 0), (2, 9, 'full', 0, 0, 0), (3, 4, 'full', 1, 0, 0);
    )sql");
    ASSERT_TRUE(migrations::migrate(c, 21).has_value());
    // Of files 4 and 9, which share the fingerprint aa, the one with the higher id stays, and its
    // report flag goes from 0 to 1 so that it is reported again. File 5 has a fingerprint of its
    // own and keeps its 0.
    EXPECT_THAT(rows(c, "select id, pending_report_held from files order by id"), ElementsAre("5|0", "9|1"));
    // Album A held both: its own album file of the duplicate went, and its
    // cover moved to the keeper's. Album B's album file moved to the keeper.
    EXPECT_THAT(rows(c, "select id, file_id, album_id from album_files order by id"),
                ElementsAre("41|9|2", "90|9|1"));
    // Album 1 pointed at album file 40, which was removed, so its cover had to be moved to 90 or
    // the album would have lost it. Album 2 needs no change: its album file kept the id 41 and
    // only got another file_id.
    EXPECT_THAT(rows(c, "select id, cover_album_file_id from albums where id in (1, 2) order by id"),
                ElementsAre("1|90", "2|41"));
    // The clashing copy became an orphan; the other moved.
    EXPECT_THAT(rows(c, "select id, ifnull(file_id, 'NULL') from file_resolutions order by id"),
                ElementsAre("1|NULL", "2|9", "3|9"));
    // Piece 1 had the same file, resolution and index as piece 2 after the merge and was deleted.
    // A clashing copy can stay as an orphan, but a piece cannot, because its file_id may not be
    // NULL. Piece 3 had no counterpart and moved.
    EXPECT_THAT(rows(c, "select id, file_id, piece_index from file_pieces order by id"),
                ElementsAre("2|9|0", "3|9|1"));
    auto locked = c.lock();
    // File 5 already has the fingerprint bb, so the new unique index refuses a second file with
    // it.
    EXPECT_FALSE(locked->execute_batch("insert into files (key, web_content_fingerprint, piece_counts) "
                                       "values (zeroblob(32), x'bb', '{}')")
                     .has_value());
}

TEST(MigrationSteps, Step22MarksAlbumsWithACover) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 21);
    exec(c, journal_fixture);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values (2, 'b', 0, 0, 0);
        update albums set cover_album_file_id = 10 where id = 1;
    )sql");
    // The new column is derived from the cover reference: 1 where one is set and 0 elsewhere.
    // Album 2 was added without a cover to have the second case next to the master album.
    ASSERT_TRUE(migrations::migrate(c, 22).has_value());
    EXPECT_THAT(rows(c, "select id, has_cover_photo from albums order by id"), ElementsAre("0|0", "1|1", "2|0"));
}

TEST(MigrationSteps, Step24LeechesEveryUnknownCommand) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 23);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values (1, 'a', 0, 0, 0);
        insert into journal_entries (journal_index, album_id, status, content) values
          (1, 1, 'unknown_command_type', 'u1'), (2, 1, 'executed', 'e2'), (null, 1, 'unknown_command_type', 'u3');
    )sql");
    // Unlike step 19, this one looks at each entry by itself. The executed entry 2 keeps its
    // content although an unknown command precedes it, and the unknown entry without an index is
    // changed as well.
    ASSERT_TRUE(migrations::migrate(c, 24).has_value());
    EXPECT_THAT(rows(c, "select status, ifnull(content, 'NULL') from journal_entries order by id"),
                ElementsAre("leeched|NULL", "executed|e2", "leeched|NULL"));
}

TEST(MigrationSteps, Step26TakesTheLaterOfJoinTimeAndTheLatestPhotoEntry) {
    vantro_test::TempDir dir;
    // last_activity does not exist yet at version 25; the step adds it and fills it from the
    // journal.
    auto c = open_at_version(dir / "vantro.db", 25);
    exec(c, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, join_time) values
          (1, 'joined late', 0, 0, 100), (2, 'busy', 0, 0, 100), (3, 'refused', 0, 0, 100),
          (4, 'precise', 0, 0, 0), (5, 'quiet', 0, 0, 0), (6, 'damaged', 0, 0, 7);
        insert into journal_entries (album_id, status, content) values
          (1, 'executed', '{"time":"1970-01-01T00:00:00.050Z","command":{"type":"SetFileLocal","album_file_id":1},"author":null}'),
          (2, 'executed', '{"time":"1970-01-01T00:00:00.300Z","command":{"type":"EditFile","album_file_id":1,"file":"x"},"author":null}'),
          (2, 'executed', '{"time":"1970-01-01T00:00:00.200Z","command":{"type":"SetFileLocal","album_file_id":1},"author":null}'),
          (2, 'executed', '{"time":"1970-01-01T00:00:09Z","command":{"type":"SetTitle","new_title":"later"},"author":null}'),
          (3, 'push_denied', '{"time":"1970-01-01T00:00:00.900Z","command":{"type":"SetFileLocal","album_file_id":1},"author":null}'),
          (4, 'executed', '{"time":"2024-01-15T10:20:30.123456789Z","command":{"type":"SetFileLocal","album_file_id":1},"author":null}'),
          (4, 'executed', '{"time":"2024-01-15T09:20:30.500+01:00","command":{"type":"EditFile","album_file_id":1},"author":null}'),
          (6, 'corrupted_json', 'not json at all'),
          (6, 'leeched', null);
    )sql");
    // Album 1 keeps its join time, 100 being later than the entry at 50 ms. Album 2 gets 300 from
    // EditFile, as both photo commands count while the SetTitle at 9000 ms does not. In album 3
    // the "push_denied" entry at 900 ms is passed over. In album 4 the second entry is
    // 08:20:30.500 UTC, so the first wins, cut to milliseconds. Album 5 has no entries, and album
    // 6 has only unreadable ones, so it keeps its 7.
    ASSERT_TRUE(migrations::migrate(c, 26).has_value());
    EXPECT_THAT(rows(c, "select id, last_activity from albums order by id"),
                ElementsAre("0|0", "1|100", "2|300", "3|100", "4|1705314030123", "5|0", "6|7"));
}

TEST(MigrationSteps, Step29MovesCachedUploadPayloadsToATableOfTheirOwn) {
    vantro_test::TempDir dir;
    // At version 28 the payload is still a column of recently_requested_pieces, so the insert
    // below can name it there.
    auto c = open_at_version(dir / "vantro.db", 28);
    // Provides album file 10 and album 1, which the ticket and the request rows refer to.
    exec(c, journal_fixture);
    exec(c, R"sql(
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (5, 1, 'https://s/1', '', 'original', 0, 'upload');
        insert into recently_requested_pieces
          (id, album_file_id, resolution, if_recently_requested, piece_index, payload, ticket_id) values
          (1, 10, 'thumbnail', 0, 0, x'A1A2', null),
          (2, 10, 'original', 1, 0, x'B1', 5),
          (3, 10, 'screen', 0, 0, null, null);
    )sql");
    ASSERT_TRUE(migrations::migrate(c, 29).has_value());
    // A payload row takes over the id of its request row, which is the only link between the two
    // tables. Request 3 had no payload and therefore gets no row here.
    EXPECT_THAT(rows(c, "select id, hex(payload) from upload_payloads order by id"), ElementsAre("1|A1A2", "2|B1"));
    EXPECT_THAT(rows(c, "select id, resolution, if_recently_requested, ifnull(ticket_id, 'NULL') "
                        "from recently_requested_pieces order by id"),
                ElementsAre("1|thumbnail|0|NULL", "2|original|1|5", "3|screen|0|NULL"));
    // A payload goes with its request row, whichever way the row goes.
    exec(c, "delete from transfer_tickets; delete from recently_requested_pieces where id = 1");
    // Deleting the ticket only clears the ticket_id of request 2, so its payload stays. Deleting
    // request 1 removes payload 1 through the foreign key.
    EXPECT_THAT(rows(c, "select id from upload_payloads"), ElementsAre("2"));
    exec(c, "delete from album_files");
    // The deletion passes through two tables: the album files take their request rows with them,
    // and those take the payloads. No code has to delete payloads by hand.
    EXPECT_EQ(value(c, "select count(*) from upload_payloads"), "0");
}

TEST(MigrationSteps, Step30KeepsTheCachedPayloadsAndLetsALargeOneLiveInAFile) {
    vantro_test::TempDir dir;
    auto c = open_at_version(dir / "vantro.db", 29);
    exec(c, journal_fixture);
    exec(c, R"sql(
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (5, 1, 'https://s/1', '', 'original', 0, 'upload');
        insert into recently_requested_pieces
          (id, album_file_id, resolution, if_recently_requested, piece_index, ticket_id) values
          (1, 10, 'thumbnail', 0, 0, null),
          (2, 10, 'original', 1, 0, 5),
          (3, 10, 'original', 1, 1, 5);
        insert into upload_payloads (id, payload) values (1, x'A1A2'), (2, x'B1');
    )sql");
    ASSERT_TRUE(migrations::migrate(c, 30).has_value());
    // Payloads stored before the step keep their bytes, and their file_size is NULL, which marks
    // the bytes as being in the row itself.
    EXPECT_THAT(rows(c, "select id, hex(payload), ifnull(file_size, 'NULL') from upload_payloads order by id"),
                ElementsAre("1|A1A2|NULL", "2|B1|NULL"));
    // A payload in a file: its size, no bytes; never both, never neither.
    exec(c, "insert into upload_payloads (id, file_size) values (3, 4096)");
    // In turn: a row with neither value, one that would get both, one that would lose its only
    // value, and a negative size. The last statement also clears the payload, so that exactly one
    // value is set and the size alone is what is refused.
    for (const std::string_view refused : {"insert into upload_payloads (id) values (4)",
                                           "update upload_payloads set file_size = 2 where id = 1",
                                           "update upload_payloads set payload = null where id = 2",
                                           "update upload_payloads set file_size = -1, payload = null where id = 1"}) {
        // The lock is taken inside the loop body and released at the end of each round, before the
        // statements after the loop use the connection again.
        auto locked = c.lock();
        EXPECT_FALSE(locked->execute_batch(refused).has_value()) << refused;
    }
    // Still gone with its request row.
    exec(c, "delete from recently_requested_pieces where id = 3");
    // Request 3 was the one whose payload is recorded by size only; its row goes by the same
    // foreign key as rows that hold bytes.
    EXPECT_THAT(rows(c, "select id from upload_payloads order by id"), ElementsAre("1", "2"));
    exec(c, "delete from album_files");
    EXPECT_EQ(value(c, "select count(*) from upload_payloads"), "0");
}

TEST(MigrationSteps, DamagedJournalContentDoesNotStopTheMigration) {
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    {
        // Starting at version 11 sends the damaged entry through both steps that read times from
        // the journal, step 12 and step 26. SQLite's JSON functions raise an error on malformed
        // text, and an error would roll the step back and make each later open fail at the same
        // place.
        auto c = open_at_version(path, 11);
        exec(c, journal_fixture);
        exec(c, R"sql(
            insert into journal_entries (album_id, status, content) values
              (1, 'corrupted_json', '{"time":"2024-01-15T10:20:30Z","command":'),
              (1, 'executed', '{"time":"2024-01-15T10:20:30Z","command":{"type":"SetFileLocal","album_file_id":10},"author":null}');
        )sql");
    }
    auto dao = try_open_dao(path);
    ASSERT_TRUE(dao.has_value()) << dao.error().to_string();
    EXPECT_EQ(user_version(dao->conn), migrations::latest_version);
    // The intact entry beside the damaged one is still read: 10:20:30 UTC gives 1705314030000. So
    // a bad row is passed over by itself and does not spoil its album.
    EXPECT_EQ(value(dao->conn, "select added_time from album_files where id = 10"), "1705314030000");
    // The album joined at 0, so step 26 takes the time of the photo entry.
    EXPECT_EQ(value(dao->conn, "select last_activity from albums where id = 1"), "1705314030000");
}

// ---- Constraints of the latest schema ---------------------------------------

TEST(Schema, ConstraintsAcceptAndRefuseAsDescribed) {
    vantro_test::TempDir dir;
    auto dao = try_open_dao(dir / "vantro.db");
    ASSERT_TRUE(dao.has_value());
    // One file and one album, both with id 1, for the cases to refer to. An id such as 99
    // therefore stands for a row that does not exist.
    exec(dao->conn, R"sql(
        insert into files (id, key, web_content_fingerprint, piece_counts) values (1, zeroblob(32), x'01', '{}');
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
    )sql");
    // A statement and whether the schema must take it. Only acceptance is compared; for a refusal
    // the kind of error is not checked.
    struct Case {
        std::string sql;
        bool accepted;
    };
    // The cases built on this prefix show how status and columns depend on each other: a healthy
    // copy with a location needs its checksum, a lost copy has neither location nor checksum, and
    // "undecodable" is refused without them. Copies without a file may share a location, since the
    // unique index covers only healthy copies that have one.
    const std::string copy = "insert into file_resolutions (file_id, resolution, payload_last_known_location, "
                             "checksum, status, last_file_write, size) values ";
    // The order matters: the cases run one after another on the same database, and accepted rows
    // stay. The healthy "full" copy at /p/a is refused only because the "original" one was
    // accepted there just before, and journal index 3 is refused only the second time. Two entries
    // without an index are both accepted, because a unique index treats NULLs as different from
    // each other. Move or remove a case only after checking the ones behind it.
    const std::vector<Case> cases = {
        {"insert into config (id, device_access_token) values (2, x'00')", false},
        {"update config set album_list_order = 'alphabetical'", false},
        {"update config set album_list_order = 'oldest'", true},
        {"update config set album_list_order = 'last_activity'", true},
        {"update config set language = 'de'", false},
        {"update config set language = 'fr'", true},
        {"update config set language = null", true},
        {"update config set edition = 'other'", false},
        {copy + "(1, 'original', '/p/a', null, 'healthy', 1, 1)", false},
        {copy + "(1, 'original', '/p/a', zeroblob(32), 'lost', 1, 1)", false},
        {copy + "(1, 'original', '/p/a', zeroblob(32), 'healthy', 1, 1)", true},
        {copy + "(1, 'full', '/p/a', zeroblob(32), 'healthy', 1, 1)", false},
        {copy + "(1, 'full', '/p/a', zeroblob(32), 'bad_checksum', 1, 1)", true},
        {copy + "(null, 'full', '/p/o', zeroblob(32), 'healthy', 1, 1)", true},
        {copy + "(null, 'full', '/p/o', zeroblob(32), 'healthy', 1, 1)", true},
        {copy + "(1, 'screen', null, null, 'lost', null, null)", true},
        {copy + "(1, 'screen', null, null, 'undecodable', null, null)", false},
        {copy + "(1, 'screen', '/p/s1', zeroblob(32), 'file_missing', 1, 1)", true},
        {copy + "(1, 'screen', '/p/s2', zeroblob(32), 'file_missing', 1, 1)", true},
        {copy + "(1, 'huge', null, null, 'lost', null, null)", false},
        {"insert into file_pieces (file_id, resolution, piece_index, payload, request_count) values (1, 'full', 0, x'00', 1)", false},
        {"insert into file_pieces (file_id, resolution, piece_index, payload) values (1, 'full', 0, x'00')", true},
        {"insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count) values (1, 'full', 1, 0, 0)", true},
        {"insert into files (key, web_content_fingerprint, piece_counts) values (zeroblob(32), x'01', '{}')", false},
        {"insert into journal_entries (album_id, status) values (1, 'leeched')", true},
        {"insert into journal_entries (album_id, status) values (1, 'leeched')", true},
        {"insert into journal_entries (album_id, journal_index, status) values (1, 3, 'leeched')", true},
        {"insert into journal_entries (album_id, journal_index, status) values (1, 3, 'leeched')", false},
        {"insert into journal_entries (album_id, status) values (1, 'unknown_command_type_x')", false},
        {"insert into albums (caption, last_opened, sync_cursor, web_id) values ('x', 0, 0, 'not a number')", false},
        {"insert into album_files (file_id, album_id, meta) values (99, 1, '{}')", false},
    };
    auto locked = dao->conn.lock();
    // A refused statement leaves no row behind and the loop goes on, so one wrong case does not
    // hide the results of the others.
    for (const auto& c : cases) {
        auto ran = locked->execute_batch(c.sql);
        // The statement is printed with a mismatch. The error text is read only when there is one,
        // since error() may not be called on a result that holds a value.
        EXPECT_EQ(ran.has_value(), c.accepted) << c.sql << (ran ? "" : "\n" + ran.error().to_string());
    }
}

TEST(Schema, DeletingRowsFollowsTheForeignKeys) {
    vantro_test::TempDir dir;
    auto dao = try_open_dao(dir / "vantro.db");
    ASSERT_TRUE(dao.has_value());
    const auto& c = dao->conn;
    // Album and album file refer to each other, so the cover can be set only by an update once the
    // album file exists. The remaining rows give each foreign key tested below one row to act on.
    exec(c, R"sql(
        insert into files (id, key, web_content_fingerprint, piece_counts) values (1, zeroblob(32), x'01', '{}');
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
        insert into album_files (id, file_id, album_id, meta) values (10, 1, 1, '{}');
        update albums set cover_album_file_id = 10, has_cover_photo = 1 where id = 1;
        insert into file_resolutions (id, file_id, resolution, status) values (1, 1, 'thumbnail', 'lost');
        insert into file_pieces (file_id, resolution, piece_index, payload) values (1, 'full', 0, x'00');
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
          values (5, 1, 'https://s/1', '', 'full', 0, 'upload');
        insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index, ticket_id)
          values (10, 'full', 1, 0, 5);
    )sql");
    exec(c, "delete from transfer_tickets");
    // The request outlives its ticket with a NULL ticket_id, so a request without a ticket is an
    // ordinary state that readers must expect.
    EXPECT_EQ(value(c, "select ifnull(ticket_id, 'NULL') from recently_requested_pieces"), "NULL");
    // One deletion sets off all the changes checked next. The file's album file and pieces go with
    // it, and the request row goes because its album file did, one level further down.
    exec(c, "delete from files where id = 1");
    EXPECT_EQ(value(c, "select count(*) from album_files"), "0");
    EXPECT_EQ(value(c, "select count(*) from file_pieces"), "0");
    EXPECT_EQ(value(c, "select count(*) from recently_requested_pieces"), "0");
    // The copy is the one row kept, without its file, so the record of it is not lost together
    // with the file.
    EXPECT_EQ(value(c, "select ifnull(file_id, 'NULL') from file_resolutions"), "NULL");
    // The foreign key clears the cover reference but cannot touch has_cover_photo, which stays 1.
    // The two can therefore disagree, and code that needs the cover itself has to check the
    // reference.
    EXPECT_EQ(value(c, "select ifnull(cover_album_file_id, 'NULL'), has_cover_photo from albums where id = 1"),
              "NULL|1");
    auto locked = c.lock();
    // The orphaned copy still names "thumbnail", and its key is ON DELETE RESTRICT, so the value
    // cannot be removed while such a row exists. A step that drops a value must first rewrite the
    // rows that use it.
    EXPECT_FALSE(locked->execute_batch("delete from resolution_values where id = 'thumbnail'").has_value());
}

}  // namespace
}  // namespace vantro_core::db
