// One device for tests that run real sync engines against the fake service:
// its own database, app storage and download folders, its client, and its
// engine once started. Several devices (and engines) share one process and
// one fake.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/client/client.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/sync/engine/engine.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/temp_dir.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

struct SyncDevice {
    TempDir dir;
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    vantro_core::db::front_dao::Dao dao;
    vantro_core::client::Client client;
    std::string token;  // the device access token, 64 lower-case hex digits
    std::optional<vantro_core::SyncEngine> engine;

    // Polls every second, so a change reaches the other devices quickly;
    // downloaded photos go below download_folder().
    explicit SyncDevice(const FakeService& fake);

    std::filesystem::path app_storage() const { return dir.path() / "app_storage"; }
    std::filesystem::path download_folder() const { return dir.path() / "downloads"; }

    // Binds the device to `user` at the fake and registers it in the database.
    void sign_in(FakeService& fake, std::int64_t user, std::int64_t master_group,
                 const vantro_core::crypto::AlbumSecret& master_secret);
    void start(Spawner& spawner, vantro_core::SyncStartOptions options = {});

    std::string caption_of_group(std::int64_t web_id) const;
    std::optional<std::int64_t> web_id(vantro_core::AlbumId album) const;
    // Every journal index of the group's album with the command stored at it,
    // once nothing is left to push or read; empty before.
    std::vector<std::string> settled_journal(std::int64_t web_id) const;

    // The recorded healthy copy of the only file of this device in `resolution`
    // ("thumbnail", "screen", "full", "original"): its location; none when
    // there is none.
    std::optional<std::filesystem::path> healthy_copy(const std::string& resolution) const;
    // The four counters as a fresh count gives them.
    vantro_core::SyncCounts sync_counts() const;
    // Every file in the app storage and download folders that is neither a
    // recorded stored copy nor under a deletion order.
    std::vector<std::string> unaccounted_files() const;
    // Every healthy stored copy whose bytes on disk do not match its
    // recorded checksum (or that cannot be read), as its location.
    std::vector<std::string> damaged_copies() const;
    // The counters the engine last reported to the page ("sync_counts_changed(...)"
    // as the recording sink writes it); empty before the first report.
    std::string reported_counts() const;
};

// How long a road of photos may take: a sanitizer build runs the same work
// several times slower, and its test run shares the machine with others.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::seconds road_limit{150};
#else
inline constexpr std::chrono::seconds road_limit{30};
#endif

// Looks every few milliseconds until `condition` holds; false after `limit`.
// The clients change their databases after their last request, so the
// fake's own wake-ups are not enough.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = road_limit);

// Whether any captured line shows a pre-signed storage URL's signature.
bool storage_signature_logged(const LogCapture& log);

}  // namespace vantro_test
