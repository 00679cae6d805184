// The road of one photo between two real clients: A adds a photo to an album
// that B belongs to; each device runs its own sync engine on its own
// database, app storage and download folders, and both talk to one fake
// service. What arrives on B must be A's file byte for byte, with the copies
// each side keeps, and both engines must end with nothing left to do.
#include "core/crypto/album_secret.hpp"
#include "core/image_utils/codec.hpp"
#include "core/sync/engine/engine.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_sync_clock.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/sync_device.hpp"
#include "tests/support/thread_count.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace vantro_core {
namespace {

using namespace std::chrono_literals;
using vantro_test::Bytes;
using vantro_test::storage_signature_logged;
using vantro_test::SyncDevice;
using vantro_test::wait_until;

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The pixel size of a stored copy, or (0, 0) when it is no readable image.
image_utils::Dimensions pixel_size(const std::optional<std::filesystem::path>& copy) {
    if (!copy) return {};
    return image_utils::read_dimensions(read_bytes(*copy)).value_or(image_utils::Dimensions{});
}

// One manual clock for the fake and both engines. Each sleep of an engine
// takes a few real milliseconds and then moves the shared time on by the
// wait it asked for; the fake's clock follows, so a ticket the fake issues
// is as young to the clients as to the fake. A jump moves the wall clock of
// both at once (moving only the clients' would make every new ticket look
// expired); the monotonic clock stays, so the poll ticks of the hours jumped
// over do not all fall due at once.
struct SharedManualTime {
    vantro_test::FakeService& fake;
    std::shared_ptr<vantro_test::ManualSyncClock> clock = std::make_shared<vantro_test::ManualSyncClock>();
    std::mutex mutex;

    explicit SharedManualTime(vantro_test::FakeService& service) : fake(service) {
        fake.model().set_clock(clock->now_utc());
        clock->on_sleep = [this](vantro_test::ManualSyncClock::Duration wait) {
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(wait, 20ms));
            std::lock_guard guard(mutex);
            fake.model().set_clock(Timestamp::from_millis(clock->now_utc().millis() + wait.count()));
            return true;
        };
    }

    void jump(std::chrono::seconds by) {
        std::lock_guard guard(mutex);
        clock->advance_utc(by);
        fake.model().set_clock(clock->now_utc());
    }
};

struct PhotoRoad : ::testing::Test {
    vantro_test::NoThreadLeftBehind no_leftovers;
    vantro_test::LogCapture log;
    vantro_test::FakeService fake;
    // Made by a scenario that runs on manual time; outlives the engines.
    std::optional<SharedManualTime> manual_time;
    vantro_test::Spawner spawner;
    SyncDevice a{fake};
    SyncDevice b{fake};
    AlbumId album = 0;  // A's album
    std::int64_t group = 0;
    // Lines above Info that the scenario expects (a fault it injects).
    bool warnings_expected = false;

    // A makes the album and brings it online; the service then adds B's user,
    // and B records the album with A's secret, as an accepted invitation
    // would. Both engines run from then on.
    void share_album(SyncStartOptions options = {}, bool start_b = true) {
        const auto user_a = fake.model().add_user("a@example.org");
        const auto user_b = fake.model().add_user("b@example.org");
        a.sign_in(fake, user_a.user_id, user_a.master_group_id, crypto::AlbumSecret::random());
        b.sign_in(fake, user_b.user_id, user_b.master_group_id, crypto::AlbumSecret::random());
        album = a.dao.create_album("Holiday", std::nullopt).value();
        a.start(spawner, options);
        std::optional<std::int64_t> online;
        ASSERT_TRUE(wait_until([&] { return (online = a.web_id(album)).has_value(); }));
        group = *online;
        fake.model().add_member(group, user_b.user_id);
        const auto secret = a.dao.get_album(album).value().value().secret;
        ASSERT_TRUE(b.dao.join_album("Shared album", group, secret, false, false).has_value());
        if (start_b) b.start(spawner, options);
    }

    // A's file, as the add-photos command queues it.
    std::filesystem::path add_photo(const std::string& name, const Bytes& bytes) {
        const auto path = a.dir.path() / "Pictures" / name;
        write_bytes(path, bytes);
        EXPECT_TRUE(a.dao.add_pending_file(album, path).has_value());
        return path;
    }

    // Both engines have nothing left to do: no pending file, nothing planned
    // for upload or download, nothing waiting for a peer; and what each
    // reported to its page last says so too.
    bool both_settled() const {
        const std::string zeros = "sync_counts_changed(0,0,0,0)";
        return a.sync_counts() == SyncCounts{} && b.sync_counts() == SyncCounts{} && a.reported_counts() == zeros &&
               b.reported_counts() == zeros;
    }

