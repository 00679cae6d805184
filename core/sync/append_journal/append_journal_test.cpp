/*
 * Runs the append-journal step against a scripted fake service and a database, and checks what it
 * sent and what it left behind. A test writes album rows and waiting entries, scripts one reply
 * for each push it expects, runs the step and then reads the requests, the rows, the events and
 * the log. The replies must be scripted before the run and are used up in order. Sent entries are
 * parsed back from the request body, so their sealing can be checked with real keys. The last test
 * refuses single SQL statements to see what a failed write leaves.
 */
#include "core/sync/append_journal/append_journal.hpp"

#include "core/command/encrypted_command.hpp"
#include "core/command/payloads.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/sync/append_journal/dao.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace vantro_core::sync::append_journal {
namespace {

using command::EncryptedCommand;
using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::Bytes;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::rows;
using vantro_test::db::value;

// Online ids, far from the local album ids 1 and 2, so that a request carrying the wrong one of
// the two shows.
constexpr std::int64_t group_a = 7001;
constexpr std::int64_t group_b = 7002;

// Accepts a push: the first entry sent takes `entry_index` and the others follow, so 7 for three
// entries means 7, 8 and 9.
Reply accepted(std::int32_t entry_index) { return Reply::json(200, {{"entry_index", entry_index}}); }

// `rejected` goes in unchecked, so a case can also send a number among the names, or a text where
// the list belongs.
Reply refused(const nlohmann::json& rejected) {
    return Reply::json(422, {{"detail", {{"type", "command-not-allowed"}, {"rejected_command_types", rejected}}}});
}

// What a sealed field opens to under `key`, or "<sealed>" when it does not open.
std::string open_with(const crypto::AlbumSecret& key, const std::vector<std::uint8_t>& sealed) {
    auto plain = crypto::decrypt_journal_entry(key, sealed);
    // A field that stays shut comes back as text too, so one EXPECT_EQ can show either that a key
    // opens it or that it does not.
    if (!plain) return "<sealed>";
    return std::string(plain->begin(), plain->end());
}

// The signed-in client, fake service and database that the tests share, with helpers that write
// rows straight into the tables and read them back as "|"-joined text. The helpers bypass the
// step, so a row they report was put there by the test or by the step under test.
struct AppendJournal : vantro_test::sync::StepFixture, ::testing::Test {
    void SetUp() override {
        sign_in_with_fake();
        // Registering may have written entries of its own to the master album.
        exec(dao.conn, "delete from journal_entries");
        // Events queued by signing in go as well, so that a later take() gives only newer ones.
        events->take();
    }
    // A violation the fake recorded fails the test here, even when no expectation in the test body
    // looks at that request.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&append_journal); }

    // An album row; offline when `web_id` is none.
    void add_album_row(AlbumId id, std::optional<std::int64_t> web_id, std::optional<crypto::AlbumSecret> secret,
                       bool encrypted) {
        // Released on return, before the step takes the lock for its own database operations.
        auto locked = dao.conn.lock();
        auto inserted = locked->execute(
            "insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, secret, is_encrypted) "
            "values (?1, 'album', 0, 0, 'filesystem', ?2, ?3, ?4)",
            id, web_id, secret, encrypted);
        // ASSERT_TRUE leaves only this helper; the test itself goes on, marked as failed.
        ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
    }

    // A waiting local entry; gives its id.
    std::int64_t add_entry(AlbumId album, GroupCommand command) {
        auto locked = dao.conn.lock();
        // All entries carry this one time, so a test that checks their order cannot be leaning on
        // different times.
        const command::GroupCommandLog entry_log{Timestamp::from_millis(1'700'000'000'000), std::move(command), std::nullopt};
        // Stored without a journal index and as 'executed', which is how an entry looks while it
        // waits to be pushed.
        auto inserted = db::common::insert_journal_entry(*locked, entry_log, album, JournalEntryStatus::Executed);
        // ASSERT_TRUE needs a function that returns nothing, hence EXPECT_TRUE here.
        EXPECT_TRUE(inserted.has_value());
        // Read under the same lock as the insert, so that no other insert on this connection can
        // come between the two.
        return locked->last_insert_rowid();
    }
    // A title names no album file, which makes it the filler for entries that should simply be
    // sent.
    std::int64_t add_title(AlbumId album, std::string title) {
        return add_entry(album, GroupCommand{GroupCommand::SetTitle{std::move(title)}});
    }

    // An album file of a new file in the album; gives the album file id.
    std::int64_t add_photo(AlbumId album, int seed) {
        // The seed becomes the first byte and part of the name: seed 1 gives the bytes 1, 1, 2, 3
        // and "p1.jpg". Different seeds below 256 give different contents; from 256 on the byte
        // would wrap round.
        const FileId file = add_file(Bytes{static_cast<std::uint8_t>(seed), 1, 2, 3});
        return add_album_file(album, file, fmt::format("p{}.jpg", seed));
    }

