/*
 * Prepares two signed-in clients, A and B, that share one album on the fake service. A creates the
 * album in its own database and a driver process runs until that database shows a web id; then B
 * is made a member and joins with A's secret. Each step needs the result of the one before, and a
 * client's database is reopened for each step instead of being held across them. Where nullopt is
 * returned, a test failure has been recorded.
 */
#include "tests/support/driver_album.hpp"

#include "core/crypto/album_secret.hpp"
#include "core/db/schema/db.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/recording_event_sink.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <thread>

namespace vantro_test {

namespace fs = std::filesystem;
using vantro_core::db::front_dao::Dao;

Dao DriverClient::open() const {
    fs::create_directories(root);
    auto dao = Dao::open(database(), std::make_shared<RecordingEventSink>(), app_storage());
    if (!dao) {
        ADD_FAILURE() << "open " << database() << ": " << dao.error().to_string();
        std::abort();  // nothing a test could go on with
    }
    return std::move(*dao);
}

namespace {

// The database must be opened before the token can be read from it, and the token is bound to the
// user on the fake service before the device is registered under the same user id.
[[nodiscard]] std::optional<DriverClient> sign_in(FakeService& fake, const fs::path& root, std::string_view email) {
    const auto user = fake.model().add_user(std::string(email));
    DriverClient client{.root = root, .token = {}, .user_id = user.user_id};
    // The download policy refuses a root folder that does not exist.
    fs::create_directories(client.downloads());
    const Dao dao = client.open();
    db::exec(dao.conn, fmt::format("update config set poll_server_interval = 1, local_storage_root = '{}'",
                                   client.downloads().string()));
    // Two hex digits per byte with nothing between: bytes 0x0a and 0xff become "0aff".
    client.token = fmt::format("{:02x}", fmt::join(vantro_core::db::get_device_access_token(dao.conn), ""));
    fake.model().bind_device(client.token, user.user_id);
    auto registered = dao.register_device(user.master_group_id, vantro_core::crypto::AlbumSecret::random(),
                                          std::string(email), user.user_id);
    if (!registered) {
        ADD_FAILURE() << "register " << email << ": " << registered.error().text;
        return std::nullopt;
    }
    return client;
}

}  // namespace

std::optional<DriverAlbum> set_up_driver_album(FakeService& fake, const fs::path& root, const fs::path& driver,
                                               std::chrono::seconds limit) {
    auto a = sign_in(fake, root / "a", "a@example.org");
    auto b = sign_in(fake, root / "b", "b@example.org");
    if (!a || !b) return std::nullopt;
    DriverAlbum out{.a = std::move(*a), .b = std::move(*b)};

    {
        auto created = out.a.open().create_album("Harbour", std::nullopt);
        if (!created) {
            ADD_FAILURE() << "create_album: " << created.error().text;
            return std::nullopt;
        }
        out.album_a = *created;
    }
    {
        DriverProcess process(driver, out.a.files(), fake.api_base_url());
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // No row comes back until web_id is set, so an empty result means the album is not online
        // yet.
        const std::string sql =
            fmt::format("select web_id from albums where id = {} and web_id is not null", out.album_a);
        std::vector<std::string> web_id;
        while ((web_id = query_database(out.a.database(), sql)).empty()) {
            // A driver that has exited can no longer set the id, so the wait ends then instead of
            // running to the limit.
            if (std::chrono::steady_clock::now() > deadline || process.exited()) {
                ADD_FAILURE() << "A's album never went online\n" << tail_of_file(out.a.log());
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        out.group = std::stoll(web_id.front());
        // The driver is stopped before B's membership is added, and a nonzero result fails the
        // set-up.
        if (process.terminate() != 0) {
            ADD_FAILURE() << "A's driver did not stop cleanly\n" << tail_of_file(out.a.log());
            return std::nullopt;
        }
    }

    fake.model().add_member(out.group, out.b.user_id);
    const auto album = out.a.open().get_album(out.album_a);
    // The first test catches a failed read, the second an album that is not there.
    if (!album || !*album) {
        ADD_FAILURE() << "A's album is gone";
        return std::nullopt;
    }
    auto joined = out.b.open().join_album("Shared album", out.group, (*album)->secret, false, false);
    if (!joined) {
        ADD_FAILURE() << "join_album: " << joined.error().text;
        return std::nullopt;
    }
    return out;
}

// Opens a connection of its own for each call. An empty result can mean no rows or a failed open,
// which also records a test failure.
std::vector<std::string> query_database(const fs::path& database, std::string_view sql) {
    auto connection = vantro_core::db::SharedConnection::open(database);
    if (!connection) {
        ADD_FAILURE() << "open " << database << ": " << connection.error().to_string();
        return {};
    }
    return db::rows(*connection, sql);
}

}  // namespace vantro_test
