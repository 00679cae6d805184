/*
 * Ties the fixture's database to its fake service, so that a single sync step can run against both
 * without an engine.
 */
#include "tests/support/sync_step_fixture.hpp"

#include "core/db/schema/db.hpp"

#include <gtest/gtest.h>

namespace vantro_test::sync {

// High half of each byte first: 0xa7 gives "a7". The fake knows the device by this text.
std::string StepFixture::token_hex() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : vantro_core::db::get_device_access_token(dao.conn)) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Registers without a master secret. A failed registration is only recorded, and the account is
// still returned.
StepFixture::Account StepFixture::sign_in_with_fake() {
    const auto added = fake.model().add_user("someone@example.org");
    fake.model().bind_device(token_hex(), added.user_id);
    auto registered = dao.register_device(added.master_group_id, std::nullopt, "someone@example.org", added.user_id);
    EXPECT_TRUE(registered.has_value()) << (registered ? std::string() : registered.error().text);
    return Account{added.user_id, added.master_group_id};
}

// Each call gets a new context, but the dao, client and clock carry over between runs.
vantro_core::sync::StepResult StepFixture::run(
    vantro_core::sync::StepResult (*step)(vantro_core::sync::StepContext&)) {
    vantro_core::sync::StepContext ctx{dao, client, clock};
    return step(ctx);
}

}  // namespace vantro_test::sync
