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
//
// Each input names its kind (page_contract::InputKind), so that a body can be
// bound to its command's row (app/page_contract/commands.hpp): the dispatcher
// takes the input that each of the body's parameters needs (InputFor) and
// checks it against the row.
#pragma once

#include "app/lib/shared_states.hpp"
#include "app/page_contract/commands.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/dispatch.hpp"
#include "core/json/error.hpp"
#include "core/json/form.hpp"
#include "core/page/page_arguments.hpp"
#include "core/page/page_records.hpp"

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

using page_contract::InputKind;
using page_contract::StateKind;

// What an input is, for the table's readers (tests build calls from it).
struct InputInfo {
    std::string_view key;  // the argument key, or the state's field name
    InputKind kind;
    // Record: a value its reader accepts (tests build valid calls from it).
    std::string_view sample;
    // Record and Channel: the page's type of the record, or of the channel's
    // messages.
    std::optional<vantro_core::json::form::Type> type = std::nullopt;
};

// How a record argument of type T is read, and a value its reader accepts.
template <typename T>
struct RecordReader;

template <>
struct RecordReader<vantro_core::client::ListAlbumsFilters> {
    static constexpr auto read = vantro_core::client::ListAlbumsFilters::from_json_value;
    static constexpr std::string_view sample = R"({"archive":false})";
};
template <>
struct RecordReader<vantro_core::db::front_dao::SaveUserSettings> {
    static constexpr auto read = vantro_core::client::read_save_user_settings;
    static constexpr std::string_view sample = "{}";
};
template <>
struct RecordReader<vantro_core::db::front_dao::SaveAlbumSettings> {
    static constexpr auto read = vantro_core::client::read_save_album_settings;
    static constexpr std::string_view sample = "{}";
};
template <>
struct RecordReader<vantro_core::download_policy::PolicySample> {
    static constexpr auto read = vantro_core::client::read_policy_sample;
    static constexpr std::string_view sample = R"({"albumName":"Trip","authorName":"Ann",)"
                                               R"("originalFileName":"IMG_2041","extension":"jpg",)"
                                               R"("date":"2024-07-14T18:05:09"})";
};
template <>
struct RecordReader<vantro_core::client::AuthFlow> {
    static constexpr auto read = vantro_core::client::read_auth_flow;
    static constexpr std::string_view sample = R"("login")";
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
    static constexpr InputKind kind = InputKind::Integer;
    std::string_view key;
    using value_type = std::int64_t;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct OptionalInteger {
    static constexpr InputKind kind = InputKind::OptionalInteger;
    std::string_view key;
    using value_type = std::optional<std::int64_t>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct Text {
    static constexpr InputKind kind = InputKind::Text;
    std::string_view key;
    using value_type = std::string;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct Path {
    static constexpr InputKind kind = InputKind::Path;
    std::string_view key;
    using value_type = std::filesystem::path;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct Flag {
    static constexpr InputKind kind = InputKind::Flag;
    std::string_view key;
    using value_type = bool;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct Texts {
    static constexpr InputKind kind = InputKind::Texts;
    std::string_view key;
    using value_type = std::vector<std::string>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

struct Integers {
    static constexpr InputKind kind = InputKind::Integers;
    std::string_view key;
    using value_type = std::vector<std::int64_t>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, {}}; }
};

// A record read by its RecordReader (core/page/page_arguments.hpp and the like).
template <typename T>
struct Record {
    static constexpr InputKind kind = InputKind::Record;
    std::string_view key;
    using value_type = T;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const {
        return {key, kind, RecordReader<T>::sample, vantro_core::json::form::type_of<T>};
    }
};

struct Channel {
    static constexpr InputKind kind = InputKind::Channel;
    std::string_view key;
    std::optional<vantro_core::json::form::Type> message = std::nullopt;  // the page's type of one message
    using value_type = ChannelRef;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {key, kind, {}, message}; }
};

// The Dao; the table names it "db" or "dao".
struct Dao {
    static constexpr InputKind kind = InputKind::State;
    static constexpr StateKind state_kind = StateKind::Dao;
    std::string_view field = "db";
    using value_type = StateRef<const vantro_core::db::front_dao::Dao>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, kind, {}, {}}; }
};

struct Client {
    static constexpr InputKind kind = InputKind::State;
    static constexpr StateKind state_kind = StateKind::Client;
    std::string_view field = "client";
    using value_type = StateRef<const vantro_core::client::Client>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, kind, {}, {}}; }
};

struct LoginFlow {
    static constexpr InputKind kind = InputKind::State;
    static constexpr StateKind state_kind = StateKind::LoginFlow;
    std::string_view field = "state";
    using value_type = StateRef<login::LoginFlow>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const;
    [[nodiscard]] InputInfo info() const { return {field, kind, {}, {}}; }
};

// The call's responder, for a body that answers later (dispatcher.hpp,
// Deferred); not part of the page's arguments.
struct Reply {
    static constexpr InputKind kind = InputKind::Reply;
    using value_type = std::shared_ptr<Responder>;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const { return call.invocation.responder; }
    [[nodiscard]] InputInfo info() const { return {"reply", kind, {}, {}}; }
};

// The application handle ("app" or "appHandle"); never fails.
struct App {
    static constexpr InputKind kind = InputKind::App;
    std::string_view field = "app";
    using value_type = AppRef;
    [[nodiscard]] InputResult<value_type> read(const Call& call) const { return AppRef{&call.app}; }
    [[nodiscard]] InputInfo info() const { return {field, kind, {}, {}}; }
};

}  // namespace input

// A record argument's reading, shared by every record type.
[[nodiscard]] InputResult<const nlohmann::json*> record_argument(const Call& call, std::string_view key);

template <typename T>
InputResult<T> input::Record<T>::read(const Call& call) const {
    auto value = record_argument(call, key);
    if (!value) return std::unexpected(std::move(value).error());
    auto record = RecordReader<T>::read(**value);
    if (!record) return std::unexpected(invalid_args_text(key, call.command, record.error().text()));
    return std::move(*record);
}

}  // namespace app_lib::commands
