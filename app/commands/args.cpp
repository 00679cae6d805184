/*
 * Turns the arguments, shared states and channels of one call into typed values, or into the
 * refusal text that answers it. A page argument is looked up by required, or by argument where it
 * may be absent, then converted by a JSON reader whose error is wrapped with the key and the
 * command. Shared states take their own path through the state template, which holds them by
 * shared_ptr. Nothing is kept between calls, and the JSON pointers handed around point into the
 * call's own arguments, so they must not outlive them.
 */
#include "app/commands/args.hpp"

#include "core/json/value.hpp"

#include <fmt/format.h>

#include <charconv>

namespace app_lib::commands {

namespace value = vantro_core::json::value;
using vantro_core::json::Error;
using vantro_core::json::Result;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

// The prefix already ends in a colon, so `{}ID` prints as `__CHANNEL__:ID`.
std::string invalid_channel_text(std::string_view received) {
    return fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format", received, channel_prefix);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return fmt::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
        command);
}

const nlohmann::json* argument(const Call& call, std::string_view key) {
    const nlohmann::json& args = call.invocation.args;
    // Arguments that are null, an array or a scalar count as having no keys, so a required input
    // then reports its key as missing.
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    // A key that holds JSON null still gives a non-null pointer; OptionalInteger::read relies on
    // telling the two apart.
    return found != args.end() ? &*found : nullptr;
}

namespace {

// The argument under `key`, refused with the missing-key text when absent.
InputResult<const nlohmann::json*> required(const Call& call, std::string_view key) {
    const nlohmann::json* found = argument(call, key);
    if (found == nullptr) {
        // The missing-key text becomes the detail of the outer one: key `id` of command `open`
        // gives "invalid args `id` for command `open`: command open missing required key id".
        return std::unexpected(invalid_args_text(key, call.command, missing_key_text(call.command, key)));
    }
    return found;
}

Result<std::string> read_text(const nlohmann::json& v) {
    auto text = value::read_string(v);
    if (text && text->find('\0') != std::string::npos) {
        return std::unexpected(vantro_core::json::invalid_value(vantro_core::json::unexpected::string(*text),
                                                                "a string without NUL characters"));
    }
    return text;
}

// Takes the result by value so that a long text or list can be moved out instead of copied.
template <typename T>
InputResult<T> answer_of(const Call& call, std::string_view key, Result<T> read) {
    if (!read) return std::unexpected(invalid_args_text(key, call.command, read.error().text()));
    return std::move(*read);
}

// Reads the elements in order and stops at the first one refused, so there is never a partial
// list. An empty array gives an empty vector, while null is refused as a wrong type.
template <typename T, typename Read>
Result<std::vector<T>> read_list(const nlohmann::json& v, Read read_one) {
    if (!v.is_array()) return std::unexpected(value::wrong_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& element : v) {
        auto item = read_one(element);
        if (!item) return std::unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

// The member pointer picks which of the shared states is wanted, so one template serves them all.
template <typename T>
InputResult<StateRef<T>> state(const Call& call, std::string_view field, T SharedStates::*member) {
    // An empty std::function would throw when called, so it is tested first; no lookup and a
    // lookup that returns null end in the same refusal.
    auto states = call.states ? call.states() : nullptr;
    if (!states) return std::unexpected(state_not_managed_text(field, call.command));
    // The address is taken before the move below, which leaves `states` null. Moving the
    // shared_ptr does not move the object, so `held` stays valid for as long as the owner is kept.
    T* held = &((*states).*member);
    return StateRef<T>{std::move(states), held};
}

}  // namespace

// Gives the Record template in the header a way to reach required, which is local to this source
// file.
InputResult<const nlohmann::json*> record_argument(const Call& call, std::string_view key) {
    return required(call, key);
}

namespace input {

InputResult<std::int64_t> Integer::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    // The first star opens the expected, the second follows the pointer to the JSON value.
    return answer_of(call, key, value::read_i64(**found));
}

InputResult<std::optional<std::int64_t>> OptionalInteger::read(const Call& call) const {
    const nlohmann::json* found = argument(call, key);
    // An absent key and an explicit null both give an empty optional; a value of another type is
    // still refused below.
    if (found == nullptr || found->is_null()) return std::optional<std::int64_t>{};
    auto read = value::read_i64(*found);
    if (!read) return std::unexpected(invalid_args_text(key, call.command, read.error().text()));
    return std::optional<std::int64_t>{*read};
}

InputResult<std::string> Text::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    return answer_of(call, key, read_text(**found));
}

InputResult<std::filesystem::path> Path::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    auto text = read_text(**found);
    if (!text) return std::unexpected(invalid_args_text(key, call.command, text.error().text()));
    return std::filesystem::path(std::move(*text));
}

InputResult<bool> Flag::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    return answer_of(call, key, value::read_bool(**found));
}

InputResult<std::vector<std::string>> Texts::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    // One bad element refuses the whole argument, and the text names the list's key, not the
    // element's position.
    return answer_of(call, key, read_list<std::string>(**found, read_text));
}

InputResult<std::vector<std::int64_t>> Integers::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    return answer_of(call, key, read_list<std::int64_t>(**found, value::read_i64));
}

InputResult<ChannelRef> Channel::read(const Call& call) const {
    auto found = required(call, key);
    if (!found) return std::unexpected(std::move(found).error());
    const nlohmann::json& v = **found;
    // A scalar is shown as its JSON text; an array or object by its kind
    // alone, since it may be nested arbitrarily deep.
    if (v.is_structured()) return std::unexpected(invalid_channel_text(value::describe(v)));
    // Numbers, booleans and null arrive here, so 5 is shown as `5`; strings are shown below
    // without their quotes.
    if (!v.is_string()) return std::unexpected(invalid_channel_text(v.dump()));
    const std::string& text = v.get_ref<const std::string&>();
    if (!text.starts_with(channel_prefix)) return std::unexpected(invalid_channel_text(text));
    const std::string_view digits = std::string_view(text).substr(channel_prefix.size());
    std::uint64_t id = 0;
    // For an unsigned target from_chars takes no sign and no leading space, and it stops at the
    // first character that is no digit. "__CHANNEL__:42" gives 42; "42x" after the prefix leaves
    // `end` at the x, "-1" matches nothing and a number above 64 bits sets `error`, so all three
    // are refused.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::unexpected(invalid_channel_text(text));
    }
    // A page without a channel lookup is treated like an unknown id: both leave `channel` null.
    auto channel = call.invocation.channel ? call.invocation.channel(id) : nullptr;
    if (!channel) return std::unexpected(invalid_channel_text(text));
    return ChannelRef{std::move(channel)};
}

InputResult<StateRef<const vantro_core::db::front_dao::Dao>> Dao::read(const Call& call) const {
    auto held = state(call, field, &SharedStates::dao);
    if (!held) return std::unexpected(std::move(held).error());
    // Rebuilt so that the body gets const access only; the owner moves along and keeps the states
    // alive behind the raw pointer.
    return StateRef<const vantro_core::db::front_dao::Dao>{std::move(held->owner), held->state};
}

InputResult<StateRef<const vantro_core::client::Client>> Client::read(const Call& call) const {
    auto held = state(call, field, &SharedStates::client);
    if (!held) return std::unexpected(std::move(held).error());
    return StateRef<const vantro_core::client::Client>{std::move(held->owner), held->state};
}

InputResult<StateRef<login::LoginFlow>> LoginFlow::read(const Call& call) const {
    // Returned as it is, without const, so the body may change the login flow.
    return state(call, field, &SharedStates::login_flow);
}

}  // namespace input

}  // namespace app_lib::commands
