// The page's door to the program, free of GTK: one page call in (the text
// the page's bridge sent, shell/page_bridge.hpp, with where it came from),
// its one answer out through the responder the transport made for it.
//
// The door reads the call and routes it: a service call
// ("plugin:<service>|<command>") through the command access list
// (config/access_list.hpp) to the service table below; any other name to the
// program's commands, but only from a page of ours (the origin rule,
// shell/page_rules.hpp: a window of the shell showing a document of the
// page's origin).
//
// Answered here: the app's identifier, name and version, the links of the
// program's start, a path's folder, events sent by the page, the event
// listeners (the page keeps them itself), the file-system reads
// (shell/page_fs.hpp, on the blocking runner) and, in test mode, the choosers
// from the tests' queue (shell/test_mode.hpp). Through AppHandle, when the
// user or the desktop answers: message dialogs, choosers, the clipboard's
// text, a window's title and a drag out of the window.
//
// Refusals, the call's whole answer:
//   a call that cannot be read          the reading's text (page_bridge.hpp)
//   a command not from a page of ours   "Command {name} not allowed" (logged at Warn)
//   a name no command has               "Command {name} not found"
//   a service the list refuses          its text (access_list.hpp)
//   a service with no answer here       "Command {key} not found"
//   a service argument missing          "missing {key}", "path has no parent"
//
// Main thread, as the transport receives calls; the answers may come later
// and from any thread (the responder's promise).
#pragma once

#include "app/config/access_list.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/app_handle.hpp"
#include "app/shell/dispatch.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_fs.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

// Where one call came from, and how the transport answers it.
struct CallSource {
    // The label of the shell's window whose page sent the call; none when
    // the page is no page of the shell's.
    std::optional<std::string> window;
    std::string document;  // the URI of the calling document
    // Where the messages of channel `channel` of call `call` of the document
    // `doc` go; empty: the channels of this source go nowhere.
    std::function<CallChannel::Deliver(const std::string& doc, std::uint64_t call, std::uint64_t channel)> deliver;
    // The call's responder, which sends the answer with the counts of
    // `channels` (null: the call has none) for the command `name`.
    std::function<std::shared_ptr<Responder>(std::shared_ptr<const CallChannels> channels, std::string name)>
        responder;
};

// How work that blocks on the disk is started off the main thread; false
// when it was not (the runtime is ending).
using BlockingRunner = std::function<bool(runtime::Job)>;

class PageDoor {
public:
    struct Parts {
        AppHandle& app;
        CommandHandler commands;                 // the program's commands; empty: the page has none
        std::vector<std::string> start_links;    // the program's links among its first start's arguments
        config::ScopeRoots scope_roots;          // the home and resource folders
        BlockingRunner run_blocking;             // the file-system reads
    };
    explicit PageDoor(Parts parts);
    PageDoor(const PageDoor&) = delete;
    PageDoor& operator=(const PageDoor&) = delete;

    // One call's text, answered (see the top).
    void receive(std::string_view text, const CallSource& source);
    // One call already read.
    void enter(PageCall call, const CallSource& source);

private:
    using Answer = std::function<void(std::expected<nlohmann::ordered_json, std::string>)>;

    void command(PageCall call, const CallSource& source, std::shared_ptr<const CallChannels> channels,
                 const std::shared_ptr<Responder>& responder);
    void service(const PageCall& call, const CallSource& source, const CallChannels& channels, Answer answer);
    void file_system(config::ServiceCommand command, std::string_view key, const nlohmann::json& args,
                     Answer answer);

    AppHandle& app_;
    CommandHandler commands_;
    std::vector<std::string> start_links_;
    config::ScopeRoots scope_roots_;
    BlockingRunner run_blocking_;
    std::shared_ptr<PageFileSystem> page_fs_;
};

// The page's options of a chooser or a message dialog: the object under
// "options" when there is one, else the arguments themselves; unknown and
// mistyped keys read as absent.
[[nodiscard]] FileChooser chooser_of(const nlohmann::json& args, bool save);
[[nodiscard]] MessageDialog message_of(const nlohmann::json& args);

}  // namespace app_lib::shell
