// The command dispatcher: the program's commands by name, and how one call
// runs. Free of GTK: the page's door (shell/page_door.hpp) hands it
// Invocations (shell/dispatch.hpp) through dispatch(). Each command is a row of the
// program's table (app/page_contract/commands.hpp) with the body bound to it
// (bind); tests add commands of their own (add).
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
#include "app/page_contract/commands.hpp"
#include "app/runtime/app_runtime.hpp"

#include <fmt/format.h>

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

using page_contract::Runs;

// One command of the table.
struct CommandEntry {
    std::string name;
    Runs runs = Runs::Task;
    std::vector<InputInfo> inputs;  // in the order they are obtained
    // The program's row the body was bound to; null for a command a test
    // added of its own.
    const page_contract::CommandSpec* spec = nullptr;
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
inline constexpr bool is_page_argument =
    Input::kind != InputKind::State && Input::kind != InputKind::Reply && Input::kind != InputKind::App;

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
        .spec = nullptr,
        .run = [inputs, body = std::move(body)](Call& call) {
            detail::read_and_run(call, body, inputs, std::index_sequence_for<Inputs...>{});
        },
        .read_arguments = [inputs = std::move(inputs)](Call& call) { return detail::read_page_arguments(call, inputs); },
    };
}

// The inputs of an entry, in the order they are obtained.
template <typename... Inputs>
[[nodiscard]] std::tuple<Inputs...> inputs(Inputs... each) {
    return std::tuple<Inputs...>(std::move(each)...);
}

namespace detail {

// The input that a body parameter of type P (decayed) takes.
template <typename P>
struct InputFor {
    using type = input::Record<P>;
};
template <> struct InputFor<std::int64_t> { using type = input::Integer; };
template <> struct InputFor<std::optional<std::int64_t>> { using type = input::OptionalInteger; };
template <> struct InputFor<std::string> { using type = input::Text; };
template <> struct InputFor<std::filesystem::path> { using type = input::Path; };
template <> struct InputFor<bool> { using type = input::Flag; };
template <> struct InputFor<std::vector<std::string>> { using type = input::Texts; };
template <> struct InputFor<std::vector<std::int64_t>> { using type = input::Integers; };
template <> struct InputFor<ProgressChannel> { using type = input::Channel; };
template <> struct InputFor<vantro_core::db::front_dao::Dao> { using type = input::Dao; };
template <> struct InputFor<vantro_core::client::Client> { using type = input::Client; };
template <> struct InputFor<login::LoginFlow> { using type = input::LoginFlow; };
template <> struct InputFor<AppHandle> { using type = input::App; };
template <> struct InputFor<std::shared_ptr<Responder>> { using type = input::Reply; };

// A body's parameter types and result.
template <typename F>
struct BodyTraits : BodyTraits<decltype(&F::operator())> {};
template <typename C, typename R, typename... P>
struct BodyTraits<R (C::*)(P...) const> {
    using result = R;
    using parameters = std::tuple<std::remove_cvref_t<P>...>;
};
template <typename R, typename... P>
struct BodyTraits<R (*)(P...)> {
    using result = R;
    using parameters = std::tuple<std::remove_cvref_t<P>...>;
};

// Stop the program: the body bound to `spec` does not fit its row; no row
// has the name.
[[noreturn]] void unfit_body(const page_contract::CommandSpec& spec, std::string_view why);
[[noreturn]] void no_row(std::string_view name);

// The input a row's input `at` is, as `Input`; stops when the row says
// another kind of input.
template <typename Input>
Input input_from(const page_contract::CommandSpec& spec, std::size_t at) {
    const page_contract::InputSpec& row = spec.inputs()[at];
    if (row.kind != Input::kind) unfit_body(spec, fmt::format("the input `{}` is of another kind", row.key));
    if constexpr (requires { Input::state_kind; }) {
        if (row.state != Input::state_kind) unfit_body(spec, fmt::format("the state `{}` is another one", row.key));
        return Input{row.key};
    } else if constexpr (std::is_same_v<Input, input::Channel>) {
        return Input{row.key, row.type};
    } else if constexpr (std::is_same_v<Input, input::Reply>) {
        return Input{};
    } else {
        if constexpr (Input::kind == InputKind::Record) {
            if (!row.type || row.type->form != vantro_core::json::form::type_of<typename Input::value_type>.form) {
                unfit_body(spec, fmt::format("the record `{}` is of another type", row.key));
            }
        }
        return Input{row.key};
    }
}

template <typename Body, typename... P, std::size_t... I>
CommandEntry bound(const page_contract::CommandSpec& spec, Body body, std::tuple<P...>*, std::index_sequence<I...>) {
    if (spec.inputs().size() != sizeof...(P)) unfit_body(spec, "its inputs are not the row's");
    using Result = typename BodyTraits<Body>::result;
    const bool raw = spec.answer.kind == vantro_core::json::form::Kind::Bytes;
    if (raw != std::is_same_v<Result, RawResult>) unfit_body(spec, "its answer is not the row's");
    CommandEntry entry =
        command(std::string(spec.name), spec.runs, inputs(input_from<typename InputFor<P>::type>(spec, I)...),
                std::move(body));
    entry.spec = &spec;
    return entry;
}

}  // namespace detail

// The command of the row `spec` with `body`, which receives the inputs'
// values in the row's order. A body whose parameters are not the row's
// inputs in kind and order, or whose answer is not of the row's sort (raw
// bytes or JSON), stops the program: a fault of the table.
template <typename Body>
[[nodiscard]] CommandEntry bound_command(const page_contract::CommandSpec& spec, Body body) {
    using Parameters = typename detail::BodyTraits<Body>::parameters;
    return detail::bound(spec, std::move(body), static_cast<Parameters*>(nullptr),
                         std::make_index_sequence<std::tuple_size_v<Parameters>>{});
}

class Dispatcher {
public:
    Dispatcher(AppHandle& app, StateLookup states, Spawner spawner);
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Adds a command, before the first dispatch; a name outside 4..47 bytes or one
    // that is in the table already is a defect of the table and stops.
    void add(CommandEntry entry);
    // Adds the program's command `name` (a row of page_contract::page_commands)
    // with its body (bound_command); a name without a row stops.
    template <typename Body>
    void bind(std::string_view name, Body body) {
        const page_contract::CommandSpec* spec = page_contract::find_command(name);
        if (spec == nullptr) detail::no_row(name);
        add(bound_command(*spec, std::move(body)));
    }
    // Stops unless every row of the program's table has its body.
    void check_every_row_bound() const;

    // Runs the call when its name is in the table (see the top). Any thread;
    // the shell calls it on the main thread.
    [[nodiscard]] bool dispatch(Invocation& invocation) const;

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
