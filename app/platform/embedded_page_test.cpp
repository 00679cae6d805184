// The page as the program ships it: the eleven files of the page's build, and
// the embedded table that serves them.
#include "app/platform/embedded_assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace app_lib::platform {
namespace embedded_page_test {

namespace fs = std::filesystem;

// The page's build folder ("/index.html" -> its bytes).
std::map<std::string, std::string> built_page() {
    // The keys are built to equal the table's paths: relative to the root, with forward slashes
    // and a leading one, so assets/a.css under the root becomes "/assets/a.css".
    std::map<std::string, std::string> files;
    const fs::path root = VANTRO_PAGE_DIR;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps the bytes as they are on disk, since the tests below compare them with
        // the unpacked ones.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files["/" + entry.path().lexically_relative(root).generic_string()] = bytes.str();
    }
    return files;
}

TEST(EmbeddedPage, HoldsTheElevenFilesOfThePageWithHashedNames) {
    const auto files = built_page();
    std::vector<std::string> names;
    for (const auto& [path, bytes] : files) names.push_back(path);

    // A name, a dash, eight characters of hash and the extension, as in
    // "/assets/index-Ab12_x-9.js". regex_match must cover the whole path, and the name part allows
    // no slash, so a file in a deeper folder fails.
    const std::regex hashed_asset(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css|png|woff2))");
    std::map<std::string, int> by_extension;
    for (const auto& name : names) {
        if (name == "/index.html") continue;
        EXPECT_TRUE(std::regex_match(name, hashed_asset)) << name;
        by_extension[name.substr(name.rfind('.') + 1)] += 1;
    }
    // index.html and the ten files counted by extension: 1 + 1 + 1 + 7.
    EXPECT_EQ(names.size(), 11u);
    EXPECT_TRUE(files.contains("/index.html"));
    // The whole map is compared, so an extension that is not listed here fails the test just as a
    // wrong count does.
    EXPECT_EQ(by_extension, (std::map<std::string, int>{{"css", 1}, {"js", 1}, {"png", 1}, {"woff2", 7}}));
    // The seven subsets of the font, one file each.
    for (const char* subset : {"latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese"}) {
        // The part after the subset keeps similar names apart: a prefix ending at "latin" would
        // also count the latin-ext file and give 2.
        const std::string prefix = std::string("/assets/inter-") + subset + "-wght-normal-";
        EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); }),
                  1)
            << subset;
    }
}

TEST(EmbeddedPage, TheDocumentNamesOnlyItsOwnFilesAndNothingInline) {
    const auto files = built_page();
    // Stops the test here, because at() below would throw without the file.
    ASSERT_TRUE(files.contains("/index.html"));
    const std::string& html = files.at("/index.html");
    // Every src/href is a path of this origin that the build holds.
    const std::regex reference(R"re((src|href)="([^"]*)")re");
    int references = 0;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), reference); it != std::sregex_iterator(); ++it) {
        const std::string target = (*it)[2];
        // The target must equal a key exactly, so a path without its leading slash, or one with a
        // query after it, fails.
        EXPECT_TRUE(files.contains(target)) << target << " is not one of the page's files";
        references += 1;
    }
    // Also guards the loop above, which would pass without checking anything if the pattern
    // matched nothing.
    EXPECT_EQ(references, 2) << "one script module and one style sheet";
    // Searches the whole document and not just the attributes: an address with a scheme and one
    // that starts at the host both contain the two slashes.
    EXPECT_EQ(html.find("//"), std::string::npos) << "an off-origin address in index.html";
    EXPECT_EQ(html.find("data:"), std::string::npos);
    EXPECT_EQ(html.find("<style"), std::string::npos);
    EXPECT_EQ(html.find("style="), std::string::npos);
    // Scripts: exactly the module, nothing inline.
    const std::regex script(R"(<script([^>]*)>([^<]*)</script>)");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), script); it != std::sregex_iterator(); ++it) {
        EXPECT_NE((*it)[1].str().find("src=\"/assets/"), std::string::npos);
        // Group 2 is the text between the tags, which must be empty; group 1 holds the attributes
        // checked above.
        EXPECT_EQ((*it)[2].str(), "");
    }
    EXPECT_NE(html.find(R"(<div id="root"></div>)"), std::string::npos);
}

