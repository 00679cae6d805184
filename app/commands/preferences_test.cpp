// preview_download_policy, get_edition, get_language and set_language
// through the dispatcher.
#include "app/commands/preferences.hpp"

#include "app/shell/page_rules.hpp"
#include "tests/support/command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace preferences_test {
namespace {

using nlohmann::json;
using vantro_test::RecordingResponder;
using vantro_test::db::rows;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct PreferenceCommands : vantro_test::CommandRig, ::testing::Test {
    // Arguments for one photo; with the defaults the script sees album Holidays, day 14 and second
    // 9, from which the expected paths below are built.
    static json sample(std::string album = "Holidays", std::string extension = "jpg") {
        return {{"albumName", std::move(album)},
                {"authorName", "Ann"},
                {"originalFileName", "IMG_2041"},
                {"extension", std::move(extension)},
                {"date", "2024-07-14T18:05:09"}};
    }
    // Wraps the body in the function the engine calls, on one line. The wrapper puts 29 characters
    // before the body, so positions in compile errors are shifted by that: in "return (;" the
    // semicolon is character 9 and is reported as 38.
    static json preview(std::string body, std::string root = "/photos", json photo = sample()) {
        return {{"code", "fn get_download_location() { " + std::move(body) + " }"},
                {"root", std::move(root)},
                {"sample", std::move(photo)}};
    }
    // at(0) throws if config has no row, which fails the test instead of comparing empty text.
    std::string stored_policy() const { return rows(dao.conn, "select download_policy from config").at(0); }
};

// One table covers answers and errors: a case with a path expects that exact JSON text, a case
// without one expects an error that starts with the given text.
TEST_F(PreferenceCommands, PreviewAnswersThePathNullOrTheEvaluationsText) {
    struct Case {
        std::string name;
        json args;
        std::optional<std::string> path;  // the JSON answer, or none for an error
        std::string error;                // the error's start
    };
    // Date parts are numbers without leading zeros: second 09 gives 9, so the file is 14-9 and the
    // photo's extension is appended as .jpg.
    const std::string dated = R"(root_folder + "/" + photo.date.year + "/" + album.name + "/" + photo.date.day +
                                 "-" + photo.date.second)";
    const std::vector<Case> cases = {
        {"not saved", preview("()"), "null", {}},
        {"the photo's place", preview("return " + dated + ";"), R"("/photos/2024/Holidays/14-9.jpg")", {}},
        {"an extension replaced", preview(R"(root_folder + "/a/b.png")"), R"("/photos/a/b.jpg")", {}},
        {"names cleaned, the extension not",
         preview(R"(root_folder + "/" + album.name + "/" + author.name + "/" + photo.original_file_name + "_" +
                    photo.extension)",
                 "/photos", [] {
                     // Slash, colon, dot, star and question mark in the names become dashes, while
                     // the colon in the extension stays. The extension shows up twice because the
                     // script writes it once and the preview appends it again.
                     auto s = sample("a/b:c", "j:g");
                     s["authorName"] = "A.n";
                     s["originalFileName"] = "I*M?G";
                     return s;
                 }()),
         R"("/photos/a-b-c/A-n/I-M-G_j:g.j:g")", {}},
        {"a fraction of seconds dropped",
         preview(R"(root_folder + "/" + photo.date.second)", "/photos",
                 [] {
                     auto s = sample();
                     // The .75 must not reach the script: date.second is 9, not 9.75, which would
                     // put a second dot into the file name.
                     s["date"] = "2024-07-14T18:05:09.75";
                     return s;
                 }()),
         R"("/photos/9.jpg")", {}},
        {"a root that does not exist", preview(R"(root_folder + "/x")", "/no/such/folder"),
         R"("/no/such/folder/x.jpg")", {}},
        {"a relative result", preview(R"("relative/path")"), std::nullopt,
         R"(returned "relative/path", which is not an absolute path)"},
        // Absolute means a leading "/" here: a drive prefix is not one.
        {"a drive root", preview(R"(root_folder + "\\x")", "C:\\Photos"), std::nullopt,
         R"(returned "C:\\Photos\\x", which is not an absolute path)"},
        {"a number", preview("5"), std::nullopt, "returned a i64, not a string"},
        {"no file name", preview(R"("/")"), std::nullopt, R"(returned "/", which has no file name)"},
        {"no such function", {{"code", "fn other() {}"}, {"root", "/photos"}, {"sample", sample()}}, std::nullopt,
         "Function not found: get_download_location"},
        // The compile error, with its place in the script text.
        {"a syntax error", preview("return (;"), std::nullopt,
         "Expected an expression but found ';' (line 1, position 38)"},
    };
    // Taken before the loop and compared after it, so that a preview which saved its script as the
    // policy would show.
    const std::string policy = stored_policy();
    for (const auto& c : cases) {
        const auto answer = call("preview_download_policy", c.args);
        if (c.path) {
            EXPECT_EQ(answer.kind, RecordingResponder::Kind::Json) << c.name << ": " << answer.text;
            EXPECT_EQ(answer.text, *c.path) << c.name;
        } else {
            EXPECT_EQ(answer.kind, RecordingResponder::Kind::Error) << c.name << ": " << answer.text;
            EXPECT_THAT(answer.text, StartsWith(c.error)) << c.name;
        }
    }
    EXPECT_EQ(stored_policy(), policy);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(PreferenceCommands, ASampleWithoutItsDateIsRefusedBeforeThePreview) {
    auto photo = sample();
    // The script here would answer null if it ran, so the refusal can only come from reading the
    // arguments.
    photo.erase("date");
    EXPECT_EQ(refused("preview_download_policy", preview("()", "/photos", photo)),
              "invalid args `sample` for command `preview_download_policy`: missing field `date`");
}

