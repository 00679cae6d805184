/*
 * Drives the QR sign-in flow against a fake service, mostly under a manual clock in place of real
 * waiting. A test slips the phone or a cancel in at a sleep, through at_tick, or just before the
 * service answers the first read; both points lie after the QR event, whose text the phone needs.
 * The flow's answer is then checked against the service's request counts, the database, the raised
 * events and the buffers that were wiped. Where two flows must overlap, one runs under std::async
 * and they share the login-flow holder, which decides which of them may go on.
 */
#include "app/commands/qr_login.hpp"

#include "core/codec/base64.hpp"
#include "core/crypto/box_keypair.hpp"
#include "core/db/schema/db.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/service_command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qr_login_test {

using namespace std::chrono_literals;
using app_lib::commands::cancel_qr_login;
using app_lib::commands::CommandResult;
using app_lib::commands::QrFlowHooks;
using app_lib::commands::start_qr_login;
using vantro_test::RecordedRequest;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::ServiceModel;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace base64 = vantro_core::codec::base64;
using Steady = std::chrono::steady_clock;

// The default fill of 7 is also what the payload test looks for among the wiped buffers, so the
// two must change together.
std::string secret_text(std::size_t length, std::uint8_t fill = 7) {
    return base64::encode(std::vector<std::uint8_t>(length, fill), base64::Alphabet::Standard);
}

// The flow's clock, sleeps and wipes under the test's control: sleeping moves
// the clock to the wake-up point (never back), and each sleep first runs the
// test's action for that tick. Wipes keep a copy of what they erase.
class ManualFlow {
public:
    struct Wipe {
        std::vector<std::uint8_t> held;
        std::size_t recover_requests = 0;  // sent when the wipe came
    };

    explicit ManualFlow(const vantro_test::FakeService& fake) : fake_(fake) {}

    // The hooks capture this, so the object must outlive the flow that uses them. utc_now stays
    // the real clock: moving the manual one changes the polling times but cannot expire a channel.
    QrFlowHooks hooks() {
        return QrFlowHooks{
            .now = [this] { return now(); },
            .sleep_until =
                [this](Steady::time_point at) {
                    // Copied out under the lock and run after it is released: an action may block
                    // on another flow, or call at_tick or advance, which take the same mutex.
                    std::function<void()> action;
                    {
                        std::lock_guard lock(mutex_);
                        sleeps_.push_back(at - start_);
                        // Judged before the clock moves. With the clock at 3.5 s, a sleep until 2
                        // s counts as late and leaves the clock alone; a sleep until 4 s does not
                        // and moves it to 4 s.
                        woke_late_.push_back(now_ >= at);
                        if (now_ < at) now_ = at;
                        // Tick 0 does not sleep, so the number of sleeps so far is the number of
                        // the tick now due. contains keeps the lookup from inserting an empty
                        // action.
                        if (actions_.contains(sleeps_.size())) action = actions_[sleeps_.size()];
                    }
                    if (action) action();
                },
            .utc_now = [] { return QrFlowHooks::real().utc_now(); },
            .wipe =
                [this](std::span<std::uint8_t> bytes) {
                    // The copy has to come before the zeroing. The service is asked for its count
                    // before the lock is taken, so mutex_ is never held during a call into it.
                    Wipe wipe{{bytes.begin(), bytes.end()}, fake_.count("user/recover")};
                    sodium_memzero(bytes.data(), bytes.size());
                    std::lock_guard lock(mutex_);
                    wipes_.push_back(std::move(wipe));
                },
        };
    }

