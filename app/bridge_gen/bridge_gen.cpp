// Writes or checks the page's typed calls (app/commands/bridge_bindings.hpp)
// from the program's own command table.
//
//   vantro_bridge_gen --write <file>   writes the file when its text differs
//                                      (an unchanged file keeps its time, so the
//                                      page is not built again for nothing)
//   vantro_bridge_gen --check <file>   exit 1, naming each drifted command, when
//                                      the file is not what the table gives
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

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 3 ? argv[1] : "";
    if (mode != "--write" && mode != "--check") {
        std::fputs("usage: vantro_bridge_gen --write|--check <commands.ts>\n", stderr);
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
        if (present == *text) return 0;
        if (!present) {
            fmt::print(stderr, "{} is missing.\n", path);
        } else {
            fmt::print(stderr, "{} is not what the command table gives; drifted: {}.\n", path,
                       fmt::join(app_lib::commands::drifted_parts(*text, *present), ", "));
        }
        fmt::print(stderr,
                   "Regenerate it with `cmake --build build --target bridge_commands` (or `make build`) "
                   "and commit it.\n");
        return 1;
    }
    if (present == *text) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
        fmt::print(stderr, "vantro_bridge_gen: cannot write {}\n", path);
        return 1;
    }
    fmt::print("Wrote {}\n", path);
    return 0;
}
