// Overwriting our own copies of secret material (codes, passwords, tokens,
// keys, master secrets) with zeros as soon as they have served, with stores
// the compiler may not drop (sodium_memzero). Copies made inside libraries
// (the JSON reader's token buffer, the HTTP stack, SQLite's pages) are theirs.
//
// Any thread; no allocation.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vantro_core::crypto {

void wipe(std::span<std::uint8_t> bytes);

// The whole storage of the string, its spare capacity included, and then
// empties it (the storage stays with the string).
void wipe(std::string& text);

// Wipes one buffer when it goes, however the scope ends. The buffer must
// outlive the guard and must not be reallocated while the guard lives.
class WipeOnExit {
public:
    explicit WipeOnExit(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    explicit WipeOnExit(std::string& text) : text_(&text) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() {
        if (text_ != nullptr) {
            wipe(*text_);
        } else {
            wipe(bytes_);
        }
    }

private:
    std::span<std::uint8_t> bytes_;
    std::string* text_ = nullptr;
};

}  // namespace vantro_core::crypto