    // Runs `action` when the flow goes to sleep before tick `tick` (from 1).
    void at_tick(std::size_t tick, std::function<void()> action) {
        std::lock_guard lock(mutex_);
        actions_[tick] = std::move(action);
    }
    void advance(Steady::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    Steady::duration elapsed() const {
        std::lock_guard lock(mutex_);
        return now_ - start_;
    }
    std::vector<Steady::duration> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }
    std::vector<bool> woke_late() const {
        std::lock_guard lock(mutex_);
        return woke_late_;
    }
    std::vector<Wipe> wipes() const {
        std::lock_guard lock(mutex_);
        return wipes_;
    }
    // The wipe that erased exactly these bytes, if any.
    std::optional<Wipe> wipe_of(std::span<const std::uint8_t> bytes) const {
        // Gives the first match in wipe order; length and content must both agree. Equal buffers
        // wiped later have to be found through wipes().
        std::lock_guard lock(mutex_);
        for (const auto& wipe : wipes_) {
            if (std::ranges::equal(wipe.held, bytes)) return wipe;
        }
        return std::nullopt;
    }

private:
    Steady::time_point now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }

    const vantro_test::FakeService& fake_;
    // The flow may run on another thread than the test, and a service handler may read the clock
    // too, so everything below that changes is guarded by this.
    mutable std::mutex mutex_;
    // Must be declared before now_, which is initialised from it.
    const Steady::time_point start_ = Steady::time_point{} + 1000s;
    Steady::time_point now_ = start_;
    std::vector<Steady::duration> sleeps_;
    std::vector<bool> woke_late_;
    std::map<std::size_t, std::function<void()>> actions_;
    std::vector<Wipe> wipes_;
};

// Declaration order matters: client takes its address from fake and flow refers to it, so fake
// must be built before both and outlive them.
struct QrLogin : vantro_test::CommandRig, ::testing::Test {
    vantro_test::FakeService fake;
    vantro_core::client::Client client{fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)};
    ManualFlow flow{fake};
    ServiceModel::AddedUser account;

    // Replaces the rig's states with ones whose client talks to the fake service, so commands sent
    // through the dispatcher reach it as well.
    QrLogin() {
        states = std::make_shared<app_lib::SharedStates>(dao.clone(), client);
        account = fake.model().add_user("ana@example.org");
        fake.model().set_recovery_key(account.user_id, "recovery-1");
        fake.model().set_edition(account.user_id, "tarnvale");
    }

    app_lib::login::LoginFlow& holder() { return states->login_flow; }

    CommandResult run() { return start_qr_login(app, states->client, states->dao, holder(), flow.hooks()); }

    // In order of emission, so at(1) is the text of the second flow. Any other event among those
    // emitted fails the test.
    std::vector<std::string> qr_texts() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app.emitted()) {
            EXPECT_EQ(event, "login_flow_update");
            auto json = nlohmann::json::parse(payload);
            EXPECT_EQ(json.begin().key(), "kind");
            EXPECT_EQ(json["kind"], "qr_started");
            out.push_back(json["qr_content"].get<std::string>());
        }
        return out;
    }

    // Lets `phone` act on the latest QR text when the flow reads its channel
    // for the first time, before the service answers that read.
    void before_first_read(std::function<void(const std::string& qr)> phone) {
        vantro_test::before_first_read(fake, app, std::move(phone));
    }

    std::string stored_account() const { return value(dao.conn, "select is_device_registered, email, user_id from config"); }
    std::string master_album() const { return value(dao.conn, "select web_id, hex(secret) from albums where id = 0"); }
    bool registered() const { return dao.is_device_registered().value_or(false); }
};

TEST_F(QrLogin, ThePhoneAnsweringAfterEmptyPollsRegistersTheDeviceOnce) {
    const auto secret = std::vector<std::uint8_t>(32, 0x5a);
    // The action runs after the poll of tick 0. The last argument is the read that delivers the
    // payload: read 1 at tick 0 and read 2 at tick 1 come back empty, read 3 at tick 2 brings it.
    flow.at_tick(1, [&] {
        fake.model().play_linking_phone(qr_texts().at(0), "recovery-1", base64::encode(secret, base64::Alphabet::Standard),
                                        3);
    });

    EXPECT_EQ(run(), CommandResult(nullptr));

    const auto qr = qr_texts();
    ASSERT_EQ(qr.size(), 1u);
    EXPECT_THAT(qr[0], StartsWith("https://"));
    EXPECT_THAT(qr[0], HasSubstr("/link?id=link-0001#"));
    // The fragment after the hash is the 32-byte public key in padded base64: 11 groups of 4
    // characters, 44 in all.
    EXPECT_EQ(qr[0].size() - qr[0].find('#') - 1, 44u);
    EXPECT_EQ(fake.model().link_reads("link-0001"), 3u);
    EXPECT_EQ(fake.count("user/recover"), 1u);
    EXPECT_EQ(fake.count("user/account-info"), 1u);
    EXPECT_THAT(events->take(), ElementsAre("auth_state_changed"));
    EXPECT_EQ(stored_account(), "1|ana@example.org|" + std::to_string(account.user_id));
    std::string hex;
    for (int i = 0; i < 32; ++i) hex += "5A";
    EXPECT_EQ(master_album(), std::to_string(account.master_group_id) + "|" + hex);
    EXPECT_EQ(dao.get_edition().value_or(std::nullopt), "tarnvale");
    EXPECT_EQ(holder().is_current("link-0001"), true) << "a finished flow leaves the holder to the next one";
    EXPECT_THAT(fake.violations(), IsEmpty());
    const auto created = fake.requests("link/create-channel");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].body, "{}");
    EXPECT_EQ(fake.requests("user/recover").at(0).body, R"({"recovery_key":"recovery-1"})");
}

