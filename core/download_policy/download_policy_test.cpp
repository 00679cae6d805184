/*
 * Checks the download policy, which runs a small script over a photo's names, extension and date
 * to get the path to save it under. Script behaviour goes through preview, which takes script,
 * root and sample in one call; the rest builds a DownloadPolicy, gives it a root folder where the
 * case needs one, then evaluates a sample or passes real image bytes to location_for. One fixed
 * sample is copied and changed field by field, so an expected path differs only where the test
 * changed something. HOME, the XDG folders and TZ belong to the whole process, so tests that set
 * them must not run on parallel threads.
 */
#include "core/download_policy/download_policy.hpp"

#include "core/db/queries/files.hpp"
#include "core/download_policy/default_script.hpp"
#include "core/file/app_storage.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

namespace vantro_core::download_policy {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The file name comes without its extension, which has a field of its own. The date reads
// 2024-07-14 18:05:09, and its last field counts nanoseconds. The one-digit month, minute and
// second make missing zero padding show up in the expected paths.
PolicySample holiday_photo() {
    return PolicySample{"Holidays", "Ann", "IMG_2041", "jpg", LocalDateTime{2024, 7, 14, 18, 5, 9, 0}};
}

// The root is mere text to a preview, so "/photos" need not exist on the machine that runs the
// tests.
Evaluation preview_default(const PolicySample& sample, fs::path root = "/photos") {
    return DownloadPolicy::preview(std::string(default_script), std::move(root), sample);
}

// A script whose answer is the given script expression.
Evaluation answer(const std::string& expression, const std::string& extension = "jpg") {
    PolicySample sample = holiday_photo();
    sample.extension = extension;
    return DownloadPolicy::preview("fn get_download_location() { " + expression + " }", "/photos", sample);
}


// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // A value of nullopt removes the variable, which differs from setting it to an empty string.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before the change, because setenv and unsetenv may invalidate
        // the pointer that getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects in one scope are destroyed in reverse order, so nested changes of the same variable
    // unwind to the first value.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, and possibly while the other object still
    // needs its own.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the string literals passed
    // here do.
    const char* name_;
    // Empty when the variable was not set at the start; the destructor then removes it again
    // instead of leaving an empty value.
    std::optional<std::string> old_;
};

TEST(DefaultScript, PlacesAPhotoUnderYearAlbumAndTime) {
    const auto path = preview_default(holiday_photo());
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, fs::path("/photos/2024/Holidays/2024-07-14 18h05m09.jpg"));

    // Year 987 stays three digits while month, day and time are padded to two. The 500 nanoseconds
    // leave no trace in the name, and the extension keeps its upper case.
    PolicySample early = holiday_photo();
    early.date = LocalDateTime{987, 1, 2, 3, 4, 5, 500};
    early.extension = "JPG";
    EXPECT_EQ(preview_default(early).value(), fs::path("/photos/987/Holidays/987-01-02 03h04m05.JPG"));
}

// Here the extension alone picks the folder: album and date do not appear in the path, and the
// original name is kept in place of a time.
TEST(DefaultScript, NonPhotoExtensionsGoToOther) {
    for (const std::string extension : {"tiff", "avif", "mp4"}) {
        PolicySample sample = holiday_photo();
        sample.extension = extension;
        const auto path = preview_default(sample);
        ASSERT_TRUE(path.has_value()) << path.error();
        EXPECT_EQ(*path, fs::path("/photos/Other/IMG_2041." + extension));
    }
}

TEST(DefaultScript, NamesAreSanitisedIntoSingleFolderNames) {
    PolicySample sample = holiday_photo();
    // The dot and the slash each become "-", so "Trip 2024.1/b" stays one folder, "Trip 2024-1-b",
    // and does not open a second level.
    sample.album_name = "Trip 2024.1/b";
    EXPECT_EQ(preview_default(sample).value(), fs::path("/photos/2024/Trip 2024-1-b/2024-07-14 18h05m09.jpg"));

    // With "tiff" the album is not part of the path, so ".." has no effect. In the file name the
    // six characters of "../../" become six dashes and the later slash one more, which leaves a
    // single name directly below Other.
    sample.album_name = "..";
    sample.extension = "tiff";
    sample.original_file_name = "../../etc/passwd";
    EXPECT_EQ(preview_default(sample).value(), fs::path("/photos/Other/------etc-passwd.tiff"));
}