TEST(EmbeddedPage, TheTableServesTheBuiltBytesWithTheirTypes) {
    const auto files = built_page();
    const auto table = embedded_assets();
    // Equal counts, together with the lookup of each built path below, leave no room for an extra
    // entry in the table.
    EXPECT_EQ(table.size(), files.size());
    // Written out apart from mime_type()'s own list, so the two check each other. at() throws for
    // an extension missing here, which fails the test.
    const std::map<std::string, std::string> types{{"html", "text/html"}, {"js", "text/javascript"},
                                                   {"css", "text/css"},   {"png", "image/png"},
                                                   {"woff2", "font/woff2"}};
    for (const auto& [path, bytes] : files) {
        const EmbeddedAsset* asset = find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        auto served = decompress(*asset);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_TRUE(*served == bytes) << path << " differs from the build";
        EXPECT_EQ(mime_type(path), types.at(path.substr(path.rfind('.') + 1))) << path;
    }
    // The lookup is exact: a folder does not fall back to index.html, and neither a cut-off name
    // nor one without its hash is found.
    for (const char* absent : {"/", "/assets/", "/index.htm", "/assets/index.js", "/style.css", "/favicon.ico"}) {
        EXPECT_EQ(find_asset(table, absent), nullptr) << absent;
    }
}

// The kept, once-decompressed bytes: the build's bytes for every file, the
// same bytes again on a second ask (not unpacked anew), and a damaged entry
// or one from another table answered as decompress() answers it.
TEST(EmbeddedPage, TheDecompressedTableKeepsTheBuiltBytes) {
    const auto files = built_page();
    const DecompressedAssets kept(embedded_assets());
    for (const auto& [path, bytes] : files) {
        const EmbeddedAsset* asset = find_asset(kept.table(), path);
        ASSERT_NE(asset, nullptr) << path;
        auto first = kept.content(*asset);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_TRUE(**first == bytes) << path << " differs from the build";
        auto again = kept.content(*asset);
        ASSERT_TRUE(again.has_value());
        // Compares the addresses of the two strings, not their text: both answers must share the
        // one string made by the thread.
        EXPECT_EQ(again->get(), first->get()) << path << " was decompressed twice";
    }

    const std::string index = files.at("/index.html");
    const EmbeddedAsset* real = find_asset(embedded_assets(), "/index.html");
    ASSERT_NE(real, nullptr);
    static const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x42, 0x13};
    // Declared before `mine` so that it is destroyed after it: the thread reads these entries, and
    // content() recognises them by their address in this storage.
    const std::vector<EmbeddedAsset> own{
        {"/a.txt", real->size, real->compressed},                  // intact
        {"/b.txt", real->size + 1, real->compressed},               // the wrong size
        {"/c.txt", 5, std::span<const unsigned char>(garbage)},    // not brotli
    };
    const DecompressedAssets mine(own);
    struct Case {
        std::size_t entry;
        // Empty when the entry must fail; the loop below then expects the error message instead.
        std::optional<std::string> bytes;  // else the error
    };
    // Entry 1 gets through the decoder but yields one byte less than its recorded size, so it
    // fails on the count; entry 2 already fails in the decoder.
    for (const Case& c : {Case{0, index}, Case{1, std::nullopt}, Case{2, std::nullopt}}) {
        // The entry is passed by reference out of `own`, so the kept result is found. A copy of it
        // would lie outside the table and be unpacked anew.
        auto content = mine.content(own[c.entry]);
        if (c.bytes) {
            ASSERT_TRUE(content.has_value()) << own[c.entry].path;
            EXPECT_TRUE(**content == *c.bytes) << own[c.entry].path;
        } else {
            ASSERT_FALSE(content.has_value()) << own[c.entry].path;
            EXPECT_EQ(content.error(), "embedded file " + std::string(own[c.entry].path) + " is damaged");
        }
    }
    // An entry of another table is decompressed on the spot.
    auto other = mine.content(*real);
    // `real` lies outside `own`, although it has the same compressed bytes as entry 0, so this
    // takes the other branch of content().
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(**other == index);
}

}  // namespace embedded_page_test
}  // namespace app_lib::platform
