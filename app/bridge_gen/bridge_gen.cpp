// Writes or checks the page's typed calls (app/commands/bridge_bindings.hpp)
// from the program's own command table.
//
//   vantro_bridge_gen --write <file>          writes the file when its text
//                                             differs (an unchanged file keeps
//                                             its time, so the page is not
//                                             built again for nothing)
//   vantro_bridge_gen --check <file> <fresh>  writes the table's text to
//                                             <fresh>, then exits 1, naming each
//                                             drifted command, when <file> is
//                                             not that text
//
// The check never writes <file>: it judges the file as committed, and the
// fresh copy beside the build shows what it should be.
//
// The table is built as the program builds it, on a shell that is never
// asked anything: registering runs no command.
#include "app/commands/bridge_bindings.hpp"
#include "app/commands/registry.hpp"
#include "app/shell/unasked_shell.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

void registering_asked_the_shell() {
    std::fputs("vantro_bridge_gen: registering a command asked the shell for something\n", stderr);
    std::abort();
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

bool write_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? argv[1] : "";
    if (!(mode == "--write" && argc == 3) && !(mode == "--check" && argc == 4)) {
        std::fputs("usage: vantro_bridge_gen --write <commands.ts> | --check <commands.ts> <fresh copy>\n", stderr);
        return 2;
    }
    const std::string path = argv[2];

    app_lib::shell::UnaskedShell shell{registering_asked_the_shell};
    app_lib::commands::Dispatcher table(shell, [] { return std::shared_ptr<app_lib::SharedStates>(); },
                                        app_lib::commands::Spawner{});
    app_lib::commands::register_program_commands(table);
    auto text = app_lib::commands::typescript_bindings(table.entries(), app_lib::event_bridge::page_events);
    if (!text) {
        fmt::print(stderr, "vantro_bridge_gen: {}\n", text.error());
        return 1;
    }

    const auto present = read_file(path);
    if (mode == "--check") {
        const std::string fresh = argv[3];
        if (!write_file(fresh, *text)) {
            fmt::print(stderr, "vantro_bridge_gen: cannot write {}\n", fresh);
            return 1;
        }
        if (present == *text) return 0;
        if (!present) {
            fmt::print(stderr, "{} is missing.\n", path);
        } else {
            fmt::print(stderr, "{} is not what the command table gives; drifted: {}.\n", path,
                       fmt::join(app_lib::commands::drifted_parts(*text, *present), ", "));
        }
        fmt::print(stderr, "What it should be: {} (`diff -u {} {}`).\n", fresh, path, fresh);
        fmt::print(stderr, "Write it with `make bindings` and commit it.\n");
        return 1;
    }
    if (present == *text) return 0;
    if (!write_file(path, *text)) {
        fmt::print(stderr, "vantro_bridge_gen: cannot write {}\n", path);
        return 1;
    }
    fmt::print("Wrote {}\n", path);
    return 0;
}
