/*
 * Checks the account and settings operations of the Dao by calling them and then reading back what
 * they left behind: config and album columns, journal entries and raised events. Refused or
 * repeated calls are checked by comparing a snapshot taken before the call with one taken after
 * it, so a partial write shows up too. Taking the events empties the recorder, so a later take in
 * the same case sees only what was raised since.
 */
#include "core/db/front_dao/front_dao.hpp"
#include "core/download_policy/download_policy.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::db::front_dao {
namespace {

using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::snapshot;
using vantro_test::db::value;

using vantro_test::secret_of;

// Upper-case hexadecimal, as SQLite's hex() writes it.
std::string hex_of(const crypto::AlbumSecret& secret) {
    // Two digits per byte, with the leading zero kept: a byte of 10 gives "0A". Without the
    // padding the text could not be compared with that of hex().
    std::string hex;
    for (auto byte : secret.bytes) hex += fmt::format("{:02X}", byte);
    return hex;
}

struct Account : vantro_test::db::DaoFixture, ::testing::Test {};

// A table of locales, each seeded into an empty column, and then one more seeding over a stored
// language.
TEST_F(Account, LanguageIsSeededOnceFromTheLocale) {
    struct Case {
        std::optional<std::string> locale;
        const char* language;
    };
    // The part before '-' or '_' decides, and case matters: "fr-BE" gives fr, while "FR-fr", the
    // unknown "de-DE", an empty or missing locale and "-fr", whose first part is empty, give en.
    const Case cases[] = {{"fr-BE", "fr"},      {"nl_NL", "nl"}, {"de-DE", "en"}, {"FR-fr", "en"},
                          {std::nullopt, "en"}, {"nl", "nl"},    {"", "en"},      {"-fr", "en"}};
    for (const auto& c : cases) {
        // Clears what the previous round stored; otherwise every round after the first would read
        // that language again.
        exec(dao.conn, "update config set language = NULL");
        EXPECT_TRUE(dao.seed_language(c.locale));
        EXPECT_EQ(dao.get_language(), c.language) << c.locale.value_or("(none)");
    }
    // A stored language is never replaced by seeding.
    EXPECT_TRUE(dao.seed_language("fr-FR"));
    // The table's last row left "en" stored, so "fr" here would mean that seeding had overwritten
    // it.
    EXPECT_EQ(dao.get_language(), "en");
}

TEST_F(Account, LanguageOutsideTheKnownOnesIsRefused) {
    EXPECT_TRUE(dao.seed_language(std::nullopt));
    ASSERT_TRUE(dao.set_language("nl").has_value());
    EXPECT_EQ(dao.get_language(), "nl");
    const auto before = snapshot(dao.conn);
    // An unsupported language, the wrong case, an empty text and a trailing space: the text must
    // match exactly.
    for (const char* language : {"de", "EN", "", "fr "}) {
        auto stored = dao.set_language(language);
        ASSERT_FALSE(stored.has_value()) << language;
        EXPECT_EQ(stored.error().text, "the frontend only offers language_values");
    }
    EXPECT_EQ(snapshot(dao.conn), before);
}

TEST_F(Account, RegistrationStoresTheAccountAndRaisesOneEvent) {
    EXPECT_EQ(dao.get_auth_state(), AuthState::NotAuth);
    EXPECT_EQ(dao.is_device_registered(), false);
    ASSERT_TRUE(dao.register_device(77, secret_of(5), "a@b.c", 42).has_value());
    EXPECT_THAT(events->take(), ElementsAre("auth_state_changed"));
    EXPECT_EQ(dao.get_auth_state(), AuthState::Registered);
    // value() joins the columns of the row with '|' and writes NULL for a null, so one text checks
    // all three.
    EXPECT_EQ(value(dao.conn, "select is_device_registered, email, user_id from config"), "1|a@b.c|42");
    // The web id and the secret go to the album with id 0, the master album, and not to config.
    EXPECT_EQ(value(dao.conn, "select web_id, hex(secret) from albums where id = 0"), "77|" + hex_of(secret_of(5)));

    // A second registration changes nothing.
    const auto before = snapshot(dao.conn);
    auto again = dao.register_device(78, secret_of(6), "x@y.z", 43);
    ASSERT_FALSE(again.has_value());
    // The refusal comes from the count of updated master album rows: the second update matches
    // none. The snapshot then shows that config did not take the new e-mail or user id either.
    EXPECT_EQ(again.error().text, "Expected to update 1 master album row, but updated 0");
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Account, RegistrationWithoutSecretOrEmailKeepsTheSecretAndStoresNull) {
    // Read before registering, since a registration without a secret must leave this one in place.
    const auto secret = value(dao.conn, "select hex(secret) from albums where id = 0");
    ASSERT_TRUE(dao.register_device(77, std::nullopt, std::nullopt, 42).has_value());
    EXPECT_EQ(value(dao.conn, "select web_id, hex(secret) from albums where id = 0"), "77|" + secret);
    EXPECT_EQ(value(dao.conn, "select email, user_id from config"), "NULL|42");
}

TEST_F(Account, EditionIsOneOfTheKnownOnesOrNone) {
    EXPECT_EQ(dao.get_edition(), std::nullopt);
    EXPECT_TRUE(dao.set_edition("tarnvale"));
    EXPECT_EQ(dao.get_edition(), "tarnvale");
    // Unlike an unknown language, an unknown edition is not refused: the call succeeds, and the
    // edition then reads as none instead of the earlier one.
    EXPECT_TRUE(dao.set_edition("unknown"));
    EXPECT_EQ(dao.get_edition(), std::nullopt);
    EXPECT_TRUE(dao.set_edition("tarnvale"));
    EXPECT_TRUE(dao.set_edition(std::nullopt));
    EXPECT_EQ(dao.get_edition(), std::nullopt);
}

TEST_F(Account, AutostartFlagIsSetOnce) {
    EXPECT_EQ(dao.get_autostart_registration_attempted(), false);
    EXPECT_TRUE(dao.set_autostart_registration_attempted());
    // Setting the flag again succeeds as well, so a caller need not read it first.
    EXPECT_TRUE(dao.set_autostart_registration_attempted());
    EXPECT_EQ(dao.get_autostart_registration_attempted(), true);
}

// ---- User settings ----------------------------------------------------------

TEST_F(Account, UserSettingsNeedAUserIdButNotAnEmail) {
    auto unregistered = dao.get_user_settings();
    ASSERT_FALSE(unregistered.has_value());
    EXPECT_EQ(unregistered.error().text, "user settings need a registered device");

    // The QR sign-in gives a user id without an e-mail address.
    ASSERT_TRUE(dao.register_device(77, std::nullopt, std::nullopt, 42).has_value());
    auto settings = dao.get_user_settings();
    ASSERT_TRUE(settings.has_value()) << settings.error().text;
    EXPECT_EQ(settings->email, "");
    EXPECT_EQ(settings->user_id, 42);
    EXPECT_EQ(settings->global_nickname, std::nullopt);
    // No root is stored at this point, so the settings report the default one.
    EXPECT_EQ(settings->local_storage_root, download_policy::root_folder_or_default(std::nullopt));
    EXPECT_EQ(settings->download_policy, value(dao.conn, "select download_policy from config"));
    EXPECT_FALSE(settings->has_client_side_encryption_configured);

    // Written straight into config, so that reading is checked apart from save_user_settings.
    exec(dao.conn,
         "update config set email = 'a@b.c', global_nickname = 'Nick', local_storage_root = '/photos', "
         "has_client_side_encryption_configured = 1");
    settings = dao.get_user_settings();
    ASSERT_TRUE(settings.has_value());
    // The policy is taken from the result itself, as it was already compared with the column
    // above; the other five fields are checked here.
    EXPECT_EQ(*settings, (UserSettings{"a@b.c", 42, "Nick", "/photos", settings->download_policy, true}));
}

TEST_F(Account, StorageRootIsStoredOnlyWhenItDiffersFromTheRootInEffect) {
    const std::string default_root = download_policy::root_folder_or_default(std::nullopt);
    // With no root stored, the default is the one in effect, so saving that same path leaves the
    // column NULL.
    ASSERT_TRUE(dao.save_user_settings({std::nullopt, default_root, std::nullopt}).has_value());
    EXPECT_EQ(value(dao.conn, "select local_storage_root from config"), "NULL");
    ASSERT_TRUE(dao.save_user_settings({std::nullopt, "/elsewhere", std::nullopt}).has_value());
    EXPECT_EQ(value(dao.conn, "select local_storage_root from config"), "/elsewhere");
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Account, BlankNicknameAndPolicyAreIgnored) {
    // Signed in, because a nickname that counted as real would otherwise be refused instead of
    // written, and the case would not show that blanks are ignored.
    sign_in(42);
    const auto before = snapshot(dao.conn);
    ASSERT_TRUE(dao.save_user_settings({"  \t", std::nullopt, " \n "}).has_value());
    ASSERT_TRUE(dao.save_user_settings({"", std::nullopt, ""}).has_value());
    EXPECT_EQ(snapshot(dao.conn), before);
}

TEST_F(Account, PolicyIsStoredUntrimmed) {
    ASSERT_TRUE(
        dao.save_user_settings({std::nullopt, std::nullopt, " fn get_download_location() { () }\n"}).has_value());
    // The leading space and the final newline survive: blank texts are skipped, but others are
    // stored as given.
    EXPECT_EQ(value(dao.conn, "select download_policy from config"), " fn get_download_location() { () }\n");
}

TEST_F(Account, NewDefaultNicknameIsPropagatedWithItsEntries) {
    sign_in(42);
    // Albums 0 and 1 carry the old default, album 2 has a nickname of its own and album 3 has no
    // member row. Only a missing nickname or the old default gives way to the new one.
    exec(dao.conn, R"sql(
        update config set global_nickname = 'Old';
        insert into albums (id, caption, last_opened, sync_cursor, mode) values
            (1, 'old', 0, 0, 'filesystem'), (2, 'chosen', 0, 0, 'filesystem'), (3, 'none', 0, 0, 'archived');
        insert into members (album_id, user_id, nickname) values (0, 42, 'Old'), (1, 42, 'Old'), (2, 42, 'Mine');
    )sql");
    ASSERT_TRUE(dao.save_user_settings({" New ", std::nullopt, std::nullopt}).has_value());
    EXPECT_EQ(value(dao.conn, "select global_nickname from config"), " New ");
    // Album 3 is archived and still gets its entry, so the mode does not limit the propagation.
    for (AlbumId album : {0, 1, 3}) {
        EXPECT_THAT(local_journal(dao.conn, album), ElementsAre(GroupCommand{GroupCommand::SetNickname{42, " New "}}))
            << album;
    }
    EXPECT_THAT(local_journal(dao.conn, 2), IsEmpty());
    EXPECT_EQ(value(dao.conn, "select nickname from members where album_id = 2"), "Mine");

    // The same nickname again appends nothing.
    const auto before = snapshot(dao.conn);
    ASSERT_TRUE(dao.save_user_settings({" New ", std::nullopt, std::nullopt}).has_value());
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(Account, NicknameWhileSignedOutIsRefusedAndNothingIsSaved) {
    const auto before = snapshot(dao.conn);
    // The root and the policy could be saved without a user; they are sent along to show that the
    // refused nickname keeps them from being stored too.
    auto saved = dao.save_user_settings({"Nick", "/elsewhere", "policy"});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().text, "changing the default nickname requires a signed-in user");
    EXPECT_EQ(snapshot(dao.conn), before);
}

using AccountDeathTest = Account;

// The suite name ends in DeathTest, which makes GoogleTest run it before the ordinary suites. The
// call stops the process, so EXPECT_DEATH runs it in a child and looks for the message in its
// error output.
TEST_F(AccountDeathTest, ReadingALanguageNeverSeededStops) {
    EXPECT_DEATH((void)dao.get_language(), "the language is seeded at launch");
}

}  // namespace
}  // namespace vantro_core::db::front_dao