TEST(DefaultScript, SeesTheVariablesItIsPromised) {
    PolicySample sample = holiday_photo();
    // The script joins author.name as it finds it and the answer holds "a-b", so names are
    // sanitised before the script sees them. A colon the script writes itself is kept, as the time
    // format in a later test shows.
    sample.author_name = "a:b";
    sample.extension = "x.y";  // handed over unchanged
    const auto path = DownloadPolicy::preview(
        R"(fn get_download_location() {
            let d = photo.date;
            root_folder + "/" + photo.extension + "/" + author.name + " " + album.name + " " +
                photo.original_file_name + " " + d.year + d.month + d.day + d.hour + d.minute + d.second
        })",
        "/r", sample);
    ASSERT_TRUE(path.has_value()) << path.error();
    // Date parts are plain numbers without padding: 2024, 7, 14, 18, 5 and 9 join to
    // "20247141859". The extension appears twice, once as the folder the script built and once
    // appended to the finished name.
    EXPECT_EQ(*path, fs::path("/r/x.y/a-b Holidays IMG_2041 20247141859.x.y"));
}

// One script expression and the outcome it must have. A case sets path or error, or neither when
// the script declines to save; an error is looked at first.
struct AnswerCase {
    std::string expression;
    std::string extension;
    std::optional<std::string> path;   // the expected path, or
    std::optional<std::string> error;  // the expected error text (both none: not saved)
    // Makes a failing case show its expression instead of a dump of the object's bytes.
    friend void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.expression; }
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

// The result has three outcomes: an error text, a path, or success without a path, which means the
// photo is not saved.
TEST_P(Answers, AreReadAsPaths) {
    const AnswerCase& c = GetParam();
    const auto result = answer(c.expression, c.extension);
    if (c.error) {
        // The message is evaluated only when the assertion fails, which is when the result does
        // hold a value, so reading it there is valid. The success branch below reads the error on
        // the same ground.
        ASSERT_FALSE(result.has_value()) << c.expression << " gave " << result->value_or("none");
        EXPECT_EQ(result.error(), *c.error);
    } else {
        ASSERT_TRUE(result.has_value()) << c.expression << ": " << result.error();
        if (c.path) {
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ(result->value(), fs::path(*c.path));
        } else {
            EXPECT_FALSE(result->has_value());
        }
    }
}

// Counts repetitions, not bytes: "é" takes two bytes in UTF-8, so 98 of them fill 196 bytes.
std::string repeated(std::size_t count, const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += text;
    return out;
}

