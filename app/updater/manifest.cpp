/*
 * Goes from bytes to a Manifest in one pass: a bounded JSON parse, three string lookups, then
 * decoding of the version and the signature. The first step that does not hold ends it with a
 * Manifest error.
 */
#include "app/updater/manifest.hpp"

#include "core/codec/base64.hpp"
#include "core/json/bounded.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::updater {

std::expected<Manifest, UpdateError> read_manifest(std::span<const std::uint8_t> body) {
    namespace base64 = vantro_core::codec::base64;
    const auto fail = [](std::string detail) { return std::unexpected(UpdateError{UpdateError::Kind::Manifest, std::move(detail)}); };
    auto json = vantro_core::json::parse_bounded(body);
    // The returned pointer points into `json`, which must stay alive and unchanged until the
    // strings are copied into the Manifest. A failed parse or a top level that is not an object
    // gives null too, so it ends in the same error as a missing field.
    const auto text_at = [&](const char* key) -> const std::string* {
        if (!json || !json->is_object()) return nullptr;
        auto it = json->find(key);
        return it != json->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    auto* version = text_at("version");
    auto* url = text_at("url");
    auto* signature = text_at("signature");
    if (version == nullptr || url == nullptr || signature == nullptr) {
        return fail("the manifest lacks its version, url or signature");
    }
    auto parsed = SemVer::parse(*version);
    if (!parsed) return fail("the manifest's version is not a semantic version");
    auto signature_file = base64::decode_strict(*signature, base64::Alphabet::Standard, base64::Padding::Canonical);
    if (!signature_file) return fail("the manifest's signature is not base64");
    return Manifest{std::move(*parsed), *version, *url, std::string(signature_file->begin(), signature_file->end())};
}

}  // namespace app_lib::updater
