// The page's calls as bytes: the bridge script in every top frame of the
// shell's pages, the message handler "vantro" that receives each call's text,
// the call's channels back to its page, and one reply per call from whichever
// thread answers. What a call means is the door's (shell/page_door.hpp); this
// file only moves the bytes between WebKit and the door.
#pragma once

#include "app/platform/gtk_support.hpp"
#include "app/shell/page_door.hpp"

#include <functional>

namespace app_lib::platform {

class PageCallTransport {
public:
    using WindowOf = std::function<const WebWindow*(WebKitUserContentManager*)>;
    // `window_of`: the shell's window whose view has that content manager
    // (null: none); `door`: where each call goes.
    PageCallTransport(WindowOf window_of, shell::PageDoor& door);
    PageCallTransport(const PageCallTransport&) = delete;
    PageCallTransport& operator=(const PageCallTransport&) = delete;

    // Main thread: puts the bridge and the call handler into a new view's
    // content manager.
    void attach(WebKitUserContentManager* content);

private:
    void on_page_call(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply);

    WindowOf window_of_;
    shell::PageDoor& door_;
};

}  // namespace app_lib::platform
