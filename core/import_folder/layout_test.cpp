// The folder layout of an import: years, visit dates, the walk and the scan.
#include "core/import_folder/import_folder.hpp"
#include "core/json/write.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
namespace import_folder = vantro_core::import_folder;
using import_folder::LocalDateTime;
using import_folder::ScannedPhoto;
using import_folder::VisitDate;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

// The scan judges photos by path, so the content can be any text. The stream is a temporary and
// closes at the end of its statement.
void put(const fs::path& path, const std::string& content = "jpeg bytes are not read by the scan") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Leaves the last field at zero, as the scan does for the times compared below.
LocalDateTime at(int year, int month, int day, int hour, int minute, int second) {
    return LocalDateTime{year, month, day, hour, minute, second, 0};
}

TEST(ImportLayout, YearMatches) {
    struct Case {
        std::string_view text;
        std::int32_t year;
        bool matches;
    };
    // The rows fit one rule: two characters are compared with the last two digits of the year,
    // four with the whole year, and other lengths fail. "24" therefore fits 1924 as well as 2024.
    // A single plus sign is allowed and counts as a character: "+4" is 4 and fits 2004, "+024" is
    // 24 and fits the year 24.
    const Case cases[] = {
        {"24", 2024, true},     {"2024", 2024, true}, {"24", 1924, true},    {"2024", 2023, false},
        {"23", 2024, false},    {"024", 2024, false}, {"02024", 2024, false}, {"4", 2004, false},
        {"04", 2004, true},     {"00", 2000, true},   {"+4", 2004, true},    {"-4", 2004, false},
        {"+024", 24, true},     {"ab", 2024, false},  {"", 2024, false},     {"2 4", 2024, false},
        {"++24", 24, false},    {"+-24", 24, false},  {"99999999999", 2024, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_folder::year_matches(c.text, c.year), c.matches) << c.text << " in " << c.year;
    }
}

