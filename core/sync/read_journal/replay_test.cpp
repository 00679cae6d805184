// The journal replay: every wire command kind with its outcome, effects and
// events, sealed fields under the album secret and the fallback key, entries
// replayed twice, and database steps that fail.
#include "core/sync/read_journal/replay.hpp"

#include "core/command/encrypted_command.hpp"
#include "core/command/group_command.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/db/queries/albums.hpp"
#include "core/file/fingerprint.hpp"
#include "core/page/page_records.hpp"
#include "core/sync/read_journal/dao.hpp"
#include "tests/support/disk_full.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace vantro_core::sync::read_journal {
namespace {

using command::EncryptedCommand;
using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vantro_test::key_of;
using vantro_test::LogCapture;
using vantro_test::LogLine;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t me = 42;     // the signed-in user
constexpr std::int64_t member = 7;  // the author of most entries
// Base of the entry times. The fixture gives entry i the time entry_millis + i, so entry 2 has
// 1'700'000'000'002, and a time found in a table later tells which entry it came from.
constexpr std::int64_t entry_millis = 1'700'000'000'000;

// The plaintext is sealed as raw bytes with no check of its form, so tests can also seal text that
// is not a valid payload, such as "[1,2,". The span only borrows the text for the duration of the
// call.
Bytes seal(std::string_view plaintext, const crypto::AlbumSecret& key) {
    return crypto::encrypt_journal_entry(
        key, std::span(reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()));
}

const crypto::AlbumSecret& fallback() { return crypto::fallback_journal_key(); }

// Hashes the same key bytes that file_payload() puts into the payload, so fingerprint_of(1) names
// the photo that set_file(name, 1) adds. The tests pair wire commands with photos through this
// shared byte.
WebContentFingerprint fingerprint_of(std::uint8_t key_byte) {
    return file::web_content_fingerprint(key_of(key_byte).bytes);
}

// Full has 4 pieces and Original has 2, so the number of scheduled pieces shows which of the two
// was chosen. SetFile and EditFile both carry these counts beside the sealed field, not inside it.
command::PieceCounts counts() {
    return command::PieceCounts{
        {{Resolution::Thumbnail, 1}, {Resolution::Screen, 1}, {Resolution::Full, 4}, {Resolution::Original, 2}}};
}

// The clear JSON that SetFile and EditFile seal. The two optional meta fields stay empty, and a
// stored meta column then holds nothing but original_file_name.
std::string file_payload(std::string_view name, std::uint8_t key_byte) {
    return command::SetFilePayload{key_of(key_byte), command::FileMeta{std::string(name), std::nullopt, std::nullopt}}
        .to_json();
}

// The default sealer suits albums with and without a secret, since the fallback key opens fields
// in both. Tests pass another sealer when the choice of key matters to them.
EncryptedCommand set_file(std::string_view name, std::uint8_t key_byte,
                          const crypto::AlbumSecret& sealer = fallback()) {
    return {EncryptedCommand::SetFile{seal(file_payload(name, key_byte), sealer), counts()}};
}

EncryptedCommand set_title(std::string_view title, const crypto::AlbumSecret& sealer = fallback()) {
    return {EncryptedCommand::SetTitle{seal(command::SetTitlePayload{std::string(title)}.to_json(), sealer)}};
}

// Wraps an expected command in the type that stored() returns, so that the two can be compared
// directly.
GroupCommand local(GroupCommand::Variant command) { return GroupCommand{std::move(command)}; }

// The journal of one album as the replay sees it: placeholders at the indexes
// that it is given, each entry's wire value built from a command.
struct Replay : vantro_test::db::DaoFixture, ::testing::Test {
    // Albums 1 (no secret), 2 (encrypted, secret 0x22) and 3 (archived) are
    // online; the master album 0 has the secret that migration drew.
    void SetUp() override {
        sign_in(me);
        // Local ids and web ids differ on purpose: album 1 is web id 100 and album 3 is web id
        // 300. A command that names an album by web id therefore misses its row if the replay
        // takes the number for a local id. Album 0 exists already and is only updated.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted, secret) values
              (1, 'one', 0, 100, 0, 'filesystem', 0, null),
              (2, 'two', 0, 200, 0, 'filesystem', 1,
                  x'2222222222222222222222222222222222222222222222222222222222222222'),
              (3, 'three', 0, 300, 0, 'archived', 0, null);
            update albums set web_id = 1 where id = 0;
        )sql");
        // Drops whatever events the setup caused, so that a test's first take() returns just those
        // of its own replay.
        events->take();
    }

    // Reads the secret from the album's row, with no value where the column is NULL, as in album
    // 1. Within a test this member hides the helper of the same name that makes a secret from a
    // byte, which is why the tests write vantro_test::secret_of(0x22) for that one.
    std::optional<crypto::AlbumSecret> secret_of(AlbumId album) {
        return vantro_test::read_ok(dao::album_web_id_and_secret(dao.conn, album))->secret;
    }

