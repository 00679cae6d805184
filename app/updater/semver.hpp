// Semantic versions ("1.2.3", "1.2.3-rc.1+build.5") and their order: major,
// minor and patch numbers; then pre-release (a version with one sorts before
// the same version without; identifiers compared one by one, numbers by value
// and below text, text by bytes, fewer identifiers first); then build
// metadata, compared the same way (none first), so that two versions are
// equal only when they are the same text.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // None when the text is not a semantic version (leading zeros, empty
    // identifiers, characters other than [0-9A-Za-z-], numbers too large).
    [[nodiscard]] static std::optional<SemVer> parse(std::string_view text);

    friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
    friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace app_lib::updater
