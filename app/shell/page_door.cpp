/*
 * Takes a page call from its text to its answer. receive parses it, and enter makes its channels
 * and responder, then splits on the name: names starting with "plugin:" go to service, the rest to
 * command. service first has the call resolved against the scope roots and then answers at once,
 * from an application callback, or from a blocking job started by file_system. Callbacks that may
 * run later hold their own answer or responder, since the call and its source are only borrowed.
 */
#include "app/shell/page_door.hpp"

#include "app/config/app_config.hpp"
#include "app/page_contract/services.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/test_mode.hpp"
#include "core/base/log.hpp"
#include "core/json/form.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <utility>

namespace app_lib::shell {

namespace {

constexpr std::string_view door_log = "app_lib::shell";

namespace form = vantro_core::json::form;
using Json = nlohmann::ordered_json;

// Lets the page pass its options either under "options" or directly among the arguments. The
// result refers into args and is valid only as long as args is.
const nlohmann::json& options_of(const nlohmann::json& args) {
    if (auto found = args.find("options"); found != args.end() && found->is_object()) return *found;
    return args;
}

std::string text_option(const nlohmann::json& options, const char* key) {
    auto found = options.find(key);
    // A missing key and a value of another type both read as the empty string, so a wrong type is
    // never an error.
    return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_option(const nlohmann::json& options, const char* key) {
    auto found = options.find(key);
    // Only a JSON true counts; 1 or "true" reads as false.
    return found != options.end() && found->is_boolean() && found->get<bool>();
}

std::expected<Json, std::string> parent_folder(const nlohmann::json& args) {
    if (!args.contains("path") || !args["path"].is_string()) return std::unexpected("missing path");
    // This works on the text alone, without touching the disk: "/a/b" gives "/a", while a bare "b"
    // has an empty parent and is an error.
    auto parent = std::filesystem::path(args["path"].get<std::string>()).parent_path();
    if (parent.empty()) return std::unexpected("path has no parent");
    return form::write(parent.string());
}

// A JSON value as compact text; text that is not valid UTF-8 (a file name)
// is written with replacement characters rather than failing the answer.
std::string compact_json(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

FileChooser chooser_of(const nlohmann::json& args, bool save) {
    const nlohmann::json& options = options_of(args);
    // A save dialog yields one path, so multiple is dropped when save is set, even if the page
    // asked for it.
    FileChooser chooser{.save = save,
                        .directory = flag_option(options, "directory"),
                        .multiple = flag_option(options, "multiple") && !save,
                        .title = text_option(options, "title"),
                        .default_path = text_option(options, "defaultPath"),
                        .filters = {}};
    if (auto filters = options.find("filters"); filters != options.end() && filters->is_array()) {
        for (const auto& filter : *filters) {
            // An entry that is not an object still adds a filter, with an empty name and no
            // extensions, because find on such a value returns end().
            FileChooser::Filter made{.name = text_option(filter, "name"), .extensions = {}};
            if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array()) {
                for (const auto& extension : *extensions) {
                    // Extensions that are not strings are skipped and the rest of the list is
                    // kept.
                    if (extension.is_string()) made.extensions.push_back(extension.get<std::string>());
                }
            }
            chooser.filters.push_back(std::move(made));
        }
    }
    return chooser;
}

MessageDialog message_of(const nlohmann::json& args) {
    const nlohmann::json& options = options_of(args);
    // The message beside the options wins; the one inside them is used only when that is missing,
    // empty or not a string.
    std::string message = text_option(args, "message");
    if (message.empty()) message = text_option(options, "message");
    return MessageDialog{
        .title = text_option(options, "title"), .message = std::move(message), .kind = text_option(options, "kind")};
}

// page_fs_ is built from the member scope_roots_, as the parameter has been moved from by then.
// The member must stay declared before page_fs_, because members are initialised in declaration
// order.
PageDoor::PageDoor(Parts parts)
    : app_(parts.app),
      commands_(std::move(parts.commands)),
      start_links_(std::move(parts.start_links)),
      scope_roots_(std::move(parts.scope_roots)),
      run_blocking_(std::move(parts.run_blocking)),
      page_fs_(std::make_shared<PageFileSystem>(scope_roots_)) {}

void PageDoor::receive(std::string_view text, const CallSource& source) {
    auto call = parse_page_call(text);
    if (!call) {
        // A text that could not be read has no channels and no command name, so the responder is
        // made without either.
        source.responder(nullptr, "")->error(call.error());
        return;
    }
    enter(std::move(*call), source);
}

void PageDoor::enter(PageCall call, const CallSource& source) {
    // Channels need a window to show messages in and a way to deliver them. Without these the set
    // is empty, and looking up an id gives null.
    auto channels = call.channels.empty() || !source.window || !source.deliver
                        ? std::make_shared<const CallChannels>()
                        : std::make_shared<const CallChannels>(
                              call.channels, [&source, &call](std::uint64_t channel) {
                                  // Capturing call and source by reference is sound only because
                                  // CallChannels calls this during construction and does not keep
                                  // it.
                                  return source.deliver(call.doc, call.call, channel);
                              });
    // Made before the call is moved into command below, while its name is still there to read.
    auto responder = source.responder(channels, call.cmd);
    if (!call.cmd.starts_with("plugin:")) {
        command(std::move(call), source, std::move(channels), responder);
        return;
    }
    // The responder is captured by shared pointer because a dialog or file read may answer after
    // this function has returned.
    service(call, source, *channels, [responder](std::expected<Json, std::string> answer) {
        if (answer) {
            responder->json(compact_json(*answer));
        } else {
            responder->error(std::move(answer).error());
        }
    });
}

void PageDoor::command(PageCall call, const CallSource& source, std::shared_ptr<const CallChannels> channels,
                       const std::shared_ptr<Responder>& responder) {
    const std::string name = call.cmd;
    // Checked before the arguments are handed over, so a refused call never reaches the command
    // handler.
    if (!command_call_allowed(source.window.has_value(), source.document)) {
        // The name and document address come from the page, so both pass through log_safe before
        // they reach the log.
        vantro_core::log::warn(door_log, "refused the command {} from {}", vantro_core::text::log_safe(name),
                               vantro_core::text::log_safe(source.document));
        responder->error(fmt::format("Command {} not allowed", name));
        return;
    }
    // The channel lookup takes over the shared pointer, so the channels live as long as any copy
    // of that function, even after this call returns.
    Invocation invocation{
        .name = name,
        .args = std::move(call.args),
        .window = source.window.value_or(std::string()),
        .responder = responder,
        .channel = [channels = std::move(channels)](std::uint64_t id) { return channels->find(id); },
    };
    // A handler that returns false gets this error answered for it, so it must not have used the
    // responder itself.
    if (!commands_ || !commands_(invocation)) responder->error(fmt::format("Command {} not found", name));
}

void PageDoor::service(const PageCall& call, const CallSource& source, const CallChannels& channels,
                       Answer answer) {
    const std::string window = source.window.value_or(std::string());
    config::ServiceCall checked{
        .key = call.cmd,
        .window = window,
        .local_origin = command_call_allowed(source.window.has_value(), source.document),
        .paths = {},
    };
    const nlohmann::json& args = call.args;
    // Only a string path is put up for the scope check; a path of another type leaves the list
    // empty.
    if (args.contains("path") && args["path"].is_string()) checked.paths.emplace_back(args["path"].get<std::string>());
    auto command = config::resolve_service_call(checked, scope_roots_);
    if (!command) {
        answer(std::unexpected(command.error()));
        return;
    }
    using enum config::ServiceCommand;
    // Each case either answers and returns, or breaks to the "not found" answer after the switch.
    // A case that moves answer away must therefore return.
    switch (*command) {
        case app_identifier: answer(form::write(std::string(config::identifier))); return;
        case app_name: answer(form::write(std::string(config::product_name))); return;
        case app_version: answer(form::write(std::string(config::version))); return;
        case clipboard_read_text:
            app_.read_clipboard_text([answer = std::move(answer)](std::expected<std::string, std::string> text) {
                if (text) {
                    answer(form::write(*text));
                } else {
                    answer(std::unexpected(std::move(text).error()));
                }
            });
            return;
        case deep_link_current:
            // Without start links the answer is a default-made StartLinks, not one made from the
            // empty list.
            answer(form::write(start_links_.empty() ? page_contract::StartLinks()
                                                    : page_contract::StartLinks(start_links_)));
            return;
        case dialog_message:
            app_.show_message(window, message_of(args),
                              [answer = std::move(answer)](bool ok) { answer(form::write(ok)); });
            return;
        case dialog_open:
        case dialog_save: {
            FileChooser chooser = chooser_of(args, *command == dialog_save);
            // Read before chooser is moved into choose_paths; the callback needs it to shape the
            // result.
            const bool multiple = chooser.multiple;
            // In test mode the tests' queue answers instead of a person.
            if (const auto& queue = test_mode().chooser_answers) {
                auto taken = take_chooser_answer(*queue);
                // The warning is passed as an argument, so braces in it are not read as format
                // fields.
                if (!taken.warning.empty()) vantro_core::log::warn(door_log, "{}", taken.warning);
                answer(Json(chooser_result(taken.paths, multiple)));
                return;
            }
            app_.choose_paths(window, std::move(chooser),
                              [answer = std::move(answer), multiple](std::vector<std::filesystem::path> picked) {
                                  answer(Json(chooser_result(picked, multiple)));
                              });
            return;
        }
        case drag_start: {
            auto started = app_.start_drag(window, args, channels);
            answer(started ? std::expected<Json, std::string>(form::write(nullptr))
                           : std::expected<Json, std::string>(std::unexpected(started.error())));
            return;
        }
        case event_emit:
            if (!args.contains("event") || !args["event"].is_string()) {
                answer(std::unexpected("missing event"));
                return;
            }
            // An event without a payload is emitted with the text null.
            app_.emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()).dump());
            answer(form::write(nullptr));
            return;
        case event_listeners:
            // The page keeps its listeners itself (the bridge); nothing to do here.
            answer(form::write(nullptr));
            return;
        case fs_read:
        case resources_close: file_system(*command, call.cmd, args, std::move(answer)); return;
        case path_dirname: answer(parent_folder(args)); return;
        case window_set_title: {
            // Without a window there is no title to set, and the call is answered as if the
            // command did not exist.
            if (!source.window) break;
            if (!args.contains("value") || !args["value"].is_string()) {
                answer(std::unexpected("missing value"));
                return;
            }
            auto set = app_.set_window_title(window, args["value"].get<std::string>());
            answer(set ? std::expected<Json, std::string>(form::write(nullptr))
                       : std::expected<Json, std::string>(std::unexpected(set.error())));
            return;
        }
        case window_title: {
            if (!source.window) break;
            auto title = app_.window_title(window);
            answer(title ? std::expected<Json, std::string>(form::write(*title))
                         : std::expected<Json, std::string>(std::unexpected(title.error())));
            return;
        }
        case not_implemented: break;
    }
    answer(std::unexpected(fmt::format("Command {} not found", call.cmd)));
}

// The page's file-system reads (PageFileSystem: read-only, within the fs
// scope after resolving links) run off the main thread; the answer goes
// from there.
void PageDoor::file_system(config::ServiceCommand command, std::string_view key, const nlohmann::json& args,
                           Answer answer) {
    // The name is what follows the bar: "plugin:a|b" gives "b". Without a bar, find returns npos,
    // and npos + 1 wraps to 0, so the whole key is used. Everything is captured by value, since
    // the job may run after the call and its arguments are gone.
    auto job = [page_fs = page_fs_, command, name = std::string(key.substr(key.find('|') + 1)), args, answer]() {
        auto result = command == config::ServiceCommand::resources_close ? page_fs->close(args)
                                                                         : page_fs->run(name, args);
        if (result) {
            answer(Json(*result));
        } else {
            answer(std::unexpected(std::move(result).error()));
        }
    };
    // answer was copied into the job, so it is still usable here when the job is not taken.
    // run_blocking_ may return false only if it will not run the job, or the call would be
    // answered twice.
    if (!run_blocking_ || !run_blocking_(std::move(job))) answer(std::unexpected("the program is ending"));
}

}  // namespace app_lib::shell
