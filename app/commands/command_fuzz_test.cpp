// Hostile page input against every command of the table, generated from the
// table itself: each page argument in turn is given values of other kinds,
// fractions, numbers beyond 64 bits, texts with NUL characters, deeply
// nested values and unknown channel ids, the others staying valid. Every
// call must be answered exactly once, with an error text, and leave the
// database as it was; the test program living to the end is the rest of
// the claim. Commands registered later are covered without a change here.
#include "app/commands/registry.hpp"
#include "tests/support/command_rig.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace command_fuzz_test {
namespace {

using app_lib::commands::InputInfo;
using app_lib::commands::InputKind;
using nlohmann::json;
using vantro_test::db::snapshot;
using Kind = vantro_test::RecordingResponder::Kind;

// Deep enough that any recursion over it (a copy, a dump) overflows the stack.
constexpr int hostile_depth = 200'000;

enum class Category { Null, Boolean, Integer, Fraction, Huge, Text, NulText, Sequence, Map, Deep };

struct Hostile {
    const char* name;
    Category category;
    std::function<json()> make;  // built anew for each call: a deep value is moved, never copied
};

json deep_array() {
    json value = json::array();
    for (int i = 0; i < hostile_depth; ++i) {
        json outer = json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

json deep_object() {
    json value = json::object();
    for (int i = 0; i < hostile_depth; ++i) {
        json outer = json::object();
        outer["archive"] = std::move(value);
        value = std::move(outer);
    }
    return value;
}

const std::vector<Hostile>& hostile_values() {
    static const std::vector<Hostile> values = {
        {"null", Category::Null, [] { return json(nullptr); }},
        {"true", Category::Boolean, [] { return json(true); }},
        {"false", Category::Boolean, [] { return json(false); }},
        {"one", Category::Integer, [] { return json(1); }},
        {"fraction", Category::Fraction, [] { return json(1.5); }},
        {"whole_fraction", Category::Fraction, [] { return json(7.0); }},
        {"negative_fraction", Category::Fraction, [] { return json(-0.25); }},
        {"beyond_i64", Category::Huge, [] { return json::parse("9223372036854775808"); }},
        {"beyond_u64", Category::Huge, [] { return json::parse("18446744073709551616"); }},
        {"below_i64", Category::Huge, [] { return json::parse("-9223372036854775809"); }},
        {"exponent", Category::Huge, [] { return json(1e300); }},
        {"text", Category::Text, [] { return json("1"); }},
        {"unknown_channel", Category::Text, [] { return json("__CHANNEL__:424242"); }},
        {"nul_text", Category::NulText, [] { return json(std::string("a\0b", 3)); }},
        {"only_nul", Category::NulText, [] { return json(std::string(1, '\0')); }},
        {"mixed_sequence", Category::Sequence, [] { return json::array({1, "x"}); }},
        {"nul_in_sequence", Category::Sequence, [] { return json::array({std::string("a\0", 2)}); }},
        {"fraction_in_sequence", Category::Sequence, [] { return json::array({1.5}); }},
        {"map", Category::Map, [] { return json{{"unknown", 1}}; }},
        {"deep_array", Category::Deep, deep_array},
        {"deep_object", Category::Map, deep_object},
    };
    return values;
}

// Whether an argument of this kind may legitimately take a value of that
// category (such values are not hostile to it and are left out).
bool accepts(InputKind kind, Category category) {
    switch (kind) {
        case InputKind::Integer: return category == Category::Integer;
        case InputKind::OptionalInteger: return category == Category::Integer || category == Category::Null;
        case InputKind::Text:
        case InputKind::Path: return category == Category::Text;
        case InputKind::Flag: return category == Category::Boolean;
        // A record's object shape skips unknown keys: a map may be a valid
        // record of optional fields.
        case InputKind::Record: return category == Category::Map;
        case InputKind::Texts:
        case InputKind::Integers:
        case InputKind::Channel:
        case InputKind::State:
        case InputKind::App:
        case InputKind::Reply: return false;
    }
    return false;
}

bool is_page_argument(const InputInfo& input) {
    return input.kind != InputKind::State && input.kind != InputKind::App && input.kind != InputKind::Reply;
}

constexpr std::uint64_t known_channel = 7;

json valid_value(const InputInfo& input) {
    switch (input.kind) {
        case InputKind::Integer: return 1;
        case InputKind::OptionalInteger: return nullptr;
        case InputKind::Text: return "valid";
        case InputKind::Path: return "/nonexistent/valid";
        case InputKind::Flag: return false;
        case InputKind::Texts:
        case InputKind::Integers: return json::array();
        case InputKind::Record: return json::parse(input.sample);
        case InputKind::Channel: return "__CHANNEL__:" + std::to_string(known_channel);
        case InputKind::State:
        case InputKind::App:
        case InputKind::Reply: break;
    }
    return nullptr;
}

struct HostileInput : vantro_test::CommandRig, ::testing::Test {
    HostileInput() {
        channels[known_channel] = std::make_shared<vantro_test::RecordingChannel>();
        // A database with something to lose: an album with a photo and a
        // signed-in user.
        sign_in(12);
        vantro_test::db::exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode) values (5, 'five', 0, 0, 'filesystem');
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, zeroblob(32), x'00000000000000000000000000000001', '{}');
            insert into album_files (id, file_id, album_id, meta) values (1, 1, 5, '{"original_file_name":"a.jpg"}');
        )sql");
    }