    // Replays the commands as the entries first_index, first_index + 1, ...
    // of the album, each with a placeholder row.
    void apply(AlbumId album, const std::vector<EncryptedCommand>& commands, JournalIndex first_index = 0,
               std::optional<std::int64_t> author = member) {
        // The secret is read once, before the batch starts, and handed to the replay together with
        // the entries. An author of nullopt gives entries that have no author.
        std::vector<FetchedEntry> entries;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const JournalIndex index = first_index + static_cast<JournalIndex>(i);
            // The row has to exist before the replay, which writes the outcome to a row that is
            // there and does not insert one.
            placeholder(album, index);
            entries.emplace_back(
                index, command::EncryptedCommandLog{Timestamp::from_millis(entry_millis + index), author, commands[i]}
                           .to_json());
        }
        // Success here means that the batch ran to its end, not that its entries were executed: a
        // failed decryption or a denied command still gives true and shows in the entry's status.
        // A full disk is a case that gives an error instead.
        EXPECT_TRUE(apply_entries(dao, album, secret_of(album), std::move(entries)));
    }

    // A row that exists already keeps its status and content because of the conflict clause.
    // Replaying an index a second time therefore starts from a placeholder only if the test has
    // reset or deleted the row first.
    void placeholder(AlbumId album, JournalIndex index) {
        exec(dao.conn, fmt::format("insert into journal_entries (album_id, journal_index, status) values ({}, {}, "
                                   "'leeched') on conflict do nothing",
                                   album, index));
    }

    std::string status(AlbumId album, JournalIndex index) {
        return value(dao.conn, fmt::format("select status from journal_entries where album_id = {} and "
                                           "journal_index = {}",
                                           album, index));
    }

    // The stored command of an entry, or none when its content is NULL.
    std::optional<GroupCommand> stored(AlbumId album, JournalIndex index) {
        // Turns SQL NULL into the text 'NULL', so that an entry without content can be told from
        // one with a command. A stored command is JSON text and does not collide with that word.
        const auto text = value(dao.conn, fmt::format("select ifnull(content, 'NULL') from journal_entries where "
                                                      "album_id = {} and journal_index = {}",
                                                      album, index));
        if (text == "NULL") return std::nullopt;
        auto log = command::GroupCommandLog::from_column_text(text);
        // EXPECT with an explicit return, because the ASSERT macros work only in functions that
        // return void. Unreadable content thus fails the test and comes back as no command.
        EXPECT_TRUE(log.has_value()) << text;
        if (!log) return std::nullopt;
        // Each call also checks that the entry kept its wire time. This ties stored() to entries
        // timed as entry_millis + index, which apply() and the disk test's own helper both follow.
        EXPECT_EQ(log->time, Timestamp::from_millis(entry_millis + index));
        return log->command;
    }

    // Gives -1 when the lookup yields no id, so a comparison with -1 asks whether the photo is in
    // this album. The search is bound to the album: a photo of album 2 is not found through album
    // 1.
    std::int64_t album_file(AlbumId album, std::uint8_t key_byte) {
        return dao::album_file_id_by_fingerprint(dao, fingerprint_of(key_byte), album).value_or(-1);
    }
};

// The log spells a status differently from the database: failure_line(0, 1, "DecryptFailed") gives
// "Journal entry JournalIndex(0) of album AlbumId(1): DecryptFailed", while the column holds
// "decrypt_failed".
std::string failure_line(JournalIndex index, AlbumId album, std::string_view status) {
    return fmt::format("Journal entry JournalIndex({}) of album AlbumId({}): {}", index, album, status);
}

// A full disk is no fault of the entry: the replay stops at it, leaves it and
// the entries after it placeholders, and gives the error so that the read
// step ends its pass and reads them again after the pause.
TEST_F(Replay, AFullDiskLeavesTheEntryToBeReadAgain) {
    // Entry 0 is stored while there is still room. The checks after the reopening use it to show
    // that work finished before the disk filled up is kept.
    apply(1, {set_title("Before")});
    // Both placeholders must be written before the disk is filled, as an insert afterwards could
    // fail itself. For the same reason the entries are handed over directly: apply() would insert
    // rows first and would also expect success.
    placeholder(1, 1);
    placeholder(1, 2);
    const auto entry = [&](JournalIndex index, const EncryptedCommand& command) {
        const command::EncryptedCommandLog log{Timestamp::from_millis(entry_millis + index), member, command};
        return FetchedEntry{index, log.to_json()};
    };
    // The title of 65,536 characters cannot fit into leftover space on a page already in use, so
    // storing it needs new pages and meets the limit. Entry 2 is small and shows that the replay
    // does not go on to it.
    std::vector<FetchedEntry> entries{entry(1, set_title(std::string(64 * 1024, 't'))), entry(2, set_title("After"))};
    vantro_test::db::fill_to_the_cap(dao.conn);

    LogCapture logs;
    const auto replayed = apply_entries(dao, 1, secret_of(1), std::move(entries));
    ASSERT_FALSE(replayed.has_value());
    EXPECT_EQ(replayed.error().code, SQLITE_FULL);
    EXPECT_EQ(status(1, 1), "leeched");
    EXPECT_EQ(status(1, 2), "leeched");
    EXPECT_EQ(stored(1, 1), std::nullopt);
    EXPECT_THAT(logs.messages(log_target),
                ElementsAre(HasSubstr("Journal entry JournalIndex(1) of album AlbumId(1) stays to be read again: ")));

    // A second connection reads what is really in the database file. The caption is still
    // "Before", so no part of the long title was kept.
    auto reopened = db::front_dao::Dao::open(dir / "vantro.db", events);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(value(reopened->conn, "select caption from albums where id = 1"), "Before");
    EXPECT_EQ(value(reopened->conn, "select status from journal_entries where album_id = 1 and journal_index = 0"),
              "executed");
}

