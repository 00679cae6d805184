// The command dispatcher: the table of the program's commands by name, and
// how one call runs. Free of GTK: the shell hands it Invocations
// (shell/dispatch.hpp) once install() made it the command handler.
//
// A call's name is matched byte for byte (no case folding, no prefix); a
// name shorter than 4 or longer than 47 bytes is unknown without a lookup.
// An unknown name is not handled (dispatch returns false and the shell
// answers "Command {} not found"). A known one is answered exactly once
// through the invocation's responder:
//   task      spawned on the program's runtime; dispatch returns at once and
//             keeps no handle. The task reads the inputs in their declared
//             order (the first that fails answers, see args.hpp), runs the
//             body, and answers its value as compact JSON, its raw bytes, or
//             its error text.
//   blocking  the same on the runtime's blocking pool (long folder walks).
//   inline    the same on the calling (main) thread before dispatch returns;
//             only for bodies that merely ask the shell for something. One
//             that waits for the desktop takes the responder (input::Reply),
//             returns Deferred and answers when the desktop has.
// An answer holding a text that is not valid UTF-8 (a path of the file
// system that no page can show) fails whole with "path contains invalid
// UTF-8 characters". A body that throws is answered with the exception's
// text, logged at Error (target app_lib::commands).
#pragma once

#include "app/commands/args.hpp"
#include "app/commands/command_result.hpp"
#include "app/runtime/app_runtime.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace app_lib::commands {

// A body that answers raw bytes (read_thumbnail) rather than JSON.
using RawResult = std::expected<std::vector<std::uint8_t>, std::string>;
// What an inline body returns when it answers later, through the responder it
// took as an input (input::Reply), without holding up the main thread.
struct Deferred {};

inline constexpr std::string_view invalid_utf8_text = "path contains invalid UTF-8 characters";
inline constexpr std::size_t shortest_command_name = 4;
inline constexpr std::size_t longest_command_name = 47;

// Whether every text of the value, keys included, is valid UTF-8.
[[nodiscard]] bool utf8_throughout(const nlohmann::ordered_json& value);
// The compact text of a command's value, or invalid_utf8_text.
[[nodiscard]] std::expected<std::string, std::string> write_answer(const nlohmann::ordered_json& value);

// Answers the responder with the body's outcome (see the top).
void answer(Responder& responder, CommandResult result);
void answer(Responder& responder, RawResult result);
// Nothing: the body answers itself.
inline void answer(Responder&, Deferred) {}

enum class Runs { Task, Blocking, Inline };

// One command of the table.
struct CommandEntry {
    std::string name;
    Runs runs = Runs::Task;
    std::vector<InputInfo> inputs;  // in the order they are obtained
    // The page's type of the answer (a TypeScript type: a form's name, an
    // array of one, "null", "string | null"...), from which the page's typed
    // call is generated (app/commands/bridge_bindings.hpp). Empty in tables
    // that no page calls through the bindings.
    std::string_view answers;
    // False for a command the page never calls (it gets no generated call).
    bool page_calls = true;
    // Reads the inputs, runs the body and answers the call.
    std::function<void(Call&)> run;
    // Reads only the page's arguments of a call (every input but the shared
    // states, the application handle and the responder), in their order, and
    // drops them: the refusal text of the first that fails, or nothing. Runs
    // no body and answers nothing (the page-call fuzz harness uses it).
    std::function<std::optional<std::string>(Call&)> read_arguments;
};

// How tasks are started: the program's runtime, or a test's own.
struct Spawner {
    std::function<bool(runtime::Job)> task;
    std::function<bool(runtime::Job)> blocking;

    // The program's runtime (runtime::app_runtime()).
    [[nodiscard]] static Spawner app_runtime();
};

