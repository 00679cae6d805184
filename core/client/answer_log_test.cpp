/*
 * Checks the exact log text of small answers in both layouts, then the properties of one too long
 * to show whole. The sample URLs carry a marked query, so any part of it that survives is easy to
 * find.
 */
#include "core/client/answer_log.hpp"

#include "core/text/log_safe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantro_core::client::AnswerLayout;
using vantro_core::client::loggable_answer;
using Json = nlohmann::json;

TEST(AnswerLog, ShowsTheAnswersBeginningWithoutQueriesOrLineBreaksOfItsOwn) {
    struct Case {
        std::string name;
        Json answer;
        AnswerLayout layout;
        std::string line;
    };
    // Object members come out sorted by name, as nlohmann::json keeps them, so "n" precedes "url".
    // The invalid byte 0xff is replaced by U+FFFD, which is ef bf bd in UTF-8.
    const Case cases[] = {
        {"indented", Json{{"next_query_since", 5}, {"url", "https://s.example/b?X-Sig=SECRET"}}, AnswerLayout::Indented,
         "{\n  \"next_query_since\": 5,\n  \"url\": \"https://s.example/b\"\n}"},
        {"compact", Json{{"url", "https://s.example/b?X-Sig=SECRET"}, {"n", {1, 2}}}, AnswerLayout::Compact,
         R"({"n":[1,2],"url":"https://s.example/b"})"},
        // A line break inside a string is written as JSON escapes it: the
        // answer never breaks the log's lines itself.
        {"control characters", Json{{"text", "a\nb\x1b"}}, AnswerLayout::Compact, R"({"text":"a\nb\u001b"})"},
        {"not UTF-8", Json("\xff"), AnswerLayout::Compact, "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loggable_answer(c.answer, c.layout), c.line);
    }
}

TEST(AnswerLog, ALongAnswerIsCutShortAndSaysSo) {
    Json answer = Json::array();
    for (int i = 0; i < 10'000; ++i) answer.push_back("https://s.example/" + std::to_string(i) + "?X-Sig=SECRET");
    for (const auto layout : {AnswerLayout::Compact, AnswerLayout::Indented}) {
        const std::string line = loggable_answer(answer, layout);
        EXPECT_TRUE(line.ends_with("... (cut short)"));
        // The closing note is 15 characters long and is not counted in the limit, hence the
        // allowance of 16.
        EXPECT_LE(line.size(), vantro_core::text::log_safe_limit + 16);
        EXPECT_EQ(line.find("SECRET"), std::string::npos);
        // The cut can fall inside a URL, so the parameter's name is looked for as well as its
        // value.
        EXPECT_EQ(line.find("X-Sig"), std::string::npos);
    }
}

}  // namespace