TEST_F(Replay, UnreadableEntriesAreUnknownCommandTypeAndTrustNothing) {
    // Four ways to be unreadable: no command at all, a kind that is not known, a known kind with a
    // time that does not parse, and a null value. The third would switch on encryption if its
    // command were obeyed, so is_encrypted staying 0 shows that a readable command inside an
    // unreadable entry has no effect.
    const std::vector<nlohmann::json> values{
        nlohmann::json{{"time", "2024-05-01T10:00:00+00:00"}, {"author", member}},
        nlohmann::json{{"time", "2024-05-01T10:00:00+00:00"}, {"author", member}, {"command", {{"type", "SetVideo"}}}},
        nlohmann::json{
            {"time", "yesterday"}, {"author", member}, {"command", {{"type", "EnableClientSideEncryption"}}}},
        nlohmann::json(nullptr),
    };
    std::vector<FetchedEntry> entries;
    for (std::size_t i = 0; i < values.size(); ++i) {
        placeholder(1, static_cast<JournalIndex>(i));
        entries.emplace_back(static_cast<JournalIndex>(i), values[i]);
    }
    LogCapture logs;
    EXPECT_TRUE(apply_entries(dao, 1, std::nullopt, std::move(entries)));
    for (JournalIndex i = 0; i < 4; ++i) EXPECT_EQ(status(1, i), "unknown_command_type");
    EXPECT_THAT(logs.lines(), IsEmpty());
    // The author field of the first three values is well formed, yet no member is added: an entry
    // that cannot be read as a whole is not believed in its parts either.
    EXPECT_THAT(rows(dao.conn, "select * from members"), IsEmpty());
    EXPECT_EQ(value(dao.conn, "select is_encrypted from albums where id = 1"), "0");
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Replay, AFieldThatDoesNotOpenStillMakesTheAuthorAMember) {
    LogCapture logs;
    // Album 1 has no secret, so only the fallback key is tried and a field sealed under 0x33 stays
    // shut. The author stands outside the sealed field and is still readable, which is how user 7
    // becomes a member although the title is not applied.
    apply(1, {set_title("Secret", vantro_test::secret_of(0x33))});
    EXPECT_EQ(status(1, 0), "decrypt_failed");
    EXPECT_EQ(stored(1, 0), std::nullopt);
    EXPECT_EQ(value(dao.conn, "select caption from albums where id = 1"), "one");
    EXPECT_THAT(rows(dao.conn, "select album_id, user_id from members"), ElementsAre("1|7"));
    EXPECT_THAT(logs.lines(),
                ElementsAre(LogLine{log::Level::Error, std::string(log_target), failure_line(0, 1, "DecryptFailed")}));
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Replay, AnOpenedFieldMustBeItsPayloadFollowedOnlyByWhitespace) {
    struct Case {
        EncryptedCommand command;
        std::string status;
    };
    // The failing payloads all open under the fallback key, so what is rejected is their content:
    // a missing title, text after the object, a bare string, a nickname under the wrong name, and
    // a fingerprint that is not accepted. The last title is an ordinary literal, since a raw
    // string would hold backslashes instead of the carriage return, line feed and tab.
    const std::vector<Case> cases{
        {{EncryptedCommand::SetTitle{seal(R"({"nope":1})", fallback())}}, "corrupted_json"},
        {{EncryptedCommand::SetTitle{seal(R"({"title":"a"} x)", fallback())}}, "corrupted_json"},
        {{EncryptedCommand::SetTitle{seal(R"("a")", fallback())}}, "corrupted_json"},
        {{EncryptedCommand::SetNickname{member, seal(R"({"value":"Ann"})", fallback())}}, "corrupted_json"},
        {{EncryptedCommand::SetFile{seal(R"({"fingerprint":"AAAA","meta":{"original_file_name":"a.jpg"}})", fallback()),
                                    counts()}},
         "corrupted_json"},
        {{EncryptedCommand::SetTitle{seal("{\"title\":\"Sea\"} \r\n\t", fallback())}}, "executed"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        apply(1, {cases[i].command}, static_cast<JournalIndex>(i));
        EXPECT_EQ(status(1, static_cast<JournalIndex>(i)), cases[i].status) << i;
    }
    // The five rejected entries leave no trace in the caption or the files table; "Sea" comes from
    // the last case.
    EXPECT_EQ(value(dao.conn, "select caption from albums where id = 1"), "Sea");
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "0");
}

TEST_F(Replay, SealedFieldsOpenUnderTheAlbumSecretOrTheFallbackKey) {
    struct Case {
        AlbumId album;
        crypto::AlbumSecret sealer;
        bool opens;
    };
    const std::vector<Case> cases{
        {1, fallback(), true},     // an album without secret: the fallback key
        {1, vantro_test::secret_of(0x22), false},  // ... and nothing else
        {2, vantro_test::secret_of(0x22), true},   // an album with a secret: that secret
        {2, fallback(), true},     // ... or the fallback key
        {2, vantro_test::secret_of(0x33), false},
    };
    // Moves on by two per case because a case replays a title and a file. Case 2 starts at index
    // 2, so its title is "T2", its photo has key byte 3, and its entries are 2 and 3. Distinct key
    // bytes keep a photo of one case from being taken for that of another.
    JournalIndex index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        const auto key_byte = static_cast<std::uint8_t>(index + 1);
        // A title and a file are sealed alike, so the choice of key is checked both for a plain
        // text field and for one that leads to new rows.
        apply(c.album, {set_title(fmt::format("T{}", index), c.sealer), set_file("p.jpg", key_byte, c.sealer)}, index);
        EXPECT_EQ(status(c.album, index), c.opens ? "executed" : "decrypt_failed");
        EXPECT_EQ(status(c.album, index + 1), c.opens ? "executed" : "decrypt_failed");
        if (c.opens) {
            EXPECT_EQ(stored(c.album, index), local(GroupCommand::SetTitle{fmt::format("T{}", index)}));
            EXPECT_EQ(stored(c.album, index + 1), local(GroupCommand::SetFileLocal{album_file(c.album, key_byte)}));
        }
        index += 2;
    }
}

TEST_F(Replay, SetFileFetchesTheResolutionsOfItsImageKind) {
    struct Case {
        std::string name;
        std::vector<std::string> pieces;  // resolution|count, in scheduling order
    };
    // The last extension decides, whatever its case: "a.b.jpeg" counts as jpeg and "anim.GIF" as
    // gif. HEIC and TIFF are fetched as full and screen pieces instead of the original, while JPEG
    // and GIF are fetched as the original.
    const std::vector<Case> cases{
        {"IMG_1.HEIC", {"thumbnail|1", "full|4", "screen|1"}},
        {"scan.tiff", {"thumbnail|1", "full|4", "screen|1"}},
        {"a.b.jpeg", {"thumbnail|1", "original|2"}},
        {"anim.GIF", {"thumbnail|1", "original|2"}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto key_byte = static_cast<std::uint8_t>(i + 1);
        const auto index = static_cast<JournalIndex>(i);
        apply(1, {set_file(cases[i].name, key_byte)}, index);
        const auto id = album_file(1, key_byte);
        EXPECT_EQ(status(1, index), "executed");
        EXPECT_EQ(stored(1, index), local(GroupCommand::SetFileLocal{id}));
        // Author and time come from the entry, not from the signed-in user or the clock. For the
        // third case the row reads 7|1700000000002|{"original_file_name":"a.b.jpeg"}.
        EXPECT_EQ(value(dao.conn, fmt::format("select author_id, added_time, meta from album_files where id = {}", id)),
                  fmt::format("7|{}|{{\"original_file_name\":\"{}\"}}", entry_millis + index, cases[i].name));
        // Grouping loses the order of the rows, so the smallest piece id of each resolution
        // restores the order of insertion. For the HEIC file six rows become thumbnail|1, full|4,
        // screen|1: full is scheduled ahead of screen.
        EXPECT_THAT(
            rows(dao.conn, fmt::format("select p.resolution, count(*) from file_pieces p join album_files af on "
                                       "af.file_id = p.file_id where af.id = {} group by p.resolution "
                                       "order by min(p.id)",
                                       id)),
            ::testing::ElementsAreArray(cases[i].pieces));
        EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)", "album_list_changed"));
    }
    EXPECT_EQ(value(dao.conn, "select count(*) from recently_requested_pieces"), "0");
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where journal_index is null"), "0");
}

