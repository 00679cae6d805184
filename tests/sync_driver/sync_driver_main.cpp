// vantro_sync_driver: the sync engine alone, as a process of its own, for the
// tests and benchmarks that kill a client or measure its memory. Built with
// the tests and never installed.
//
//   vantro_sync_driver <database> <app storage folder> <API base URL>
//
// Sets the program's allocator settings (app/start/memory.hpp) first. Opens the
// database (migrating it as the program would), builds the Client
// from the given URL and the device token stored in the database, and runs
// the engine with its default steps, the real clock, a sink that ignores
// every event and the polling task on a thread of its own, until SIGTERM or
// SIGINT, or until the thread that started it ends; then stops the engine,
// waits for its threads and exits 0. Log lines go to standard error. Exits 2
// on bad arguments, 1 when the database cannot be opened or an engine already
// runs on it.
#include "app/start/memory.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/log.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/sync/engine/engine.hpp"
#include "tests/support/spawner.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

constexpr std::string_view log_target = "vantro_sync_driver";

class IgnoringEventSink : public vantro_core::EventSink {
public:
    void album_list_changed() override {}
    void auth_state_changed() override {}
    void album_content_changed(vantro_core::AlbumId) override {}
    void sync_counts_changed(const vantro_core::SyncCounts&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <database> <app storage folder> <API base URL>\n", argv[0]);
        return 2;
    }
    app_lib::keep_freed_photo_memory();
    // Blocked before any thread starts, so every thread inherits the mask and
    // the signal waits for sigwait below.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A test that dies leaves no driver behind: the parent's end stops it too.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;

    auto dao = vantro_core::db::front_dao::Dao::open(argv[1], std::make_shared<IgnoringEventSink>(),
                                                     std::filesystem::path(argv[2]));
    if (!dao) {
        vantro_core::log::error(log_target, "Cannot open {}: {}", argv[1], dao.error().to_string());
        return 1;
    }
    const vantro_core::client::Client client(argv[3], vantro_core::db::get_device_access_token(dao->conn));

    {
        vantro_test::Spawner spawner;
        std::optional<vantro_core::SyncEngine> engine;
        {
            auto started = vantro_core::start_sync(*dao, client, spawner.fn());
            if (!started) {
                vantro_core::log::error(log_target, "{}", vantro_core::to_text(started.error()));
                return 1;
            }
            engine.emplace(std::move(*started));
        }
        vantro_core::log::info(log_target, "Sync engine running on {}", argv[1]);
        int received = 0;
        sigwait(&stop_signals, &received);
        vantro_core::log::info(log_target, "Signal {}: stopping", received);
        engine->stop();
    }  // the spawner joins the polling task's thread
    vantro_core::log::info(log_target, "Stopped");
    vantro_core::log::flush();
    return 0;
}