    std::string counts_text() const {
        const auto show = [](const SyncCounts& c) {
            return fmt::format("{}/{}/{}/{}", c.planned_for_upload, c.planned_for_download, c.waiting_for_peer,
                               c.pending_files);
        };
        return fmt::format("A {} (reported {}) B {} (reported {})", show(a.sync_counts()), a.reported_counts(),
                           show(b.sync_counts()), b.reported_counts());
    }

    void TearDown() override {
        a.engine.reset();
        b.engine.reset();
        EXPECT_EQ(a.unaccounted_files(), std::vector<std::string>{});
        EXPECT_EQ(b.unaccounted_files(), std::vector<std::string>{});
        EXPECT_EQ(a.damaged_copies(), std::vector<std::string>{});
        EXPECT_EQ(b.damaged_copies(), std::vector<std::string>{});
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        EXPECT_FALSE(storage_signature_logged(log));
        if (warnings_expected) return;
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, log::Level::Info) << line.target << ": " << line.message;
        }
    }
};

// A photo_like JPEG of about a megabyte: one piece in every resolution.
Bytes small_jpeg() { return vantro_test::jpeg_file(vantro_test::photo_like_image(1600, 1200)); }

TEST_F(PhotoRoad, AJpegArrivesOnTheOtherMemberByteForByte) {
    share_album();
    const Bytes photo = small_jpeg();
    add_photo("beach.jpg", photo);

    ASSERT_TRUE(wait_until([&] { return b.healthy_copy("original").has_value(); })) << counts_text();
    EXPECT_EQ(read_bytes(*b.healthy_copy("original")), photo);
    EXPECT_TRUE(b.healthy_copy("original")->string().starts_with(b.download_folder().string()));
    ASSERT_TRUE(wait_until([&] { return b.healthy_copy("thumbnail").has_value(); })) << counts_text();
    EXPECT_GT(pixel_size(b.healthy_copy("thumbnail")).width, 0u);
    EXPECT_TRUE(a.healthy_copy("thumbnail").has_value());
    ASSERT_TRUE(wait_until([&] { return a.healthy_copy("screen").has_value(); })) << counts_text();
    EXPECT_GT(pixel_size(a.healthy_copy("screen")).width, 0u);
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
}

// An original above 8 MiB travels as two pieces and is joined again in order.
TEST_F(PhotoRoad, AnOriginalOfTwoPiecesIsJoinedInOrder) {
    share_album();
    // A JPEG decoder stops at the end-of-image marker, so the bytes after it
    // make the file large without making it slow to decode.
    Bytes photo = small_jpeg();
    std::mt19937 random(14);
    while (photo.size() < 9 * 1024 * 1024) photo.push_back(static_cast<std::uint8_t>(random()));
    add_photo("large.jpg", photo);

    ASSERT_TRUE(wait_until([&] { return b.healthy_copy("original").has_value(); })) << counts_text();
    EXPECT_EQ(read_bytes(*b.healthy_copy("original")), photo);
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
    const auto stored = fake.model().piece_store();
    EXPECT_EQ(std::ranges::count_if(stored, [](const auto& entry) { return entry.first.resolution == "original"; }),
              2);
}

// A HEIC photo is replayed on B as thumbnail, full and screen: the full copy
// comes as tiles of a 2 x 2 grid and is joined at the photo's displayed pixel
// size, each tile in its place; B never asks for the original.
struct HeicCase {
    std::string name;
    int container_orientation;                            // 1: none, 6: turned a quarter clockwise
    image_utils::Dimensions shown;                        // the full copy's pixel size
    std::array<std::array<std::uint8_t, 3>, 4> corners;  // top-left, top-right, bottom-left, bottom-right
};

struct HeicRoad : PhotoRoad, ::testing::WithParamInterface<HeicCase> {};