TEST_F(QrLogin, ThroughTheDispatcherTheFlowAnswersNullOnceRegistered) {
    // Delivered with the first read, so the flow finishes in tick 0 and this run, which goes
    // without the manual hooks, has no second to wait.
    before_first_read([&](const std::string& qr) {
        fake.model().play_linking_phone(qr, "recovery-1", secret_text(32), 1);
    });
    EXPECT_EQ(ok("start_qr_login"), "null");
    EXPECT_TRUE(registered());
    EXPECT_EQ(qr_texts().size(), 1u);
    EXPECT_EQ(ok("cancel_qr_login"), "null");
    EXPECT_FALSE(holder().is_current("link-0001"));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(QrLogin, AUserWithoutEmailIsRegisteredWithNone) {
    const auto bare = fake.model().add_user("");
    fake.model().set_recovery_key(bare.user_id, "recovery-bare");
    before_first_read([&](const std::string& qr) {
        fake.model().play_linking_phone(qr, "recovery-bare", secret_text(32), 1);
    });
    EXPECT_EQ(run(), CommandResult(nullptr));
    // Shows that the service really sent a JSON null, so the NULL stored below comes from that and
    // not from an empty string.
    EXPECT_EQ(fake.requests("user/recover").at(0).answer->body.find(R"("user_email":null)") != std::string::npos, true);
    EXPECT_EQ(stored_account(), "1|NULL|" + std::to_string(bare.user_id));
}

TEST_F(QrLogin, AnExpiryAlreadyPastEndsAtTheFirstTickWithoutPolling) {
    // The channel expires at the moment it is created and the flow compares with >=, so tick 0
    // already ends it, after the QR event but before a read.
    fake.model().set_link_channel_lifetime(0s);
    EXPECT_EQ(run(), CommandResult(std::unexpected("Link channel expired")));
    EXPECT_EQ(qr_texts().size(), 1u);
    EXPECT_EQ(fake.count("link/read"), 0u);
    EXPECT_THAT(flow.sleeps(), IsEmpty());
    EXPECT_EQ(flow.wipes().size(), 1u) << "the secret key";
}

// Each deposit that cannot sign in: the text, nothing stored, no recovery.
TEST_F(QrLogin, PayloadsThatDoNotOpenOrReadEndTheFlowWithTheirText) {
    struct Case {
        std::string name;
        std::function<void(ServiceModel&, const std::string& qr, const std::string& channel)> deposit;
        std::string error;
        std::size_t decoded_secret = 0;  // the length of the secret that was decoded and must be wiped
    };
    // Seals text the way a phone does but for a key of the caller's choice; the result is
    // crypto_box_SEALBYTES longer than the text.
    const auto seal_for = [](std::span<const std::uint8_t> key, const std::string& plain) {
        std::vector<std::uint8_t> sealed(plain.size() + crypto_box_SEALBYTES);
        EXPECT_EQ(crypto_box_seal(sealed.data(), reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size(),
                                  key.data()),
                  0);
        return base64::encode(sealed, base64::Alphabet::Standard);
    };
    const std::string good_plain = R"({"recovery_key":"recovery-1","secret":")" + secret_text(32) + R"("})";
    const std::vector<Case> cases = {
        {"31-byte secret",
         [](ServiceModel& m, const std::string& qr, const std::string&) {
             // The secret decodes but has the wrong length, so its text and its bytes both exist
             // by then and both must be wiped.
             m.play_linking_phone(qr, "recovery-1", secret_text(31), 1);
         },
         "album secret must be 32 bytes", 31},
        {"33-byte secret",
         [](ServiceModel& m, const std::string& qr, const std::string&) {
             m.play_linking_phone(qr, "recovery-1", secret_text(33), 1);
         },
         "album secret must be 32 bytes", 33},
        {"secret not base64",
         [](ServiceModel& m, const std::string& qr, const std::string&) {
             // The seal opens and the record reads; it is the secret inside that does not decode,
             // so there are no decoded bytes to look for afterwards.
             m.play_linking_phone(qr, "recovery-1", "***", 1);
         },
         "base64 decode failed: "},
        {"sealed for another key",
         [&](ServiceModel& m, const std::string&, const std::string& channel) {
             const auto other = vantro_core::crypto::gen_keypair();
             m.deposit_link_payload(channel, seal_for(other.public_key, good_plain), 1);
         },
         "decryption failed"},
        {"47 bytes",
         [](ServiceModel& m, const std::string&, const std::string& channel) {
             // One byte less than crypto_box_SEALBYTES, which is 48. The flow must refuse it by
             // size, since subtracting 48 from 47 would wrap around when it sizes the plaintext
             // buffer.
             m.deposit_link_payload(channel, base64::encode(std::vector<std::uint8_t>(47, 1), base64::Alphabet::Standard),
                                    1);
         },
         "decryption failed"},
        {"payload not base64",
         [](ServiceModel& m, const std::string&, const std::string& channel) { m.deposit_link_payload(channel, "%%", 1); },
         "base64 decode failed: "},
        {"plaintext not the record",
         [&](ServiceModel& m, const std::string& qr, const std::string& channel) {
             // Sealed for the flow's real key, taken from the QR fragment, so it opens; the record
             // then fails for want of a recovery_key.
             const auto key = base64::decode_strict(qr.substr(qr.find('#') + 1), base64::Alphabet::Standard,
                                                    base64::Padding::Canonical);
             m.deposit_link_payload(channel, seal_for(*key, R"({"secret":"x"})"), 1);
         },
         "Failed to parse link payload: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantro_test::FakeService service;
        vantro_core::client::Client other_client{service.api_base_url(),
                                                 vantro_core::db::get_device_access_token(dao.conn)};
        const auto user = service.model().add_user("ana@example.org");
        service.model().set_recovery_key(user.user_id, "recovery-1");
        auto acted = std::make_shared<std::once_flag>();
        vantro_test::RecordingAppHandle handle;
        service.serve("POST", "link/read", [&, acted](const RecordedRequest& request, ServiceModel& model) {
            const auto body = nlohmann::json::parse(request.body);
            const auto channel = body["channel_id"].get<std::string>();
            // Deposits before the model answers this same read, so the payload, due at read 1,
            // comes back at tick 0.
            std::call_once(*acted, [&] {
                c.deposit(model, nlohmann::json::parse(handle.emitted().at(0).second)["qr_content"], channel);
            });
            return model.read_link_channel(request.device, channel);
        });
        ManualFlow manual(service);
        const auto result = start_qr_login(handle, other_client, dao, holder(), manual.hooks());
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error(), StartsWith(c.error));
        EXPECT_EQ(service.count("user/recover"), 0u);
        EXPECT_FALSE(registered());
        EXPECT_THAT(events->take(), IsEmpty());
        EXPECT_FALSE(manual.wipes().empty()) << "the secret key at least";
        if (c.decoded_secret > 0) {
            EXPECT_TRUE(manual.wipe_of(std::vector<std::uint8_t>(c.decoded_secret, 7)).has_value());
            const std::string text = secret_text(c.decoded_secret);
            EXPECT_TRUE(manual.wipe_of(std::vector<std::uint8_t>(text.begin(), text.end())).has_value());
        }
        EXPECT_THAT(service.violations(), IsEmpty());
    }
}

TEST_F(QrLogin, CancelWhilePollingEndsWithNullAtTheNextTick) {
    flow.at_tick(2, [&] { EXPECT_EQ(cancel_qr_login(holder()), CommandResult(nullptr)); });
    EXPECT_EQ(run(), CommandResult(nullptr));
    EXPECT_EQ(fake.count("link/read"), 2u) << "ticks 0 and 1 polled; tick 2 saw the cancel";
    EXPECT_FALSE(registered());
    EXPECT_EQ(flow.wipes().size(), 1u) << "the secret key";
}

TEST_F(QrLogin, CancelWithoutAFlowAnswersNull) {
    EXPECT_EQ(ok("cancel_qr_login"), "null");
    EXPECT_FALSE(holder().is_current(""));
}

// The flow's start and everything after it but the answer of its recovery,
// which the service holds back for a while.
TEST_F(QrLogin, ACancelOrANewFlowWhileTheRecoveryIsInFlightLeavesNothingBehind) {
    for (const bool second_start : {false, true}) {
        SCOPED_TRACE(second_start ? "a second start_qr_login" : "cancel_qr_login");
        vantro_test::FakeService service;
        vantro_core::client::Client device{service.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)};
        const auto user = service.model().add_user("ana@example.org");
        service.model().set_recovery_key(user.user_id, "recovery-1");
        // Holds the recovery open for 1.5 s, the window in which the cancel or the second start
        // has to land.
        service.script(Rule::post("user/recover").delay(1500ms));
        vantro_test::RecordingAppHandle handle;
        ManualFlow first(service);
        first.at_tick(1, [&] {
            service.model().play_linking_phone(
                nlohmann::json::parse(handle.emitted().at(0).second)["qr_content"].get<std::string>(), "recovery-1",
                secret_text(32), 2);
        });
        auto flow_a = std::async(std::launch::async, [&] { return start_qr_login(handle, device, dao, holder(), first.hooks()); });
        // Waits until the recovery request has arrived; acting earlier would end the flow at a
        // poll and miss the check that follows the recovery.
        ASSERT_TRUE(service.wait_for([&] { return service.count("user/recover") == 1; }, 5000ms));

        ManualFlow second(service);
        std::optional<CommandResult> flow_b;
        if (second_start) {
            // Holds the second flow until the first has ended, so the first finds the second's
            // channel id in the holder rather than an emptied one.
            second.at_tick(1, [&] { EXPECT_EQ(flow_a.wait_for(5s), std::future_status::ready); });
            // No phone answers the second flow, so it has to be cancelled. By tick 2 it has read
            // at ticks 0 and 1, the two reads expected below.
            second.at_tick(2, [&] { (void)cancel_qr_login(holder()); });
            flow_b = start_qr_login(handle, device, dao, holder(), second.hooks());
        } else {
            EXPECT_EQ(cancel_qr_login(holder()), CommandResult(nullptr));
        }
        EXPECT_EQ(flow_a.get(), CommandResult(nullptr));

        EXPECT_FALSE(registered());
        EXPECT_THAT(events->take(), IsEmpty());
        EXPECT_EQ(service.model().link_reads("link-0001"), 2u) << "nothing read after the payload";
        EXPECT_EQ(service.count("user/account-info"), 0u);
        // The secret key, the plaintext, the secret's text and bytes, the
        // master secret's copies and the recovery key were all wiped.
        EXPECT_GE(first.wipes().size(), 5u);
        if (second_start) {
            EXPECT_EQ(flow_b, CommandResult(nullptr));
            EXPECT_EQ(handle.emitted().size(), 2u);
            EXPECT_EQ(service.model().link_reads("link-0002"), 2u);
        }
        EXPECT_THAT(service.violations(), IsEmpty());
    }
}

