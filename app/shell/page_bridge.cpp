/*
 * Turns the page's script messages into checked PageCall values and builds the texts that travel
 * back. CallChannels makes one CallChannel per distinct id, each numbers what it sends, and
 * counts_text reads those numbers for answer_text to put before the payload. The counts therefore
 * have to be read after the last message the answer should wait for.
 */
#include "app/shell/page_bridge.hpp"

#include "core/base/log.hpp"
#include "core/json/bounded.hpp"

#include <fmt/format.h>

#include <charconv>

namespace app_lib::shell {

namespace {

constexpr std::string_view log_target = "app_lib::shell";

// Gives a JSON string literal, quotes included, fit to stand as a script argument. Bytes that are
// not valid UTF-8 become replacement characters, where the default handler would throw.
std::string quoted(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::uint64_t> channel_id_of(std::string_view value) {
    if (!value.starts_with(channel_prefix)) return std::nullopt;
    auto digits = value.substr(channel_prefix.size());
    // The emptiness test has to come first, as front() on an empty view is undefined.
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
    std::uint64_t id = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // Overflow shows in ec, trailing text in end: for "1.5" the parse succeeds with 1 but stops at
    // the dot, so the value is refused.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return id;
}

std::expected<PageCall, std::string> parse_page_call(std::string_view text) {
    // The call itself is one level: its arguments may use the rest.
    auto read = vantro_core::json::parse_bounded(text, max_call_depth + 1);
    if (!read && read.error() == vantro_core::json::BoundedParseError::TooDeep) {
        return std::unexpected("command arguments are nested too deeply");
    }
    if (!read || !read->is_object()) return std::unexpected("malformed command call");
    nlohmann::json& parsed = *read;
    PageCall call;
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end() || !cmd->is_string()) return std::unexpected("malformed command call");
    call.cmd = cmd->get<std::string>();

    auto args = parsed.find("args");
    if (args == parsed.end() || args->is_null()) {
        call.args = nlohmann::json::object();
    } else if (args->is_object()) {
        // Moves the arguments out of the parsed call; the lookups below use other keys, so the
        // emptied value is not read again.
        call.args = std::move(*args);
    } else {
        return std::unexpected("command arguments must be a JSON object");
    }

    if (auto number = parsed.find("call"); number != parsed.end()) {
        if (!number->is_number_unsigned()) return std::unexpected("malformed command call");
        call.call = number->get<std::uint64_t>();
    }
    if (auto doc = parsed.find("doc"); doc != parsed.end()) {
        if (!doc->is_string()) return std::unexpected("malformed command call");
        call.doc = doc->get<std::string>();
    }
    if (auto channels = parsed.find("channels"); channels != parsed.end()) {
        if (!channels->is_array()) return std::unexpected("malformed command call");
        for (const auto& id : *channels) {
            if (!id.is_number_unsigned()) return std::unexpected("malformed command call");
            // A repeated id is kept here; CallChannels folds repeats into one channel.
            call.channels.push_back(id.get<std::uint64_t>());
        }
    }
    return call;
}

void CallChannel::send(std::string json_text) {
    // The text is later pasted unquoted into a script, so it must be exactly one JSON value.
    if (!nlohmann::json::accept(json_text)) {
        vantro_core::log::error(log_target, "a channel message is not one JSON value; sent as null");
        json_text = "null";
    }
    // The mutex is not recursive: a deliver_ that calls send or sent on this same channel would
    // deadlock.
    std::lock_guard lock(mutex_);
    deliver_(sent_++, std::move(json_text));
}

std::uint64_t CallChannel::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

CallChannels::CallChannels(std::span<const std::uint64_t> ids, const DeliverFor& deliver_for) {
    for (auto id : ids) {
        // The check keeps deliver_for from being called twice for one id; it is used only during
        // construction.
        if (!channels_.contains(id)) channels_.emplace(id, std::make_shared<CallChannel>(deliver_for(id)));
    }
}

std::shared_ptr<ProgressChannel> CallChannels::find(std::uint64_t id) const {
    auto found = channels_.find(id);
    if (found == channels_.end()) return nullptr;
    return found->second;
}

std::string CallChannels::counts_text() const {
    if (channels_.empty()) return {};
    std::string text = "{";
    // Each sent() takes its own channel's lock, so the counts are not one snapshot across
    // channels. The map gives ascending ids, as in {"3":1,"8":2}.
    for (const auto& [id, channel] : channels_) {
        if (text.size() > 1) text += ',';
        text += fmt::format("\"{}\":{}", id, channel->sent());
    }
    text += '}';
    return text;
}

std::string answer_text(AnswerKind kind, std::string_view counts, std::string_view payload) {
    std::string text;
    // The 2 covers the kind character and the line break.
    text.reserve(2 + counts.size() + payload.size());
    text += static_cast<char>(kind);
    text += counts;
    text += '\n';
    text += payload;
    return text;
}

std::string channel_message_script(std::string_view doc, std::uint64_t call, std::uint64_t channel,
                                   std::uint64_t index, std::string_view json_text) {
    // json_text goes in as it is, so callers must pass valid JSON, as CallChannel::send ensures.
    // The leading test makes the script do nothing in a page that has no bridge object.
    return fmt::format("window.__VANTRO__&&window.__VANTRO__.__message({},{},{},{},{});", quoted(doc), call, channel,
                       index, json_text);
}

}  // namespace app_lib::shell
