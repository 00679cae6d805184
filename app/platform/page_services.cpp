#include "app/platform/page_services.hpp"

#include "app/config/access_list.hpp"
#include "app/config/app_config.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/test_mode.hpp"
#include "core/base/log.hpp"

#include <fmt/format.h>

#include <memory>

namespace app_lib::platform {
namespace {

config::ScopeRoots scope_roots() {
    config::ScopeRoots roots;
    if (const gchar* home = g_get_home_dir()) roots.home = home;
    std::error_code ec;
    roots.resource = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    return roots;
}

nlohmann::json options_of(const nlohmann::json& args) {
    if (args.contains("options") && args["options"].is_object()) return args["options"];
    return args;
}

std::string text_option(const nlohmann::json& options, const char* key) {
    return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string();
}

// "jpg" as a glob that matches any letter case: "*.[jJ][pP][gG]".
std::string any_case_glob(std::string_view extension) {
    std::string glob = "*.";
    for (char c : extension) {
        auto lower = static_cast<char>(g_ascii_tolower(c));
        auto upper = static_cast<char>(g_ascii_toupper(c));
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

std::expected<nlohmann::json, std::string> parent_folder(const nlohmann::json& args) {
    if (!args.contains("path") || !args["path"].is_string()) return std::unexpected("missing path");
    auto parent = std::filesystem::path(args["path"].get<std::string>()).parent_path();
    if (parent.empty()) return std::unexpected("path has no parent");
    return parent.string();
}

void read_clipboard_text(ServiceAnswer answer) {
    auto* boxed = new ServiceAnswer(std::move(answer));
    gtk_clipboard_request_text(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
        [](GtkClipboard*, const gchar* text, gpointer data) {
            std::unique_ptr<ServiceAnswer> reply(static_cast<ServiceAnswer*>(data));
            if (text == nullptr) {
                (*reply)(std::unexpected("the clipboard holds no text"));
            } else {
                (*reply)(nlohmann::json(std::string(text)));
            }
        },
        boxed);
}

void show_message(const nlohmann::json& args, GtkWindow* parent, ServiceAnswer answer) {
    auto options = options_of(args);
    std::string kind = text_option(options, "kind");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    std::string message = text_option(args, "message");
    if (message.empty()) message = text_option(options, "message");
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s", message.c_str());
    std::string title = text_option(options, "title");
    gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Vantro" : title.c_str());
    auto* boxed = new ServiceAnswer(std::move(answer));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         std::unique_ptr<ServiceAnswer> reply(static_cast<ServiceAnswer*>(data));
                         (*reply)(nlohmann::json(response == GTK_RESPONSE_OK));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     boxed);
    gtk_widget_show(dialog);
}

// The open and save choosers; in test mode the tests' queue answers instead
// of a person.
void choose_files(const nlohmann::json& args, bool save, GtkWindow* parent, ServiceAnswer answer) {
    auto options = options_of(args);
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    if (const auto& queue = shell::test_mode().chooser_answers) {
        auto taken = shell::take_chooser_answer(*queue);
        if (!taken.warning.empty()) vantro_core::log::warn(log_target, "{}", taken.warning);
        answer(shell::chooser_result(taken.paths, multiple && !save));
        return;
    }
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = text_option(options, "title");
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    std::string default_path = text_option(options, "defaultPath");
    if (!default_path.empty()) {
        if (save) {
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser),
                                              std::filesystem::path(default_path).filename().c_str());
            auto folder = std::filesystem::path(default_path).parent_path();
            if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
        } else {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), default_path.c_str());
        }
    }
    if (options.contains("filters") && options["filters"].is_array()) {
        for (const auto& filter : options["filters"]) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, text_option(filter, "name").c_str());
            if (filter.contains("extensions") && filter["extensions"].is_array()) {
                for (const auto& extension : filter["extensions"]) {
                    if (extension.is_string()) {
                        gtk_file_filter_add_pattern(file_filter, any_case_glob(extension.get<std::string>()).c_str());
                    }
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), file_filter);
        }
    }
    struct Pending {
        ServiceAnswer answer;
        bool multiple;
    };
    auto* pending = new Pending{std::move(answer), multiple && !save};
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                         std::unique_ptr<Pending> state(static_cast<Pending*>(data));
                         std::vector<std::filesystem::path> picked;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             for (GSList* f = files; f != nullptr; f = f->next) {
                                 picked.emplace_back(static_cast<char*>(f->data));
                             }
                             g_slist_free_full(files, g_free);
                         }
                         state->answer(shell::chooser_result(picked, state->multiple));
                         g_object_unref(d);
                     }),
                     pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