TEST_F(QrLogin, ANewFlowEndsTheOldOneWithNullAtItsNextCheck) {
    vantro_core::client::Client device{fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)};
    std::promise<void> a_waiting;
    std::promise<void> replaced;
    auto replaced_signal = replaced.get_future();
    // The first flow stops here, after its poll at tick 0, until the second has put its own id in
    // the holder.
    flow.at_tick(1, [&] {
        a_waiting.set_value();
        replaced_signal.wait();
    });
    auto flow_a = std::async(std::launch::async, [&] { return run(); });
    a_waiting.get_future().wait();

    ManualFlow second(fake);
    second.at_tick(1, [&] {
        // The second flow's id is in the holder by its tick 1, so the first may go on and must end
        // with null. Only then does the phone answer, on the second QR text, with the payload due
        // at read 2.
        replaced.set_value();
        EXPECT_EQ(flow_a.wait_for(5s), std::future_status::ready);
        fake.model().play_linking_phone(qr_texts().at(1), "recovery-1", secret_text(32), 2);
    });
    EXPECT_EQ(start_qr_login(app, device, dao, holder(), second.hooks()), CommandResult(nullptr));
    EXPECT_EQ(flow_a.get(), CommandResult(nullptr));

    const auto qr = qr_texts();
    ASSERT_EQ(qr.size(), 2u);
    EXPECT_NE(qr[0], qr[1]);
    EXPECT_EQ(fake.model().link_reads("link-0001"), 1u);
    EXPECT_EQ(fake.model().link_reads("link-0002"), 2u);
    EXPECT_TRUE(registered());
    EXPECT_THAT(events->take(), ElementsAre("auth_state_changed"));
}

