// A host of the core that never starts libsodium itself (the sync driver, a
// benchmark, a tool): every core function that hashes, encrypts or draws
// random bytes starts it first. This program is linked without the test
// environment that starts libsodium for the other test programs, and each
// case runs in a child forked from it, so the child meets the library as
// such a host leaves it. sodium_init() answers 1 only when the library was
// already started.
#include "core/crypto/album_secret.hpp"
#include "core/crypto/box_keypair.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/constants.hpp"
#include "core/crypto/file_key_mask.hpp"
#include "core/crypto/kdf.hpp"
#include "core/crypto/sodium.hpp"
#include "core/crypto/stream.hpp"
#include "core/file/fingerprint.hpp"
#include "core/share/invitation.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace crypto = vantro_core::crypto;

// What sodium_init() answers in a child right after `work`: 1 when the
// library was started before, 0 when this call started it, -1 on failure.
int sodium_state_after(const std::function<void()>& work) {
    const pid_t child = ::fork();
    if (child < 0) return -2;
    if (child == 0) {
        work();
        ::_exit(sodium_init() + 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -3;
    return WEXITSTATUS(status) - 1;
}

struct Entry {
    std::string name;
    std::function<void()> work;
};

TEST(SodiumStart, NothingStartsTheLibraryBeforeTheCoreIsCalled) {
    EXPECT_EQ(sodium_state_after([] {}), 0);
}

TEST(SodiumStart, EveryCoreEntryThatUsesTheLibraryStartsItFirst) {
    const std::array<std::uint8_t, crypto::key_size> key{7};
    const std::vector<std::uint8_t> data(100, 3);
    const std::vector<Entry> entries{
        {"checksum of bytes", [&] { (void)vantro_core::checksum::checksum_bytes(data); }},
        {"checksum hasher",
         [&] {
             vantro_core::checksum::Hasher hasher;
             hasher.update(data);
             (void)hasher.finish();
         }},
        {"stream encryption", [&] { (void)crypto::encrypt_stream(data, key); }},
        {"stream decryption", [&] { (void)crypto::decrypt_stream(data, key); }},
        {"subkey derivation",
         [&] {
             std::array<std::uint8_t, crypto::key_size> out{};
             crypto::derive_subkey(key, 1, crypto::labels::journal_content, out);
         }},
        {"file key mask",
         [&] { (void)crypto::xor_file_key(key, crypto::AlbumSecret{}, vantro_core::WebContentFingerprint{}); }},
        {"key pair", [] { (void)crypto::gen_keypair(); }},
        {"random album secret", [] { (void)crypto::AlbumSecret::random(); }},
        {"random bytes",
         [] {
             std::array<std::uint8_t, 8> out{};
             crypto::random_bytes(out);
         }},
        {"web content fingerprint", [&] { (void)vantro_core::file::web_content_fingerprint(key); }},
        {"sealed invitation", [] { (void)vantro_core::share::seal_invitation_payload({}); }},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(sodium_state_after(entry.work), 1);
    }
}

}  // namespace