// The preview runs on the blocking pool: held there, it keeps no task from
// answering, and an endless script ends at the engine's operation limit.
TEST_F(PreferenceCommands, AnEndlessPreviewEndsAtTheLimitWithoutHoldingUpOtherCommands) {
    // Blocking jobs are parked here unrun while task jobs run at once on the test's thread, which
    // fixes the order of events without any waiting.
    std::vector<app_lib::runtime::Job> held;
    app_lib::commands::Dispatcher pools(app, [this] { return states; },
                                        app_lib::commands::Spawner{
                                            .task =
                                                [](app_lib::runtime::Job job) {
                                                    job();
                                                    return true;
                                                },
                                            .blocking =
                                                [&held](app_lib::runtime::Job job) {
                                                    held.push_back(std::move(job));
                                                    return true;
                                                },
                                        });
    app_lib::commands::register_program_commands(pools);
    // The responder is shared with the invocation and returned, since the parked job answers long
    // after this call has ended.
    const auto dispatch_on = [&](std::string name, json args) {
        auto responder = std::make_shared<RecordingResponder>();
        app_lib::Invocation invocation{.name = std::move(name), .args = std::move(args), .window = "main",
                                       .responder = responder, .channel = {}};
        EXPECT_TRUE(pools.dispatch(invocation));
        return responder;
    };

    const auto endless = dispatch_on("preview_download_policy", preview("loop {}"));
    const auto language = dispatch_on("get_language", json::object());
    // One parked job shows the split: the preview went to the blocking spawner and get_language,
    // already answered below, did not.
    ASSERT_THAT(held, SizeIs(1));
    EXPECT_THAT(endless->answers(), IsEmpty());
    ASSERT_THAT(language->answers(), SizeIs(1));
    EXPECT_EQ(language->answers()[0].text, R"("en")");

    // join makes the answer visible to this thread before it is read. It returns only because the
    // engine stops the loop at its operation limit.
    std::thread worker(std::move(held[0]));
    worker.join();
    ASSERT_THAT(endless->answers(), SizeIs(1));
    EXPECT_EQ(endless->answers()[0].kind, RecordingResponder::Kind::Error);
    EXPECT_THAT(endless->answers()[0].text, HasSubstr("Too many operations"));
}

TEST_F(PreferenceCommands, EditionIsNullUntilTheAccountHasOne) {
    EXPECT_EQ(ok("get_edition"), "null");
    // The edition is set through the Dao, not a command, so the second answer shows that
    // get_edition reads the database again.
    ASSERT_TRUE(dao.set_edition("tarnvale").has_value());
    EXPECT_EQ(ok("get_edition"), R"("tarnvale")");
}

TEST_F(PreferenceCommands, SetLanguageStoresItAndRebuildsTheTrayInIt) {
    struct Case {
        std::string language;
        std::string_view open;
        std::string_view quit;
    };
    // The database starts with en, so with en last every step is a real change of language.
    const std::vector<Case> cases = {
        {"fr", "Ouvrir Vantro", "Quitter"},
        {"nl", "Vantro openen", "Afsluiten"},
        {"en", "Open Vantro", "Quit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok("set_language", {{"language", c.language}}), "null") << c.language;
        EXPECT_EQ(ok("get_language"), json(c.language).dump()) << c.language;
        ASSERT_FALSE(app.tray_menus().empty());
        const auto labels = app_lib::shell::tray_labels(app.tray_menus().back());
        EXPECT_EQ(labels.open, c.open) << c.language;
        EXPECT_EQ(labels.quit, c.quit) << c.language;
    }
    // One rebuild for each store, in order; reading the language adds none.
    EXPECT_THAT(app.tray_menus(), ElementsAre("fr", "nl", "en"));
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(PreferenceCommands, ALanguageTheTrayRefusesStaysStoredAndAnUnknownOneIsNot) {
    app.refuse_tray_menu("the tray icon is gone");
    // Storing comes before the tray, so this error leaves fr stored and the rebuild unrecorded.
    EXPECT_EQ(refused("set_language", {{"language", "fr"}}), "the tray icon is gone");
    EXPECT_EQ(ok("get_language"), R"("fr")");
    EXPECT_THAT(app.tray_menus(), IsEmpty());

    // Lifts the refusal, so the next error can come only from the store, which turns de away
    // before the tray is asked.
    app.refuse_tray_menu(std::nullopt);
    EXPECT_EQ(refused("set_language", {{"language", "de"}}), "the frontend only offers language_values");
    EXPECT_EQ(ok("get_language"), R"("fr")");
    EXPECT_THAT(app.tray_menus(), IsEmpty());
}

}  // namespace
}  // namespace preferences_test
