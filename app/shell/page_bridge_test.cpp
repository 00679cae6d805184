/*
 * Exercises the page bridge without a web view: reading calls, numbering channel messages and
 * building the texts sent to the page. Parsing is checked through tables of accepted and refused
 * texts, including the exact error wording. The channel tests hand CallChannels a Delivered
 * collector, then compare what was handed on with what counts_text reports. One of them sends from
 * several threads to check that numbering and hand-over stay in step.
 */
#include "app/shell/page_bridge.hpp"

#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::shell {
namespace page_bridge_test {

// The largest 64-bit value and the one just above it mark the upper edge; the other refusals are
// signs, spaces, fractions, other notations and a prefix that differs in case or position.
TEST(PageBridge, ChannelValuesNameOnlyWholeDecimalIds) {
    struct Case {
        const char* value;
        std::optional<std::uint64_t> id;
    };
    const Case cases[] = {
        {"__CHANNEL__:7", 7},
        {"__CHANNEL__:0", 0},
        {"__CHANNEL__:18446744073709551615", 18446744073709551615ull},
        {"__CHANNEL__:18446744073709551616", std::nullopt},
        {"__CHANNEL__:", std::nullopt},
        {"__CHANNEL__:-1", std::nullopt},
        {"__CHANNEL__:+1", std::nullopt},
        {"__CHANNEL__: 1", std::nullopt},
        {"__CHANNEL__:1 ", std::nullopt},
        {"__CHANNEL__:1.5", std::nullopt},
        {"__CHANNEL__:0x10", std::nullopt},
        {"__channel__:1", std::nullopt},
        {" __CHANNEL__:1", std::nullopt},
        {"1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(channel_id_of(c.value), c.id) << c.value;
}

TEST(PageBridge, ReadsCallsAndRefusesMalformedOnes) {
    auto call = parse_page_call(
        R"({"cmd":"import_existing_folder","args":{"root":"/p","onProgress":"__CHANNEL__:4"},"call":12,"doc":"d1","channels":[4,9]})");
    ASSERT_TRUE(call.has_value()) << call.error();
    EXPECT_EQ(call->cmd, "import_existing_folder");
    EXPECT_EQ(call->args, nlohmann::json::parse(R"({"root":"/p","onProgress":"__CHANNEL__:4"})"));
    EXPECT_EQ(call->call, 12u);
    EXPECT_EQ(call->doc, "d1");
    EXPECT_EQ(call->channels, (std::vector<std::uint64_t>{4, 9}));

    // A missing args and a null one must both end as an empty object, so command code can look up
    // keys without checking the type first.
    for (const char* bare : {R"({"cmd":"get_language"})", R"({"cmd":"get_language","args":null})"}) {
        auto plain = parse_page_call(bare);
        ASSERT_TRUE(plain.has_value()) << bare;
        EXPECT_EQ(plain->args, nlohmann::json::object()) << bare;
        EXPECT_TRUE(plain->channels.empty()) << bare;
    }

    struct Case {
        std::string text;
        const char* error;
    };
    // The last text opens 200,000 arrays. It has to come back as the nesting error and must not
    // exhaust the stack, which is why the parser counts levels while reading.
    const Case refused[] = {
        {"", "malformed command call"},
        {"not json", "malformed command call"},
        {R"(["cmd"])", "malformed command call"},
        {R"({"args":{}})", "malformed command call"},
        {R"({"cmd":5})", "malformed command call"},
        {R"({"cmd":"x","args":[1]})", "command arguments must be a JSON object"},
        {R"({"cmd":"x","args":"a"})", "command arguments must be a JSON object"},
        {R"({"cmd":"x","call":-1})", "malformed command call"},
        {R"({"cmd":"x","call":1.5})", "malformed command call"},
        {R"({"cmd":"x","doc":3})", "malformed command call"},
        {R"({"cmd":"x","channels":4})", "malformed command call"},
        {R"({"cmd":"x","channels":["4"]})", "malformed command call"},
        {R"({"cmd":"x","channels":[-4]})", "malformed command call"},
        {R"({"cmd":"x","args":{"a":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}}",
         "command arguments are nested too deeply"},
    };
    for (const auto& c : refused) {
        auto result = parse_page_call(c.text);
        // Only the first 60 characters are printed, or a failure on the deeply nested text would
        // flood the output.
        ASSERT_FALSE(result.has_value()) << c.text.substr(0, 60);
        EXPECT_EQ(result.error(), c.error) << c.text.substr(0, 60);
    }
}

TEST(PageBridge, NestingLimitCountsArraysAndObjectsNotBracketsInStrings) {
    // Alternates arrays and objects so that both kinds count: nested(3) gives [{"k":[1]}] as the
    // value of "a". The closing loop runs backwards to match each opener.
    auto nested = [](int levels) {
        std::string value;
        for (int i = 0; i < levels; ++i) value += i % 2 == 0 ? "[" : "{\"k\":";
        value += "1";
        for (int i = levels - 1; i >= 0; --i) value += i % 2 == 0 ? "]" : "}";
        return R"({"cmd":"x","args":{"a":)" + value + "}}";
    };
    // The arguments object itself is one level.
    EXPECT_TRUE(parse_page_call(nested(max_call_depth - 1)).has_value());
    // The parser allows max_call_depth + 1 = 129 levels. The call and its args take two, so 127
    // nested levels just fit and 128 make 130, one too many.
    EXPECT_FALSE(parse_page_call(nested(max_call_depth)).has_value());
    // The escaped quote before the brace checks that the string is not taken to end there, which
    // would make the brace count as a level.
    std::string brackets_in_text = R"({"cmd":"x","args":{"a":")" + std::string(1000, '[') + R"(\"{"}})";
    auto text = parse_page_call(brackets_in_text);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->args["a"].get<std::string>(), std::string(1000, '[') + "\"{");
}

