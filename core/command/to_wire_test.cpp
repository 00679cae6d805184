/*
 * Checks the conversion of local journal entries to wire entries, with a fixture for an encrypted
 * album and separate tests for key choice and group secrets. The fixture's lookup knows one album
 * file and records each id it is asked for, so tests can verify both the result and how often the
 * lookup ran. Commands with clear fields are compared whole; sealed fields are first decrypted and
 * then compared as JSON text. The last tests send an entry through its text form and compare the
 * lookup ids with those announced in advance.
 */
#include "core/command/to_wire.hpp"

#include "core/command/payloads.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/json/write.hpp"
#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using vantro_core::Checksum;
using vantro_core::Resolution;
using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_core::command::AlbumFileForPush;
using vantro_core::command::EncryptedCommand;
using vantro_core::command::EncryptedCommandLog;
using vantro_core::command::FileMeta;
using vantro_core::command::GroupCommand;
using vantro_core::command::GroupCommandLog;
using vantro_core::command::PieceCounts;
using vantro_core::command::SealingKeys;
using vantro_core::command::ToWireError;
using vantro_core::crypto::AlbumSecret;
namespace command = vantro_core::command;
namespace crypto = vantro_core::crypto;

using vantro_test::may1;

using vantro_test::secret_of;

// Stands for a file that commands name directly by fingerprint. It differs from the fingerprint of
// album file 7, so a conversion that used the wrong one would show.
const WebContentFingerprint other_file = vantro_test::filled<WebContentFingerprint>(0xab);

// Returns a marker text instead of failing the test, so a caller can also assert that a key does
// not open the bytes.
std::string opened(const AlbumSecret& key, const EncryptedCommand::Bytes& ciphertext) {
    auto plaintext = crypto::decrypt_journal_entry(key, ciphertext);
    if (!plaintext) return "<does not open>";
    return std::string(plaintext->begin(), plaintext->end());
}

// An album with end-to-end encryption (journal secret = album secret) and
// album file 7, whose file key is 32 zero bytes.
class ToWire : public ::testing::Test {
protected:
    AlbumSecret album = secret_of(3);
    // Dereferenced without a check because an encrypted album with a secret always yields keys.
    // Initialised after album, which it reads, so the order of these members matters.
    SealingKeys keys = *SealingKeys::for_album(true, album);
    AlbumFileForPush file7{FileMeta{"IMG_7.jpg", Timestamp{may1, 0}, std::nullopt}, Checksum{},
                           PieceCounts{{{Resolution::Thumbnail, 1}, {Resolution::Original, 3}}}};
    std::vector<std::int64_t> asked;
    // Captures the fixture, so file7 is read at the time of the call, and each request is recorded
    // before the answer is chosen. Unknown ids are therefore recorded too.
    command::AlbumFileLookup lookup = [this](std::int64_t id) -> std::optional<AlbumFileForPush> {
        asked.push_back(id);
        if (id == 7) return file7;
        return std::nullopt;
    };

    // SHA-256 of 32 zero bytes begins 66687aad f862bd77 6c8fc18b 8e9f8e20.
    static WebContentFingerprint file7_fingerprint() {
        // Sixteen bytes: the fingerprint is the front half of the 32-byte digest.
        return WebContentFingerprint{{0x66, 0x68, 0x7a, 0xad, 0xf8, 0x62, 0xbd, 0x77, 0x6c, 0x8f, 0xc1, 0x8b, 0x8e,
                                      0x9f, 0x8e, 0x20}};
    }
    // The exact plaintext, member order included. The payload stores the file key under the name
    // fingerprint, and the third meta field, which is empty in file7, is left out instead of being
    // written as null.
    static constexpr const char* file7_payload =
        R"({"fingerprint":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",)"
        R"("meta":{"original_file_name":"IMG_7.jpg","capture_time":"2024-05-01T10:00:00+00:00"}})";

    // Converts a command that is expected to produce a wire entry and strips the log around it.
    // Time and author are fixed here and are checked in a test of their own.
    EncryptedCommand convert(GroupCommand command) {
        GroupCommandLog log{Timestamp{may1, 1}, std::move(command), std::nullopt};
        auto wire = command::to_wire(log, keys, lookup);
        EXPECT_TRUE(wire.has_value());
        if (!wire || !*wire) {
            // ADD_FAILURE is used because ASSERT macros return void and cannot stand in a function
            // with a result. The test is marked failed, and the default command lets it run on.
            ADD_FAILURE() << "no wire entry";
            return {};
        }
        return (*wire)->command;
    }
};

