// The page's service calls ("plugin:<service>|<command>"): checked against
// the command access list (config/access_list.hpp), then carried out. The
// file-system reads run in the runtime's blocking pool; dialogs and the
// clipboard answer when the user or the system does; the rest answer at
// once. Main thread.
#pragma once

#include "app/config/access_list.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_fs.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

// One service call of a page.
struct PageServiceCall {
    std::string_view key;  // as called
    const nlohmann::json& args;
    const WebWindow* window;    // the calling window; null: none of the shell's
    std::string_view document;  // the calling page's URI
    const shell::CallChannels& channels;
};

// The call's answer (a JSON value) or its error text for the page; called
// once, at once or later from the main loop.
using ServiceAnswer = std::function<void(std::expected<nlohmann::json, std::string>)>;

class PageServices {
public:
    struct Hooks {
        // Sends an event to every page ("plugin:event|emit").
        std::function<void(std::string_view event, std::string payload_json)> emit;
        // Starts a drag of files out of `window` ("plugin:drag|start_drag").
        std::function<std::expected<void, std::string>(const nlohmann::json& args, GtkWidget* window,
                                                       const shell::CallChannels& channels)>
            start_drag;
    };
    // `startup_urls`: the program's links among the first start's arguments
    // ("plugin:deep-link|get_current").
    PageServices(std::vector<std::string> startup_urls, Hooks hooks);
    PageServices(const PageServices&) = delete;
    PageServices& operator=(const PageServices&) = delete;

    void call(const PageServiceCall& call, ServiceAnswer answer);

private:
    void run_fs_command(config::ServiceCommand command, std::string_view key, const nlohmann::json& args,
                        ServiceAnswer answer);

    std::vector<std::string> startup_urls_;
    Hooks hooks_;
    shell::PageFileSystem page_fs_;
};

}  // namespace app_lib::platform
