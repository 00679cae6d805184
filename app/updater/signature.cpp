/*
 * Reads the signing key from its setting and checks a package against a signature file. Both paths
 * split text with lines_of, decode the base64 lines and test exact sizes before reading at fixed
 * offsets. verify_package then works in order: key id, package signature, trusted comment, with an
 * error kind for each. It does not start libsodium itself; sodium_init must have run before, as
 * check_and_install does.
 */
#include "app/updater/signature.hpp"

#include "core/codec/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace app_lib::updater {
namespace {

namespace base64 = vantro_core::codec::base64;

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// Unlike the untrusted prefix this one includes the space, because what follows it is taken byte
// for byte as signed text.
constexpr std::string_view trusted_prefix = "trusted comment: ";

// The views point into `text`, so its storage must outlive them. A final line break adds no line,
// since the rest is then empty, but a blank line elsewhere counts and changes the line total.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

std::optional<base64::Bytes> decode(std::string_view text) {
    auto bytes = base64::decode_strict(text, base64::Alphabet::Standard, base64::Padding::Canonical);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

std::string SignatureError::message() const {
    switch (kind) {
        case Kind::NoKey: return "no update signing key is configured";
        case Kind::MalformedKey: return "the configured update signing key is malformed";
        case Kind::MalformedSignature: return "the update's signature is malformed";
        case Kind::OtherKey: return "the update is signed with another key";
        case Kind::BadSignature: return "the update's signature does not verify";
        case Kind::BadTrustedComment: return "the update signature's trusted comment does not verify";
    }
    return "the update's signature does not verify";
}

std::expected<PublicKey, SignatureError> parse_public_key_setting(std::string_view setting) {
    if (setting.empty()) return std::unexpected(SignatureError{SignatureError::Kind::NoKey});
    const auto malformed = std::unexpected(SignatureError{SignatureError::Kind::MalformedKey});
    auto file = decode(setting);
    if (!file) return malformed;
    auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) return malformed;
    auto raw = decode(lines[1]);
    // 42 bytes are 2 of tag, 8 of key id and 32 of key; the copies below rely on this size. A key
    // has the tag "Ed" even when the signatures made with it use "ED".
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return malformed;
    PublicKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, 32, key.key.begin());
    return key;
}

std::expected<void, SignatureError> verify_package(const PublicKey& key, std::string_view signature_file,
                                                   std::span<const std::uint8_t> package) {
    const auto fail = [](SignatureError::Kind kind) { return std::unexpected(SignatureError{kind}); };
    auto lines = lines_of(signature_file);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return fail(SignatureError::Kind::MalformedSignature);
    }
    auto raw = decode(lines[1]);
    auto global = decode(lines[3]);
    // 74 bytes are 2 of tag, 8 of key id and 64 of signature. The global signature has neither tag
    // nor id, just its 64 bytes.
    if (!raw || raw->size() != 74 || !global || global->size() != crypto_sign_BYTES) {
        return fail(SignatureError::Kind::MalformedSignature);
    }
    bool prehashed;
    if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
        prehashed = false;
    } else if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
        prehashed = true;
    } else {
        return fail(SignatureError::Kind::MalformedSignature);
    }
    // The id only labels the key. Comparing it first lets a package signed with another key be
    // reported as such and not as a bad signature.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), raw->begin() + 2)) {
        return fail(SignatureError::Kind::OtherKey);
    }
    const std::uint8_t* signature = raw->data() + 10;

    int verified;
    if (prehashed) {
        // The digest length is an input to BLAKE2b, so a shorter output would not be a prefix of
        // this one and would not verify.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, package.data(), package.size(), key.key.data());
    }
    if (verified != 0) return fail(SignatureError::Kind::BadSignature);

    auto comment = lines[2].substr(trusted_prefix.size());
    // Rebuilds the bytes the global signature covers: 64 of signature, then the comment without
    // prefix or line end. A 10-byte comment gives 74 bytes. With the signature in front, a comment
    // signed for another package does not verify here.
    std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
        return fail(SignatureError::Kind::BadTrustedComment);
    }
    return {};
}

}  // namespace app_lib::updater