// Empty and "." parts are dropped while ".." stays, so "//a///./b/./" becomes "/a/b" and then
// "/a/b.jpg". The photo's extension replaces whatever follows the last dot of the last name,
// unless that dot comes first; an empty extension just removes it, turning "IMG.2041" into "IMG".
// A blank answer, even one of U+3000 only, means not saved, but blanks before a path are not
// trimmed. Lengths count bytes: 196 plus ".jpg" makes 200 and passes, 197 makes 201 and fails; a
// folder passes at 255 and fails at 256.
INSTANTIATE_TEST_SUITE_P(
    DownloadPolicy, Answers,
    ::testing::Values(
        AnswerCase{R"("/photos/")", "jpg", "/photos.jpg", {}},
        AnswerCase{R"("//a///./b/./")", "jpg", "/a/b.jpg", {}},
        AnswerCase{R"("/a/../b")", "jpg", "/a/../b.jpg", {}},
        AnswerCase{R"("/a/IMG.2041")", "jpg", "/a/IMG.jpg", {}},
        AnswerCase{R"("/a/IMG.2041")", "", "/a/IMG", {}},
        AnswerCase{R"("/a/IMG")", "", "/a/IMG", {}},
        AnswerCase{R"("/a/.hidden")", "jpg", "/a/.hidden.jpg", {}},
        AnswerCase{R"("/a/b.")", "png", "/a/b.png", {}},
        AnswerCase{R"("/a\\b")", "jpg", "/a\\b.jpg", {}},  // a backslash is part of a name here
        AnswerCase{R"("  /a")", "jpg", {}, R"(returned "  /a", which is not an absolute path)"},
        AnswerCase{R"("photos/x")", "jpg", {}, R"(returned "photos/x", which is not an absolute path)"},
        AnswerCase{R"("x\"y\\z\n")", "jpg", {}, R"(returned "x\"y\\z\n", which is not an absolute path)"},
        AnswerCase{R"("/")", "jpg", {}, R"(returned "/", which has no file name)"},
        AnswerCase{R"("/a/b/..")", "jpg", {}, R"(returned "/a/b/..", which has no file name)"},
        AnswerCase{R"("/a\0b")", "jpg", {}, R"(returned "/a\0b.jpg", which contains a NUL character)"},
        AnswerCase{R"("/a/b")", "x/y", {}, R"(the extension "x/y" contains a path separator)"},
        AnswerCase{"()", "jpg", {}, {}},
        AnswerCase{R"("")", "jpg", {}, {}},
        AnswerCase{"\" \\t\\u{3000}\"", "jpg", {}, {}},
        AnswerCase{"42", "jpg", {}, "returned a i64, not a string"},
        AnswerCase{"true", "jpg", {}, "returned a bool, not a string"},
        AnswerCase{"[]", "jpg", {}, "returned a array, not a string"},
        // The last name may be 200 bytes with its extension, a folder 255.
        AnswerCase{"\"/p/" + repeated(196, "a") + "\"", "jpg", "/p/" + repeated(196, "a") + ".jpg", {}},
        AnswerCase{"\"/p/" + repeated(197, "a") + "\"", "jpg", {},
                   "returned \"/p/" + repeated(197, "a") +
                       ".jpg\", which has a folder or file name that is too long"},
        AnswerCase{"\"/p/" + repeated(98, "é") + "\"", "jpg", "/p/" + repeated(98, "é") + ".jpg", {}},
        AnswerCase{"\"/" + repeated(255, "f") + "/x\"", "jpg", "/" + repeated(255, "f") + "/x.jpg", {}},
        AnswerCase{"\"/" + repeated(256, "f") + "/x\"", "jpg", {},
                   "returned \"/" + repeated(256, "f") + "/x.jpg\", which has a folder or file name that is too long"}));

TEST(DownloadPolicy, ScriptErrorsAreAnsweredAsTheirText) {
    // The expression begins at position 30, so the brace of "loop {" stands at 35. The limit on
    // operations is what ends this endless loop and lets the test finish.
    EXPECT_EQ(answer("loop {}").error(), "Too many operations (more than 100000) (line 1, position 35)");
    EXPECT_EQ(answer("is_photo_ext(1)").error(), "Function not found: is_photo_ext(i64) (line 1, position 30)");
    // This script compiles, and only the search for its entry function fails, so the text carries
    // no line or position.
    EXPECT_EQ(DownloadPolicy::preview("fn other() {}", "/photos", holiday_photo()).error(),
              "Function not found: get_download_location()");
}

TEST(DownloadPolicy, ACompileErrorIsKeptForTheLifeOfThePolicy) {
    // The constructor accepts the broken script without reporting anything; the error comes out of
    // evaluate, and again on the second call. The script is 29 characters long, so its end is
    // reported as position 30.
    DownloadPolicy policy("fn get_download_location() { ");
    const auto first = policy.evaluate(holiday_photo());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "Expected '}' but found end of script (line 1, position 30)");
    EXPECT_EQ(policy.evaluate(holiday_photo()).error(), first.error());
}