TEST_F(ToWire, CopiesTimeAndAuthor) {
    // The fraction of a second has nine significant digits, so any rounding of the time on the way
    // would break the comparison.
    GroupCommandLog log{Timestamp{may1, 123'456'789}, {GroupCommand::SetEcoMode{true}}, 42};
    auto wire = command::to_wire(log, keys, lookup);
    ASSERT_TRUE(wire && *wire);
    EXPECT_EQ(**wire, (EncryptedCommandLog{Timestamp{may1, 123'456'789}, 42, {EncryptedCommand::SetEcoMode{true}}}));
    GroupCommandLog local{Timestamp{may1, 0}, {GroupCommand::EnableClientSideEncryption{}}, std::nullopt};
    wire = command::to_wire(local, keys, lookup);
    ASSERT_TRUE(wire && *wire);
    // A missing author stays missing; the conversion does not fill one in.
    EXPECT_EQ((*wire)->author, std::nullopt);
    EXPECT_TRUE(asked.empty());
}

// Nothing here is sealed, so whole commands can be compared. JoinAlbum belongs in this list only
// because it has no secret; with one, its group secret would be sealed.
TEST_F(ToWire, FieldsCopiedInClear) {
    struct Case {
        GroupCommand local;
        EncryptedCommand wire;
    };
    const Case cases[] = {
        {{GroupCommand::Delete{other_file}}, {EncryptedCommand::Delete{other_file}}},
        {{GroupCommand::SetEcoMode{false}}, {EncryptedCommand::SetEcoMode{false}}},
        {{GroupCommand::SetLost{other_file}}, {EncryptedCommand::SetLost{other_file}}},
        {{GroupCommand::JoinAlbum{55, std::nullopt}}, {EncryptedCommand::JoinGroup{55, std::nullopt}}},
        {{GroupCommand::SetAlbumArchived{55, true}}, {EncryptedCommand::SetGroupArchived{55, true}}},
        {{GroupCommand::EnableClientSideEncryption{}}, {EncryptedCommand::EnableClientSideEncryption{}}},
        {{GroupCommand::SetOrganisation{8}}, {EncryptedCommand::SetOrganisation{8}}},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.local), c.wire) << c.local.to_json().dump();
    // None of these commands names an album file, so the lookup must stay unused.
    EXPECT_TRUE(asked.empty());
}

// The type of the result is asserted before std::get, which would otherwise throw on a wrong
// alternative and hide the cause.
TEST_F(ToWire, SealsPayloadsUnderTheJournalSecret) {
    auto title = convert({GroupCommand::SetTitle{"Zomer"}});
    ASSERT_TRUE(std::holds_alternative<EncryptedCommand::SetTitle>(title.value));
    EXPECT_EQ(opened(album, std::get<EncryptedCommand::SetTitle>(title.value).content), R"({"title":"Zomer"})");

    // The nickname payload is a bare JSON string, not an object like the title, and the quote
    // inside the name has to come out escaped.
    auto nickname = convert({GroupCommand::SetNickname{12, "An\"na"}});
    ASSERT_TRUE(std::holds_alternative<EncryptedCommand::SetNickname>(nickname.value));
    const auto& n = std::get<EncryptedCommand::SetNickname>(nickname.value);
    EXPECT_EQ(n.user_id, 12);
    EXPECT_EQ(opened(album, n.value), R"("An\"na")");
    EXPECT_TRUE(asked.empty());
}

// Runs each command that refers to an album file against file 7 and checks which parts are sealed
// and which are sent in the clear.
TEST_F(ToWire, AlbumFileCommandsUseTheAlbumFile) {
    auto cover = convert({GroupCommand::SetCover{7}});
    EXPECT_EQ(cover, (EncryptedCommand{EncryptedCommand::SetCover{file7_fingerprint()}}));

    // A description that is absent still produces an entry: the sealed text carries an explicit
    // null, so the payload differs from one with no description member.
    auto description = convert({GroupCommand::SetDescription{7, std::nullopt}});
    ASSERT_TRUE(std::holds_alternative<EncryptedCommand::SetDescription>(description.value));
    const auto& d = std::get<EncryptedCommand::SetDescription>(description.value);
    EXPECT_EQ(d.file, file7_fingerprint());
    EXPECT_EQ(opened(album, d.content), R"({"description":null})");

    auto added = convert({GroupCommand::SetFileLocal{7}});
    ASSERT_TRUE(std::holds_alternative<EncryptedCommand::SetFile>(added.value));
    const auto& f = std::get<EncryptedCommand::SetFile>(added.value);
    EXPECT_EQ(f.piece_counts, file7.piece_counts);
    EXPECT_EQ(opened(album, f.content), file7_payload);

    // The two arguments play different parts: the fingerprint is copied as it is, while id 7 is
    // looked up for the new content and piece counts.
    auto edited = convert({GroupCommand::EditFile{other_file, 7}});
    ASSERT_TRUE(std::holds_alternative<EncryptedCommand::EditFile>(edited.value));
    const auto& e = std::get<EncryptedCommand::EditFile>(edited.value);
    EXPECT_EQ(e.file, other_file);
    EXPECT_EQ(e.piece_counts, file7.piece_counts);
    EXPECT_EQ(opened(album, e.content), file7_payload);

    // One lookup for each of the four conversions: a single answer serves fingerprint, content and
    // piece counts alike.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{7, 7, 7, 7}));
}