PageServices::PageServices(std::vector<std::string> startup_urls, Hooks hooks)
    : startup_urls_(std::move(startup_urls)), hooks_(std::move(hooks)), page_fs_(scope_roots()) {}

void PageServices::call(const PageServiceCall& call, ServiceAnswer answer) {
    config::ServiceCall service{
        .key = call.key,
        .window = call.window != nullptr ? std::string_view(call.window->label) : std::string_view(),
        .local_origin = shell::command_call_allowed(call.window != nullptr, call.document),
        .paths = {},
    };
    if (call.args.contains("path") && call.args["path"].is_string()) {
        service.paths.emplace_back(call.args["path"].get<std::string>());
    }
    auto command = config::resolve_service_call(service, scope_roots());
    if (!command) {
        answer(std::unexpected(command.error()));
        return;
    }
    const auto& args = call.args;
    const WebWindow* window = call.window;
    GtkWindow* parent = window != nullptr ? GTK_WINDOW(window->window) : nullptr;
    using enum config::ServiceCommand;
    switch (*command) {
    case app_identifier:
        answer(std::string(config::identifier));
        return;
    case app_name:
        answer(std::string(config::product_name));
        return;
    case app_version:
        answer(std::string(config::version));
        return;
    case clipboard_read_text:
        read_clipboard_text(std::move(answer));
        return;
    case deep_link_current:
        answer(startup_urls_.empty() ? nlohmann::json(nullptr) : nlohmann::json(startup_urls_));
        return;
    case dialog_message:
        show_message(args, parent, std::move(answer));
        return;
    case dialog_open:
    case dialog_save:
        choose_files(args, *command == dialog_save, parent, std::move(answer));
        return;
    case drag_start: {
        auto started = hooks_.start_drag(args, window != nullptr ? window->window : nullptr, call.channels);
        answer(started ? std::expected<nlohmann::json, std::string>(nullptr)
                       : std::expected<nlohmann::json, std::string>(std::unexpected(started.error())));
        return;
    }
    case event_emit:
        if (!args.contains("event") || !args["event"].is_string()) {
            answer(std::unexpected("missing event"));
            return;
        }
        hooks_.emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()).dump());
        answer(nullptr);
        return;
    case event_listeners:
        // The page keeps its listeners itself (the bridge); nothing to do here.
        answer(nullptr);
        return;
    case fs_read:
    case resources_close:
        run_fs_command(*command, call.key, args, std::move(answer));
        return;
    case path_dirname:
        answer(parent_folder(args));
        return;
    case window_set_title:
        if (window == nullptr) break;
        if (!args.contains("value") || !args["value"].is_string()) {
            answer(std::unexpected("missing value"));
            return;
        }
        gtk_window_set_title(GTK_WINDOW(window->window), args["value"].get<std::string>().c_str());
        answer(nullptr);
        return;
    case window_title: {
        if (window == nullptr) break;
        const gchar* title = gtk_window_get_title(GTK_WINDOW(window->window));
        answer(std::string(title != nullptr ? title : ""));
        return;
    }
    case not_implemented:
        break;
    }
    answer(std::unexpected(fmt::format("Command {} not found", call.key)));
}

// The page's file-system reads (shell::PageFileSystem: read-only, within
// the fs scope after resolving links) run in the runtime's blocking pool;
// the answer comes back on the main loop.
void PageServices::run_fs_command(config::ServiceCommand command, std::string_view key, const nlohmann::json& args,
                                  ServiceAnswer answer) {
    auto job = [this, command, name = std::string(key.substr(key.find('|') + 1)), args, answer]() mutable {
        auto result = command == config::ServiceCommand::resources_close ? page_fs_.close(args)
                                                                         : page_fs_.run(name, args);
        post_to_main_loop([answer = std::move(answer), result = std::move(result)] { answer(result); });
    };
    if (!runtime::app_runtime().spawn_blocking(std::move(job))) answer(std::unexpected("the program is ending"));
}

}  // namespace app_lib::platform
