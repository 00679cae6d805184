/*
 * Parses version text and orders the result. SemVer::parse takes the text apart from the right:
 * build metadata, then pre-release, then the three numbers. The order compares the numbers first
 * and hands both identifier lists to compare_lists. Numeric identifiers stay text throughout, so
 * no integer type limits their length.
 */
#include "app/updater/semver.hpp"

#include <charconv>

namespace app_lib::updater {
namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// A lone "0" passes but "01" does not. from_chars reports overflow through ec, so
// 18446744073709551616 gives none instead of a wrapped value.
std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numbers_without_leading_zero) {
    std::vector<std::string> out;
    for (;;) {
        auto dot = s.find('.');
        auto id = s.substr(0, dot);
        // Covers empty input, "a..b" and a trailing dot: "a." leaves an empty rest for the next
        // round.
        if (id.empty()) return std::nullopt;
        for (char c : id) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return std::nullopt;
        }
        if (numbers_without_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
        out.emplace_back(id);
        if (dot == std::string_view::npos) return out;
        s.remove_prefix(dot + 1);
    }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Numbers by value: a longer one (without leading zeros) is larger.
        std::string_view av = a, bv = b;
        while (av.size() > 1 && av[0] == '0') av.remove_prefix(1);
        while (bv.size() > 1 && bv[0] == '0') bv.remove_prefix(1);
        // Length decides before digits do: "2" is below "11" because 1 < 2, while a plain text
        // compare would put "11" first.
        if (auto c = av.size() <=> bv.size(); c != 0) return c;
        if (auto c = av.compare(bv) <=> 0; c != 0) return c;
        // Build identifiers may have leading zeros, so "01" and "1" get here with the same value.
        // Comparing the text keeps them unequal, "01" first.
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    // Build metadata must come off first because it may hold a '-': in "1.2.3+a-b" the dash would
    // otherwise start a pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = identifiers(text.substr(plus + 1), false);
        if (!build) return std::nullopt;
        v.build = std::move(*build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = identifiers(text.substr(dash + 1), true);
        if (!pre) return std::nullopt;
        v.pre_release = std::move(*pre);
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto value = number(text.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        text = i < 2 ? text.substr(dot + 1) : std::string_view();
    }
    return v;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() != b.pre_release.empty()) {
        return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    if (auto c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
    return compare_lists(a.build, b.build);
}

}  // namespace app_lib::updater
