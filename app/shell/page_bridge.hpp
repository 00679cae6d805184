// The program's side of the page bridge (app/bridge/bridge.js), free of GTK:
// what a page call carries, the channels it names, and the bookkeeping that
// lets the page hold a call's answer until every channel message sent before
// it has arrived. The web view's transport (app/platform/) uses it.
//
// Wire format, page to program (one script message, a JSON text):
//   {"cmd": "<name>", "args": {...}, "call": <n>, "doc": "<document id>",
//    "channels": [<channel id>, ...]}
// `call` numbers the page's calls, `doc` names the page's document (a reload
// starts a new one), `channels` lists the ids of the page's channel objects
// found among the arguments (each written "__CHANNEL__:<id>" there). Only
// `cmd` is required; `args` missing or null reads as {}.
//
// Program to page:
//   the answer, the script message's reply: one text
//     <kind><counts>\n<payload>
//     kind "j" (payload: JSON text), "r" (the bytes in base64, which the page
//     turns into an ArrayBuffer: the web view passes scripts no buffers) or
//     "e" (the error text); counts empty or the JSON object
//     {"<channel id>": <messages sent on it for this call>, ...} read when the
//     answer was given. (One string crosses to the page faster than an array
//     of three.)
//   a channel message, a script run in the page:
//     __VANTRO__.__message("<doc>", <call>, <channel id>, <index>, <value>)
//     index counting from 0 per call and channel, in the order sent.
// The page delivers a call's messages in index order and settles the call
// only once, for every channel in counts, that many have been delivered: the
// answer and the messages travel by different paths and may arrive in either
// order.
#pragma once

#include "app/shell/dispatch.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// The id of a channel argument: "__CHANNEL__:" followed by decimal digits
// that fit 64 bits, nothing else.
[[nodiscard]] std::optional<std::uint64_t> channel_id_of(std::string_view value);

// Arguments nested deeper than this are refused before anything reads them
// (copying or writing such a value recurses once a level).
inline constexpr int max_call_depth = 128;

struct PageCall {
    std::string cmd;
    nlohmann::json args;  // always an object
    std::uint64_t call = 0;
    std::string doc;
    std::vector<std::uint64_t> channels;
};

// Reads one page call; the error is the text the call is rejected with.
[[nodiscard]] std::expected<PageCall, std::string> parse_page_call(std::string_view text);

// One channel of one call, the sending side: numbers each message in the
// order sent and hands it on. Any thread; `deliver` runs under the channel's
// lock, so the numbering and the hand-over happen in the same order.
class CallChannel final : public ProgressChannel {
public:
    using Deliver = std::function<void(std::uint64_t index, std::string json_text)>;
    explicit CallChannel(Deliver deliver) : deliver_(std::move(deliver)) {}

    // A text that is not one JSON value is logged and sent as null, keeping
    // its place: the page waits for every number it was told about.
    void send(std::string json_text) override;
    // Messages sent so far.
    [[nodiscard]] std::uint64_t sent() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t sent_ = 0;
    Deliver deliver_;
};

// The channels of one call, made when the call arrives; unchanged afterwards,
// so any thread may read it.
class CallChannels {
public:
    using DeliverFor = std::function<CallChannel::Deliver(std::uint64_t channel_id)>;
    CallChannels() = default;
    CallChannels(std::span<const std::uint64_t> ids, const DeliverFor& deliver_for);

    // The call's channel with this id; null when the page named none such.
    [[nodiscard]] std::shared_ptr<ProgressChannel> find(std::uint64_t id) const;
    // The answer's counts: "" without channels, else {"<id>":<sent>,...}.
    [[nodiscard]] std::string counts_text() const;

private:
    std::map<std::uint64_t, std::shared_ptr<CallChannel>> channels_;
};

enum class AnswerKind : char { Json = 'j', Raw = 'r', Error = 'e' };

// The reply text of an answer.
[[nodiscard]] std::string answer_text(AnswerKind kind, std::string_view counts, std::string_view payload);

// The script that hands one channel message to the page's bridge.
[[nodiscard]] std::string channel_message_script(std::string_view doc, std::uint64_t call, std::uint64_t channel,
                                                 std::uint64_t index, std::string_view json_text);

}  // namespace app_lib::shell
