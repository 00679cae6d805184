#include "core/share/invitation.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace {

using vantro_core::share::derive_invitation_key;
namespace labels = vantro_core::crypto::labels;
using Bytes = std::vector<std::uint8_t>;

class LibsodiumEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};
[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new LibsodiumEnvironment);

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

TEST(InvitationKeys, StorageIdAndPayloadKeyAreFixedPerSecret) {
    // Invitations already stored on the service are found and opened with
    // these exact values (computed independently with BLAKE2b: key = first 32
    // bytes of SHA-512 of the secret, salt = subkey id 1, personal = label).
    Bytes secret(16);
    for (std::uint8_t i = 0; i < 16; ++i) secret[i] = i;
    const auto storage = derive_invitation_key(secret, labels::invitation_storage);
    const auto payload = derive_invitation_key(secret, labels::invitation_payload);
    EXPECT_EQ(hex(storage), "eef43a3a02cc478258a89f28348a7707d62de05af0573c41ff38bd5dccd25b3c");
    EXPECT_EQ(hex(payload), "d60d5761be7580ff252a88abff4c469243cc850497c98ff63209b36b309405f2");
    EXPECT_EQ(derive_invitation_key(secret, labels::invitation_storage), storage);

    secret[15] ^= 1;
    EXPECT_NE(derive_invitation_key(secret, labels::invitation_storage), storage);
}

}  // namespace