TEST_P(HeicRoad, AHeicPhotoArrivesAsAFullCopyJoinedFromTiles) {
    const HeicCase& c = GetParam();
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) GTEST_SKIP() << "no HEIC encoder";
    const auto photo = vantro_test::heif_file(vantro_test::quadrant_image(1100, 1050), vantro_test::HeifKind::Heic,
                                              c.container_orientation);
    ASSERT_TRUE(photo.has_value());
    share_album();
    add_photo("IMG_1.HEIC", *photo);

    ASSERT_TRUE(wait_until([&] {
        return b.healthy_copy("full").has_value() && b.healthy_copy("screen").has_value() &&
               b.healthy_copy("thumbnail").has_value();
    })) << counts_text();
    EXPECT_EQ(pixel_size(b.healthy_copy("full")), c.shown);
    const auto full = image_utils::decode_image(read_bytes(*b.healthy_copy("full")));
    ASSERT_TRUE(full.has_value());
    // Each corner lies in another tile.
    const std::uint32_t right = c.shown.width - 10;
    const std::uint32_t bottom = c.shown.height - 10;
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(full->image, 10, 10), c.corners[0]));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(full->image, right, 10), c.corners[1]));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(full->image, 10, bottom), c.corners[2]));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(full->image, right, bottom), c.corners[3]));
    EXPECT_GT(pixel_size(b.healthy_copy("screen")).width, 0u);
    EXPECT_GT(pixel_size(b.healthy_copy("thumbnail")).width, 0u);
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
    EXPECT_FALSE(b.healthy_copy("original").has_value());
    for (const auto& asked : fake.requests("blob/get")) {
        EXPECT_EQ(asked.device, b.token);
        EXPECT_EQ(asked.body.find("\"original\""), std::string::npos) << asked.body;
    }
    const auto stored = fake.model().piece_store();
    EXPECT_EQ(std::ranges::count_if(stored, [](const auto& entry) { return entry.first.resolution == "full"; }), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Orientations, HeicRoad,
    ::testing::Values(HeicCase{"Upright", 1, {1100, 1050},
                               {vantro_test::kRed, vantro_test::kGreen, vantro_test::kBlue, vantro_test::kYellow}},
                      HeicCase{"TurnedClockwise", 6, {1050, 1100},
                               {vantro_test::kBlue, vantro_test::kRed, vantro_test::kYellow, vantro_test::kGreen}}),
    [](const ::testing::TestParamInfo<HeicCase>& heic) { return heic.param.name; });

// With the service granting uploads only on demand, A's first offers are
// refused; B's request reaches A through A's poll, and A uploads then.
TEST_F(PhotoRoad, OnDemandOnlyBsRequestReachesAThroughItsPoll) {
    fake.model().set_demand_only(true);
    share_album({}, false);
    const Bytes photo = small_jpeg();
    add_photo("demand.jpg", photo);
    // B starts once A's first offer went unanswered, so B's request is what
    // makes A upload (had B asked first, A's first offer would meet demand).
    ASSERT_TRUE(wait_until([&] { return fake.count("blob/suggest-uploads") >= 1; }));
    b.start(spawner);

    ASSERT_TRUE(wait_until([&] { return b.healthy_copy("original").has_value(); })) << counts_text();
    EXPECT_EQ(read_bytes(*b.healthy_copy("original")), photo);
    ASSERT_TRUE(wait_until([&] { return b.healthy_copy("thumbnail").has_value(); })) << counts_text();
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
    const auto a_queue = fake.model().queue(a.token);
    EXPECT_TRUE(std::ranges::any_of(a_queue, [](const vantro_test::QueueItem& item) {
        return std::holds_alternative<vantro_test::PieceRequestNotice>(item.notice);
    }));
}


// Faults on the way: the first upload is refused by storage, the first blob B
// fetches arrives damaged (its ticket is then dead for good) and the next
// fetch meets a server error, the one after it is cut short. Once the time passes the re-request trigger,
// B asks again, and the photo still arrives whole.
TEST_F(PhotoRoad, AfterACorruptBlobAndStorageFaultsTheReRequestBringsThePhoto) {
    warnings_expected = true;
    SharedManualTime& time = manual_time.emplace(fake);
    fake.script(vantro_test::faults::storage_status("PUT", 503));
    fake.script(vantro_test::faults::corrupt_download(vantro_test::BlobCorruption::FlippedPayloadByte));
    fake.script(vantro_test::faults::storage_status("GET", 500));
    fake.script(vantro_test::faults::download_cut_short(100));
    share_album({.clock = time.clock, .steps = std::nullopt});
    const Bytes photo = small_jpeg();
    add_photo("faults.jpg", photo);

    std::vector<std::string> corrupted;
    ASSERT_TRUE(wait_until([&] {
        corrupted = vantro_test::db::rows(b.dao.conn, "select id from transfer_tickets where type = "
                                                      "'corrupted_download'");
        return corrupted.size() == 1;
    })) << counts_text();
    // Past the re-request trigger of the pieces the damaged blob carried.
    time.jump(6h + 1min);

    ASSERT_TRUE(wait_until([&] {
        return b.healthy_copy("original").has_value() && b.healthy_copy("thumbnail").has_value();
    })) << counts_text();
    EXPECT_EQ(read_bytes(*b.healthy_copy("original")), photo);
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
    EXPECT_EQ(fake.unused_rules(), std::vector<std::string>{});
    // The damaged blob's ticket is never fetched again.
    EXPECT_EQ(std::ranges::count_if(fake.requests(),
                                    [&](const vantro_test::RecordedRequest& request) {
                                        return request.storage && request.method == "GET" &&
                                               request.target.find(fmt::format("ticket={}&", corrupted.front())) !=
                                                   std::string::npos;
                                    }),
              1);
    EXPECT_EQ(vantro_test::db::rows(b.dao.conn, "select id from transfer_tickets where type = 'corrupted_download'"),
              corrupted);
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.level, log::Level::Error) << line.target << ": " << line.message;
    }
}

