// The inputs of a command: page arguments read from the call's argument
// object, the shared states the set-up hook registered, the application
// handle and the page's progress channels. A command's table entry lists
// its inputs in the order they are obtained; the first one that cannot be
// obtained answers the call, and later ones are not read.
//
// Texts of a refusal (the command's whole answer):
//   a bad argument     "invalid args `{key}` for command `{command}`: {detail}", the
//                      detail of a missing key "command {command} missing required key {key}",
//                      else the JSON reader's text (core/json/value.hpp)
//   a bad channel      "invalid channel value `{value}`, expected a string in the
//                      `__CHANNEL__:ID` format" (also for an id the page has no channel by)
//   a missing state    "state not managed for field `{field}` on command `{command}`. You
//                      must call `.manage()` before using this command"
//
// Argument kinds: an integer is a JSON integer in the signed 64-bit range
// (a fraction, 2.0 included, or a larger number is refused); a text, a path
// and the elements of a text list are JSON strings without NUL characters
// (no name, path or nickname of the program may hold one, and SQLite and the
// file system would cut it short); a record is read by its own reader.
// Reading never copies a value other than a text or a number, so a deeply
// nested argument costs no stack.
#pragma once

#include "app/lib/shared_states.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/dispatch.hpp"
#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::commands {

// Where a command finds the shared states: none before the set-up hook
// registered them (and after the back end stopped).
using StateLookup = std::function<std::shared_ptr<SharedStates>()>;

// What one call offers its inputs. Lives while the inputs are read and the
// body runs.
struct Call {
    std::string_view command;  // the command's name
    Invocation& invocation;
    AppHandle& app;
    const StateLookup& states;
};

// An input's value, or the text the call is answered with.
template <typename T>
using InputResult = std::expected<T, std::string>;

// The texts above.
[[nodiscard]] std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);
[[nodiscard]] std::string missing_key_text(std::string_view command, std::string_view key);
[[nodiscard]] std::string invalid_channel_text(std::string_view value);
[[nodiscard]] std::string state_not_managed_text(std::string_view field, std::string_view command);

// The prefix of a channel value: "__CHANNEL__:" then the channel's id.
inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// What an input is, for the table's readers (tests build calls from it).
enum class InputKind {
    Integer,
    OptionalInteger,  // integer, null or absent
    Text,
    Path,
    Flag,
    Texts,
    Integers,
    Record,
    Channel,
    State,  // the Dao, the Client or the login-flow holder
    App,    // the application handle
    Reply,  // the call's responder
};

struct InputInfo {
    std::string_view key;  // the argument key, or the state's field name
    InputKind kind;
    // Record: a value its reader accepts (tests build valid calls from it).
    std::string_view sample;
    // Record and Channel: the page's type of the record, or of the channel's
    // messages (the generated page bindings name it).
    std::string_view form = {};
};

// A shared state held for the length of a call; converts to the state.
template <typename T>
struct StateRef {
    std::shared_ptr<SharedStates> owner;
    T* state = nullptr;
    operator T&() const { return *state; }  // NOLINT: converts into the body's parameter
};

struct AppRef {
    AppHandle* app = nullptr;
    operator AppHandle&() const { return *app; }  // NOLINT
};

struct ChannelRef {
    std::shared_ptr<ProgressChannel> channel;
    operator ProgressChannel&() const { return *channel; }  // NOLINT
};

// The argument value under `key`: null when `args` is no object or has no
// such key.
[[nodiscard]] const nlohmann::json* argument(const Call& call, std::string_view key);

namespace input {

struct Integer {
    std::string_view key;
    using value_type = std::int64_t;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Integer, {}, {}}; }
};

struct OptionalInteger {
    std::string_view key;
    using value_type = std::optional<std::int64_t>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::OptionalInteger, {}, {}}; }
};

struct Text {
    std::string_view key;
    using value_type = std::string;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Text, {}, {}}; }
};

struct Path {
    std::string_view key;
    using value_type = std::filesystem::path;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Path, {}, {}}; }
};

struct Flag {
    std::string_view key;
    using value_type = bool;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Flag, {}, {}}; }
};

struct Texts {
    std::string_view key;
    using value_type = std::vector<std::string>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Texts, {}, {}}; }
};

struct Integers {
    std::string_view key;
    using value_type = std::vector<std::int64_t>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Integers, {}, {}}; }
};

// A record read by `reader` (core/page/page_arguments.hpp and the like).
template <typename T>
struct Record {
    std::string_view key;
    vantro_core::json::Result<T> (*reader)(const nlohmann::json&);
    std::string_view sample;  // a JSON text the reader accepts
    std::string_view form = {};  // the page's type of the record
    using value_type = T;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Record, sample, form}; }
};

struct Channel {
    std::string_view key;
    std::string_view form = {};  // the page's type of one message
    using value_type = ChannelRef;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, InputKind::Channel, {}, form}; }
};

// The Dao; the table names it "db" or "dao".
struct Dao {
    std::string_view field = "db";
    using value_type = StateRef<const vantro_core::db::front_dao::Dao>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, InputKind::State, {}, {}}; }
};

struct Client {
    std::string_view field = "client";
    using value_type = StateRef<const vantro_core::client::Client>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, InputKind::State, {}, {}}; }
};

struct LoginFlow {
    std::string_view field = "state";
    using value_type = StateRef<login::LoginFlow>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, InputKind::State, {}, {}}; }
};

// The call's responder, for a body that answers later (dispatcher.hpp,
// Deferred); not part of the page's arguments.
struct Reply {
    using value_type = std::shared_ptr<Responder>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const { return call.invocation.responder; }
    [[nodiscard]] InputInfo info() const { return {"reply", InputKind::Reply, {}, {}}; }
};

// The application handle ("app" or "appHandle"); never fails.
struct App {
    std::string_view field = "app";
    using value_type = AppRef;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const { return AppRef{&call.app}; }
    [[nodiscard]] InputInfo info() const { return {field, InputKind::App, {}, {}}; }
};

}  // namespace input

// A record argument's reading, shared by every record type.
[[nodiscard]] InputResult<const nlohmann::json*> record_argument(const Call& call, std::string_view key);

template <typename T>
InputResult<T> input::Record<T>::read(const Call& call) const {
    auto value = record_argument(call, key);
    if (!value) return std::unexpected(std::move(value).error());
    auto record = reader(**value);
    if (!record) return std::unexpected(invalid_args_text(key, call.command, record.error().text()));
    return std::move(*record);
}

}  // namespace app_lib::commands
