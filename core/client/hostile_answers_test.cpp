// Deep and wide answers through the one path by which every JSON answer of
// the service is read (Client::post_json, get_json), and a refusal's detail.
#include "core/client/client.hpp"

#include "tests/fake_service/fake_service.hpp"
#include "tests/support/counted_allocations.hpp"
#include "tests/support/hostile_json.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/small_stack.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

namespace client = vantro_core::client;
using vantro_test::Reply;
using vantro_test::Rule;

std::array<std::uint8_t, 32> hostile_answers_token() { return {}; }

TEST(HostileAnswers, DeepAnswersAreRefusedAndWideOnesCostMemoryInProportion) {
    vantro_test::FakeService fake{vantro_test::FakeService::Options{"/api/v1", false}};
    vantro_test::LogCapture log;
    const client::Client c(fake.api_base_url(), hostile_answers_token());
    for (const auto& answer : vantro_test::hostile_json_table()) {
        SCOPED_TRACE(answer.name);
        log.clear();
        fake.script(Rule::post("notifications/user").respond(Reply::bytes(200, "application/json", answer.text)));
        fake.script(Rule::get("user/account-info").respond(Reply::bytes(200, "application/json", answer.text)));
        fake.script(Rule::post("journal/push").respond(Reply::bytes(400, "application/json", answer.text)));

        std::expected<nlohmann::json, client::ClientError> posted, got, refused;
        std::optional<std::string> refused_type;
        std::size_t rise = 0;
        vantro_test::on_small_stack([&] {
            const vantro_test::allocations::PeakScope peak;
            posted = c.post_json("notifications/user", {{"since", 1}});
            got = c.get_json("user/account-info");
            refused = c.post_json("journal/push", nlohmann::json::object());
            if (!refused) refused_type = client::error_detail_type(refused.error());
            rise = peak.rise();
        });

        for (const auto* read : {&posted, &got}) {
            if (answer.too_deep) {
                ASSERT_FALSE(read->has_value());
                EXPECT_EQ(read->error(), client::ClientError::server_error("Non json output"));
            } else {
                ASSERT_TRUE(read->has_value());
                EXPECT_EQ(read->value().dump().size(), nlohmann::json::parse(answer.text).dump().size());
            }
        }
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused_type, std::nullopt);
        // The answer's bytes pass through a few buffers; the value read from
        // a wide one holds a node per member (16 bytes and a key, or a tree
        // node of an object's), grown by doubling.
        const std::size_t bound = (answer.too_deep ? 8 : 80) * answer.text.size() + (8u << 20);
        EXPECT_LE(rise, bound) << "peak " << rise << " bytes for " << answer.text.size() << " bytes of answer";
        for (const auto& line : log.lines()) EXPECT_LE(line.message.size(), 2048u) << line.message.substr(0, 80);
    }
}

}  // namespace