TEST(DownloadPolicy, OneCompiledScriptServesManyPhotos) {
    vantro_test::TempDir root;
    // The braces matter: with round brackets this line would declare a function taking a string,
    // not a policy.
    DownloadPolicy policy{std::string(default_script)};
    policy.set_root_folder(root.path());
    // The days stay below 10 because the expected name writes the leading zero itself.
    for (std::uint32_t day = 1; day <= 3; ++day) {
        PolicySample sample = holiday_photo();
        sample.date.day = day;
        EXPECT_EQ(policy.evaluate(sample).value(),
                  root.path() / "2024" / "Holidays" / ("2024-07-0" + std::to_string(day) + " 18h05m09.jpg"));
    }
}

TEST(DownloadPolicy, AMissingRootFolderIsRefusedAndLogged) {
    vantro_test::TempDir temp;
    // Capturing has to start before the root is set, since the error is logged by set_root_folder
    // and not by the later evaluation.
    vantro_test::LogCapture log;
    DownloadPolicy policy{std::string(default_script)};
    policy.set_root_folder(temp / "missing");
    EXPECT_THAT(log.lines(), ElementsAre(vantro_test::LogLine{log::Level::Error, std::string(log_target),
                                                              std::string(root_not_found_text)}));
    // The policy remembers the refusal: evaluate answers with the same text that was logged and
    // gives no path.
    EXPECT_EQ(policy.evaluate(holiday_photo()).error(), root_not_found_text);

    // A file is no folder either.
    std::ofstream(temp / "file") << "x";
    // The temporary stream above is closed at the end of its statement, so the file is on disk by
    // now.
    policy.set_root_folder(temp / "file");
    EXPECT_EQ(policy.evaluate(holiday_photo()).error(), root_not_found_text);

    // A usable root set later lifts the refusal, so one policy object can recover without being
    // built again.
    policy.set_root_folder(temp.path());
    EXPECT_EQ(policy.evaluate(holiday_photo()).value(), temp.path() / "2024/Holidays/2024-07-14 18h05m09.jpg");
}

TEST(DownloadPolicy, ThePreviewUsesItsRootWithoutCheckingIt) {
    EXPECT_EQ(preview_default(holiday_photo(), "/does/not/exist").value(),
              fs::path("/does/not/exist/2024/Holidays/2024-07-14 18h05m09.jpg"));
}

TEST(DownloadPolicy, WithoutARootFolderTheDefaultOneIsUsed) {
    vantro_test::TempDir home;
    // Both variables are replaced so that the settings of whoever runs the test cannot decide the
    // folder. They stay in force across set_root_folder and evaluate.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
    DownloadPolicy policy{std::string(default_script)};
    policy.set_root_folder(std::nullopt);
    // Nothing in the test creates "Pictures/Vantro Downloads", yet the policy answers with a path
    // below it, where a configured root that is missing is refused.
    EXPECT_EQ(policy.evaluate(holiday_photo()).value(),
              home.path() / "Pictures/Vantro Downloads/2024/Holidays/2024-07-14 18h05m09.jpg");
}

TEST(DownloadPolicy, FromSqlValueRequiresUtf8) {
    // The script lacks get_download_location and is still accepted: reading the column does not
    // look for the entry function, whose absence shows at evaluation.
    EXPECT_EQ(DownloadPolicy::from_sql_value("fn x() {}").value().script(), "fn x() {}");
    // The byte 0xFF cannot occur in UTF-8. The bracket after it also ends the hex escape, as it is
    // no hex digit.
    EXPECT_EQ(DownloadPolicy::from_sql_value("fn \xff() {}").error(), "download_policy column must be valid UTF-8");
}

struct DefaultRootCase {
    std::optional<std::string> user_dirs;  // the content of user-dirs.dirs, if any
    std::string expected;                  // below $HOME
    friend void PrintTo(const DefaultRootCase& c, std::ostream* os) { *os << c.user_dirs.value_or("none"); }
};

class DefaultRoot : public ::testing::TestWithParam<DefaultRootCase> {};