    // The entries of the n-th push, as sent.
    std::vector<command::EncryptedCommandLog> pushed(std::size_t n) const {
        // `at` throws for a push that never happened, which fails the test instead of reading past
        // the end.
        const auto body = nlohmann::json::parse(fake.requests("journal/push").at(n).body);
        std::vector<command::EncryptedCommandLog> out;
        for (const auto& entry : body.at("journal")) {
            // Read with the program's own parser, so an entry must be valid in its wire form to
            // count at all. One that does not read fails the test and is left out of the result.
            auto read = command::EncryptedCommandLog::from_json_value(entry);
            EXPECT_TRUE(read.has_value()) << entry.dump();
            if (read) out.push_back(std::move(*read));
        }
        return out;
    }
    // Gives wire names, which can differ from the local kinds: a SetFileLocal entry is sent as
    // "SetFile" and a JoinAlbum as "JoinGroup".
    std::vector<std::string> pushed_types(std::size_t n) const {
        std::vector<std::string> types;
        for (const auto& entry : pushed(n)) types.emplace_back(entry.command.type_name());
        return types;
    }
    // The group named in the n-th request; it should equal the album's web_id, not its local id.
    std::int64_t pushed_group(std::size_t n) const {
        return nlohmann::json::parse(fake.requests("journal/push").at(n).body).at("group_id").get<std::int64_t>();
    }

    // "id|journal_index|status|has content" for every entry of the album, by id.
    std::vector<std::string> entries(AlbumId album) const {
        // The last column is 1 or 0, so a denied entry with id 12 reads "12|NULL|push_denied|1".
        return rows(dao.conn, fmt::format("select id, journal_index, status, content is not null from journal_entries "
                                          "where album_id = {} order by id",
                                          album));
    }
    // "journal_index|status|has content" for every entry of the album, by index.
    std::vector<std::string> indexes(AlbumId album) const {
        // SQLite sorts NULL first, so entries still without an index come ahead of the others, and
        // the id settles the order among them.
        return rows(dao.conn, fmt::format("select journal_index, status, content is not null from journal_entries "
                                          "where album_id = {} order by journal_index, id",
                                          album));
    }
    std::vector<std::string> forbidden(AlbumId album) const {
        // The rows hold local kinds, such as "SetFileLocal", and not the wire name "SetFile" that
        // a refusal uses.
        return rows(dao.conn, fmt::format("select command_kind from album_forbidden_commands where album_id = {} "
                                          "order by command_kind",
                                          album));
    }
};

// ---- Choosing and batching ------------------------------------------------------

TEST_F(AppendJournal, BatchesGoByBacklogOneAlbumAndAtMostAHundredOldestEntriesAtATime) {
    const auto secret = crypto::AlbumSecret::random();
    add_album_row(1, group_a, secret, false);
    add_album_row(2, group_b, secret, false);
    add_album_row(3, std::nullopt, secret, false);  // offline: waits
    add_album_row(4, 7004, std::nullopt, true);     // encrypted without secret: cannot seal
    // With 250 entries against 3, album 1 stays ahead until it is empty: batches of 100, 100 and
    // 50, then the 3 of album 2. The number in a title is its place in the backlog, so "a17" has
    // to end at index 17.
    for (int i = 0; i < 250; ++i) add_title(1, fmt::format("a{}", i));
    for (int i = 0; i < 3; ++i) add_title(2, fmt::format("b{}", i));
    // These two albums have 260 entries each, more than album 1. Chosen by backlog alone they
    // would come first, so the test also shows that they are kept out of the choice.
    for (int i = 0; i < 260; ++i) {
        add_title(3, "offline");
        add_title(4, "no secret");
    }
    // Each answer goes on where the batch before it ended: 100 entries from index 0 end at 99, so
    // the second starts at 100. A higher number would add placeholders. The fourth answer is for
    // album 2, whose indexes count from 0 on their own.
    fake.script(Rule::post("journal/push").respond(accepted(0)));
    fake.script(Rule::post("journal/push").respond(accepted(100)));
    fake.script(Rule::post("journal/push").respond(accepted(200)));
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    for (int pass = 0; pass < 4; ++pass) EXPECT_EQ(run_step(), StepResult(true)) << pass;
    // No album that can be pushed has entries left, so the step reports no work, and the count
    // below shows that it sent no request either.
    EXPECT_EQ(run_step(), StepResult(false));

    ASSERT_EQ(fake.count("journal/push"), 4u);
    const std::vector<std::int64_t> groups = {pushed_group(0), pushed_group(1), pushed_group(2), pushed_group(3)};
    EXPECT_EQ(groups, (std::vector<std::int64_t>{group_a, group_a, group_a, group_b}));
    EXPECT_EQ(pushed(0).size(), 100u);
    EXPECT_EQ(pushed(1).size(), 100u);
    EXPECT_EQ(pushed(2).size(), 50u);
    EXPECT_EQ(pushed(3).size(), 3u);
    // Oldest first: the k-th title of album 1 has index k.
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where album_id = 1 and status = 'executed' "
                              "and journal_index = cast(substr(json_extract(content, '$.command.new_title'), 2) as int)"),
              "250");
    EXPECT_EQ(indexes(2), (std::vector<std::string>{"0|executed|1", "1|executed|1", "2|executed|1"}));
    // The 260 entries of album 3 and the 260 of album 4 still wait untouched.
    EXPECT_EQ(value(dao.conn, "select count(*) from journal_entries where album_id in (3, 4) and journal_index is null"),
              "520");
}

