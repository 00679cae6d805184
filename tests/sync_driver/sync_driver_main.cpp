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
//
// With VANTRO_DRIVER_DERIVATION_PROBE naming a photo, each SIGUSR1 makes the
// driver time, in its own process and while its engine runs, the derived
// copies a photo road makes of that photo, and log them as "derivation
// probe: thumbnail and screen {ms} ms, thumbnail {ms} ms": a thumbnail and
// screen copy from one decode (as the adding device makes them) and a
// thumbnail alone (as a receiving device makes it from the original), each
// the median CPU time of this thread over derivation_probe_runs runs. A
// benchmark then subtracts the derivations as this very process makes them.
#include "app/start/memory.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/log.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/sync/engine/engine.hpp"
#include "tests/support/spawner.hpp"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view log_target = "vantro_sync_driver";
constexpr int derivation_probe_runs = 5;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median CPU time of `derive` over derivation_probe_runs runs, in ms.
template <typename Derive>
double median_cpu_ms(const Derive& derive) {
    std::vector<double> times;
    for (int i = 0; i < derivation_probe_runs; ++i) {
        const double start = thread_cpu_ms();
        if (!derive()) return -1;
        times.push_back(thread_cpu_ms() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void log_derivation_probe(const std::filesystem::path& photo) {
    namespace iu = vantro_core::image_utils;
    std::ifstream in(photo, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const std::array both{vantro_core::Resolution::Thumbnail, vantro_core::Resolution::Screen};
    const double thumbnail_and_screen = median_cpu_ms([&] { return iu::derive_copies(bytes, both).has_value(); });
    const double thumbnail =
        median_cpu_ms([&] { return iu::resize_for_resolution(bytes, vantro_core::Resolution::Thumbnail).has_value(); });
    vantro_core::log::info(log_target, "derivation probe: thumbnail and screen {:.3f} ms, thumbnail {:.3f} ms",
                           thumbnail_and_screen, thumbnail);
    vantro_core::log::flush();
}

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
    const char* probe = std::getenv("VANTRO_DRIVER_DERIVATION_PROBE");
    sigset_t waited = stop_signals;
    if (probe != nullptr) sigaddset(&waited, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &waited, nullptr);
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
        while (sigwait(&waited, &received) == 0 && received == SIGUSR1) log_derivation_probe(probe);
        vantro_core::log::info(log_target, "Signal {}: stopping", received);
        engine->stop();
    }  // the spawner joins the polling task's thread
    vantro_core::log::info(log_target, "Stopped");
    vantro_core::log::flush();
    return 0;
}