TEST_P(DefaultRoot, FollowsTheXdgPicturesFolder) {
    vantro_test::TempDir home;
    vantro_test::TempDir config;
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv config_env("XDG_CONFIG_HOME", config.path().string());
    // Without content no file is written, so the configuration folder stays empty and the fallback
    // is tested.
    if (GetParam().user_dirs) std::ofstream(config / "user-dirs.dirs") << *GetParam().user_dirs;
    std::string expected = GetParam().expected;
    // A relative expectation is joined to this run's temporary home, whose path is not known when
    // the cases are listed. An absolute one, as for "/srv/photos", is compared as it stands.
    if (!expected.starts_with('/')) expected = (home.path() / expected).string();
    EXPECT_EQ(default_root_folder(), fs::path(expected));
    EXPECT_EQ(root_folder_or_default(std::nullopt), expected);
}

// Comment lines are skipped, blanks around the name and "=" are allowed, and of two assignments
// the later one counts. Escaped quotes are unescaped and a trailing slash is dropped. A value that
// is the home folder itself, or a relative path, is ignored, and the answer falls back to
// "Pictures" below the home folder.
INSTANTIATE_TEST_SUITE_P(
    DownloadPolicy, DefaultRoot,
    ::testing::Values(
        DefaultRootCase{std::nullopt, "Pictures/Vantro Downloads"},
        DefaultRootCase{"# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "Bilder/Vantro Downloads"},
        DefaultRootCase{"XDG_PICTURES_DIR=\"$HOME/Old\"\n  XDG_PICTURES_DIR = \"$HOME/My \\\"Pics\\\"/\"\n",
                        "My \"Pics\"/Vantro Downloads"},
        DefaultRootCase{"XDG_PICTURES_DIR=\"/srv/photos\"\n", "/srv/photos/Vantro Downloads"},
        DefaultRootCase{"XDG_PICTURES_DIR=\"$HOME/\"\n", "Pictures/Vantro Downloads"},
        DefaultRootCase{"XDG_PICTURES_DIR=\"relative\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n",
                        "Pictures/Vantro Downloads"}));

TEST(DownloadPolicy, RootFolderOrDefaultKeepsAConfiguredRoot) {
    EXPECT_EQ(root_folder_or_default(std::string("/mnt/photos")), "/mnt/photos");
}

// A dot at the very start belongs to the stem, so ".hidden" has no extension. "trailing." does
// have one, which is empty; callers must keep that apart from nullopt.
TEST(FileNames, SplitAtTheLastDot) {
    EXPECT_EQ(split_file_name("IMG_1.JPG"), (SplitFileName{"IMG_1", "JPG"}));
    EXPECT_EQ(split_file_name("archive.tar.gz"), (SplitFileName{"archive.tar", "gz"}));
    EXPECT_EQ(split_file_name("trailing."), (SplitFileName{"trailing", ""}));
    EXPECT_EQ(split_file_name(".hidden"), (SplitFileName{".hidden", std::nullopt}));
    EXPECT_EQ(split_file_name("scan"), (SplitFileName{"scan", std::nullopt}));
    EXPECT_EQ(split_file_name(""), (SplitFileName{"", std::nullopt}));
}

TEST(FileNames, SanitiseReplacesEachForbiddenCharacter) {
    // The length is given because the text contains a NUL, at which a plain literal would be cut
    // off: 12 letters and 11 forbidden characters make 23. Each forbidden character becomes one
    // "-", so the length in bytes stays the same.
    EXPECT_EQ(sanitize_path_part(std::string("a\\b/c.d:e*f?g\"h<i>j|k\0l", 23)), "a-b-c-d-e-f-g-h-i-j-k-l");
    // Accented letters, the long dash and blanks are kept, so names in other languages remain
    // readable.
    EXPECT_EQ(sanitize_path_part("Été – ok"), "Été – ok");
}

// Case is ignored, but the whole extension must match: "jp" and "jpgx" both fail around the
// accepted "jpg". TIFF and AVIF do not count as photos here, which is why the default script sends
// them to Other.
TEST(FileNames, PhotoExtensions) {
    for (const char* yes : {"png", "JPG", "bmp", "Gif", "dng", "jpeg", "webp", "HEIC"}) {
        EXPECT_TRUE(is_photo_ext(yes)) << yes;
    }
    for (const char* no : {"tiff", "avif", "", "jpgx", "mp4", "jp"}) EXPECT_FALSE(is_photo_ext(no)) << no;
}

TEST(PolicySampleJson, ReadsTheFiveMembers) {
    // The unknown member "other" is ignored. The date carries no offset, as it is a wall clock
    // time.
    const auto sample = PolicySample::from_json(nlohmann::json::parse(R"({
        "albumName": "Holidays", "authorName": "Ann", "originalFileName": "IMG_2041",
        "extension": "jpg", "date": "2024-07-14T18:05:09", "other": 1})"));
    ASSERT_TRUE(sample.has_value()) << sample.error();
    EXPECT_EQ(*sample, holiday_photo());

    // Empty names are accepted, since only a missing member or one of the wrong type is an error.
    // 2024 is a leap year, so 29 February is valid, and ".5" seconds become 500,000,000
    // nanoseconds.
    auto with_fraction = nlohmann::json::parse(R"({"albumName": "", "authorName": "", "originalFileName": "",
        "extension": "", "date": "2024-02-29T23:59:59.5"})");
    EXPECT_EQ(PolicySample::from_json(with_fraction).value().date, (LocalDateTime{2024, 2, 29, 23, 59, 59, 500'000'000}));
}