TEST_F(QrLogin, ARegisteredDeviceKeepsItsAccount) {
    ASSERT_TRUE(dao.register_device(77, std::nullopt, "old@example.org", 42).has_value());
    events->take();
    before_first_read([&](const std::string& qr) {
        fake.model().play_linking_phone(qr, "recovery-1", secret_text(32), 1);
    });
    // The flow gets as far as registering and is turned away there: the text is the store's, and
    // the stored account stays as it was.
    EXPECT_EQ(run(), CommandResult(std::unexpected("Expected to update 1 master album row, but updated 0")));
    EXPECT_EQ(stored_account(), "1|old@example.org|42");
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(QrLogin, RefusedAndMisshapenAnswersEndTheFlow) {
    struct Case {
        std::string name;
        Rule rule;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"create refused", Rule::post("link/create-channel").respond(Reply::refusal(500, "boom")),
                     "Server error"});
    cases.push_back({"create misshapen", Rule::post("link/create-channel").respond(Reply::json(200, {{"channel_id", 1}})),
                     "Failed to create link channel: "});
    cases.push_back({"poll 204", Rule::post("link/read").respond(Reply::no_content()),
                     "Failed to parse poll response: invalid type: null"});
    cases.push_back({"poll throttled", Rule::post("link/read").respond(Reply::refusal(429, "slow")), "Throttled"});
    // All cases share one service. A rule has to be used up by its own case, or the poll cases
    // would not get past creating the channel.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.script(std::move(c.rule));
        const auto result = run();
        ASSERT_FALSE(result.has_value());
        EXPECT_THAT(result.error(), StartsWith(c.error));
    }
    EXPECT_EQ(fake.count("link/read"), 2u) << "once each poll case";
    EXPECT_FALSE(registered());
}