    // Calls and checks one hostile call.
    void expect_refused(const std::string& command, json args, const std::string& what,
                        const std::map<std::string, std::vector<std::string>>& before) {
        auto responder = dispatch(command, std::move(args));
        ASSERT_NE(responder, nullptr) << command;
        const auto answers = responder->answers();
        ASSERT_EQ(answers.size(), 1U) << command << " with " << what;
        EXPECT_EQ(answers[0].kind, Kind::Error) << command << " with " << what << " answered " << answers[0].text;
        EXPECT_FALSE(answers[0].text.empty()) << command << " with " << what;
        EXPECT_EQ(snapshot(dao.conn), before) << command << " with " << what << " changed the database";
        ++calls;
    }

    int calls = 0;
};

TEST_F(HostileInput, EveryArgumentOfEveryCommandRefusesWhatItIsNotAndChangesNothing) {
    const auto before = snapshot(dao.conn);
    ASSERT_FALSE(dispatcher.entries().empty());
    for (const auto& entry : dispatcher.entries()) {
        std::vector<InputInfo> arguments;
        for (const auto& input : entry.inputs) {
            if (is_page_argument(input)) arguments.push_back(input);
        }
        auto valid_args = [&](std::string_view except) {
            json args = json::object();
            for (const auto& argument : arguments) {
                if (argument.key != except) args[std::string(argument.key)] = valid_value(argument);
            }
            return args;
        };
        for (const auto& argument : arguments) {
            const std::string key(argument.key);
            for (const auto& hostile : hostile_values()) {
                if (accepts(argument.kind, hostile.category)) continue;
                json args = valid_args(key);
                args[key] = hostile.make();
                expect_refused(entry.name, std::move(args), key + " = " + hostile.name, before);
            }
            if (argument.kind != InputKind::OptionalInteger) {
                expect_refused(entry.name, valid_args(key), key + " missing", before);
            }
        }
        if (!arguments.empty()) {
            // The whole argument object of another kind.
            for (const auto& hostile : hostile_values()) {
                expect_refused(entry.name, hostile.make(), std::string("arguments = ") + hostile.name, before);
            }
        }
    }
    EXPECT_GT(calls, 100);
}

TEST_F(HostileInput, CommandsWithoutArgumentsIgnoreWhateverComesAlong) {
    for (const auto& entry : dispatcher.entries()) {
        const bool has_arguments = std::ranges::any_of(entry.inputs, is_page_argument);
        // Their bodies run here: one that talks to the service (a QR sign-in
        // polls it for minutes) is left out.
        const bool uses_service = std::ranges::any_of(
            entry.inputs, [](const InputInfo& input) { return input.kind == InputKind::State && input.key == "client"; });
        if (has_arguments || uses_service) continue;
        for (const auto& hostile : hostile_values()) {
            auto responder = dispatch(entry.name, hostile.make());
            ASSERT_NE(responder, nullptr);
            EXPECT_EQ(responder->answers().size(), 1U) << entry.name << " with " << hostile.name;
        }
    }
}

}  // namespace
}  // namespace command_fuzz_test
