// Invitations made on the fake service the way a member's share would make
// them, for tests of joining: the payload sealed under the invitation secret,
// stored under the id derived from it. The sealed bytes may be damaged first.
#pragma once

#include "core/crypto/constants.hpp"
#include "core/share/invitation.hpp"
#include "core/share/link_secret.hpp"
#include "tests/fake_service/fake_service.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

// Stores an invitation to `group` made by `owner` and answers its status and
// body; `link_part` gets the link's part after "#".
[[nodiscard]] inline Reply mint_invitation(FakeService& fake, std::int64_t owner, std::int64_t group,
                                           std::string_view plaintext, const std::vector<std::uint8_t>& secret,
                                           std::string& link_part,
                                           const std::function<void(std::vector<std::uint8_t>&)>& damage = {}) {
    namespace share = vantro_core::share;
    namespace crypto = vantro_core::crypto;
    auto key = share::derive_invitation_key(secret, crypto::labels::invitation_payload);
    std::vector<std::uint8_t> sealed(plaintext.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(sealed.data(), reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                          crypto::invitation_nonce.data(), key.data());
    if (damage) damage(sealed);
    const auto id = share::derive_invitation_key(secret, crypto::labels::invitation_storage);
    std::string id_hex;
    for (auto byte : id) id_hex += fmt::format("{:02x}", byte);
    link_part = share::encode_base64_url(secret);
    return fake.model().create_invitation(owner, id_hex, sealed, group, false);
}

}  // namespace vantro_test