TEST_F(QrLogin, AMisshapenRecoverAnswerEndsTheFlowBeforeAnyRegistration) {
    // The answer carries a user id but no master group. It is read before the holder test and
    // link_device, so nothing can have been stored yet.
    fake.script(Rule::post("user/recover").respond(Reply::json(200, {{"user_id", 1}})));
    before_first_read([&](const std::string& qr) {
        fake.model().play_linking_phone(qr, "recovery-1", secret_text(32), 1);
    });
    const auto result = run();
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), StartsWith("Failed to parse recover response: "));
    EXPECT_FALSE(registered());
}

// Ticks are due at whole seconds from the start; a first poll that takes
// 3.5 s makes the ticks of 1, 2 and 3 s come back to back, then 4 s waits.
TEST_F(QrLogin, LateTicksComeBackToBackThenTheScheduleResumes) {
    std::mutex polled_mutex;
    std::vector<Steady::duration> polled_at;
    fake.serve("POST", "link/read", [&](const RecordedRequest& request, ServiceModel& model) {
        {
            std::lock_guard lock(polled_mutex);
            // Recorded before the clock is moved, so the first poll counts as sent at 0 s and not
            // at 3.5 s.
            polled_at.push_back(flow.elapsed());
            if (polled_at.size() == 1) flow.advance(3500ms);
        }
        return model.read_link_channel(request.device,
                                       nlohmann::json::parse(request.body)["channel_id"].get<std::string>());
    });
    flow.at_tick(5, [&] { (void)cancel_qr_login(holder()); });
    EXPECT_EQ(run(), CommandResult(nullptr));
    // Due times are counted from the start, not from the last poll: after the slow poll the clock
    // reads 3.5 s, so the sleeps until 1, 2 and 3 s return at once, the one until 4 s waits half a
    // second, and at 5 s the cancel comes before a poll.
    EXPECT_THAT(flow.sleeps(), ElementsAre(1s, 2s, 3s, 4s, 5s));
    EXPECT_THAT(flow.woke_late(), ElementsAre(true, true, true, false, false));
    std::lock_guard lock(polled_mutex);
    EXPECT_THAT(polled_at, ElementsAre(0s, 3500ms, 3500ms, 3500ms, 4s));
}

