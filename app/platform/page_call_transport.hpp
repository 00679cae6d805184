// The page's calls to the program and their answers: the bridge script in
// every top frame of the shell's pages, the message handler "vantro" that
// receives each call (shell/page_bridge.hpp), the call's channels back to
// its page, and one answer per call from whichever thread gives it. Service
// calls ("plugin:...") go to the page's services; every other name to the
// program's command dispatcher, for the shell's own pages only.
#pragma once

#include "app/platform/gtk_support.hpp"
#include "app/platform/page_services.hpp"

#include <functional>

namespace app_lib::platform {

class PageCallTransport {
public:
    using WindowOf = std::function<const WebWindow*(WebKitUserContentManager*)>;
    using ServiceCalls = std::function<void(const PageServiceCall&, ServiceAnswer)>;
    // `window_of`: the shell's window whose view has that content manager
    // (null: none); `services`: carries out a page's service call.
    PageCallTransport(WindowOf window_of, ServiceCalls services);
    PageCallTransport(const PageCallTransport&) = delete;
    PageCallTransport& operator=(const PageCallTransport&) = delete;

    // Main thread: puts the bridge and the call handler into a new view's
    // content manager.
    void attach(WebKitUserContentManager* content);

private:
    void on_page_call(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply);

    WindowOf window_of_;
    ServiceCalls services_;
};

}  // namespace app_lib::platform
