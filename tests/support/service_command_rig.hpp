// The program's command table (CommandRig) whose shared Client is this
// database's device talking to a FakeService, for command tests that reach
// the service: the calls run the real HTTP path against the fake, and the
// fake's request log and violations show what went over the wire.
#pragma once

#include "core/db/schema/db.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantro_test {

// A live sign-in token for the address (what verify_signin_code answers
// after the mailed code), made on the fake directly.
inline std::string sign_in_token(FakeService& fake, const std::string& email) {
    const auto sent = nlohmann::json::parse(fake.model().signin_code(email).body);
    const Reply consumed =
        fake.model().consume_signin_code(sent["deviceId"].get<std::string>(),
                                         sent["preAuthSessionId"].get<std::string>(), *fake.model().last_code(email));
    for (const auto& [name, value] : consumed.headers) {
        if (name == "st-access-token") return value;
    }
    ADD_FAILURE() << "no sign-in token for " << email;
    return {};
}

// The QR texts sent to the page with login_flow_update, in order.
inline std::vector<std::string> qr_texts(const RecordingAppHandle& app) {
    std::vector<std::string> out;
    for (const auto& [event, payload] : app.emitted()) {
        if (event != "login_flow_update") continue;
        out.push_back(nlohmann::json::parse(payload).at("qr_content").get<std::string>());
    }
    return out;
}

// Lets `phone` act on the latest QR text the page was sent when a flow reads
// its channel for the first time, before the service answers that read.
inline void before_first_read(FakeService& fake, const RecordingAppHandle& app,
                              std::function<void(const std::string& qr)> phone) {
    auto acted = std::make_shared<std::once_flag>();
    fake.serve("POST", "link/read", [&app, acted, phone](const RecordedRequest& request, ServiceModel& model) {
        std::call_once(*acted, [&] { phone(qr_texts(app).back()); });
        auto body = nlohmann::json::parse(request.body);
        return model.read_link_channel(request.device, body["channel_id"].get<std::string>());
    });
}

struct ServiceCommandRig : CommandRig {
    FakeService fake;
    LogCapture log;

    ServiceCommandRig() {
        states = std::make_shared<app_lib::SharedStates>(
            dao.clone(),
            vantro_core::client::Client(fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)));
    }

    // This database's device token as 64 lower-case hex digits (how the
    // fake's request log names the device).
    std::string token_hex() const {
        std::string hex;
        for (auto byte : vantro_core::db::get_device_access_token(dao.conn)) hex += fmt::format("{:02x}", byte);
        return hex;
    }

    std::string sign_in_token(const std::string& email) { return vantro_test::sign_in_token(fake, email); }
    std::vector<std::string> qr_texts() const { return vantro_test::qr_texts(app); }
    void before_first_read(std::function<void(const std::string& qr)> phone) {
        vantro_test::before_first_read(fake, app, std::move(phone));
    }
};

}  // namespace vantro_test
