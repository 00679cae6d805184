// The program's own commands, called by the page by name ("list_albums"):
// what one call carries and how it is answered. The page's door
// (shell/page_door.hpp) turns every call that passed the origin rule into an
// Invocation and hands it to its CommandHandler, the command dispatcher
// (app/commands/).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace app_lib {

// How one call is answered: exactly one of the three, once, from any thread.
class Responder {
public:
    virtual ~Responder() = default;
    // Compact JSON text, which the page receives parsed.
    virtual void json(std::string text) = 0;
    // Bytes that the page receives as an ArrayBuffer.
    virtual void raw(std::vector<std::uint8_t> bytes) = 0;
    // The text the page's call is rejected with.
    virtual void error(std::string text) = 0;
};

// A channel that the page created for one call ("__CHANNEL__:<id>"). Messages
// reach the page in the order sent, and all of them before the call's answer.
class ProgressChannel {
public:
    virtual ~ProgressChannel() = default;
    // Any thread. `json_text` is one compact JSON value.
    virtual void send(std::string json_text) = 0;
};

struct Invocation {
    std::string name;
    nlohmann::json args;  // the arguments object (camelCase keys)
    std::string window;   // label of the calling window
    std::shared_ptr<Responder> responder;
    // The calling page's channel with this id; null when the page has none
    // by that id.
    std::function<std::shared_ptr<ProgressChannel>(std::uint64_t id)> channel;
};

// Main thread. True when the name is one of the program's commands: the
// answer then goes through the invocation's responder (at once for an inline
// command, when its task ends for the others). False for an unknown name: the
// invocation is dropped unanswered and the caller answers
// "Command {name} not found".
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace app_lib