// Id 8 is unknown to the fixture's lookup. The conversion must succeed with an empty result, which
// tells the caller to drop the entry; an error would tell it to keep it.
TEST_F(ToWire, GoneAlbumFileDropsTheEntry) {
    const GroupCommand cases[] = {{GroupCommand::SetCover{8}},
                                  {GroupCommand::SetDescription{8, "x"}},
                                  {GroupCommand::SetFileLocal{8}},
                                  {GroupCommand::EditFile{other_file, 8}}};
    for (const auto& c : cases) {
        auto wire = command::to_wire(GroupCommandLog{Timestamp{may1, 0}, c, std::nullopt}, keys, lookup);
        ASSERT_TRUE(wire) << c.to_json().dump();
        EXPECT_EQ(*wire, std::nullopt) << c.to_json().dump();
    }
    // Each missing id is asked for once and not retried.
    EXPECT_EQ(asked, (std::vector<std::int64_t>{8, 8, 8, 8}));
}

// The refusal depends on the command type alone, so the values given here do not matter. Both the
// error kind and its text are checked.
TEST_F(ToWire, ServerWrittenCommandsAreRefused) {
    const GroupCommand cases[] = {{GroupCommand::SetOrganisationName{"Acme"}},
                                  {GroupCommand::SetPermissions{1, {"SetFile"}}}};
    for (const auto& c : cases) {
        auto wire = command::to_wire(GroupCommandLog{Timestamp{may1, 0}, c, std::nullopt}, keys, lookup);
        ASSERT_FALSE(wire);
        EXPECT_EQ(wire.error(), ToWireError{ToWireError::Kind::ServerWritten});
        EXPECT_EQ(wire.error().message(), "server-written commands are never originated locally");
    }
}

// Goes through the four combinations of encryption flag and stored secret. Only encrypted without
// a secret gives no keys; both unencrypted cases seal the journal with the fallback key.
TEST(SealingKeysForAlbum, JournalSecretFollowsTheEncryptionFlag) {
    AlbumSecret album = secret_of(3);
    auto plain = SealingKeys::for_album(false, album);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->journal_secret, crypto::fallback_journal_key());
    // The album's own secret survives next to the fallback key, which the group secret test below
    // depends on.
    EXPECT_EQ(plain->album_secret, album);
    auto plain_without_secret = SealingKeys::for_album(false, std::nullopt);
    ASSERT_TRUE(plain_without_secret);
    EXPECT_EQ(plain_without_secret->journal_secret, crypto::fallback_journal_key());
    auto encrypted = SealingKeys::for_album(true, album);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->journal_secret, album);
    EXPECT_EQ(SealingKeys::for_album(true, std::nullopt), std::nullopt);
}

// The master album is not end-to-end encrypted: titles go under the fallback
// key, but a joined album's secret only ever under the master album's own secret.
TEST(ToWireGroupSecret, SealedUnderTheAlbumsOwnSecretOnly) {
    // Two different secrets, so that sealing under the joined album's secret instead of the
    // master's would be noticed.
    AlbumSecret master = secret_of(4);
    AlbumSecret joined = secret_of(5);
    auto keys = *SealingKeys::for_album(false, master);
    // No command in this test names an album file, so the lookup exists only to satisfy the
    // signature.
    command::AlbumFileLookup no_files = [](std::int64_t) { return std::optional<AlbumFileForPush>{}; };

    auto title = command::to_wire(GroupCommandLog{Timestamp{}, {GroupCommand::SetTitle{"t"}}, std::nullopt}, keys,
                                  no_files);
    ASSERT_TRUE(title && *title);
    EXPECT_EQ(opened(crypto::fallback_journal_key(),
                     std::get<EncryptedCommand::SetTitle>((*title)->command.value).content),
              R"({"title":"t"})");

    auto join = command::to_wire(GroupCommandLog{Timestamp{}, {GroupCommand::JoinAlbum{77, joined}}, std::nullopt},
                                 keys, no_files);
    ASSERT_TRUE(join && *join);
    const auto& group = std::get<EncryptedCommand::JoinGroup>((*join)->command.value);
    EXPECT_EQ(group.group_id, 77);
    ASSERT_TRUE(group.group_secret);
    // Opening with the master secret proves the right key was used, and the failed opening with
    // the fallback key right after proves the journal secret was not.
    EXPECT_EQ(opened(master, *group.group_secret), command::album_secret_payload_to_json(joined));
    EXPECT_EQ(opened(crypto::fallback_journal_key(), *group.group_secret), "<does not open>");
    // The replay reads it back with the album's secret.
    auto back = command::open_sealed_field(*group.group_secret, master);
    ASSERT_TRUE(back);
    EXPECT_EQ(command::parse_album_secret_payload(*back), joined);

    // The same keys for_album gives an unencrypted album without a secret. Sealing the joined
    // secret must now fail, although a journal secret is available.
    SealingKeys without_own_secret{crypto::fallback_journal_key(), std::nullopt};
    auto refused = command::to_wire(
        GroupCommandLog{Timestamp{}, {GroupCommand::JoinAlbum{77, joined}}, std::nullopt}, without_own_secret, no_files);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "a group secret can only be sealed under the album's own secret");
    // The same keys with no secret to seal: the join goes through, and group_secret stays absent.
    auto no_secret_to_seal = command::to_wire(
        GroupCommandLog{Timestamp{}, {GroupCommand::JoinAlbum{77, std::nullopt}}, std::nullopt}, without_own_secret,
        no_files);
    ASSERT_TRUE(no_secret_to_seal && *no_secret_to_seal);
    EXPECT_EQ((*no_secret_to_seal)->command, (EncryptedCommand{EncryptedCommand::JoinGroup{77, std::nullopt}}));
}

