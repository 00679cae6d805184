// The text codecs on any bytes: base64 (both readers, both alphabets),
// RFC 3339 date-times and UUIDs.
//
// What a reader takes, its writer writes back: the strict base64 reader takes
// only the writer's own text; the lenient one takes that text with some or
// all of its "=" left off; a date-time or UUID that reads is written in a
// form that reads as the same value.

#include "core/codec/base64.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/codec/uuid.hpp"
#include "fuzz/harness.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

namespace base64 = vantro_core::codec::base64;
namespace rfc3339 = vantro_core::codec::rfc3339;
using vantro_fuzz::check;

std::string_view without_padding(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    return text;
}

void base64_text(std::string_view text, base64::Alphabet alphabet) {
    if (auto bytes = base64::decode_strict(text, alphabet, base64::Padding::Canonical)) {
        check(base64::encode(*bytes, alphabet) == text, "strict canonical base64 is the writer's text");
    } else {
        check(!bytes.error().message().empty(), "a base64 error has a message");
    }
    if (auto bytes = base64::decode_strict(text, alphabet, base64::Padding::None)) {
        check(base64::encode_unpadded(*bytes, alphabet) == text, "strict unpadded base64 is the writer's text");
    }
    if (auto bytes = base64::decode_lenient(text, alphabet)) {
        const std::string written = base64::encode(*bytes, alphabet);
        check(without_padding(written) == without_padding(text), "lenient base64 is the writer's text");
        check(text.size() <= written.size(), "lenient base64 has no more padding than the writer's");
        auto again = base64::decode_strict(written, alphabet, base64::Padding::Canonical);
        check(again && *again == *bytes, "written base64 reads back");
    } else {
        check(!bytes.error().message().empty(), "a base64 error has a message");
    }
}

void date_time(std::string_view text) {
    for (const bool colon_optional : {false, true}) {
        const auto time = rfc3339::parse(text, rfc3339::ReadOptions{colon_optional});
        if (!time) {
            check(!rfc3339::message(time.error()).empty(), "a date-time error has a message");
            continue;
        }
        check(time->nanos < 1'000'000'000u, "nanoseconds stay below a second");
        const auto again = rfc3339::parse(rfc3339::to_text(*time));
        check(again && *again == *time, "a written date-time reads back");
    }
    if (const auto local = rfc3339::parse_local(text)) {
        check(rfc3339::is_valid_date(local->year, static_cast<unsigned>(local->month), static_cast<unsigned>(local->day)),
              "a local date is a date");
        const auto again = rfc3339::parse_local(rfc3339::to_text(*local));
        check(again && *again == *local, "a written local date-time reads back");
    }
}

void uuid(std::string_view text) {
    if (const auto fingerprint = vantro_core::codec::uuid::parse(text)) {
        const auto again = vantro_core::codec::uuid::parse(fingerprint->to_string());
        check(again && *again == *fingerprint, "a written UUID reads back");
    } else {
        check(!fingerprint.error().description.empty(), "a UUID error has a description");
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::string_view text = vantro_fuzz::as_text(data, size);
    base64_text(text, base64::Alphabet::Standard);
    base64_text(text, base64::Alphabet::UrlSafe);
    date_time(text);
    uuid(text);
    // Whatever is read as bytes is written as text the readers take.
    const auto bytes = base64::as_bytes(text);
    for (const auto alphabet : {base64::Alphabet::Standard, base64::Alphabet::UrlSafe}) {
        const auto padded = base64::decode_strict(base64::encode(bytes, alphabet), alphabet, base64::Padding::Canonical);
        check(padded && std::ranges::equal(*padded, bytes), "written base64 reads back");
        const auto bare = base64::decode_strict(base64::encode_unpadded(bytes, alphabet), alphabet, base64::Padding::None);
        check(bare && std::ranges::equal(*bare, bytes), "unpadded base64 reads back");
    }
    return 0;
}
