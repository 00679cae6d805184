/*
 * Supplies the scope folders, the clipboard's text, message dialogs and file choosers. The last
 * three return without waiting for an answer: each moves its `done` callback to the heap and
 * passes the pointer as GLib user data, and the handler takes it back into a unique_ptr, calls it
 * and frees it. The handler may therefore run only once per request.
 */
#include "app/platform/page_services.hpp"

#include "app/config/access_list.hpp"

#include <fmt/format.h>

#include <memory>

namespace app_lib::platform {
namespace {

// "jpg" as a glob that matches any letter case: "*.[jJ][pP][gG]".
std::string any_case_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
        auto lower = static_cast<char>(g_ascii_tolower(c));
        auto upper = static_cast<char>(g_ascii_toupper(c));
        // A character without case is added as it is, so "7z" gives "*.7[zZ]". Glob characters go
        // in brackets to match literally: "*" becomes "[*]".
        if (lower == upper) {
            if (c == '*' || c == '?' || c == '[' || c == ']') glob += '[';
            glob += c;
            if (c == '*' || c == '?' || c == '[' || c == ']') glob += ']';
        } else {
            glob += std::string{'[', lower, upper, ']'};
        }
    }
    return glob;
}

}  // namespace

config::ScopeRoots scope_roots() {
    config::ScopeRoots roots;
    if (const gchar* home = g_get_home_dir()) roots.home = home;
    std::error_code ec;
    // On Linux this link names the running executable, so the resource root is the folder that
    // holds it. If the link can't be read, the path stays empty instead of throwing.
    roots.resource = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    return roots;
}

void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)> done) {
    using Done = std::function<void(std::expected<std::string, std::string>)>;
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<Done> reply(static_cast<Done*>(data));
            // Null means that no text could be had and is reported as an error; an empty string
            // still counts as text.
            if (text == nullptr) {
                (*reply)(std::unexpected("the clipboard holds no text"));
            } else {
                (*reply)(std::string(text));
            }
        },
        new Done(std::move(done)));
}

void show_message_dialog(GtkWindow* parent, MessageDialog dialog, std::function<void(bool ok)> done) {
    using Done = std::function<void(bool)>;
    GtkMessageType type = dialog.kind == "error"     ? GTK_MESSAGE_ERROR
                          : dialog.kind == "warning" ? GTK_MESSAGE_WARNING
                                                     : GTK_MESSAGE_INFO;
    // The message goes through "%s" so that a percent sign in it is shown and not read as a
    // format.
    GtkWidget* shown = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                              dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(shown), dialog.title.empty() ? "Vantro" : dialog.title.c_str());
    // Closing the dialog without the button gives a different response code, so `done` then gets
    // false.
    g_signal_connect(shown, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<Done> reply(static_cast<Done*>(data));
                         (*reply)(response == GTK_RESPONSE_OK);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     new Done(std::move(done)));
    gtk_widget_show(shown);
}

void show_file_chooser(GtkWindow* parent, FileChooser chooser,
                       std::function<void(std::vector<std::filesystem::path>)> done) {
    using Done = std::function<void(std::vector<std::filesystem::path>)>;
    // `save` wins when `directory` is set as well.
    GtkFileChooserAction action = chooser.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : chooser.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        chooser.title.empty() ? nullptr : chooser.title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), FALSE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), chooser.multiple);
    if (chooser.save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(native), TRUE);
    if (!chooser.default_path.empty()) {
        const std::filesystem::path proposed = chooser.default_path;
        // A save proposal is split: "/home/a/x.txt" proposes the name "x.txt" in "/home/a", while
        // a bare "x.txt" sets only the name. When opening, the whole path is taken as the starting
        // folder.
        if (chooser.save) {
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(native), proposed.filename().c_str());
            auto folder = proposed.parent_path();
            if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder.c_str());
        } else {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), proposed.c_str());
        }
    }
    for (const FileChooser::Filter& filter : chooser.filters) {
        GtkFileFilter* file_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(file_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            gtk_file_filter_add_pattern(file_filter, any_case_glob(extension).c_str());
        }
        // The chooser takes over the new filter's floating reference, so there is nothing to unref
        // here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), file_filter);
    }
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                         std::unique_ptr<Done> reply(static_cast<Done*>(data));
                         std::vector<std::filesystem::path> picked;
                         // Any other response, such as cancel, leaves `picked` empty, and `done`
                         // is still called with it.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f != nullptr; f = f->next) {
                                 picked.emplace_back(static_cast<char*>(f->data));
                             }
                             // The list and its strings belong to the caller; the paths above are
                             // copies, so both can be freed.
                             g_slist_free_full(files, g_free);
                         }
                         (*reply)(std::move(picked));
                         // GTK keeps no reference of its own to a native chooser. The one from its
                         // creation keeps it alive while it is shown and is dropped here, after
                         // the answer.
                         g_object_unref(d);
                     }),
                     new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace app_lib::platform
