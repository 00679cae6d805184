// The update's readers on any bytes: the manifest the web host answers, the
// public key setting, the package's signature file and semantic versions.
//
// The first byte picks the reader, the rest is its input:
//   0  the manifest (read_manifest): read or refused with a text; the version
//      it gives is its own text read again, and its signature file is run
//      through the signature check against a fixed package;
//   1  the key setting (parse_public_key_setting): read or refused with a text;
//   2  a signature file for a fixed package under a fixed key: refused with a
//      text or accepted, never a crash;
//   3  a genuine signature of the fixed package (prehashed when the second
//      byte is odd; the trusted comment the rest up to the first line break)
//      changed by the (position, xor) byte pairs after that line break: the
//      unchanged file verifies;
//   4  two versions, split at the first NUL: each that reads compares equal
//      to itself, the order of the two is antisymmetric, and they are equal
//      only when their texts are.

#include "app/updater/manifest.hpp"
#include "app/updater/semver.hpp"
#include "app/updater/signature.hpp"
#include "core/codec/base64.hpp"
#include "fuzz/harness.hpp"

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace {

namespace base64 = vantro_core::codec::base64;
using app_lib::updater::SemVer;
using vantro_fuzz::check;

struct SigningKey {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
    std::array<std::uint8_t, 8> key_id{'v', 'a', 'n', 't', 'r', 'o', 'k', 'y'};
    app_lib::updater::PublicKey parsed;

    SigningKey() {
        if (sodium_init() < 0) vantro_fuzz::broken("libsodium failed to start");
        std::array<std::uint8_t, crypto_sign_SEEDBYTES> seed{};
        seed.fill(7);
        crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
        std::vector<std::uint8_t> raw = {'E', 'd'};
        raw.insert(raw.end(), key_id.begin(), key_id.end());
        raw.insert(raw.end(), public_key.begin(), public_key.end());
        const std::string file = "untrusted comment: fuzz key\n" + base64::encode(raw, base64::Alphabet::Standard) + "\n";
        auto key = app_lib::updater::parse_public_key_setting(
            base64::encode(base64::as_bytes(file), base64::Alphabet::Standard));
        check(key.has_value(), "the harness's own key reads");
        parsed = *key;
    }

    std::string sign(std::string_view package, bool prehashed, std::string_view comment) const {
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        const auto bytes = base64::as_bytes(package);
        if (prehashed) {
            std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
            crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
            crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
        } else {
            crypto_sign_detached(signature.data(), nullptr, bytes.data(), bytes.size(), secret_key.data());
        }
        std::vector<std::uint8_t> raw = {'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
        raw.insert(raw.end(), key_id.begin(), key_id.end());
        raw.insert(raw.end(), signature.begin(), signature.end());
        std::vector<std::uint8_t> global_input(signature.begin(), signature.end());
        const auto comment_bytes = base64::as_bytes(comment);
        global_input.insert(global_input.end(), comment_bytes.begin(), comment_bytes.end());
        std::array<std::uint8_t, crypto_sign_BYTES> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key.data());
        return "untrusted comment: fuzz signature\n" + base64::encode(raw, base64::Alphabet::Standard) +
               "\ntrusted comment: " + std::string(comment) + "\n" +
               base64::encode(global, base64::Alphabet::Standard) + "\n";
    }
};

const SigningKey& signing_key() {
    static const SigningKey* key = new SigningKey();
    return *key;
}

constexpr std::string_view package = "#!/bin/sh\necho new\n";

void check_signature(std::string_view file) {
    auto verified = app_lib::updater::verify_package(signing_key().parsed, file, base64::as_bytes(package));
    if (!verified) check(!verified.error().message().empty(), "a refused signature has a text");
}

void versions(std::string_view text) {
    const auto split = text.find('\0');
    const std::string_view first = text.substr(0, split);
    const std::string_view second = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    const auto a = SemVer::parse(first);
    const auto b = SemVer::parse(second);
    if (a) check((*a <=> *a) == 0, "a version equals itself");
    if (a && b) {
        const auto ab = *a <=> *b;
        const auto ba = *b <=> *a;
        check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order of versions is antisymmetric");
        check((ab == 0) == (first == second), "versions are equal only when their texts are");
    }
}

void damaged_signature(vantro_fuzz::Input& input) {
    const bool prehashed = (input.byte() & 1) != 0;
    const auto rest = input.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const auto line_end = text.find('\n');
    const std::string_view comment = text.substr(0, line_end);
    if (comment.find('\r') != std::string_view::npos) return;  // a comment line holds no line break
    std::string file = signing_key().sign(package, prehashed, comment);
    const std::string genuine = file;
    if (line_end != std::string_view::npos) {
        std::string_view edits = text.substr(line_end + 1);
        for (; edits.size() >= 3; edits.remove_prefix(3)) {
            const std::size_t at = (static_cast<std::uint8_t>(edits[0]) | static_cast<std::uint8_t>(edits[1]) << 8) % file.size();
            file[at] = static_cast<char>(file[at] ^ edits[2]);
        }
    }
    auto verified = app_lib::updater::verify_package(signing_key().parsed, file, base64::as_bytes(package));
    if (file == genuine) check(verified.has_value(), "a genuine signature verifies");
    if (!verified) check(!verified.error().message().empty(), "a refused signature has a text");
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    vantro_fuzz::Input input(data, size);
    const std::uint8_t reader = input.byte() % 5;
    const auto rest = input.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    switch (reader) {
        case 0: {
            auto manifest = app_lib::updater::read_manifest(rest);
            if (!manifest) {
                check(manifest.error().kind == app_lib::updater::UpdateError::Kind::Manifest,
                      "a refused manifest is a Manifest error");
                check(!manifest.error().message().empty(), "a refused manifest has a text");
                break;
            }
            const auto again = SemVer::parse(manifest->version_text);
            check(again.has_value() && *again == manifest->version, "the manifest's version is its text");
            check_signature(manifest->signature_file);
            break;
        }
        case 1: {
            auto key = app_lib::updater::parse_public_key_setting(text);
            if (!key) check(!key.error().message().empty(), "a refused key has a text");
            break;
        }
        case 2: check_signature(text); break;
        case 3: damaged_signature(input); break;
        case 4: versions(text); break;
    }
    return 0;
}