// The opened payload, the master secret in each form and the link secret key
// are erased, the plaintext and the secret before the recovery is sent.
TEST_F(QrLogin, SecretsAreWipedAsSoonAsTheyHaveServed) {
    const auto secret = std::vector<std::uint8_t>(32, 0x33);
    const auto secret_b64 = base64::encode(secret, base64::Alphabet::Standard);
    before_first_read([&](const std::string& qr) { fake.model().play_linking_phone(qr, "recovery-1", secret_b64, 1); });
    EXPECT_EQ(run(), CommandResult(nullptr));

    // Must match the phone's text byte for byte, keys in this order and no spaces, because wipe_of
    // compares exact bytes.
    const std::string plain = R"({"recovery_key":"recovery-1","secret":")" + secret_b64 + R"("})";
    const auto as_bytes = [](std::string_view text) {
        return std::vector<std::uint8_t>(text.begin(), text.end());
    };
    const auto plaintext = flow.wipe_of(as_bytes(plain));
    ASSERT_TRUE(plaintext.has_value());
    EXPECT_EQ(plaintext->recover_requests, 0u);
    const auto text = flow.wipe_of(as_bytes(secret_b64));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->recover_requests, 0u);
    // The first buffer with these bytes is the decoded secret. The flow's master_secret holds the
    // same 32 bytes and is wiped only after the recovery, which would show a count of 1.
    const auto bytes = flow.wipe_of(secret);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->recover_requests, 0u);
    EXPECT_TRUE(flow.wipe_of(as_bytes("recovery-1")).has_value());
    // The recovery key: the payload's field and the request's own copies of
    // it (its record and its JSON body), each once the request has gone out.
    std::size_t recovery_key_wipes = 0;
    for (const auto& wipe : flow.wipes()) {
        if (wipe.held != as_bytes("recovery-1")) continue;
        ++recovery_key_wipes;
        EXPECT_EQ(wipe.recover_requests, 1u);
    }
    // The JSON body goes first, then the request record, both as recover returns, then the
    // payload's field.
    EXPECT_EQ(recovery_key_wipes, 3u);

    // The secret key: the one whose public key the QR code carried.
    const auto qr = qr_texts().at(0);
    const auto public_key = base64::decode_strict(qr.substr(qr.find('#') + 1), base64::Alphabet::Standard,
                                                  base64::Padding::Canonical);
    bool key_wiped = false;
    for (const auto& wipe : flow.wipes()) {
        // The test never sees the secret key, so it derives a public key from each wiped buffer of
        // that size and looks for the QR code's. The master secret is also 32 bytes and gives
        // another key, hence one match is enough.
        if (wipe.held.size() != crypto_box_SECRETKEYBYTES) continue;
        std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> derived{};
        ASSERT_EQ(crypto_scalarmult_base(derived.data(), wipe.held.data()), 0);
        key_wiped = key_wiped || std::ranges::equal(derived, *public_key);
    }
    EXPECT_TRUE(key_wiped);
}

}  // namespace qr_login_test