// Collects what a call's channels hand on, by channel.
struct Delivered {
    // One lock for all channels: a CallChannel's own lock covers only that channel, while every
    // channel appends to the same vector.
    std::mutex mutex;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> messages;  // channel, index, text

    CallChannels::DeliverFor deliver_for() {
        // Both lambdas keep a pointer to this object, so it must outlive the channels; the tests
        // declare it before them.
        return [this](std::uint64_t channel) -> CallChannel::Deliver {
            return [this, channel](std::uint64_t index, std::string text) {
                std::lock_guard lock(mutex);
                messages.emplace_back(channel, index, std::move(text));
            };
        };
    }
};

TEST(PageBridge, CallChannelsAreOnlyThoseThePageNamed) {
    Delivered delivered;
    // The id 3 is named twice on purpose and must show up once in the counts.
    const std::uint64_t ids[] = {3, 8, 3};
    CallChannels channels(ids, delivered.deliver_for());
    EXPECT_EQ(channels.counts_text(), R"({"3":0,"8":0})");
    ASSERT_NE(channels.find(3), nullptr);
    EXPECT_EQ(channels.find(3), channels.find(3)) << "one channel object per id, however often it is asked for";
    EXPECT_EQ(channels.find(4), nullptr);
    EXPECT_EQ(CallChannels().counts_text(), "");
    EXPECT_EQ(CallChannels().find(3), nullptr);

    channels.find(8)->send("1");
    channels.find(8)->send("{\"done\":2}");
    channels.find(3)->send("\"a\"");
    EXPECT_EQ(channels.counts_text(), R"({"3":1,"8":2})");
    using Message = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    // The list is in overall sending order, yet each channel counts for itself: channel 8 has used
    // 0 and 1 when channel 3 starts at 0.
    EXPECT_EQ(delivered.messages, (std::vector<Message>{{8, 0, "1"}, {8, 1, "{\"done\":2}"}, {3, 0, "\"a\""}}));
}