TEST(ImportLayout, VisitDateTable) {
    const std::optional<VisitDate> none;
    // The date that most spellings in the table must lead to.
    const VisitDate march15{2024, 3, 15};
    struct Case {
        std::string_view name;
        std::int32_t year;
        std::optional<VisitDate> date;
    };
    // The group that fits the folder's year decides the order. In "15-03-24" the last group fits
    // 2024, so 15 is the day and 3 the month. "03-15-2024" gives day 3 and month 15, which is no
    // month, so the two are swapped. "1.2.2024" is valid as it stands and remains 1 February.
    const Case cases[] = {
        // Every way of writing 15 March 2024 under the year folder 2024.
        {"2024-03-15", 2024, march15},
        {"15.03.2024", 2024, march15},
        {"15-03-24", 2024, march15},
        {"2024-15-03", 2024, march15},  // month and day swap
        {"20240315", 2024, march15},
        {"15032024", 2024, march15},
        {"24-03-15", 2024, march15},     // two-digit year first
        {"03-15-2024", 2024, march15},   // read day-month-year, then swapped
        {"2024 / 3 / 15", 2024, march15},
        {"2024-3-15 visit", 2024, none},  // trailing text
        {"2024_3_5", 2024, VisitDate{2024, 3, 5}},
        {"1.2.2024", 2024, VisitDate{2024, 2, 1}},
        {"15\xC2\xB7" "03\xC2\xB7" "2024", 2024, march15},  // any non-digit separates, also a non-ASCII one
        // The date is always in the year folder's year.
        {"2023-12-30", 2024, none},
        {"30-12-2023", 2024, none},
        {"99-03-15", 1999, VisitDate{1999, 3, 15}},
        {"2024-02-29", 2024, VisitDate{2024, 2, 29}},
        {"2023-02-29", 2023, none},
        {"2024-02-30", 2024, none},
        {"2024-13-13", 2024, none},  // no swap: both above 12
        {"2024-00-10", 2024, none},
        {"00-00-2024", 2024, none},
        {"20241503", 2024, march15},  // eight digits beginning with the year, swapped
        {"12345678", 2024, none},
        {"2024031", 2024, none},      // seven digits
        {"202403150", 2024, none},    // nine digits
        {"12024-03-15", 2024, none},  // five-digit group
        {"2024-003-15", 2024, none},  // three-digit month
        {"Kick-off", 2024, none},
        {"", 2024, none},
        {"2024-03", 2024, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(import_folder::visit_date(c.name, c.year), c.date) << "\"" << c.name << "\" in " << c.year;
    }
}

TEST(ImportLayout, PhotosOfAVisitAreASecondApartFromNoon) {
    const VisitDate new_years_eve{2023, 12, 31};
    // The second argument is the photo's place in its visit, counted from 0, and is added to noon
    // as seconds. 3,723 is 1 hour, 2 minutes and 3 seconds, so it gives 13:02:03.
    EXPECT_EQ(import_folder::photo_date_time(new_years_eve, 0), at(2023, 12, 31, 12, 0, 0));
    EXPECT_EQ(import_folder::photo_date_time(new_years_eve, 3'723), at(2023, 12, 31, 13, 2, 3));
    EXPECT_EQ(import_folder::photo_date_time(new_years_eve, 43'199), at(2023, 12, 31, 23, 59, 59));
    // From noon to midnight there are 43,200 seconds, so this is the first photo to fall on the
    // next day, here also in the next month and year.
    EXPECT_EQ(import_folder::photo_date_time(new_years_eve, 43'200), at(2024, 1, 1, 0, 0, 0));
    // Half a day leads from noon on 28 February to midnight on the 29th, and 86,400 seconds more
    // to 1 March. Without the leap day the result would be 2 March.
    EXPECT_EQ(import_folder::photo_date_time(VisitDate{2024, 2, 28}, 43'200 + 86'400), at(2024, 3, 1, 0, 0, 0));
}

TEST(ImportScan, SortsPhotosIntoWorksitesAndCountsWhatDoesNotFit) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    // Not in path order, so the sorting is really tested; the checks below refer to these places
    // by index. " Site North " with its spaces belongs to the same worksite as "Site North", and
    // the folder with the two-byte letter counts as one character.
    const std::vector<fs::path> matched{
        root / "2024/A/Site North/2024-03-15/IMG_0002.JPEG",
        root / "2024/A/Site North/2024-03-15/IMG_0001.jpg",
        root / "2024/B/ Site North /15.03.2024/IMG_0003.jpg",
        root / "2024/B/Site North/15.03.2024/IMG_0004.jpg",
        root / "2024/A/Quay/20240401/p.jpg",
        root / "2024/A/Quay/01042024/q.jpg",
        root / "2024/\xC3\xA9/Quay/15-03-24/r.jpg",
    };
    // Each path breaks one rule of the layout: no date in the visit folder, a two-digit year
    // folder, a two-letter folder, a folder too many, a date in another year, a day that does not
    // exist, a blank worksite name, a name that is not valid UTF-8, and a photo outside the
    // layout's folders.
    const std::vector<fs::path> unmatched{
        root / "2024/A/Site North/Kick-off/x.jpg",
        root / "24/A/S/2024-03-15/x.jpg",
        root / "2024/AB/S/2024-03-15/x.jpg",
        root / "2024/A/S/2024-03-15/sub/x.jpg",
        root / "2024/A/S/2023-12-30/x.jpg",
        root / "2024/A/S/2024-02-30/x.jpg",
        root / "2024/A/ \t /2024-03-15/x.jpg",
        root / "2024/A/S\xFF/2024-03-15/x.jpg",
        root / "x.jpeg",
    };
    for (const auto& p : matched) put(p);
    for (const auto& p : unmatched) put(p);
    // These are not photos to the scan and do not even count as unmatched: other endings, names
    // with nothing before the ending, and the temporary copy of an import.
    for (const char* other : {"2024/A/S/2024-03-15/y.png", "2024/A/S/2024-03-15/z.heic", "2024/A/S/2024-03-15/notes.txt",
                              "2024/A/S/2024-03-15/.jpg", "2024/A/S/2024-03-15/jpg", "2024/A/S/x.jpg.txt",
                              "2024/A/Quay/20240401/.vantro-import-p.jpg"}) {
        put(root / other);
    }

    const auto scanned = import_folder::scan(root);
    ASSERT_TRUE(scanned.has_value()) << scanned.error().text();
    EXPECT_EQ(scanned->unmatched, unmatched.size());
    // Asserted before the lookups below, because at() throws for a missing name.
    ASSERT_EQ(scanned->worksites.size(), 2u);
    // In path order; each visit folder name (as written) counts its own seconds.
    EXPECT_THAT(scanned->worksites.at("Quay"),
                ElementsAre(ScannedPhoto{matched[5], "01042024", at(2024, 4, 1, 12, 0, 0)},
                            ScannedPhoto{matched[4], "20240401", at(2024, 4, 1, 12, 0, 0)},
                            ScannedPhoto{matched[6], "15-03-24", at(2024, 3, 15, 12, 0, 0)}));
    // The space sorts before the S, so IMG_0003 comes ahead of IMG_0004. Their worksite folders
    // are spelled differently, but both visits are named "15.03.2024" and share one count, so they
    // get seconds 0 and 1. "2024-03-15" is the same day under another name and starts at 0 again.
    EXPECT_THAT(scanned->worksites.at("Site North"),
                ElementsAre(ScannedPhoto{matched[1], "2024-03-15", at(2024, 3, 15, 12, 0, 0)},
                            ScannedPhoto{matched[0], "2024-03-15", at(2024, 3, 15, 12, 0, 1)},
                            ScannedPhoto{matched[2], "15.03.2024", at(2024, 3, 15, 12, 0, 0)},
                            ScannedPhoto{matched[3], "15.03.2024", at(2024, 3, 15, 12, 0, 1)}));

    const auto summary = import_folder::scan_summary(root);
    ASSERT_TRUE(summary.has_value());
    // Visits are counted by folder name, not by day: Quay has three, although two of them mean 1
    // April.
    EXPECT_EQ(vantro_core::json::to_text(summary->to_json()),
              R"({"worksites":[{"name":"Quay","visits":3,"files":3},{"name":"Site North","visits":2,"files":4}],)"
              R"("unmatched":9})");
}

TEST(ImportScan, AnEmptyTreeHasNoWorksites) {
    vantro_test::TempDir dir;
    // The folders fit the layout, but without a JPEG in them no worksite is listed.
    put(dir / "2024/A/S/2024-03-15/only.png");
    const auto summary = import_folder::scan_summary(dir.path());
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(vantro_core::json::to_text(summary->to_json()), R"({"worksites":[],"unmatched":0})");
}

TEST(ImportScan, LinksAreFollowedButNoFolderIsWalkedTwice) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path visit = root / "2024/A/Site/2024-03-15";
    put(visit / "a.jpg");
    put(dir / "outside" / "2024-05-01" / "b.jpg");
    // The link's name serves as the worksite, and the photo keeps the path through the link, not
    // the one it has outside.
    fs::create_directory_symlink(dir / "outside", root / "2024/A/Elsewhere");
    fs::create_directory_symlink(root, visit / "back-to-root");
    // Read from the folder that holds the link, so it leads up to "Site".
    fs::create_directory_symlink("..", visit / "up");
    fs::create_directory_symlink(root / "2024", root / "2024/A/Site/also-2024");  // a sibling path to a walked folder
    fs::create_symlink("self.jpg", visit / "self.jpg");                            // a link to itself

    std::vector<fs::path> found;
    ASSERT_TRUE(import_folder::collect_jpegs(root, found).has_value());
    // The order is left open because it depends on how the file system lists its folders. The link
    // to itself is included: collecting goes by name and does not open the photos.
    EXPECT_THAT(found, UnorderedElementsAre(visit / "a.jpg", visit / "self.jpg",
                                            root / "2024/A/Elsewhere/2024-05-01/b.jpg"));

    const auto scanned = import_folder::scan(root);
    ASSERT_TRUE(scanned.has_value());
    // A second walk through one of the links would find a.jpg at a depth that does not fit, and it
    // would show up here.
    EXPECT_EQ(scanned->unmatched, 0u);
    EXPECT_EQ(scanned->worksites.at("Site").size(), 2u);
    EXPECT_EQ(scanned->worksites.at("Elsewhere").size(), 1u);
}

TEST(ImportScan, AFolderThatCannotBeListedFailsTheScan) {
    vantro_test::TempDir dir;
    const auto missing = import_folder::scan(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().path, dir / "missing");
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    // The system's own message is used in the expected text, as its wording is not the same
    // everywhere.
    EXPECT_EQ(missing.error().text(), (dir / "missing").string() + ": " + missing.error().code.message());

    // A root that exists but is a file has no entries to list, so it fails like a missing one.
    put(dir / "plain.jpg");
    EXPECT_FALSE(import_folder::scan(dir / "plain.jpg").has_value());
    EXPECT_FALSE(import_folder::scan_summary(dir / "missing").has_value());
}

}  // namespace