TEST(PolicySampleJson, RefusesMissingOrMalformedMembers) {
    // Starts from a valid sample and changes one member, so an error can only come from that one.
    // A null value removes the member altogether.
    const auto with = [](const char* key, nlohmann::json value) {
        nlohmann::json sample = {{"albumName", "a"}, {"authorName", "b"}, {"originalFileName", "c"},
                                 {"extension", "jpg"}, {"date", "2024-07-14T18:05:09"}};
        if (value.is_null()) {
            sample.erase(key);
        } else {
            sample[key] = value;
        }
        return PolicySample::from_json(sample);
    };
    EXPECT_EQ(with("date", nullptr).error(), "missing field `date`");
    EXPECT_EQ(with("albumName", 5).error(), "invalid type for `albumName`: expected a string");
    // Refused are, in order: an offset, a "Z", 29 February in a common year, a blank instead of
    // "T", month 13, hour 24, a fraction without digits and a two-digit year.
    for (const char* date : {"2024-07-14T18:05:09+02:00", "2024-07-14T18:05:09Z", "2023-02-29T00:00:00",
                             "2024-07-14 18:05:09", "2024-13-01T00:00:00", "2024-07-14T24:00:00",
                             "2024-07-14T18:05:09.", "24-07-14T18:05:09"}) {
        EXPECT_THAT(with("date", date).error(), HasSubstr("invalid value for `date`")) << date;
    }
    // JSON that is not an object comes back as an error result, not as an exception.
    EXPECT_FALSE(PolicySample::from_json(nlohmann::json::array()).has_value());
}

// ---- Placing one album file ---------------------------------------------

using db::common::PolicyAlbumInputs;
using vantro_test::Bytes;

// A JPEG whose EXIF block says it was taken on 2024-07-14 at 18:05:09, two
// hours east of UTC.
Bytes holiday_jpeg() {
    vantro_test::ExifFields fields;
    // The first entry holds the date and time, the second the offset from UTC. Both are given so
    // that a test can show the offset leaves the clock time alone.
    fields.ifd0_exif = {vantro_test::exif_ascii(0x9003, "2024:07:14 18:05:09"),
                        vantro_test::exif_ascii(0x9011, "+02:00")};
    return vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8), vantro_test::build_exif(fields));
}

