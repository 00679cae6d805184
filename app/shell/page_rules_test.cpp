/*
 * Checks the page rules mostly as tables: a row holds an input and the expected answer, and the
 * loop prints the row's input when they differ. No window or running shell is needed, as the
 * functions take plain values. The deep link test has no table and compares one argument list with
 * the URLs kept from it.
 */
#include "app/shell/page_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::shell {
namespace {

TEST(PageRules, CommandCallsComeOnlyFromOurViewsShowingThePage) {
    struct Case {
        bool ours;
        const char* uri;
        bool allowed;
    };
    // The first two rows pass. The others fail for a view that is not ours, a missing slash after
    // the host, a host that differs or only begins with "localhost", the origin standing inside
    // another URI, a foreign or empty URI, or capitals in the scheme.
    const Case cases[] = {
        {true, "vantro-app://localhost/index.html", true},
        {true, "vantro-app://localhost/", true},
        {false, "vantro-app://localhost/index.html", false},
        {true, "vantro-app://localhost", false},
        {true, "vantro-app://localhost.evil.example/index.html", false},
        {true, "vantro-app://other/index.html", false},
        {true, "https://vantro-app://localhost/", false},
        {true, "https://vantro.example/", false},
        {true, "about:blank", false},
        {true, "", false},
        {true, "VANTRO-APP://localhost/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(command_call_allowed(c.ours, c.uri), c.allowed) << c.ours << " " << c.uri;
}

TEST(PageRules, OnlyPlainClicksOnWebMailAndPhoneLinksLeaveTheWindow) {
    struct Case {
        LinkClick click;
        bool external;
    };
    // The plain https row shows that the scheme alone is not enough: _blank, Ctrl or Shift must
    // ask for the way out. Alt, Meta or button 2 undo that even with _blank, and the last four
    // rows ask properly but have a scheme off the list.
    const Case cases[] = {
        {{.uri = "https://vantro.example/", .target_blank = true}, true},
        {{.uri = "http://vantro.example/", .target_blank = true}, true},
        {{.uri = "mailto:ann@example.org", .target_blank = true}, true},
        {{.uri = "tel:+3212345", .target_blank = true}, true},
        {{.uri = "HTTPS://vantro.example/", .target_blank = true}, true},
        {{.uri = "https://vantro.example/"}, false},
        {{.uri = "https://vantro.example/", .ctrl = true}, true},
        {{.uri = "https://vantro.example/", .shift = true}, true},
        {{.uri = "https://vantro.example/", .target_blank = true, .alt = true}, false},
        {{.uri = "https://vantro.example/", .target_blank = true, .meta = true}, false},
        {{.uri = "https://vantro.example/", .target_blank = true, .button = 2}, false},
        {{.uri = "file:///etc/passwd", .target_blank = true}, false},
        {{.uri = "vantro://i#abc", .target_blank = true}, false},
        {{.uri = "javascript:alert(1)", .target_blank = true}, false},
        {{.uri = "ftp://example.org/", .ctrl = true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(opens_externally(c.click), c.external) << c.click.uri;
}

TEST(PageRules, TrayLabelsPerLanguage) {
    struct Case {
        const char* language;
        const char* open;
        const char* quit;
    };
    // The "de" row covers the fallback to the English texts.
    const Case cases[] = {
        {"en", "Open Vantro", "Quit"},
        {"fr", "Ouvrir Vantro", "Quitter"},
        {"nl", "Vantro openen", "Afsluiten"},
        {"de", "Open Vantro", "Quit"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_labels(c.language).open, c.open) << c.language;
        EXPECT_EQ(tray_labels(c.language).quit, c.quit) << c.language;
    }
}

TEST(PageRules, InterfaceLanguageFromTheSystemName) {
    struct Case {
        const char* system;
        const char* language;
    };
    // The name is cut at its first separator and the code compared whole, so "fry_NL" is not taken
    // for French.
    const Case cases[] = {
        {"fr_BE.UTF-8", "fr"}, {"fr", "fr"},   {"nl_NL", "nl"}, {"nl_BE@euro", "nl"},
        {"en_GB.UTF-8", "en"}, {"de_DE", "en"}, {"C", "en"},     {"", "en"},
        {"fry_NL", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(language_from_system(c.system), c.language) << c.system;
}

TEST(PageRules, DeepLinksAreTheVantroUrlsAmongTheArguments) {
    // The https URL and the file path contain "vantro" too, but do not begin with the scheme.
    std::vector<std::string> arguments = {"--hidden", "vantro://i#abc", "https://vantro.example/i#x",
                                          "VANTRO://i#def", "--config", "/tmp/vantro:x"};
    // The scheme matches in capitals as well, and a kept URL stays in its own spelling.
    EXPECT_EQ(deep_link_urls(arguments), (std::vector<std::string>{"vantro://i#abc", "VANTRO://i#def"}));
}

}  // namespace
}  // namespace app_lib::shell
