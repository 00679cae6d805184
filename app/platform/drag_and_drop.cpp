/*
 * Carries file drags both ways between the page and the desktop through GTK signals. Files dragged
 * over the view become enter, over, leave and drop events passed to emit_, with drop_ holding the
 * state between signals. In the other direction start_drag begins a drag of the page's paths,
 * drag_out_ keeps them until the drag ends, and a channel may report the result. connect has to
 * come first, because start_drag needs the button press recorded by its handler. The handlers hold
 * this as a bare pointer, so the object must stay at its address while they can fire.
 */
#include "app/platform/drag_and_drop.hpp"

#include "app/shell/drag_drop.hpp"

namespace app_lib::platform {
namespace {

bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        // Atoms are interned, one per name, so comparing them as pointers is enough.
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    }
    return false;
}

}  // namespace

DragAndDrop::DragAndDrop(Emit emit) : emit_(std::move(emit)) {}

void DragAndDrop::connect(GtkWidget* window, GtkWidget* view) {
    connect_file_drops(view);
    connect_drag_source(window, view);
}

std::expected<void, std::string> DragAndDrop::start_drag(const nlohmann::json& args, GtkWidget* window,
                                                         const shell::CallChannels& channels) {
    if (window == nullptr || last_press_ == nullptr) return std::unexpected("no mouse button press to drag from");
    // The order of the tests matters: indexing a const json object with a missing key is
    // undefined, so contains comes first.
    if (!args.contains("items") || !args["items"].is_array() || args["items"].empty()) {
        return std::unexpected("nothing to drag");
    }
    auto drag = std::make_unique<DragOut>();
    // The whole list is converted before the drag starts, so one bad item refuses the drag instead
    // of dropping out of it silently. g_filename_to_uri returns null for a relative path.
    for (const auto& item : args["items"]) {
        if (!item.is_string()) return std::unexpected("a dragged item is not a path");
        gchar* uri = g_filename_to_uri(item.get<std::string>().c_str(), nullptr, nullptr);
        if (uri == nullptr) return std::unexpected("not an absolute path: " + item.get<std::string>());
        drag->uris.emplace_back(uri);
        g_free(uri);
    }
    // A missing or non-string onEvent gives a drag that reports nothing; a string that leads to no
    // channel is an error.
    if (auto on_event = args.find("onEvent"); on_event != args.end() && on_event->is_string()) {
        auto id = shell::channel_id_of(on_event->get<std::string>());
        drag->on_end = id ? channels.find(*id) : nullptr;
        if (drag->on_end == nullptr) return std::unexpected("invalid channel value for onEvent");
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Button 1 is the one holding the drag, copy is the sole action offered, and -1, -1 lets GTK
    // take the starting point from the recorded press.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(window, targets, GDK_ACTION_COPY, 1, last_press_, -1, -1);
    gtk_target_list_unref(targets);
    if (context == nullptr) return std::unexpected("the drag could not start");
    if (args.contains("image") && args["image"].is_string()) {
        std::string image = args["image"].get<std::string>();
        // A data URL is cut down to its base64 part: "data:image/png;base64,iVBO" leaves "iVBO".
        // Text without that prefix is decoded as it is.
        if (auto comma = image.find(','); image.starts_with("data:") && comma != std::string::npos) {
            image.erase(0, comma + 1);
        }
        gsize length = 0;
        guchar* png = g_base64_decode(image.c_str(), &length);
        // The stream takes over the decoded bytes and frees them with g_free, so png must not be
        // freed here. An image that cannot be read leaves the drag with its default icon.
        GInputStream* stream = g_memory_input_stream_new_from_data(png, static_cast<gssize>(length), g_free);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
            gtk_drag_set_icon_pixbuf(context, icon, 0, 0);
            g_object_unref(icon);
        }
        g_object_unref(stream);
    }
    // Stored last, so an attempt that failed above leaves drag_out_ as it was. From here the
    // drag-data-get and drag-end handlers work from it.
    drag_out_ = std::move(drag);
    return {};
}

void DragAndDrop::connect_drag_source(GtkWidget* window, GtkWidget* view) {
    g_signal_connect(view, "button-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                         auto* self = static_cast<DragAndDrop*>(data);
                         // GTK owns the event and it is gone after the handler, so a copy is kept
                         // for start_drag and the previous copy freed. Returning FALSE lets the
                         // view still handle the press.
                         if (self->last_press_ != nullptr) gdk_event_free(self->last_press_);
                         self->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
                         return FALSE;
                     }),
                     this);
    g_signal_connect(window, "drag-data-get",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                                    gpointer data) {
                         auto* self = static_cast<DragAndDrop*>(data);
                         if (self->drag_out_ == nullptr) return;
                         std::vector<gchar*> uris;
                         // The array borrows the strings' memory and needs a closing null; GTK
                         // encodes the URIs into the selection during the call, so both may go
                         // afterwards.
                         for (auto& uri : self->drag_out_->uris) uris.push_back(uri.data());
                         uris.push_back(nullptr);
                         gtk_selection_data_set_uris(selection, uris.data());
                     }),
                     this);
    g_signal_connect(window, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer data) {
                         auto* self = static_cast<DragAndDrop*>(data);
                         if (self->drag_out_ == nullptr) return;
                         // Moved out before the result is sent, so drag_out_ is already empty at
                         // that point and the paths are freed when this handler returns.
                         auto drag = std::move(self->drag_out_);
                         // Counts as dropped when the target both chose an action and reported
                         // success; otherwise the page gets "cancelled".
                         bool dropped =
                             gdk_drag_context_get_selected_action(context) != 0 && gdk_drag_drop_succeeded(context);
                         if (drag->on_end != nullptr) {
                             drag->on_end->send(nlohmann::json{{"result", dropped ? "dropped" : "cancelled"}}.dump());
                         }
                     }),
                     this);
}

