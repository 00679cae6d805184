// vantro_bus_fakes --record <file>
//
// The desktop a program under test talks to over its session bus
// (DBUS_SESSION_BUS_ADDRESS): a StatusNotifierWatcher, so the program exports
// its tray item, and an org.freedesktop.FileManager1 that writes each
// ShowItems call to <file> as one JSON line {"uris": [...], "startup_id": "..."}
// before answering it. Prints "ready" once both names are owned; ends when its
// standard input closes. Exits 1 when a name cannot be owned.
#include "tests/bus_fakes/fake_file_manager.hpp"
#include "tests/tray/fake_status_notifier_watcher.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 3 || std::string_view(argv[1]) != "--record") {
        std::cerr << "usage: vantro_bus_fakes --record <file>\n";
        return 2;
    }
    std::string record_path = argv[2];
    std::ofstream record(record_path, std::ios::trunc);
    if (!record) {
        std::cerr << "vantro_bus_fakes: cannot write " << record_path << "\n";
        return 1;
    }
    std::mutex record_mutex;
    vantro_test::FakeStatusNotifierWatcher watcher;
    vantro_test::FakeFileManager file_manager([&](const vantro_test::ShowItemsCall& call) {
        std::lock_guard lock(record_mutex);
        record << nlohmann::json{{"uris", call.uris}, {"startup_id", call.startup_id}}.dump() << '\n' << std::flush;
    });
    if (!watcher.ok() || !file_manager.ok()) {
        std::cerr << "vantro_bus_fakes: cannot own "
                  << (!watcher.ok() ? "org.kde.StatusNotifierWatcher" : "org.freedesktop.FileManager1")
                  << " on the session bus\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    // Serve until whoever started us closes our standard input.
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}