namespace detail {

// Whether an input is one of the page's arguments (not given by the program).
template <typename Input>
inline constexpr bool is_page_argument = true;
template <>
inline constexpr bool is_page_argument<input::Dao> = false;
template <>
inline constexpr bool is_page_argument<input::Client> = false;
template <>
inline constexpr bool is_page_argument<input::LoginFlow> = false;
template <>
inline constexpr bool is_page_argument<input::Reply> = false;
template <>
inline constexpr bool is_page_argument<input::App> = false;

template <typename... Inputs>
std::optional<std::string> read_page_arguments(Call& call, const std::tuple<Inputs...>& inputs) {
    std::optional<std::string> failure;
    std::apply(
        [&](const auto&... input) {
            (void)([&] {
                if constexpr (is_page_argument<std::decay_t<decltype(input)>>) {
                    auto value = input.read(call);
                    if (!value) {
                        failure = std::move(value).error();
                        return false;
                    }
                }
                return true;
            }() && ...);
        },
        inputs);
    return failure;
}

template <typename Body, typename... Inputs, std::size_t... I>
void read_and_run(Call& call, const Body& body, const std::tuple<Inputs...>& inputs, std::index_sequence<I...>) {
    std::tuple<std::optional<typename Inputs::value_type>...> values;
    std::string failure;
    const bool read = ([&] {
        auto value = std::get<I>(inputs).read(call);
        if (!value) {
            failure = std::move(value).error();
            return false;
        }
        std::get<I>(values).emplace(std::move(*value));
        return true;
    }() && ...);
    Responder& responder = *call.invocation.responder;
    if (!read) {
        responder.error(std::move(failure));
        return;
    }
    answer(responder, body(*std::get<I>(values)...));
}

}  // namespace detail

// A table entry: `body` receives the inputs' values in their order (states
// and channels as references).
template <typename Body, typename... Inputs>
[[nodiscard]] CommandEntry command(std::string name, Runs runs, std::tuple<Inputs...> inputs, Body body) {
    std::vector<InputInfo> infos;
    std::apply([&](const auto&... input) { (infos.push_back(input.info()), ...); }, inputs);
    return CommandEntry{
        .name = std::move(name),
        .runs = runs,
        .inputs = std::move(infos),
        .answers = {},
        .page_calls = true,
        .run = [inputs, body = std::move(body)](Call& call) {
            detail::read_and_run(call, body, inputs, std::index_sequence_for<Inputs...>{});
        },
        .read_arguments = [inputs = std::move(inputs)](Call& call) { return detail::read_page_arguments(call, inputs); },
    };
}

// What a command answers, for the table (CommandEntry::answers), and whether
// the page calls it (CommandEntry::page_calls).
struct Answers {
    std::string_view form;
    bool page_calls = true;
};

[[nodiscard]] constexpr Answers answers(std::string_view form) { return Answers{form, true}; }
// A command that only the program itself or another window calls.
[[nodiscard]] constexpr Answers answers_not_the_page(std::string_view form) { return Answers{form, false}; }

// The inputs of an entry, in the order they are obtained.
template <typename... Inputs>
[[nodiscard]] std::tuple<Inputs...> inputs(Inputs... each) {
    return std::tuple<Inputs...>(std::move(each)...);
}

class Dispatcher {
public:
    Dispatcher(AppHandle& app, StateLookup states, Spawner spawner);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Adds a command. Before install(); a name outside 4..47 bytes or one
    // that is in the table already is a defect of the table and stops.
    void add(CommandEntry entry);
    // The same, with the page's type of its answer.
    void add(CommandEntry entry, Answers answers);

    // Runs the call when its name is in the table (see the top). Any thread;
    // the shell calls it on the main thread.
    [[nodiscard]] bool dispatch(Invocation& invocation) const;

    // Makes this dispatcher the program's command handler; it must then live
    // until the process ends.
    void install() const;

    [[nodiscard]] const CommandEntry* find(std::string_view name) const;
    [[nodiscard]] std::span<const CommandEntry> entries() const { return entries_; }

private:
    void run(const CommandEntry& entry, Invocation& invocation) const;

    AppHandle& app_;
    StateLookup states_;
    Spawner spawner_;
    std::vector<CommandEntry> entries_;
};

}  // namespace app_lib::commands