// pending_leave is the id of an idle source, with 0 meaning none; g_source_remove must not be
// called with 0.
void DragAndDrop::cancel_pending_leave() {
    if (drop_.pending_leave != 0) g_source_remove(drop_.pending_leave);
    drop_.pending_leave = 0;
}

void DragAndDrop::connect_file_drops(GtkWidget* view) {
    g_signal_connect(view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<DragAndDrop*>(data);
                         if (!offers_uri_list(context)) return FALSE;
                         self->cancel_pending_leave();
                         self->drop_.x = x;
                         self->drop_.y = y;
                         // The first motion knows the position but not the files, so it asks for
                         // the URI list, and the enter event goes out when drag-data-received has
                         // the paths. Later motions send just the position.
                         if (!self->drop_.entered) {
                             self->drop_.entered = true;
                             self->drop_.dropping = false;
                             gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                         } else {
                             self->emit_(shell::drag_over_event,
                                         shell::drag_payload(x, y, gtk_widget_get_scale_factor(widget)).dump());
                         }
                         // Returning TRUE claims the drag for this widget, which obliges the
                         // handler to tell the source, through gdk_drag_status, which action it
                         // accepts.
                         gdk_drag_status(context, GDK_ACTION_COPY, time);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                         auto* self = static_cast<DragAndDrop*>(data);
                         // GTK also sends drag-leave right before drag-drop. The leave therefore
                         // waits for an idle turn, in which a drop or a new motion can cancel it;
                         // sent at once, it would tell the page that the files had left just
                         // before they land.
                         if (!self->drop_.entered || self->drop_.pending_leave != 0) return;
                         self->drop_.pending_leave = g_idle_add(
                             [](gpointer leaving) -> gboolean {
                                 auto* drops = static_cast<DragAndDrop*>(leaving);
                                 drops->drop_ = DropState{};
                                 drops->emit_(shell::drag_leave_event, "null");
                                 return G_SOURCE_REMOVE;
                             },
                             self);
                     }),
                     this);
    g_signal_connect(view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                    gpointer data) -> gboolean {
                         auto* self = static_cast<DragAndDrop*>(data);
                         if (!offers_uri_list(context)) return FALSE;
                         self->cancel_pending_leave();
                         self->drop_.entered = true;
                         // Marks the data requested below as belonging to a drop, so that
                         // drag-data-received emits the drop event and finishes the drag.
                         self->drop_.dropping = true;
                         self->drop_.x = x;
                         self->drop_.y = y;
                         gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
                         return TRUE;
                     }),
                     this);
    g_signal_connect(view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
                         auto* self = static_cast<DragAndDrop*>(data);
                         // Data arriving after the leave was carried out belongs to no current
                         // drag and is passed over.
                         if (!self->drop_.entered) return;
                         // Keeps later handlers, among them the view's own default one, from
                         // processing the same data again.
                         g_signal_stop_emission_by_name(widget, "drag-data-received");
                         std::vector<std::string> paths;
                         gchar** uris = gtk_selection_data_get_uris(selection);
                         for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
                             // URIs that name no local file, such as web links, yield null and are
                             // skipped, so the list sent to the page can be shorter than the one
                             // offered, or empty.
                             if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
                                 paths.emplace_back(path);
                                 g_free(path);
                             }
                         }
                         g_strfreev(uris);
                         int scale = gtk_widget_get_scale_factor(widget);
                         // Built before the reset below, which clears the coordinates it uses.
                         auto payload = shell::drag_payload(paths, self->drop_.x, self->drop_.y, scale).dump();
                         if (self->drop_.dropping) {
                             self->drop_ = DropState{};
                             self->emit_(shell::drag_drop_event, payload);
                             // Finishing belongs to the drop alone, as a drag still hovering goes
                             // on. The FALSE tells the source not to delete its files, in keeping
                             // with the copy action.
                             gtk_drag_finish(context, TRUE, FALSE, time);
                         } else {
                             self->emit_(shell::drag_enter_event, payload);
                         }
                     }),
                     this);
}

}  // namespace app_lib::platform
