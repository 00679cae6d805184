// Two clients of one album, set up for sync driver processes
// (driver_process.hpp): each client is a database with its app storage and
// download folders, signed in as a user of its own at the fake service, and
// B a member of an album that A created and put online. Failures are
// reported as GoogleTest failures.
#pragma once

#include "core/base/ids.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/driver_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

struct DriverClient {
    std::filesystem::path root;
    std::string token;  // the device token as the fake knows it (64 hex digits)
    std::int64_t user_id = 0;

    std::filesystem::path database() const { return root / "vantro.db"; }
    std::filesystem::path app_storage() const { return root / "app_storage"; }
    std::filesystem::path downloads() const { return root / "downloads"; }
    std::filesystem::path log() const { return root / "driver.log"; }
    DriverProcess::Files files() const { return {database(), app_storage(), log()}; }

    // The client's Dao. Close it (let it go) before a driver opens the file.
    vantro_core::db::front_dao::Dao open() const;
};

struct DriverAlbum {
    DriverClient a;
    DriverClient b;
    vantro_core::AlbumId album_a{};  // A's local id
    std::int64_t group = 0;
};

// Under `root`: two clients (a/, b/) of new users, polling every second and
// downloading into their own folders; an album created on A, put online by
// A's driver (stopped once it is), B added to its group and joined with A's
// secret, as an accepted invitation would do. Nothing on failure, or when
// the album is not online within `limit`.
[[nodiscard]] std::optional<DriverAlbum> set_up_driver_album(FakeService& fake, const std::filesystem::path& root,
                                                             const std::filesystem::path& driver,
                                                             std::chrono::seconds limit);

// Every row of a query on a database file that a driver may be writing
// meanwhile (WAL: the reader waits for no one for long), each as its columns
// joined by "|".
std::vector<std::string> query_database(const std::filesystem::path& database, std::string_view sql);

}  // namespace vantro_test