// What the append step sends is what the replay reads.
TEST_F(ToWire, WireTextReadsBackAndOpens) {
    // A quarter of a second is included so that the comparison after the round trip also covers
    // the fraction in the written time.
    GroupCommandLog log{Timestamp{may1, 250'000'000}, {GroupCommand::SetFileLocal{7}}, std::nullopt};
    auto wire = command::to_wire(log, keys, lookup);
    ASSERT_TRUE(wire && *wire);
    std::string text = vantro_core::json::to_text((*wire)->to_json());
    // Parses the text afresh, so nothing can pass by sharing the in-memory entry. Equality with
    // the original shows that the sealed bytes survive the text form unchanged.
    auto back = EncryptedCommandLog::from_json_value(nlohmann::json::parse(text));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, **wire);
    const auto& file = std::get<EncryptedCommand::SetFile>(back->command.value);
    auto payload = command::SetFilePayload::open(file.content, album);
    ASSERT_TRUE(payload);
    // The payload's fingerprint member gives back the file's full content key, not the short
    // fingerprint that SetCover sends.
    EXPECT_EQ(payload->fingerprint, file7.key);
    EXPECT_EQ(payload->meta, file7.meta);
}

// A caller reads the album files of a batch before converting it, from
// album_file_looked_up: it must name exactly the album file the conversion
// asks for, for every kind of command.
TEST_F(ToWire, AlbumFileLookedUpIsTheOneTheConversionAsks) {
    const GroupCommand every_kind[] = {
        {GroupCommand::SetTitle{"t"}},
        {GroupCommand::SetCover{7}},
        {GroupCommand::SetDescription{7, "d"}},
        {GroupCommand::SetFileLocal{7}},
        {GroupCommand::Delete{other_file}},
        {GroupCommand::EditFile{other_file, 7}},
        {GroupCommand::SetNickname{12, "n"}},
        {GroupCommand::SetEcoMode{true}},
        {GroupCommand::SetLost{other_file}},
        {GroupCommand::JoinAlbum{55, std::nullopt}},
        {GroupCommand::SetAlbumArchived{55, false}},
        {GroupCommand::EnableClientSideEncryption{}},
        {GroupCommand::SetOrganisation{8}},
        {GroupCommand::SetOrganisationName{"Acme"}},
        {GroupCommand::SetPermissions{1, {"SetFile"}}},
    };
    // Collects the variant index of each sample, so duplicates in the list do not count twice.
    std::set<std::size_t> kinds;
    for (const auto& c : every_kind) {
        kinds.insert(c.value.index());
        // Cleared for each command, so the comparison below sees only the ids this conversion
        // asked for.
        asked.clear();
        (void)command::to_wire(GroupCommandLog{Timestamp{may1, 0}, c, std::nullopt}, keys, lookup);
        // The conversion's own outcome is ignored: server-written commands end in an error here,
        // and what counts is that they asked for no file.
        const auto named = command::album_file_looked_up(c);
        // Turning the optional into a list of zero or one ids checks the number of lookups along
        // with the id, so a second request for the same file would fail as well.
        EXPECT_EQ(named ? std::vector<std::int64_t>{*named} : std::vector<std::int64_t>{}, asked) << c.to_json().dump();
    }
    // Fails when the variant gains an alternative that the list above does not include, so a new
    // command cannot escape this check unnoticed.
    EXPECT_EQ(kinds.size(), std::variant_size_v<decltype(GroupCommand::value)>);
}

}  // namespace