TEST_F(Replay, SetFileOfANameWithoutImageExtensionIsExecutedWithoutContent) {
    // A leading dot alone does not make an extension, so ".jpg" is a name without one, and
    // "photo." has an empty one. The same key byte can serve each round because no file is kept.
    for (std::string name : {".jpg", "notes.txt", "README", "photo."}) {
        SCOPED_TRACE(name);
        const auto before = snapshot(dao.conn);
        LogCapture logs;
        apply(1, {set_file(name, 9)});
        EXPECT_EQ(status(1, 0), "executed");
        EXPECT_EQ(stored(1, 0), std::nullopt);
        EXPECT_EQ(value(dao.conn, "select count(*) from files"), "0");
        EXPECT_EQ(value(dao.conn, "select count(*) from album_files"), "0");
        // Two lines are expected: the reason for the skip, then the outcome. The outcome is logged
        // here although the status is "executed", since the entry ends without content.
        EXPECT_THAT(
            logs.messages(log_target),
            ElementsAre(fmt::format("SetFile \"{}\": unsupported payload type, skipping the journal entry", name),
                        failure_line(0, 1, "Executed")));
        // The placeholder insert would leave the old row at index 0 as it is, so it has to go
        // before the next name. With entries and members removed, the comparison with the snapshot
        // shows that the replay wrote to no other table.
        exec(dao.conn, "delete from journal_entries; delete from members");
        EXPECT_EQ(snapshot(dao.conn), before);
    }
}

TEST_F(Replay, SetFileInAnArchivedAlbumFetchesNothing) {
    // The photo joins the album as usual; what archiving holds back is the scheduling of its
    // pieces.
    apply(3, {set_file("a.jpg", 1)});
    EXPECT_EQ(status(3, 0), "executed");
    EXPECT_NE(album_file(3, 1), -1);
    EXPECT_EQ(value(dao.conn, "select count(*) from file_pieces"), "0");
}

TEST_F(Replay, TheSameContentInTwoAlbumsIsOneFile) {
    apply(1, {set_file("a.jpg", 5)});
    // Name and sealing key both differ from the first command, but the key byte inside the payload
    // is the same. Content is recognised by that key, so the second album gets a row of its own
    // that points to file 1.
    apply(2, {set_file("b.jpg", 5, vantro_test::secret_of(0x22))});
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "1");
    EXPECT_THAT(rows(dao.conn, "select album_id, file_id from album_files order by album_id"),
                ElementsAre("1|1", "2|1"));
}

TEST_F(Replay, PhotoCommandsFindPhotosAddedEarlierInTheSameBatch) {
    // The cover and the description name the photo by a fingerprint that is unknown when the batch
    // begins. They succeed because entries run in order and each sees the rows written by those
    // before it.
    apply(1, {set_file("a.jpg", 1),
              {EncryptedCommand::SetCover{fingerprint_of(1)}},
              {EncryptedCommand::SetDescription{fingerprint_of(1),
                                                seal(command::SetDescriptionPayload{"Beach"}.to_json(), fallback())}}});
    const auto id = album_file(1, 1);
    EXPECT_EQ(stored(1, 0), local(GroupCommand::SetFileLocal{id}));
    EXPECT_EQ(stored(1, 1), local(GroupCommand::SetCover{id}));
    EXPECT_EQ(stored(1, 2), local(GroupCommand::SetDescription{id, "Beach"}));
    EXPECT_EQ(value(dao.conn, "select cover_album_file_id, has_cover_photo from albums where id = 1"),
              fmt::format("{}|1", id));
    EXPECT_EQ(value(dao.conn, fmt::format("select description from album_files where id = {}", id)), "Beach");
    // Events are neither merged nor dropped across the batch: three entries give seven events,
    // repeats included. A change in the order of steps inside one command shows up here.
    EXPECT_THAT(events->take(),
                ElementsAre("album_content_changed(1)", "album_list_changed",                          // SetFile
                            "album_list_changed", "album_content_changed(1)",                          // SetCover
                            "album_list_changed", "album_content_changed(1)", "album_list_changed"));  // SetDescription
}

TEST_F(Replay, PhotoCommandsOnAPhotoThatIsNotInTheAlbumFail) {
    apply(2, {set_file("a.jpg", 1, vantro_test::secret_of(0x22))});  // in another album
    // The description is sealed under a key that opens it, so the failure comes from the missing
    // photo and not from the field. The photo does exist in album 2, which shows that the lookup
    // does not reach beyond the album of the entry.
    const std::vector<EncryptedCommand> commands{
        {EncryptedCommand::SetCover{fingerprint_of(1)}},
        {EncryptedCommand::SetDescription{fingerprint_of(1), seal(R"({"description":"x"})", fallback())}},
        {EncryptedCommand::Delete{fingerprint_of(1)}},
    };
    const auto before = snapshot(dao.conn);
    LogCapture logs;
    apply(1, commands);
    for (JournalIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(status(1, i), "execution_failed");
        EXPECT_EQ(stored(1, i), std::nullopt);
    }
    EXPECT_THAT(logs.messages(log_target),
                ElementsAre(failure_line(0, 1, "ExecutionFailed"), failure_line(1, 1, "ExecutionFailed"),
                            failure_line(2, 1, "ExecutionFailed")));
    auto after = snapshot(dao.conn);
    // User 7 becomes a member of album 1 although none of the three commands succeeded. This table
    // and the journal are then set back to their earlier rows, so the final comparison covers the
    // other tables of the snapshot.
    EXPECT_THAT(after["members"], ElementsAre(HasSubstr("|2|7|"), HasSubstr("|1|7|")));
    after["members"] = before.at("members");
    after["journal_entries"] = before.at("journal_entries");
    EXPECT_EQ(after, before);
}