// Tickets that the service issues already expired are dropped on both sides
// and the pieces offered again; once tickets live again, an upload cut off
// before its answer is sent again, and a download that storage refuses (its
// ticket is then dropped) is asked for again after the trigger.
TEST_F(PhotoRoad, ExpiredTicketsACutOffUploadAndARefusedDownloadStillEndInThePhoto) {
    warnings_expected = true;
    SharedManualTime& time = manual_time.emplace(fake);
    fake.model().set_ticket_lifetime(0s);
    fake.script(vantro_test::faults::storage_closed("PUT").times(2));
    fake.script(vantro_test::faults::storage_status("GET", 404));
    share_album({.clock = time.clock, .steps = std::nullopt});
    const Bytes photo = small_jpeg();
    add_photo("expired.jpg", photo);

    // A offers again after its first tickets were dropped as expired.
    ASSERT_TRUE(wait_until([&] { return fake.count("blob/suggest-uploads") >= 2; })) << counts_text();
    fake.model().set_ticket_lifetime(1h);
    ASSERT_TRUE(wait_until([&] { return fake.count("blob/upload-complete") >= 1; })) << counts_text();

    // B asks again, past the re-request trigger, for what it was given an
    // already expired ticket for (whether its first ask came before tickets
    // lived again depends on how the two engines ran) and for what the refused
    // download carried. Each round waits for B's new ask and then for its
    // outcome before time moves again, so that no jump expires a live ticket.
    const auto b_has_photo = [&] {
        return b.healthy_copy("original").has_value() && b.healthy_copy("thumbnail").has_value();
    };
    // B is done with every ask the fake has seen: it stamped the pieces it
    // asked for (each ask carries the original's one piece, the best missing
    // resolution) and stored the tickets the answer brought, which happens
    // after the fake counted the ask; and it fetched or dropped every ticket
    // it holds. A jump before the stamp would date the ask after the jump, and
    // B would ask again only once the engines' sleeps had moved time on by
    // the whole trigger, far more than a wait here allows on a slow machine.
    const auto b_idle_between_asks = [&] {
        return vantro_test::db::value(b.dao.conn, "select coalesce(max(request_count), 0) from file_pieces") ==
                   std::to_string(fake.count("blob/get")) &&
               vantro_test::db::value(b.dao.conn, "select count(*) from transfer_tickets where type = 'download'") ==
                   "0";
    };
    // An expired ticket, then the refused download, then the photo; one more
    // where the refusal fell on one of two tickets and the jump after it
    // expired the other.
    constexpr int most_rounds = 4;
    ASSERT_TRUE(wait_until([&] { return b_has_photo() || b_idle_between_asks(); })) << counts_text();
    for (int round = 0; round < most_rounds && !b_has_photo(); ++round) {
        const bool refusal_to_come = !fake.unused_rules().empty();
        const auto asked = fake.count("blob/get");
        time.jump(6h + 1min);
        ASSERT_TRUE(wait_until([&] { return b_has_photo() || fake.count("blob/get") > asked; })) << counts_text();
        ASSERT_TRUE(wait_until([&] {
            return b_has_photo() ||
                   ((!refusal_to_come || fake.unused_rules().empty()) && b_idle_between_asks());
        })) << counts_text();
    }
    ASSERT_TRUE(b_has_photo()) << counts_text();
    EXPECT_EQ(fake.unused_rules(), std::vector<std::string>{});
    EXPECT_EQ(read_bytes(*b.healthy_copy("original")), photo);
    EXPECT_TRUE(wait_until([&] { return both_settled(); })) << counts_text();
    for (const auto& line : log.lines()) {
        EXPECT_NE(line.level, log::Level::Error) << line.target << ": " << line.message;
    }
}

}  // namespace
}  // namespace vantro_core
