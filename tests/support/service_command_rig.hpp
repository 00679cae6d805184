// The program's command table (CommandRig) whose shared Client is this
// database's device talking to a FakeService, for command tests that reach
// the service: the calls run the real HTTP path against the fake, and the
// fake's request log and violations show what went over the wire.
#pragma once

#include "core/db/schema/db.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/command_rig.hpp"
#include "tests/support/log_capture.hpp"

#include <fmt/format.h>

#include <memory>
#include <string>

namespace vantro_test {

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
};

}  // namespace vantro_test