// The computer's time zone for the life of the object.
class ScopedTimeZone {
public:
    // The member sets TZ before this body runs, so tzset already reads the new zone.
    explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
    ~ScopedTimeZone() { tzset(); }

private:
    ScopedEnv env_;
};

struct PlaceCase {
    const char* what;
    Bytes content;
    const char* original_file_name;
    std::optional<std::string> expected;  // below the root folder; none: no place
};

// The name's extension is kept if it fits the format found in the bytes. If it names another known
// format, or is absent, the format's own name is used, as with "IMG_1.png" holding a JPEG. An
// extension that names no format gives no place at all, even for valid image content.
TEST(LocationFor, ExtensionAndFormatDecideThePlace) {
    vantro_test::TempDir root;
    const Bytes jpeg = holiday_jpeg();
    const Bytes png = vantro_test::png_file(vantro_test::quadrant_image(8, 8));
    const Bytes tiff = vantro_test::tiff_file(vantro_test::quadrant_image(8, 8));
    const Bytes text{'h', 'e', 'l', 'l', 'o'};
    const std::vector<PlaceCase> cases{
        {"a JPEG named as one", jpeg, "IMG_2041.jpg", "2024/Holidays/2024-07-14 18h05m09.jpg"},
        {"the name's extension keeps its case", jpeg, "IMG_1.JPG", "2024/Holidays/2024-07-14 18h05m09.JPG"},
        {"a name of another format", jpeg, "IMG_1.png", "2024/Holidays/2024-07-14 18h05m09.jpeg"},
        // No EXIF date in this PNG: the time added (the epoch here) decides.
        {"no extension: the format's name", png, "scan", "1970/Holidays/1970-01-01 00h00m00.png"},
        {"TIFF is no photo of the default script", tiff, "IMG_2041.tiff", "Other/IMG_2041.tiff"},
        {"an extension of no format", jpeg, "clip.mp4", std::nullopt},
        {"tif names no format", tiff, "clip.tif", std::nullopt},
        {"a trailing dot names no format", jpeg, "IMG_1.", std::nullopt},
        {"content of no format", text, "IMG_1.jpg", std::nullopt},
    };
    // The epoch reads as 1970-01-01 00h00m00 only in UTC; a zone to the west would move that photo
    // into the 1969 folder.
    ScopedTimeZone zone("UTC0");
    for (const auto& c : cases) {
        DownloadPolicy policy{std::string(default_script)};
        policy.set_root_folder(root.path());
        // The capture time is left empty, so a file without an EXIF date falls through to the
        // added time, Timestamp 0.
        const auto place = policy.location_for(c.content, command::FileMeta{c.original_file_name, {}, {}},
                                               PolicyAlbumInputs{"Holidays", "Ann", Timestamp{0, 0}});
        if (c.expected) {
            // An empty optional compares unequal to any path, so a missing place fails here
            // without being dereferenced.
            EXPECT_EQ(place, root.path() / *c.expected) << c.what;
        } else {
            EXPECT_EQ(place, std::nullopt) << c.what;
        }
    }
}