TEST_F(Replay, DeleteRemovesThePhotoAndLetsItsFileGo) {
    apply(1, {set_file("a.jpg", 1)});
    // Takes the events of the SetFile away, so that the last check sees those of the Delete alone.
    events->take();
    apply(1, {{EncryptedCommand::Delete{fingerprint_of(1)}}}, 1);
    EXPECT_EQ(status(1, 1), "executed");
    // The stored command keeps the fingerprint, not a local id as SetCover does, because the
    // photo's row is gone once the entry is executed.
    EXPECT_EQ(stored(1, 1), local(GroupCommand::Delete{fingerprint_of(1)}));
    EXPECT_EQ(value(dao.conn, "select count(*) from album_files"), "0");
    // No other album holds this content, so the file row goes together with its last photo.
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "0");
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)", "album_list_changed"));
}

TEST_F(Replay, EditFileReplacesThePhotoAndKeepsItAsCover) {
    apply(1, {set_file("a.jpg", 1), {EncryptedCommand::SetCover{fingerprint_of(1)}}});
    // Starts at index 2 because the batch before used 0 and 1. The cover refers to a photo by
    // local id, so it must be moved to the replacement's id when the old row is removed.
    apply(1, {{EncryptedCommand::EditFile{fingerprint_of(1), seal(file_payload("a2.jpg", 2), fallback()), counts()}}},
          2);
    const auto replacement = album_file(1, 2);
    EXPECT_EQ(status(1, 2), "executed");
    EXPECT_EQ(stored(1, 2), local(GroupCommand::EditFile{fingerprint_of(1), replacement}));
    EXPECT_EQ(album_file(1, 1), -1);
    EXPECT_EQ(value(dao.conn, "select cover_album_file_id from albums where id = 1"), std::to_string(replacement));
    // The activity time is that of the entry, 1'700'000'000'002, and does not depend on when the
    // replay runs.
    EXPECT_EQ(value(dao.conn, "select last_activity from albums where id = 1"), std::to_string(entry_millis + 2));

    // Replacing a photo that is not in the album only adds the new one; the
    // cover stays.
    apply(1, {{EncryptedCommand::EditFile{fingerprint_of(9), seal(file_payload("b.jpg", 3), fallback()), counts()}}},
          3);
    EXPECT_EQ(stored(1, 3), local(GroupCommand::EditFile{fingerprint_of(9), album_file(1, 3)}));
    EXPECT_THAT(rows(dao.conn, "select count(*) from album_files where album_id = 1"), ElementsAre("2"));
    EXPECT_EQ(value(dao.conn, "select cover_album_file_id from albums where id = 1"), std::to_string(replacement));
}

TEST_F(Replay, ANicknameInTheMasterAlbumIsAlsoTheDefaultNickname) {
    // The nickname is that of user 42, but the entries are written by user 7, the default author.
    // The members table therefore gets two rows per album: the author without a nickname and the
    // named user with one.
    const auto nickname = [](std::string_view name, const crypto::AlbumSecret& key) {
        return EncryptedCommand{EncryptedCommand::SetNickname{me, seal(command::nickname_payload_to_json(name), key)}};
    };
    apply(1, {nickname("Ann", fallback())});
    EXPECT_EQ(stored(1, 0), local(GroupCommand::SetNickname{me, "Ann"}));
    EXPECT_EQ(value(dao.conn, "select ifnull(global_nickname, 'NULL') from config"), "NULL");
    // The master album's secret is drawn at migration and has no fixed value, so it is read back
    // from the database to seal with.
    apply(0, {nickname("Me", *secret_of(0))});
    EXPECT_EQ(stored(0, 0), local(GroupCommand::SetNickname{me, "Me"}));
    EXPECT_EQ(value(dao.conn, "select global_nickname from config"), "Me");
    EXPECT_THAT(
        rows(dao.conn, "select album_id, user_id, ifnull(nickname, 'NULL') from members order by album_id, user_id"),
        ElementsAre("0|7|NULL", "0|42|Me", "1|7|NULL", "1|42|Ann"));
}

TEST_F(Replay, AlbumSettingsCommands) {
    struct Case {
        EncryptedCommand command;
        GroupCommand stored;
        std::string query;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{EncryptedCommand::SetEcoMode{true}},
         local(GroupCommand::SetEcoMode{true}),
         "select eco_mode from albums where id = 1",
         "1"},
        {{EncryptedCommand::EnableClientSideEncryption{}},
         local(GroupCommand::EnableClientSideEncryption{}),
         "select is_encrypted from albums where id = 1",
         "1"},
        {{EncryptedCommand::SetOrganisation{77}},
         local(GroupCommand::SetOrganisation{77}),
         "select organisation_id from albums where id = 1",
         "77"},
        {{EncryptedCommand::SetOrganisationName{"Acme"}},
         local(GroupCommand::SetOrganisationName{"Acme"}),
         "select organisation_name from albums where id = 1",
         "Acme"},
    };
    // The cases run one after another on the same album. Taking the events in each round shows
    // that one setting gives exactly one list event and that the content of the album is not
    // reported as changed.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto index = static_cast<JournalIndex>(i);
        apply(1, {cases[i].command}, index);
        EXPECT_EQ(status(1, index), "executed");
        EXPECT_EQ(stored(1, index), cases[i].stored);
        EXPECT_EQ(value(dao.conn, cases[i].query), cases[i].expected);
        EXPECT_THAT(events->take(), ElementsAre("album_list_changed"));
    }
}