// The service answers with the index of the first pushed entry. With 7 for three entries, those
// take 7, 8 and 9, and the unknown indexes 5 and 6 must hold 'leeched' rows without content, which
// stand for entries of other devices.
TEST_F(AppendJournal, PushedEntriesTakeTheirIndexesBesidePlaceholdersOfOtherDevicesEntries) {
    struct Case {
        std::string name;
        std::vector<int> known;         // indexes of entries already read
        std::vector<int> placeholders;  // left by the polling task
        std::int32_t entry_index;
        std::vector<std::string> after;  // index|status|has content, by index
    };
    // In the second case placeholders already stand at 7 and 8, where pushed entries belong. They
    // have to give way while 5 and 6 stay, so the outcome is the same as in the first case. In the
    // third the batch starts at 0 and nothing is below it to fill.
    const std::vector<Case> cases = {
        {"gap below the first index", {0, 1, 2, 3, 4}, {}, 7,
         {"0|executed|1", "1|executed|1", "2|executed|1", "3|executed|1", "4|executed|1", "5|leeched|0",
          "6|leeched|0", "7|executed|1", "8|executed|1", "9|executed|1"}},
        {"placeholders already at the pushed indexes", {0, 1, 2, 3, 4}, {5, 6, 7, 8}, 7,
         {"0|executed|1", "1|executed|1", "2|executed|1", "3|executed|1", "4|executed|1", "5|leeched|0",
          "6|leeched|0", "7|executed|1", "8|executed|1", "9|executed|1"}},
        {"a journal without index", {}, {}, 0, {"0|executed|1", "1|executed|1", "2|executed|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so each clears the rows of the one before. Album 0, which
        // the test did not add, stays.
        exec(dao.conn, "delete from journal_entries; delete from albums where id != 0");
        add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
        for (int index : c.known) {
            // Doubled braces are the escape of fmt: the stored content is '{}'. As these rows
            // already have an index, they do not count as waiting and are not pushed.
            exec(dao.conn, fmt::format("insert into journal_entries (album_id, journal_index, content, status) "
                                       "values (1, {}, '{{}}', 'executed')",
                                       index));
        }
        for (int index : c.placeholders) {
            // The content is left NULL, which is how a placeholder shows up as "5|leeched|0" in
            // the expected rows.
            exec(dao.conn, fmt::format("insert into journal_entries (album_id, journal_index, status) "
                                       "values (1, {}, 'leeched')",
                                       index));
        }
        // The two titles that follow get the next ids, so `first + 2` below is the entry "three".
        const std::int64_t first = add_title(1, "one");
        add_title(1, "two");
        add_title(1, "three");
        fake.script(Rule::post("journal/push").respond(accepted(c.entry_index)));

        EXPECT_EQ(run_step(), StepResult(true));

        EXPECT_EQ(indexes(1), c.after);
        // In id order.
        EXPECT_EQ(value(dao.conn, fmt::format("select journal_index from journal_entries where id = {}", first + 2)),
                  std::to_string(c.entry_index + 2));
    }
}

// Once the pushed entries hold their indexes, no report fills a gap below
// them: the placeholders below the batch must all be there, however many
// the bound of one insert run allows.
TEST_F(AppendJournal, AGapLongerThanOneRunOfPlaceholdersIsFilledWhole) {
    add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
    add_title(1, "late");
    // Two full runs and five more, so the filling has to go on after a run that hit its bound and
    // must also finish a partial one.
    const std::int32_t entry_index = db::common::max_leeching_entries_per_call * 2 + 5;
    fake.script(Rule::post("journal/push").respond(accepted(entry_index)));

    EXPECT_EQ(run_step(), StepResult(true));

    // As many placeholders as the answer's index, from 0 up to one below it: with distinct indexes
    // that leaves no hole.
    EXPECT_EQ(value(dao.conn, "select count(*) || '|' || min(journal_index) || '|' || max(journal_index) from "
                              "journal_entries where album_id = 1 and status = 'leeched'"),
              fmt::format("{}|0|{}", entry_index, entry_index - 1));
    EXPECT_EQ(value(dao.conn, "select journal_index from journal_entries where album_id = 1 and status = 'executed'"),
              std::to_string(entry_index));
}

// Three of the six entries name an album file that does not exist. They are deleted before the
// request, so the answer's 3 counts only what was sent: the title takes 3, the photo 4 and the
// nickname 5, with no index lost to the dropped ones.
TEST_F(AppendJournal, EntriesWhoseAlbumFileIsGoneAreDeletedAndLeftOut) {
    add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
    const std::int64_t photo = add_photo(1, 1);
    // No row has this id, as the test stores a single photo.
    const std::int64_t gone = 4242;
    const auto title = add_title(1, "Trip");
    const auto cover = add_entry(1, GroupCommand{GroupCommand::SetCover{gone}});
    const auto file = add_entry(1, GroupCommand{GroupCommand::SetFileLocal{photo}});
    const auto description = add_entry(1, GroupCommand{GroupCommand::SetDescription{gone, "lost"}});
    const auto edit = add_entry(1, GroupCommand{GroupCommand::EditFile{WebContentFingerprint{}, gone}});
    const auto nickname = add_entry(1, GroupCommand{GroupCommand::SetNickname{5, "Ann"}});
    fake.script(Rule::post("journal/push").respond(accepted(3)));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(pushed_types(0), ElementsAre("SetTitle", "SetFile", "SetNickname"));
    EXPECT_EQ(indexes(1), (std::vector<std::string>{"0|leeched|0", "1|leeched|0", "2|leeched|0", "3|executed|1",
                                                    "4|executed|1", "5|executed|1"}));
    // The rows are gone altogether, unlike those of entries that can never be sent, which stay as
    // 'push_denied'.
    for (const auto id : {cover, description, edit}) {
        EXPECT_EQ(value(dao.conn, fmt::format("select count(*) from journal_entries where id = {}", id)), "0");
    }
    EXPECT_EQ(value(dao.conn, fmt::format("select journal_index from journal_entries where id = {}", title)), "3");
    EXPECT_EQ(value(dao.conn, fmt::format("select journal_index from journal_entries where id = {}", file)), "4");
    EXPECT_EQ(value(dao.conn, fmt::format("select journal_index from journal_entries where id = {}", nickname)), "5");
}

// An empty batch is still worth a request: 3 as the next index tells that 0, 1 and 2 belong to
// other devices, and these get their placeholders although no pushed entry takes index 3.
TEST_F(AppendJournal, AnAllDroppedBatchStillAsksAndRecordsThePlaceholdersBelowTheAnswer) {
    add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
    add_entry(1, GroupCommand{GroupCommand::SetCover{4242}});
    fake.script(Rule::post("journal/push").respond(accepted(3)));

    EXPECT_EQ(run_step(), StepResult(true));

    ASSERT_EQ(fake.count("journal/push"), 1u);
    EXPECT_THAT(pushed(0), IsEmpty());
    EXPECT_EQ(pushed_group(0), group_a);
    EXPECT_EQ(indexes(1), (std::vector<std::string>{"0|leeched|0", "1|leeched|0", "2|leeched|0"}));
    // The only entry was deleted, so the album has no backlog and the next pass does not ask
    // again.
    EXPECT_EQ(run_step(), StepResult(false));
}

// add_entry writes only the journal row, so the 12 found in the album at the end comes from
// record_answer, which sets the organisation after the push was accepted.
TEST_F(AppendJournal, APushedSetOrganisationMovesTheAlbumIntoTheOrganisation) {
    add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
    add_title(1, "Trip");
    add_entry(1, GroupCommand{GroupCommand::SetOrganisation{12}});
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(pushed_types(0), ElementsAre("SetTitle", "SetOrganisation"));
    EXPECT_EQ(value(dao.conn, "select organisation_id from albums where id = 1"), "12");
}

// ---- Sealing ----------------------------------------------------------------------

TEST_F(AppendJournal, AnUnencryptedAlbumSealsWithTheFallbackKeyAndAJoinSecretWithItsOwnSecret) {
    // Three keys are in play: the fallback key seals the ordinary fields, `own` seals the secret
    // inside the join, and `joined` is that secret, so it is content here and seals nothing.
    const auto own = crypto::AlbumSecret::random();
    const auto joined = crypto::AlbumSecret::random();
    const auto& fallback = crypto::fallback_journal_key();
    add_album_row(1, group_a, own, false);
    const std::int64_t photo = add_photo(1, 1);
    add_title(1, "Trip");
    add_entry(1, GroupCommand{GroupCommand::SetFileLocal{photo}});
    add_entry(1, GroupCommand{GroupCommand::SetNickname{5, "Ann"}});
    add_entry(1, GroupCommand{GroupCommand::JoinAlbum{group_b, joined}});
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    ASSERT_EQ(run_step(), StepResult(true));

    const auto sent = pushed(0);
    ASSERT_EQ(sent.size(), 4u);
    // std::get throws when the entry is of another kind, so these reads also check the order in
    // which the entries were sent.
    const auto& title = std::get<EncryptedCommand::SetTitle>(sent[0].command.value);
    EXPECT_EQ(open_with(fallback, title.content), command::SetTitlePayload{"Trip"}.to_json());
    // The counter-check with the other key shows that `open_with` does tell the two apart.
    EXPECT_EQ(open_with(own, title.content), "<sealed>");

    const auto& file = std::get<EncryptedCommand::SetFile>(sent[1].command.value);
    // Built from what add_photo stored for seed 1, the bytes 1, 1, 2, 3 and the name "p1.jpg". The
    // comparison is of JSON text, so the step must have taken both from the database unchanged.
    const command::SetFilePayload payload{checksum::checksum_bytes(Bytes{1, 1, 2, 3}), command::FileMeta{"p1.jpg", {}, {}}};
    EXPECT_EQ(open_with(fallback, file.content), payload.to_json());

    const auto& nickname = std::get<EncryptedCommand::SetNickname>(sent[2].command.value);
    EXPECT_EQ(open_with(fallback, nickname.value), command::nickname_payload_to_json("Ann"));

    const auto& join = std::get<EncryptedCommand::JoinGroup>(sent[3].command.value);
    // The group id can be read without a key; only the secret beside it is sealed.
    EXPECT_EQ(join.group_id, group_b);
    ASSERT_TRUE(join.group_secret.has_value());
    EXPECT_EQ(open_with(own, *join.group_secret), command::album_secret_payload_to_json(joined));
    // The one field of this batch that the fallback key must not open, even though the album is
    // not encrypted.
    EXPECT_EQ(open_with(fallback, *join.group_secret), "<sealed>");
}

// The album has a secret here as in the test above; only the is_encrypted flag differs. So it is
// the flag, and not the presence of a secret, that chooses the key for ordinary fields.
TEST_F(AppendJournal, AnEncryptedAlbumSealsWithItsOwnSecret) {
    const auto own = crypto::AlbumSecret::random();
    add_album_row(1, group_a, own, true);
    add_title(1, "Secret trip");
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    ASSERT_EQ(run_step(), StepResult(true));

    const auto sent = pushed(0);
    ASSERT_EQ(sent.size(), 1u);
    const auto& title = std::get<EncryptedCommand::SetTitle>(sent[0].command.value);
    EXPECT_EQ(open_with(own, title.content), command::SetTitlePayload{"Secret trip"}.to_json());
    EXPECT_EQ(open_with(crypto::fallback_journal_key(), title.content), "<sealed>");
}

// ---- Refusals and other answers ------------------------------------------------------

TEST_F(AppendJournal, RefusalsDenyTheNamedKindsOfTheBatchForGood) {
    struct Case {
        std::string name;
        Reply reply;
        bool work_done;  // false: the pass ends with the service's error
        std::vector<std::string> statuses;  // of the SetFileLocal, SetTitle and JoinAlbum entries
        // Does not depend on `work_done`: "SetCover" is forbidden although the batch held no entry
        // of that kind to deny.
        std::vector<std::string> forbidden;
        // True just in the cases that forbid a kind, whether or not an entry was denied with it.
        bool list_changed;
    };
    // The part after "NULL" in a row of index and status. A refused batch gives no entry an index,
    // so the prefix is added once for all cases further down.
    const std::string waiting = "|executed";
    const std::string denied = "|push_denied";
    // A refusal names kinds as they are on the wire. "SetFile" and its alias "SetVideo" both lead
    // to SetFileLocal, so naming both forbids that kind once. Names that are unknown, known only
    // locally or not texts are passed over, and the rest of the list still counts: of "Bogus",
    // "SetFileLocal", 3 and "SetTitle" only the title remains. Without a usable list, or with
    // another error type, nothing is written.
    const std::vector<Case> cases = {
        {"wire names", refused({"SetFile", "JoinGroup"}), true, {denied, waiting, denied},
         {"JoinAlbum", "SetFileLocal"}, true},
        {"the SetVideo alias", refused({"SetVideo"}), true, {denied, waiting, waiting}, {"SetFileLocal"}, true},
        {"repeated kinds", refused({"SetFile", "SetVideo", "SetFile"}), true, {denied, waiting, waiting},
         {"SetFileLocal"}, true},
        {"unknown and local-only names are skipped", refused({"Bogus", "SetFileLocal", 3, "SetTitle"}), true,
         {waiting, denied, waiting}, {"SetTitle"}, true},
        {"a known kind that the batch lacks is forbidden, and the pass ends", refused({"SetCover"}), false,
         {waiting, waiting, waiting}, {"SetCover"}, true},
        {"only unknown names", refused({"Bogus"}), false, {waiting, waiting, waiting}, {}, false},
        {"an empty list", refused(nlohmann::json::array()), false, {waiting, waiting, waiting}, {}, false},
        {"no list", Reply::refusal(422, "command-not-allowed"), false, {waiting, waiting, waiting}, {}, false},
        {"a list that is a text", refused("SetFile"), false, {waiting, waiting, waiting}, {}, false},
        {"another detail type",
         Reply::json(422, {{"detail", {{"type", "quota-exceeded"}, {"rejected_command_types", {"SetFile"}}}}}), false,
         {waiting, waiting, waiting}, {}, false},
        {"an error that is not JSON", Reply::bytes(422, "text/plain", "command-not-allowed SetFile"), false,
         {waiting, waiting, waiting}, {}, false},
        {"a server error", Reply::bytes(503, "text/plain", "down"), false, {waiting, waiting, waiting}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(dao.conn, "delete from journal_entries; delete from album_forbidden_commands; "
                       "delete from album_files; delete from albums where id != 0");
        add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
        // A braced list is evaluated from left to right, so the entries are inserted, and their
        // ids listed, in the order in which `statuses` gives the outcomes.
        const std::vector<std::int64_t> ids = {add_entry(1, GroupCommand{GroupCommand::SetFileLocal{add_photo(1, 1)}}),
                                               add_title(1, "Trip"),
                                               add_entry(1, GroupCommand{GroupCommand::JoinAlbum{group_b, {}}})};
        fake.script(Rule::post("journal/push").respond(c.reply));
        // What the setup queued must not be taken for events of the step.
        events->take();

        const auto result = run_step();

        if (c.work_done) {
            EXPECT_EQ(result, StepResult(true));
        } else {
            ASSERT_FALSE(result.has_value());
            // A refusal that denied nothing and a plain failure end alike: both 422 and 503 give
            // this kind.
            EXPECT_EQ(std::get<client::ClientError>(result.error()).kind(), client::ClientError::Kind::ServerError);
        }
        std::vector<std::string> statuses;
        for (const auto id : ids) {
            statuses.push_back(value(dao.conn, fmt::format("select journal_index, status from journal_entries "
                                                           "where id = {}",
                                                           id)));
        }
        std::vector<std::string> expected_statuses;
        // Index and status come back as one text, such as "NULL|push_denied".
        for (const auto& s : c.statuses) expected_statuses.push_back("NULL" + s);
        EXPECT_EQ(statuses, expected_statuses);
        EXPECT_EQ(forbidden(1), c.forbidden);
        // The album was added unencrypted, and no refusal in the table may change that.
        EXPECT_EQ(value(dao.conn, "select is_encrypted from albums where id = 1"), "0");
        EXPECT_EQ(events->take(), c.list_changed ? std::vector<std::string>{"album_list_changed"}
                                                 : std::vector<std::string>{});
    }
}

// The journal stores the command unsealed, and each push seals it anew with the key the album has
// at that moment. The refusal denies the switch and sets is_encrypted back to 0, so the same
// waiting title goes out twice, first under the album's secret and then under the fallback key.
TEST_F(AppendJournal, ARefusedSwitchToEncryptionSealsTheNextBatchWithTheFallbackKey) {
    const auto own = crypto::AlbumSecret::random();
    add_album_row(1, group_a, own, true);
    const auto enable = add_entry(1, GroupCommand{GroupCommand::EnableClientSideEncryption{}});
    add_title(1, "Trip");
    fake.script(Rule::post("journal/push").respond(refused({"EnableClientSideEncryption"})));
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    ASSERT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(value(dao.conn, "select is_encrypted from albums where id = 1"), "0");
    EXPECT_EQ(value(dao.conn, fmt::format("select status from journal_entries where id = {}", enable)), "push_denied");
    EXPECT_EQ(forbidden(1), std::vector<std::string>{"EnableClientSideEncryption"});
    EXPECT_EQ(events->take(), std::vector<std::string>{"album_list_changed"});

    // The first batch was sealed under the album's secret, the next one under the fallback key.
    const auto first_batch = pushed(0);
    // The title is read at position 1 next, so a shorter batch has to stop the test here.
    ASSERT_EQ(first_batch.size(), 2u);
    const auto& first = std::get<EncryptedCommand::SetTitle>(first_batch[1].command.value);
    EXPECT_EQ(open_with(own, first.content), command::SetTitlePayload{"Trip"}.to_json());
    ASSERT_EQ(run_step(), StepResult(true));
    const auto second = pushed(1);
    // Only the title is left: the denied switch no longer waits and is not sent again.
    ASSERT_EQ(second.size(), 1u);
    const auto& title = std::get<EncryptedCommand::SetTitle>(second[0].command.value);
    EXPECT_EQ(open_with(crypto::fallback_journal_key(), title.content), command::SetTitlePayload{"Trip"}.to_json());
    EXPECT_EQ(run_step(), StepResult(false));
}

// Every reply here has a success status, yet none can be read as the answer. Without a first index
// nothing can be recorded, so the entry has to go on waiting.
TEST_F(AppendJournal, AnAnswerThatIsNotTheRecordRecordsNothingAndEndsThePass) {
    struct Case {
        std::string name;
        Reply reply;
    };
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0 and pass for a
    // good index, so it must be refused and not narrowed.
    const std::vector<Case> cases = {
        {"204", Reply::no_content()},
        {"another object", Reply::json(200, {{"index", 3}})},
        {"an empty array", Reply::json(200, nlohmann::json::array())},
        {"an index beyond 32 bits", Reply::json(200, {{"entry_index", 4294967296}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec(dao.conn, "delete from journal_entries; delete from albums where id != 0");
        add_album_row(1, group_a, crypto::AlbumSecret::random(), false);
        add_title(1, "Trip");
        fake.script(Rule::post("journal/push").respond(c.reply));
        // Emptied for each case, so that exactly one line can be expected below.
        log.clear();

        const auto result = run_step();

        ASSERT_FALSE(result.has_value());
        // The error holds the fixed text only; what was wrong with the answer goes to the log line
        // checked below.
        EXPECT_EQ(std::get<client::ClientError>(result.error()).server_text(), parse_failure_text);
        EXPECT_EQ(indexes(1), std::vector<std::string>{"NULL|executed|1"});
        const auto lines = log.messages(log_target);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], ::testing::StartsWith("parse AppendJournalResponse: "));
    }
}

// ---- Entries that can never be sent ------------------------------------------------------

TEST_F(AppendJournal, AnEntryThatCanNeverBeSentIsDeniedWithAWarnAndTheRestGoes) {
    add_album_row(1, group_a, std::nullopt, false);  // no secret: a join secret cannot be sealed
    // The three entries to be denied fail in different ways: this command is written only by the
    // service, the first join carries a secret that the album has no key to seal, and the last
    // row's content does not parse. The title and the second join stand between them and must
    // still go.
    const auto permissions = add_entry(1, GroupCommand{GroupCommand::SetPermissions{5, {"SetTitle"}}});
    const auto title = add_title(1, "Trip");
    const auto join = add_entry(1, GroupCommand{GroupCommand::JoinAlbum{group_b, crypto::AlbumSecret::random()}});
    // Without a secret inside there is nothing that needs the album's own key, so this join can be
    // sent.
    const auto plain_join = add_entry(1, GroupCommand{GroupCommand::JoinAlbum{group_b, std::nullopt}});
    // Inserted by SQL, because add_entry would write a well-formed command. The new row has the
    // highest id, which the next line reads back.
    exec(dao.conn, "insert into journal_entries (album_id, content, status) values (1, 'not json', 'executed')");
    const auto unreadable = std::stoll(value(dao.conn, "select max(id) from journal_entries"));
    fake.script(Rule::post("journal/push").respond(accepted(0)));

    EXPECT_EQ(run_step(), StepResult(true));

    EXPECT_THAT(pushed_types(0), ElementsAre("SetTitle", "JoinGroup"));
    // Denied rows keep their content and get no index. The two entries sent take 0 and 1, with no
    // gap for the denied one between them.
    EXPECT_EQ(entries(1), (std::vector<std::string>{fmt::format("{}|NULL|push_denied|1", permissions),
                                                    fmt::format("{}|0|executed|1", title),
                                                    fmt::format("{}|NULL|push_denied|1", join),
                                                    fmt::format("{}|1|executed|1", plain_join),
                                                    fmt::format("{}|NULL|push_denied|1", unreadable)}));
    // ElementsAre fixes number and order: one line for each denied entry, in entry order. The last
    // is matched by its beginning only, since the parser's own words follow.
    EXPECT_THAT(log.messages(log_target),
                ElementsAre(fmt::format("Journal entry {} of album AlbumId(1) can never be pushed (server-written "
                                        "commands are never originated locally); marking it push_denied",
                                        permissions),
                            fmt::format("Journal entry {} of album AlbumId(1) can never be pushed (a group secret can "
                                        "only be sealed under the album's own secret); marking it push_denied",
                                        join),
                            ::testing::StartsWith(fmt::format("Journal entry {} of album AlbumId(1) can never be "
                                                              "pushed (GroupCommandLog column invalid : ",
                                                              unreadable))));
    // Nothing waits any more: no empty push on later passes.
    EXPECT_EQ(run_step(), StepResult(false));
    EXPECT_EQ(fake.count("journal/push"), 1u);
}

// Pushed with empty piece counts (or no meta), a photo would reach other
// devices as one they could never download: its entry stays out, with an
// Error naming the row, and the rest of the batch goes.
TEST_F(AppendJournal, AnAlbumFileThatDoesNotReadKeepsItsEntryOutWithAnError) {
    add_album_row(1, group_a, std::nullopt, false);
    struct Case {
        std::string name;
        std::string damage;  // SQL; {file} and {album_file} filled in
        std::string row;     // the row the Error names
    };
    // A photo is read from two tables, piece counts from files and meta from album_files. Each
    // case damages one of them, and the Error has to name that table with the id of its row.
    const std::vector<Case> cases = {
        {"piece counts not JSON", "update files set piece_counts = 'not json' where id = {file}", "files row {file}"},
        {"meta not JSON", "update album_files set meta = 'not json' where id = {album_file}",
         "album_files row {album_file}"},
    };
    // Counts on through both cases, so each photo has bytes of its own: seeds 1 and 2 in the first
    // case, 3 and 4 in the second.
    int seed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pushes of earlier cases stay in the fake, so this count is also the position of the
        // push that this case makes.
        const auto before = fake.count("journal/push");
        const auto good = add_photo(1, ++seed);
        const auto bad = add_photo(1, ++seed);
        // An album file and the file behind it have separate ids, and the SQL for the piece counts
        // needs the second.
        const auto bad_file = value(dao.conn, fmt::format("select file_id from album_files where id = {}", bad));
        // The patterns are not known at compile time, hence fmt::runtime. A named argument that a
        // text does not use is ignored, so one helper fills in either placeholder.
        const auto fill = [&](const std::string& text) {
            return fmt::format(fmt::runtime(text), fmt::arg("file", bad_file), fmt::arg("album_file", bad));
        };
        exec(dao.conn, fill(c.damage));
        add_entry(1, GroupCommand{GroupCommand::SetFileLocal{good}});
        const auto bad_entry = add_entry(1, GroupCommand{GroupCommand::SetFileLocal{bad}});
        const auto title = add_title(1, "Trip");
        // Each case sends two entries: the first gives them 0 and 1, and with one push before it
        // the second starts at 2 * 1 = 2, which leaves no gap to fill.
        fake.script(Rule::post("journal/push").respond(accepted(static_cast<std::int32_t>(2 * before))));
        log.clear();

        EXPECT_EQ(run_step(), StepResult(true));

        ASSERT_EQ(fake.count("journal/push"), before + 1);
        EXPECT_THAT(pushed_types(before), ElementsAre("SetFile", "SetTitle"));
        EXPECT_EQ(value(dao.conn, fmt::format("select status from journal_entries where id = {}", bad_entry)),
                  "push_denied");
        EXPECT_EQ(value(dao.conn, fmt::format("select count(*) from journal_entries where id = {} and "
                                              "journal_index is not null",
                                              title)),
                  "1");
        // Whole lines and not just messages, because the level counts here: this must be an Error,
        // where other entries that cannot be sent only give a Warn. The reason in the middle of
        // the message is left open.
        const auto lines = log.lines();
        const auto errors = std::ranges::count_if(lines, [&](const auto& line) {
            return line.level == log::Level::Error && line.target == log_target &&
                   line.message.starts_with(fill("Cannot read " + c.row + " (")) &&
                   line.message.ends_with(fmt::format("journal entry {} of album AlbumId(1) is not pushed", bad_entry));
        });
        EXPECT_EQ(errors, 1);
        // The damaged entry no longer waits, so it does not bring the album up again, and the next
        // case starts without a backlog.
        EXPECT_EQ(run_step(), StepResult(false));
    }
}

// ---- Database failures --------------------------------------------------------------------

TEST_F(AppendJournal, ADatabaseFailureEndsThePassAndKeepsNothingOfItsTransaction) {
    struct Case {
        std::string name;
        Reply reply;
        RefusedStatements::Rule rule;
        std::size_t pushes;  // requests sent before the failure
    };
    // The first case fails while the batch is built, so no request goes; the others fail when the
    // reply is being written down. Where a placeholder is to be refused the answer is 5, which
    // needs rows for 0 to 4, while 0 needs none. The deny cases also name
    // EnableClientSideEncryption, a kind the batch lacks, so that the refusal has an encryption
    // flag to reset.
    const std::vector<Case> cases = {
        {"deleting a dropped entry", accepted(0), RefusedStatements::remove("journal_entries"), 0},
        {"record: BEGIN", accepted(5), RefusedStatements::transaction("BEGIN"), 1},
        {"record: a placeholder", accepted(5), RefusedStatements::insert("journal_entries"), 1},
        {"record: an index", accepted(0), RefusedStatements::update("journal_entries", "journal_index"), 1},
        {"record: COMMIT", accepted(5), RefusedStatements::transaction("COMMIT"), 1},
        {"record: the organisation", accepted(0), RefusedStatements::update("albums", "organisation_id"), 1},
        {"deny: a status", refused({"SetTitle", "EnableClientSideEncryption"}),
         RefusedStatements::update("journal_entries", "status"), 1},
        {"deny: a forbidden kind", refused({"SetTitle", "EnableClientSideEncryption"}),
         RefusedStatements::insert("album_forbidden_commands"), 1},
        {"deny: the encryption reset", refused({"SetTitle", "EnableClientSideEncryption"}),
         RefusedStatements::update("albums", "is_encrypted"), 1},
        {"deny: COMMIT", refused({"SetTitle", "EnableClientSideEncryption"}), RefusedStatements::transaction("COMMIT"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture of its own for each case, so that nothing a refused statement left open
        // reaches the next one. SetUp and TearDown do not run for it, so the loop signs in, clears
        // the journal and checks the violations itself.
        vantro_test::sync::StepFixture f;
        f.sign_in_with_fake();
        exec(f.dao.conn, "delete from journal_entries");
        std::int64_t gone_id = 0;
        {
            auto locked = f.dao.conn.lock();
            ASSERT_TRUE(locked
                            ->execute("insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, "
                                      "secret, is_encrypted) values (1, 'album', 0, 0, 'filesystem', ?1, ?2, 1)",
                                      group_a, crypto::AlbumSecret::random())
                            .has_value());
            // The title is sent, the cover names a missing album file and is deleted before the
            // request, and the organisation leads to a write of its own after the indexes are
            // recorded.
            const command::GroupCommandLog title{Timestamp::from_millis(1), GroupCommand{GroupCommand::SetTitle{"T"}},
                                                 std::nullopt};
            const command::GroupCommandLog gone{Timestamp::from_millis(2), GroupCommand{GroupCommand::SetCover{4242}},
                                                std::nullopt};
            const command::GroupCommandLog organisation{
                Timestamp::from_millis(3), GroupCommand{GroupCommand::SetOrganisation{12}}, std::nullopt};
            for (const auto* entry_log : {&title, &gone, &organisation}) {
                ASSERT_TRUE(db::common::insert_journal_entry(*locked, *entry_log, 1, JournalEntryStatus::Executed));
                // The loop runs over the addresses of the three locals, so comparing pointers
                // finds the cover.
                if (entry_log == &gone) gone_id = locked->last_insert_rowid();
            }
        }
        // Puts the entries, the forbidden kinds and the albums into one sorted list, so that a
        // single comparison covers them. A union needs the same number of columns throughout,
        // hence the null beside the forbidden kinds.
        const auto snapshot = [&f] {
            return rows(f.dao.conn,
                        "select 'entry', id, journal_index, status from journal_entries union all "
                        "select 'forbidden', album_id, command_kind, null from album_forbidden_commands union all "
                        "select 'album', id, is_encrypted, organisation_id from albums order by 1, 2, 3");
        };
        // The organisation case fails after the indexes are recorded: only
        // the organisation is missing then.
        const bool after_record = c.name == "record: the organisation";
        const auto before = snapshot();
        f.fake.script(Rule::post("journal/push").respond(c.reply));
        f.events->take();

        StepResult result = false;
        {
            // Lives only for the run: the queries below need the database to accept statements
            // again.
            RefusedStatements refused_here(f.dao.conn, c.rule);
            result = f.run(&append_journal);
        }

        ASSERT_FALSE(result.has_value());
        // In the deny cases too it is the database error that comes back and not the service's
        // refusal, because the writes are tried before the refusal would be returned.
        EXPECT_TRUE(std::holds_alternative<db::DbError>(result.error()));
        EXPECT_EQ(f.fake.count("journal/push"), c.pushes);
        if (after_record) {
            // The cover was deleted and the other two entries have their indexes, so none is left
            // without one.
            EXPECT_EQ(value(f.dao.conn, "select count(*) from journal_entries where journal_index is null"), "0");
            EXPECT_EQ(value(f.dao.conn, "select organisation_id from albums where id = 1"), "NULL");
        } else if (c.pushes == 0) {
            // The refused delete is the first write of the step, so even the cover is still there.
            EXPECT_EQ(snapshot(), before);
        } else {
            // Only the dropped entry went, before the request.
            auto expected = before;
            // The closing "|" matters: without it, id 1 would match the row of id 10 as well.
            const auto gone_row = fmt::format("entry|{}|", gone_id);
            std::erase_if(expected, [&](const std::string& row) { return row.starts_with(gone_row); });
            EXPECT_EQ(snapshot(), expected);
        }
        // A denial that was rolled back must not announce a changed album list.
        EXPECT_THAT(f.events->take(), IsEmpty());
        EXPECT_THAT(f.fake.violations(), IsEmpty());
    }
}

}  // namespace
}  // namespace vantro_core::sync::append_journal
