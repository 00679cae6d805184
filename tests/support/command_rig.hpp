// The program's command table over a real database in a temporary folder,
// for command tests without a display: the dispatcher with every registered
// command, a RecordingAppHandle, the shared states over the fixture's Dao
// (whose events a RecordingEventSink records), and a spawner that runs each
// task at once on the calling thread, so that a call has been answered when
// call() returns. Every JSON answer that call() sees is checked against the
// type its command's row gives (app/page_contract/commands.hpp): an answer of
// another shape than the page's type fails the test, whichever test it is.
#pragma once

#include "app/commands/dispatcher.hpp"
#include "app/commands/registry.hpp"
#include "core/json/form.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/recording_app_handle.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantro_test {

// Every answer a call received (a sound call receives exactly one).
class RecordingResponder final : public app_lib::Responder {
public:
    enum class Kind { Json, Raw, Error };
    struct Answer {
        Kind kind;
        std::string text;  // Json: the JSON text; Error: the error text
        std::vector<std::uint8_t> bytes;
    };

    void json(std::string text) override { record({Kind::Json, std::move(text), {}}); }
    void raw(std::vector<std::uint8_t> bytes) override { record({Kind::Raw, {}, std::move(bytes)}); }
    void error(std::string text) override { record({Kind::Error, std::move(text), {}}); }

    std::vector<Answer> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    void record(Answer answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
};

class RecordingChannel final : public app_lib::ProgressChannel {
public:
    void send(std::string json_text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(json_text));
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
};

struct CommandRig : db::DaoFixture {
    RecordingAppHandle app;
    std::shared_ptr<app_lib::SharedStates> states =
        std::make_shared<app_lib::SharedStates>(dao.clone(), vantro_core::client::Client("https://x.invalid/", {}));
    // Cleared: no states are registered (as before the set-up hook).
    bool states_managed = true;
    // Where each spawned job ran: "task" or "blocking".
    std::vector<std::string> spawned;
    // The page's channels by id.
    std::map<std::uint64_t, std::shared_ptr<RecordingChannel>> channels;

    app_lib::commands::Dispatcher dispatcher{
        app, [this] { return states_managed ? states : nullptr; },
        app_lib::commands::Spawner{
            .task =
                [this](app_lib::runtime::Job job) {
                    spawned.emplace_back("task");
                    job();
                    return true;
                },
            .blocking =
                [this](app_lib::runtime::Job job) {
                    spawned.emplace_back("blocking");
                    job();
                    return true;
                },
        }};

    CommandRig() {
        app_lib::commands::register_program_commands(dispatcher);
        // The set-up hook seeds the interface language before any command can
        // run; a database without one is an impossible state.
        EXPECT_TRUE(dao.seed_language(std::nullopt).has_value());
    }

    // Dispatches the call; null when the name is unknown.
    std::shared_ptr<RecordingResponder> dispatch(std::string name, nlohmann::json args) {
        auto responder = std::make_shared<RecordingResponder>();
        app_lib::Invocation invocation{
            .name = std::move(name),
            .args = std::move(args),
            .window = "main",
            .responder = responder,
            .channel = [this](std::uint64_t id) -> std::shared_ptr<app_lib::ProgressChannel> {
                auto found = channels.find(id);
                return found != channels.end() ? found->second : nullptr;
            },
        };
        if (!dispatcher.dispatch(invocation)) return nullptr;
        return responder;
    }

    // The one answer of a known command's call; a failed expectation (and an
    // error answer "<no single answer>") otherwise.
    RecordingResponder::Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
        const std::string shown = name;
        auto responder = dispatch(std::move(name), std::move(args));
        if (!responder) {
            ADD_FAILURE() << shown << " is not a command";
            return {RecordingResponder::Kind::Error, "<no single answer>", {}};
        }
        auto answers = responder->answers();
        if (answers.size() != 1) {
            ADD_FAILURE() << shown << " answered " << answers.size() << " times";
            return {RecordingResponder::Kind::Error, "<no single answer>", {}};
        }
        check_answer_form(shown, answers.front());
        return answers.front();
    }

    // Fails the test when a JSON answer is not of its row's answer type.
    void check_answer_form(const std::string& name, const RecordingResponder::Answer& answer) const {
        const auto* entry = dispatcher.find(name);
        if (entry == nullptr || entry->spec == nullptr || answer.kind != RecordingResponder::Kind::Json) return;
        const auto value = nlohmann::ordered_json::parse(answer.text, nullptr, false);
        if (value.is_discarded()) {
            ADD_FAILURE() << name << " answered no JSON: " << answer.text;
            return;
        }
        if (auto wrong = vantro_core::json::form::conforms(value, entry->spec->answer)) {
            ADD_FAILURE() << name << " answered another shape than its row's: " << *wrong;
        }
    }

    // The JSON text of a call that must succeed.
    std::string ok(std::string name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_EQ(answer.kind, RecordingResponder::Kind::Json) << name << ": " << answer.text;
        return answer.text;
    }

    // The error text of a call that must fail.
    std::string refused(std::string name, nlohmann::json args = nlohmann::json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_EQ(answer.kind, RecordingResponder::Kind::Error) << name << " answered " << answer.text;
        return answer.text;
    }
};

}  // namespace vantro_test