TEST_F(Replay, JoinGroupInTheMasterAlbum) {
    const auto master = *secret_of(0);
    // The first secret is the one being handed over, the second the one that seals it. Keeping
    // them apart lets a test seal a good secret under a key that the master album cannot open.
    const auto group_secret = [&](const crypto::AlbumSecret& joined, const crypto::AlbumSecret& key) {
        return seal(command::album_secret_payload_to_json(joined), key);
    };
    const auto sealed_elsewhere = group_secret(vantro_test::secret_of(0x66), vantro_test::secret_of(0x01));
    // A secret that does not open or read does not fail a join: the album is added without it and
    // the entry is still "executed". A join of web id 300 finds album 3 and brings it back from
    // the archive instead of adding a second row.
    apply(0, {{EncryptedCommand::JoinGroup{500, group_secret(vantro_test::secret_of(0x55), master)}},
              {EncryptedCommand::JoinGroup{600, sealed_elsewhere}},       // does not open
              {EncryptedCommand::JoinGroup{700, seal("[1,2,", master)}},  // does not read
              {EncryptedCommand::JoinGroup{800, std::nullopt}},
              {EncryptedCommand::JoinGroup{300, std::nullopt}}});  // known, archived
    EXPECT_EQ(stored(0, 0), local(GroupCommand::JoinAlbum{500, vantro_test::secret_of(0x55)}));
    for (JournalIndex i = 0; i < 5; ++i) EXPECT_EQ(status(0, i), "executed");
    EXPECT_EQ(stored(0, 1), local(GroupCommand::JoinAlbum{600, std::nullopt}));
    EXPECT_EQ(stored(0, 2), local(GroupCommand::JoinAlbum{700, std::nullopt}));
    EXPECT_EQ(stored(0, 3), local(GroupCommand::JoinAlbum{800, std::nullopt}));
    // The lower bound leaves out albums 0, 1 and 2, whose web ids are 1, 100 and 200. New albums
    // take the entry time as join time, so 600, at index 1, has entry_millis + 1. Album 3 keeps
    // its caption and its join time of 0. The 64 digits of the stored secret are 32 bytes of 0x55.
    EXPECT_THAT(
        rows(dao.conn,
             "select web_id, caption, mode, is_encrypted, has_cover_photo, join_time, "
             "ifnull(secret, 'NULL') from albums where web_id >= 300 order by web_id"),
        ElementsAre("300|three|filesystem|0|0|0|NULL",
                    fmt::format("500|Recovering...|filesystem|0|1|{}|x'{}'", entry_millis, std::string(64, '5')),
                    fmt::format("600|Recovering...|filesystem|0|1|{}|NULL", entry_millis + 1),
                    fmt::format("700|Recovering...|filesystem|0|1|{}|NULL", entry_millis + 2),
                    fmt::format("800|Recovering...|filesystem|0|1|{}|NULL", entry_millis + 3)));
}

