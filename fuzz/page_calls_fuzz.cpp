// The page's calls as the web view hands them over: any bytes as the text of
// one script message.
//
// The call reader (parse_page_call) reads the text or refuses it with a text;
// a call it reads has an object of arguments, and goes by name to the
// argument readers of that command in the program's own table (all its
// commands: the generated table of app/commands/registry.cpp), which read
// every page argument or refuse the call with a text. No body runs and no
// shared state is needed: the readers come before any of them.

#include "app/commands/registry.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/unasked_shell.hpp"
#include "fuzz/harness.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

using vantro_fuzz::check;

// The shell's side of a call; the argument readers never ask it anything.
void a_reader_asked_the_shell() { vantro_fuzz::broken("an argument reader asked the shell for something"); }

class NoResponder final : public app_lib::Responder {
public:
    void json(std::string) override { vantro_fuzz::broken("an argument reader answered the call"); }
    void raw(std::vector<std::uint8_t>) override { vantro_fuzz::broken("an argument reader answered the call"); }
    void error(std::string) override { vantro_fuzz::broken("an argument reader answered the call"); }
};

class DroppingChannel final : public app_lib::ProgressChannel {
public:
    void send(std::string) override {}
};

struct Table {
    app_lib::shell::UnaskedShell shell{a_reader_asked_the_shell};
    app_lib::commands::StateLookup no_states = [] { return std::shared_ptr<app_lib::SharedStates>(); };
    app_lib::commands::Dispatcher dispatcher{shell, no_states, app_lib::commands::Spawner{}};
    Table() { app_lib::commands::register_program_commands(dispatcher); }
};

const Table& table() {
    static const Table* made = new Table();
    return *made;
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const Table& program = table();
    auto call = app_lib::shell::parse_page_call(vantro_fuzz::as_text(data, size));
    if (!call) {
        check(!call.error().empty(), "a refused page call has a text");
        return 0;
    }
    check(call->args.is_object(), "a page call's arguments are an object");
    const auto* entry = program.dispatcher.find(call->cmd);
    const bool named = app_lib::page_contract::find_command(call->cmd) != nullptr;
    check(entry == nullptr || named, "only the program's own names are commands");
    if (entry == nullptr) return 0;

    const auto channel = std::make_shared<DroppingChannel>();
    app_lib::Invocation invocation{
        .name = call->cmd,
        .args = std::move(call->args),
        .window = "main",
        .responder = std::make_shared<NoResponder>(),
        .channel = [&](std::uint64_t id) -> std::shared_ptr<app_lib::ProgressChannel> {
            return std::ranges::find(call->channels, id) != call->channels.end() ? channel : nullptr;
        },
    };
    app_lib::commands::Call reading{.command = entry->name,
                                    .invocation = invocation,
                                    .app = const_cast<app_lib::shell::UnaskedShell&>(program.shell),
                                    .states = program.no_states};
    if (auto refused = entry->read_arguments(reading)) check(!refused->empty(), "a refused argument has a text");
    return 0;
}