TEST(LocationFor, DateComesFromExifThenCaptureTimeThenAddedTimeThenNow) {
    vantro_test::TempDir root;
    // In this notation the sign counts hours west of UTC, so "CET-1" is one hour ahead of it. The
    // rules switch to summer time, two hours ahead, from March to October.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    DownloadPolicy policy{"fn get_download_location() { let d = photo.date; root_folder + \"/\" + d.year + \"-\" + "
                          "d.month + \"-\" + d.day + \" \" + d.hour + \":\" + d.minute + \":\" + d.second }"};
    policy.set_root_folder(root.path());
    const Bytes exif = holiday_jpeg();
    const Bytes plain = vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8));
    const Timestamp capture{1'700'000'000, 0};  // 2023-11-14 22:13:20 UTC
    const Timestamp added{1'600'000'000, 0};    // 2020-09-13 12:26:40 UTC
    // Name and album stay fixed, so the path shows only which source supplied the date.
    const auto place = [&](const Bytes& content, std::optional<Timestamp> capture_time,
                           std::optional<Timestamp> added_time) {
        return policy.location_for(content, command::FileMeta{"a.jpg", capture_time, {}},
                                   PolicyAlbumInputs{"A", std::nullopt, added_time});
    };
    // The EXIF wall clock as written; its offset is not applied.
    EXPECT_EQ(place(exif, capture, added), root.path() / "2024-7-14 18:5:9.jpg");
    // Instants in local time (CET in November, CEST in September).
    EXPECT_EQ(place(plain, capture, added), root.path() / "2023-11-14 23:13:20.jpg");
    // Without a capture time the added time decides: 12:26:40 UTC plus two summer hours gives
    // 14:26:40. The November instant above gains only one hour, 22:13:20 to 23:13:20.
    EXPECT_EQ(place(plain, std::nullopt, added), root.path() / "2020-9-13 14:26:40.jpg");

    const std::time_t before = std::time(nullptr);
    const auto now_place = place(plain, std::nullopt, std::nullopt);
    std::tm local{};
    localtime_r(&before, &local);
    ASSERT_TRUE(now_place.has_value());
    // Only the day is compared, because the clock moves on between the two readings. tm_year
    // counts from 1900 and tm_mon from 0, hence the additions. The closing blank keeps day 1 from
    // matching day 14.
    EXPECT_THAT(now_place->filename().string(),
                ::testing::StartsWith(fmt::format("{}-{}-{} ", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)));
}

TEST(LocationFor, AlbumAndAuthorComeFromTheInputs) {
    vantro_test::TempDir root;
    // The brackets show where the author's name begins and ends, so an empty one can be seen in
    // the path.
    DownloadPolicy policy{"fn get_download_location() { root_folder + \"/\" + album.name + \"/[\" + author.name + "
                          "\"]\" + photo.original_file_name }"};
    policy.set_root_folder(root.path());
    const Bytes jpeg = holiday_jpeg();
    // The last dot splits "IMG.7.jpg" into "IMG.7" and "jpg"; the dot left in the stem then
    // becomes "-".
    EXPECT_EQ(policy.location_for(jpeg, command::FileMeta{"IMG.7.jpg", {}, {}}, PolicyAlbumInputs{"Trip 2024.1/b", "Ann", {}}),
              root.path() / "Trip 2024-1-b/[Ann]IMG-7.jpg");
    // A missing author reaches the script as empty text and not as an error.
    EXPECT_EQ(policy.location_for(jpeg, command::FileMeta{"IMG.jpg", {}, {}}, PolicyAlbumInputs{"A", std::nullopt, {}}),
              root.path() / "A/[]IMG.jpg");
}

TEST(LocationFor, AScriptErrorKeepsThePhotoInAppStorage) {
    vantro_test::TempDir data;
    // App storage is found through this variable, so the expected folder lies in the temporary
    // one.
    ScopedEnv data_env("XDG_DATA_HOME", data.path().string());
    vantro_test::LogCapture log;
    DownloadPolicy policy{"fn get_download_location() { undefined_variable }"};
    const Bytes jpeg = holiday_jpeg();
    for (int i = 0; i < 2; ++i) {
        const auto place = policy.location_for(jpeg, command::FileMeta{"a.jpg", {}, {}}, PolicyAlbumInputs{"A", {}, {}});
        // A failing script still yields a place, unlike content or an extension of no known
        // format, which yields none.
        ASSERT_TRUE(place.has_value());
        EXPECT_EQ(place->parent_path(), file::app_storage_dir());
        // The fallback name takes the format's own "jpeg", not the "jpg" of the original name.
        EXPECT_EQ(place->extension(), ".jpeg");
    }
    // Logged once per album file.
    EXPECT_THAT(log.messages(log_target),
                ElementsAre(HasSubstr("Download policy error, keeping the file in app storage: Variable not found"),
                            HasSubstr("Download policy error, keeping the file in app storage: Variable not found")));
}

}  // namespace
}  // namespace vantro_core::download_policy
