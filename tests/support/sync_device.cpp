/*
 * Drives one test device through its own SQLite database and reads the results back from there. A
 * test constructs the device, signs it in, starts the engine, then polls the query methods through
 * wait_until, because the engine's work goes on after start returns. The queries read the rows and
 * folders afresh at each call, except reported_counts, which reads what the sink recorded.
 */
#include "tests/support/sync_device.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/db/schema/db.hpp"
#include "tests/support/db_test_util.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace vantro_test {

using vantro_test::db::rows;

// Members are built in declaration order: dir and sink before the dao that takes them, and the dao
// before the client and token that read its device token. They go in reverse, so the engine is
// destroyed before the client, the dao and the folder.
SyncDevice::SyncDevice(const FakeService& fake)
    : dao(vantro_core::db::front_dao::Dao::open(dir.path() / "vantro.db", sink, app_storage()).value()),
      client(fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)),
      token(fmt::format("{:02x}", fmt::join(vantro_core::db::get_device_access_token(dao.conn), ""))) {
    // The download policy uses a root folder only when it exists.
    std::filesystem::create_directories(download_folder());
    db::exec(dao.conn, fmt::format("update config set poll_server_interval = 1, local_storage_root = '{}'",
                                   download_folder().string()));
}

// A failed ASSERT returns from this method only, so the calling test goes on with the device bound
// at the fake but not registered here.
void SyncDevice::sign_in(FakeService& fake, std::int64_t user, std::int64_t master_group,
                         const vantro_core::crypto::AlbumSecret& master_secret) {
    fake.model().bind_device(token, user);
    auto registered = dao.register_device(master_group, master_secret, "someone@example.org", user);
    ASSERT_TRUE(registered.has_value()) << registered.error().text;
}

// When starting fails, engine keeps what it held before.
void SyncDevice::start(Spawner& spawner, vantro_core::SyncStartOptions options) {
    auto started = vantro_core::start_sync(dao, client, spawner.fn(), std::move(options));
    ASSERT_TRUE(started.has_value());
    engine.emplace(std::move(*started));
}

std::string SyncDevice::caption_of_group(std::int64_t web_id) const {
    const auto found = rows(dao.conn, fmt::format("select caption from albums where web_id = {}", web_id));
    return found.empty() ? std::string("<none>") : found.front();
}

// Gives none both for an unknown album and for one without a web id; the null filter keeps
// std::stoll from getting an empty value.
std::optional<std::int64_t> SyncDevice::web_id(vantro_core::AlbumId album) const {
    const auto found =
        rows(dao.conn, fmt::format("select web_id from albums where id = {} and web_id is not null", album));
    if (found.empty()) return std::nullopt;
    return std::stoll(found.front());
}

// An empty result can also mean that no album has this web_id or that its journal has no entries,
// since the count is 0 then too.
std::vector<std::string> SyncDevice::settled_journal(std::int64_t web_id) const {
    const auto open = rows(dao.conn, fmt::format("select count(*) from journal_entries je join albums a on "
                                                 "a.id = je.album_id where a.web_id = {} and (je.journal_index "
                                                 "is null or je.content is null)",
                                                 web_id));
    if (open.front() != "0") return {};
    std::vector<std::string> out;
    for (const auto& row : rows(dao.conn, fmt::format("select je.journal_index || '|' || je.content from "
                                                      "journal_entries je join albums a on a.id = je.album_id "
                                                      "where a.web_id = {} order by je.journal_index",
                                                      web_id))) {
        // The index holds no bar, so the first one is the separator even if the JSON has more. The
        // row 4|{"command":{"b":1,"a":2}} becomes 4 {"a":2,"b":1}: dump sorts the keys, so the
        // text can be compared between devices.
        const auto bar = row.find('|');
        out.push_back(row.substr(0, bar) + " " + nlohmann::json::parse(row.substr(bar + 1)).at("command").dump());
    }
    return out;
}

// With several matches the lowest row id wins. The location comes from the row alone; the disk is
// not looked at.
std::optional<std::filesystem::path> SyncDevice::healthy_copy(const std::string& resolution) const {
    const auto found = rows(dao.conn, fmt::format("select payload_last_known_location from file_resolutions "
                                                  "where resolution = '{}' and status = 'healthy' and file_id is "
                                                  "not null order by id",
                                                  resolution));
    if (found.empty()) return std::nullopt;
    return std::filesystem::path(found.front());
}

vantro_core::SyncCounts SyncDevice::sync_counts() const {
    auto counts = dao.get_sync_counts();
    EXPECT_TRUE(counts.has_value());
    // After a failed count the non-zero value keeps a test that waits for no planned uploads from
    // passing.
    return counts.value_or(vantro_core::SyncCounts{.planned_for_upload = 9999});
}

// Paths are compared as exact text. The rows are read before the folders are walked, so a file
// written and recorded in between is still listed; call this once the device is at rest.
std::vector<std::string> SyncDevice::unaccounted_files() const {
    const auto recorded = rows(dao.conn,
                               "select payload_last_known_location from file_resolutions where "
                               "payload_last_known_location is not null union select path from pending_deletions");
    std::vector<std::string> out;
    for (const auto& folder : {app_storage(), download_folder()}) {
        // The directory iterator would throw on a folder that does not exist yet.
        if (!std::filesystem::exists(folder)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (!entry.is_regular_file()) continue;
            if (std::ranges::find(recorded, entry.path().string()) == recorded.end()) out.push_back(entry.path().string());
        }
    }
    return out;
}

std::vector<std::string> SyncDevice::damaged_copies() const {
    std::vector<std::string> out;
    for (const auto& row : rows(dao.conn, "select hex(checksum) || '|' || payload_last_known_location from "
                                          "file_resolutions where status = 'healthy'")) {
        const auto bar = row.find('|');
        const std::string location = row.substr(bar + 1);
        std::ifstream in(location, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto sum = vantro_core::checksum::checksum_bytes(bytes);
        // SQLite's hex() writes upper-case digits, hence 02X: byte 0x0a must give 0A. A file that
        // cannot be opened reads as no bytes, which would match the checksum of empty content, so
        // is_open is tested as well.
        if (!in.is_open() || fmt::format("{:02X}", fmt::join(sum.bytes, "")) != row.substr(0, bar)) {
            out.push_back(location);
        }
    }
    return out;
}

std::string SyncDevice::reported_counts() const {
    const auto events = sink->events();
    // Walks from the newest event back, so the latest report wins.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->starts_with("sync_counts_changed(")) return *it;
    }
    return {};
}

// The condition is tested before the deadline, so it runs at least once even with a limit of zero,
// and once more after the last sleep.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool storage_signature_logged(const LogCapture& log) {
    for (const auto& line : log.lines()) {
        if (line.message.find("sig=") != std::string::npos) return true;
    }
    return false;
}

}  // namespace vantro_test