TEST(PageBridge, MessagesFromManyThreadsAreNumberedInTheOrderHandedOnAndAllCounted) {
    Delivered delivered;
    const std::uint64_t ids[] = {1};
    CallChannels channels(ids, delivered.deliver_for());
    auto channel = channels.find(1);
    std::vector<std::thread> senders;
    for (int t = 0; t < 8; ++t) {
        senders.emplace_back([&channel, t] {
            // The text carries the sender and its position: 3042 is message 42 of thread 3. The
            // checks below take it apart with / 1000 and % 1000, which works because 500 messages
            // stay below 1000.
            for (int i = 0; i < 500; ++i) channel->send(std::to_string(t * 1000 + i));
        });
    }
    // All senders must be finished before the messages are read, since the reads below do not take
    // the collector's lock.
    for (auto& sender : senders) sender.join();
    // What the answer would carry now covers every message already sent.
    EXPECT_EQ(channels.counts_text(), R"({"1":4000})");
    ASSERT_EQ(delivered.messages.size(), 4000u);
    // Starts at -1 so that a thread's message 0 already counts as greater than the last one seen.
    std::vector<int> last_of_thread(8, -1);
    for (std::size_t i = 0; i < delivered.messages.size(); ++i) {
        const auto& [id, index, text] = delivered.messages[i];
        // A message's place in the vector is its hand-over order, so equality here fails if a
        // number were taken outside the lock that covers the delivery.
        EXPECT_EQ(index, i) << "indexes follow the hand-over order";
        int value = std::stoi(text);
        EXPECT_GT(value % 1000, last_of_thread[value / 1000]) << "one thread's messages keep their order";
        last_of_thread[value / 1000] = value % 1000;
    }
}

TEST(PageBridge, AMessageThatIsNotJsonGoesAsNullAndKeepsItsPlace) {
    vantro_test::LogCapture log;
    Delivered delivered;
    const std::uint64_t ids[] = {2};
    CallChannels channels(ids, delivered.deliver_for());
    // The second text would close the script call early and run what follows as code; the empty
    // one would leave an argument out. Both must be replaced before a script is built.
    for (const char* text : {"1", "1); alert(1); (2", "", "2"}) channels.find(2)->send(text);
    using Message = std::tuple<std::uint64_t, std::uint64_t, std::string>;
    // Indexes 1 and 2 are still used up. Dropping those messages would leave the page waiting for
    // numbers that never come.
    EXPECT_EQ(delivered.messages, (std::vector<Message>{{2, 0, "1"}, {2, 1, "null"}, {2, 2, "null"}, {2, 3, "2"}}));
    EXPECT_EQ(log.messages("app_lib::shell"),
              (std::vector<std::string>(2, "a channel message is not one JSON value; sent as null")));
}

TEST(PageBridge, AnswerTextsPutKindAndCountsBeforeThePayload) {
    // The \n inside this payload is a JSON escape of two characters, not a line break, so the only
    // real break is the one after the kind.
    EXPECT_EQ(answer_text(AnswerKind::Json, "", "[1,\"a\\nb\"]"), "j\n[1,\"a\\nb\"]");
    EXPECT_EQ(answer_text(AnswerKind::Raw, R"({"3":2})", "AAE="), "r{\"3\":2}\nAAE=");
    // An error text may hold line breaks of its own: only the first one cuts.
    EXPECT_EQ(answer_text(AnswerKind::Error, "", "two\nlines"), "e\ntwo\nlines");
}

TEST(PageBridge, ChannelMessageScriptQuotesTheDocumentId) {
    // The quote inside the document id comes out escaped, while the JSON value is placed in the
    // script unchanged.
    EXPECT_EQ(channel_message_script("d\"1", 4, 2, 0, R"({"a":1})"),
              R"(window.__VANTRO__&&window.__VANTRO__.__message("d\"1",4,2,0,{"a":1});)");
}

}  // namespace page_bridge_test
}  // namespace app_lib::shell
