/*
 * Compares the output of without_url_queries with the expected text, first with the default empty
 * marker and then with a visible one.
 */
#include "core/text/url_queries.hpp"

#include <gtest/gtest.h>

namespace vantro_core::text {
namespace {

TEST(UrlQueries, AreLeftOutOfEveryUrlInTheText) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    // Only a blank or quote ends a query, so the full stop after "k=2" goes with it, and so does
    // the second URL nested in a query. A question mark outside a URL stays.
    const Case cases[] = {
        {"https://store.example/blob-1?X-Sig=abc&exp=9", "https://store.example/blob-1"},
        {R"(invalid type: string "http://127.0.0.1:5/storage/b?sig=s3cret", expected a map)",
         R"(invalid type: string "http://127.0.0.1:5/storage/b", expected a map)"},
        {"two: https://a/x?k=1 and https://b/y?k=2.", "two: https://a/x and https://b/y"},
        {"nested https://a/x?next=https://b/y?sig=z end", "nested https://a/x end"},
        {"no url? keep ?this", "no url? keep ?this"},
        {"https://a/x without query", "https://a/x without query"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(without_url_queries(c.text), c.want) << c.text;
}

TEST(UrlQueries, AMarkerStandsForEachQueryLeftOut) {
    // This target has no scheme: the blank before its slash starts the URL.
    EXPECT_EQ(without_url_queries("> PUT /storage/b?sig=1 HTTP/1.1", "?[sensitive]"), "> PUT /storage/b?[sensitive] HTTP/1.1");
    EXPECT_EQ(without_url_queries("see https://a/x?sig=1", "?[sensitive]"), "see https://a/x?[sensitive]");
    EXPECT_EQ(without_url_queries("https://a/x stays", "?[sensitive]"), "https://a/x stays");
}

}  // namespace
}  // namespace vantro_core::text