TEST_F(Replay, MembershipCommandsOutsideTheMasterAlbumAreDenied) {
    const auto before = snapshot(dao.conn);
    // This secret is sealed under a key that album 1 accepts, so the denial rests on the album in
    // which the command arrives. The other two commands name albums that exist here and would
    // change their mode if they were carried out.
    const auto joined = command::album_secret_payload_to_json(vantro_test::secret_of(9));
    apply(1, {{EncryptedCommand::JoinGroup{900, seal(joined, fallback())}},
              {EncryptedCommand::JoinGroup{300, std::nullopt}},
              {EncryptedCommand::SetGroupArchived{100, true}}});
    for (JournalIndex i = 0; i < 3; ++i) {
        EXPECT_EQ(status(1, i), "execution_denied");
        EXPECT_EQ(stored(1, i), std::nullopt);
    }
    // As the author becomes a member and the entries get a status, those two tables are set back
    // before the comparison. The modes of albums 1 and 3 are covered by what remains.
    auto after = snapshot(dao.conn);
    after["members"] = before.at("members");
    after["journal_entries"] = before.at("journal_entries");
    EXPECT_EQ(after, before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Replay, SetGroupArchivedInTheMasterAlbum) {
    // The numbers are web ids, so 100 archives local album 1 and 300 unarchives local album 3. The
    // stored commands keep the web ids.
    apply(0, {{EncryptedCommand::SetGroupArchived{100, true}}, {EncryptedCommand::SetGroupArchived{300, false}}});
    EXPECT_EQ(stored(0, 0), local(GroupCommand::SetAlbumArchived{100, true}));
    EXPECT_EQ(stored(0, 1), local(GroupCommand::SetAlbumArchived{300, false}));
    EXPECT_THAT(rows(dao.conn, "select id, mode from albums where id in (1, 3) order by id"),
                ElementsAre("1|archived", "3|filesystem"));
}

TEST_F(Replay, SetPermissionsOfTheSignedInUserReplaceTheForbiddenKinds) {
    // Wire names are translated for the restriction table: "SetFile" is kept there as
    // "SetFileLocal", and a name that is not known gives no row. The journal entry still stores
    // the list exactly as received, the unknown name included.
    const std::vector<std::string> forbidden{"SetFile", "NoSuchCommand", "Delete"};
    apply(1, {{EncryptedCommand::SetPermissions{me, forbidden}}}, 0, std::nullopt);
    EXPECT_EQ(stored(1, 0), local(GroupCommand::SetPermissions{me, forbidden}));
    EXPECT_THAT(rows(dao.conn, "select command_kind from album_forbidden_commands where album_id = 1 order by 1"),
                ElementsAre("Delete", "SetFileLocal"));
    EXPECT_THAT(events->take(), ElementsAre("album_list_changed", "album_list_changed"));

    // Another member's permissions change nothing here.
    apply(1, {{EncryptedCommand::SetPermissions{5, {}}}}, 1, std::nullopt);
    EXPECT_EQ(status(1, 1), "executed");
    EXPECT_THAT(rows(dao.conn, "select count(*) from album_forbidden_commands"), ElementsAre("2"));

    apply(1, {{EncryptedCommand::SetPermissions{me, {}}}}, 2, std::nullopt);
    EXPECT_THAT(rows(dao.conn, "select * from album_forbidden_commands"), IsEmpty());
}

TEST_F(Replay, SetPermissionsWhileNoUserIsSignedInCountAsAnotherUsers) {
    // An older restriction that differs from the one in the command. If the permissions were taken
    // as the user's own, "SetCover" would be replaced by "Delete".
    exec(dao.conn, "insert into album_forbidden_commands (album_id, command_kind) values (1, 'SetCover')");
    exec(dao.conn, "update config set user_id = null");
    LogCapture logs;
    apply(1, {{EncryptedCommand::SetPermissions{me, {"Delete"}}}}, 0, std::nullopt);
    EXPECT_EQ(status(1, 0), "executed");
    EXPECT_EQ(stored(1, 0), local(GroupCommand::SetPermissions{me, {"Delete"}}));
    EXPECT_THAT(rows(dao.conn, "select command_kind from album_forbidden_commands"), ElementsAre("SetCover"));
    EXPECT_THAT(logs.lines(),
                ElementsAre(LogLine{log::Level::Warn, std::string(log_target),
                                    "Journal entry JournalIndex(0) of album AlbumId(1): permissions of user 42 "
                                    "replayed while no user is signed in, taken as another user's"}));
}

// A failed read of the signed-in user is not "nobody signed in": taking it so
// would drop the user's own restriction and record the entry as executed.
TEST_F(Replay, SetPermissionsWhenTheSignedInUserCannotBeReadFail) {
    exec(dao.conn, "insert into album_forbidden_commands (album_id, command_kind) values (1, 'SetCover')");
    {
        // The refusal is held in a block of its own, so that it is over before the checks below
        // read the database.
        RefusedStatements refused(dao.conn, RefusedStatements::read("config", "user_id"));
        apply(1, {{EncryptedCommand::SetPermissions{me, {"Delete"}}}}, 0, std::nullopt);
    }
    EXPECT_EQ(status(1, 0), "execution_failed");
    EXPECT_THAT(rows(dao.conn, "select command_kind from album_forbidden_commands"), ElementsAre("SetCover"));
}

TEST_F(Replay, SetLostIsKeptForTheHistoryAndLeavesTheCopiesHere) {
    apply(1, {set_file("a.jpg", 1)});
    // Puts a healthy local copy in place by hand, since a replayed SetFile only schedules pieces.
    // The files table has a single row here, so the select inserts one copy.
    exec(dao.conn,
         "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
         "last_file_write, size) select id, 'original', '/p/a.jpg', key, 'healthy', 1, 10 from files");
    const auto before = snapshot(dao.conn);
    apply(1, {{EncryptedCommand::SetLost{fingerprint_of(1)}}}, 1);
    EXPECT_EQ(status(1, 1), "executed");
    EXPECT_EQ(stored(1, 1), local(GroupCommand::SetLost{fingerprint_of(1)}));
    auto after = snapshot(dao.conn);
    // Only the journal is set back. Members need no such step, because user 7 joined with the
    // first entry, before the snapshot was taken.
    after["journal_entries"] = before.at("journal_entries");
    EXPECT_EQ(after, before);
}

TEST_F(Replay, ReplayingEntriesAgainSetsTheSameStateExceptASecondDelete) {
    // Gives the Delete in the batch a photo to remove. It sits at index 0, outside the range that
    // is reset below, so it is not replayed and the photo does not come back for the second
    // Delete.
    apply(1, {set_file("gone.jpg", 2)});
    const std::vector<EncryptedCommand> batch{
        set_title("Trip"),
        set_file("a.jpg", 1),
        {EncryptedCommand::SetCover{fingerprint_of(1)}},
        {EncryptedCommand::SetDescription{fingerprint_of(1), seal(R"({"description":"Beach"})", fallback())}},
        {EncryptedCommand::SetNickname{member, seal(command::nickname_payload_to_json("Ann"), fallback())}},
        {EncryptedCommand::SetEcoMode{true}},
        {EncryptedCommand::SetPermissions{me, {"SetTitle"}}},
        {EncryptedCommand::Delete{fingerprint_of(2)}},
    };
    apply(1, batch, 1);
    const auto first = snapshot(dao.conn);

    // The process stopped before the outcomes were written: the entries are
    // placeholders again and are replayed once more.
    exec(dao.conn, "update journal_entries set status = 'leeched', content = null where journal_index >= 1");
    apply(1, batch, 1);
    auto second = snapshot(dao.conn);
    // The batch starts at 1 and the Delete is its eighth command, so its index is 8. It fails the
    // second time because its photo is already gone, while the other commands set a value or find
    // the row that they made before.
    EXPECT_EQ(status(1, 8), "execution_failed");
    EXPECT_EQ(second["albums"], first.at("albums"));
    EXPECT_EQ(second["files"], first.at("files"));
    EXPECT_EQ(second["album_files"], first.at("album_files"));
    EXPECT_EQ(second["file_pieces"], first.at("file_pieces"));
    EXPECT_EQ(second["members"], first.at("members"));
    EXPECT_EQ(second["album_forbidden_commands"], first.at("album_forbidden_commands"));
    // Every entry but the Delete stored the same content again.
    auto first_entries = first.at("journal_entries");
    auto second_entries = second["journal_entries"];
    ASSERT_EQ(first_entries.size(), second_entries.size());
    // The Delete is recognised by its stored text from the first pass. Its second row has no
    // command to look for, just the failed status, so the search must use the first list.
    for (std::size_t i = 0; i < first_entries.size(); ++i) {
        if (first_entries[i].find("\"Delete\"") != std::string::npos) {
            EXPECT_THAT(second_entries[i], HasSubstr("execution_failed"));
        } else {
            EXPECT_EQ(second_entries[i], first_entries[i]);
        }
    }
}

TEST_F(Replay, AFailingFileStepEndsTheEntryAndTheBatchGoesOn) {
    struct Case {
        std::string name;
        RefusedStatements::Rule rule;
        bool album_file_added;
    };
    // The rules break SetFile at successively later points. Without a file row there is no photo,
    // but a failure in reading the album or in scheduling leaves the photo in the album: the steps
    // of one entry are not undone together, even though its status is "execution_failed".
    const std::vector<Case> cases{
        {"file row", RefusedStatements::insert("files"), false},
        {"album read", RefusedStatements::read("albums", "eco_mode"), true},
        {"piece scheduling", RefusedStatements::read("album_files", "removed"), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Two entries are replayed per case, so case 1 uses indexes 2 and 3 with key byte 2. The
        // fresh key byte keeps a photo left by an earlier case from answering for this one.
        const auto index = static_cast<JournalIndex>(2 * i);
        const auto key_byte = static_cast<std::uint8_t>(i + 1);
        LogCapture logs;
        {
            RefusedStatements refused(dao.conn, cases[i].rule);
            // Both entries run while the refusal is in force, so the second shows that the batch
            // goes on past the failure. The eco mode alternates on, off, on, so a value left from
            // the round before cannot pass for a new one.
            apply(1, {set_file("a.jpg", key_byte), {EncryptedCommand::SetEcoMode{i % 2 == 0}}}, index);
        }
        EXPECT_EQ(status(1, index), "execution_failed");
        EXPECT_EQ(stored(1, index), std::nullopt);
        EXPECT_EQ(album_file(1, key_byte) != -1, cases[i].album_file_added);
        EXPECT_THAT(logs.messages(log_target), ::testing::Contains(failure_line(index, 1, "ExecutionFailed")));
        EXPECT_EQ(status(1, index + 1), "executed");
        EXPECT_EQ(value(dao.conn, "select eco_mode from albums where id = 1"), i % 2 == 0 ? "1" : "0");
    }
}

TEST_F(Replay, FailingTransactionsOfAnEntryEndItAsExecutionFailed) {
    apply(1, {set_file("a.jpg", 1)});
    {
        // The prune of the deleted photo's file cannot read the album modes.
        RefusedStatements refused(dao.conn, RefusedStatements::read("albums", "mode"));
        apply(1, {{EncryptedCommand::Delete{fingerprint_of(1)}}}, 1);
    }
    EXPECT_EQ(status(1, 1), "execution_failed");
    // The photo is still there, so its removal was undone when the pruning of its file failed.
    EXPECT_NE(album_file(1, 1), -1);
    {
        // Refusing COMMIT hits what runs in a transaction and spares single statements. The
        // permissions are rolled back as a whole, the eco mode is set, and the failed status can
        // still be written to both entries.
        RefusedStatements refused(dao.conn, RefusedStatements::transaction("COMMIT"));
        LogCapture logs;
        apply(1, {{EncryptedCommand::SetPermissions{me, {"SetTitle"}}}, {EncryptedCommand::SetEcoMode{true}}}, 2);
        // The eco mode took effect, but its entry could not be stored.
        EXPECT_THAT(logs.messages(log_target),
                    ElementsAre(failure_line(2, 1, "ExecutionFailed"), failure_line(3, 1, "ExecutionFailed")));
        EXPECT_THAT(logs.messages(dao::log_target),
                    ElementsAre(HasSubstr("Ignored error: "), HasSubstr("Ignored error: ")));
    }
    EXPECT_EQ(status(1, 2), "execution_failed");
    EXPECT_EQ(status(1, 3), "execution_failed");
    EXPECT_EQ(stored(1, 3), std::nullopt);
    EXPECT_EQ(value(dao.conn, "select eco_mode from albums where id = 1"), "1");
    EXPECT_THAT(rows(dao.conn, "select * from album_forbidden_commands"), IsEmpty());
}

TEST_F(Replay, AnEntryWithoutPlaceholderTakesEffectButIsStoredNowhere) {
    LogCapture logs;
    // Calls the replay directly, because apply() would create the placeholder whose absence is the
    // point here. The command acts on the album first, and its outcome then finds no row to go to.
    EXPECT_TRUE(apply_entries(
        dao, 1, std::nullopt,
        {{5, command::EncryptedCommandLog{Timestamp::from_millis(1), member, {EncryptedCommand::SetEcoMode{true}}}
                 .to_json()}}));
    EXPECT_EQ(value(dao.conn, "select eco_mode from albums where id = 1"), "1");
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where album_id = 1"), "0");
    EXPECT_THAT(logs.messages("vantro_core::sink_log"), ElementsAre("Ignoring an unexpected value 0"));
}

// The album secret of a replayed join is stored in the master album's local
// journal; neither the events nor the event log that the page reads carry it.
TEST_F(Replay, AlbumEventsGivenToThePageNeverCarryAnAlbumSecret) {
    const auto joined = vantro_test::secret_of(0x5a);
    apply(0, {{EncryptedCommand::JoinGroup{500, seal(command::album_secret_payload_to_json(joined), *secret_of(0))}},
              set_title("Holidays", *secret_of(0))});
    // The secret must really have been opened and stored; otherwise its absence from the page
    // below would prove nothing. Hence ASSERT, which ends the test here.
    ASSERT_EQ(stored(0, 0), local(GroupCommand::JoinAlbum{500, joined}));

    std::string page;
    for (const auto& event : vantro_test::read_ok(dao.list_album_events(0))) page += client::page_json(event).dump();
    // Makes sure that the join is among the events given to the page, since an empty text would
    // pass the checks that follow.
    EXPECT_THAT(page, HasSubstr("\"join\""));
    // A secret made of the byte 0x5a could show as a list of decimal 90s, as base64 or as hex in
    // either case. Three bytes in a row are enough to find it, even if just a part of the secret
    // were printed.
    for (const std::string form : {"90,90,90", "WlpaWlpa", "5a5a5a", "5A5A5A"}) EXPECT_THAT(page, Not(HasSubstr(form)));

    // The whole event text has to match, so an event with more than its name and an album id
    // fails.
    const std::regex event_form(R"(album_list_changed|album_content_changed\(-?\d+\))");
    for (const auto& event : events->take()) EXPECT_TRUE(std::regex_match(event, event_form)) << event;
}

}  // namespace
}  // namespace vantro_core::sync::read_journal
