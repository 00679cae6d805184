// Files dragged into and out of the shell's windows. Main thread.
//
// Into a view: caught before WebKit (the handlers answer and stop the
// emission) and told to the page as events (shell/drag_drop.hpp). GTK sends
// a leave right before a drop, so the leave waits for an idle turn and is
// dropped when a drop follows.
//
// Out of a window: the page asks after an async call, when GTK's own press is
// over, so the drag starts from the last button press on a view. Its end
// goes to the call's channel `onEvent`, when the page gave one, as
// {"result":"dropped"|"cancelled"}.
#pragma once

#include "app/shell/page_bridge.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

class DragAndDrop {
public:
    // `emit` sends an event to the pages.
    using Emit = std::function<void(std::string_view event, std::string payload_json)>;
    explicit DragAndDrop(Emit emit);
    DragAndDrop(const DragAndDrop&) = delete;
    DragAndDrop& operator=(const DragAndDrop&) = delete;

    // Takes file drops on `view` and drags out of `window` (which holds it).
    void connect(GtkWidget* window, GtkWidget* view);

    // "plugin:drag|start_drag": drags the paths `items` out of `window` (null:
    // the call came from no window of the shell), with the PNG data URL
    // `image` as its icon when given.
    [[nodiscard]] std::expected<void, std::string> start_drag(const nlohmann::json& args, GtkWidget* window,
                                                              const shell::CallChannels& channels);

private:
    struct DragOut {
        std::vector<std::string> uris;
        std::shared_ptr<ProgressChannel> on_end;
    };
    struct DropState {
        bool entered = false;
        bool dropping = false;
        double x = 0;
        double y = 0;
        guint pending_leave = 0;
    };

    void connect_drag_source(GtkWidget* window, GtkWidget* view);
    void connect_file_drops(GtkWidget* view);
    void cancel_pending_leave();

    Emit emit_;
    DropState drop_;
    GdkEvent* last_press_ = nullptr;
    std::unique_ptr<DragOut> drag_out_;
};

}  // namespace app_lib::platform
