// The strict JSON reader, and every record the program reads with it: any
// bytes as the text.
//
// The reader itself: a value walked to its leaves (every string it gives is
// UTF-8) reads as well by skip_value and capture_value, and the captured text
// reads again. The records (journal payloads, file metadata, piece counts,
// invitation payloads, the e-mail-code answers): each either fails with a
// message or reads, and what reads is written back by the record's own writer
// into a text that reads as the same record. The bounded reading of outside
// text (json::parse_bounded): what it reads, its log excerpt
// (json::excerpt) writes as the beginning of the value's whole text.

#include "core/client/email_code.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/group_command.hpp"
#include "core/command/payloads.hpp"
#include "core/command/piece_counts.hpp"
#include "core/json/bounded.hpp"
#include "core/json/excerpt.hpp"
#include "core/json/strict.hpp"
#include "core/share/invitation.hpp"
#include "fuzz/harness.hpp"

#include <string>
#include <string_view>

namespace {

namespace strict = vantro_core::json::strict;
namespace command = vantro_core::command;
using vantro_core::json::Result;
using vantro_fuzz::check;

// Runs one input text through the strict reader, the record parsers and the bounded parser, and
// aborts through check when two answers about the same text disagree. The entry point views the
// input bytes as text and hands that view to three independent passes, which share no state beyond
// it. Text that fails to parse is an ordinary outcome: it may have to carry a message, but it ends
// nothing. What does parse is written out and parsed again, or compared with a second way of
// reading the same bytes.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads any value down to its leaves.
Result<void> walk(strict::Reader& r) {
    // The first character that is not whitespace picks the typed read. Maps and sequences get walk
    // itself as the callback for their values, so the reader drives the recursion: for
    // [1,{"a":"b"}] walk runs for the list, the number, the map and the string.
    const auto next = r.peek_whitespace();
    if (!next) return r.skip_value();  // the reader's own end-of-text error
    switch (*next) {
        case '{':
            // The key callback checks the key and returns success, which lets the reader go on to
            // the value through the second callback.
            return r.read_map("a map", [](std::string_view key) -> Result<void> {
                check(strict::is_valid_utf8(key), "object keys are UTF-8");
                return {};
            }, walk);
        case '[':
            return r.read_seq("a sequence", walk);
        case '"': {
            auto s = r.read_string();
            if (!s) return std::unexpected(s.error());
            check(strict::is_valid_utf8(*s), "strings are UTF-8");
            return {};
        }
        case 't':
        case 'f': {
            auto b = r.read_bool();
            if (!b) return std::unexpected(b.error());
            return {};
        }
        case 'n': {
            auto n = r.read_null();
            if (!n) return std::unexpected(n.error());
            // read_null can succeed and still answer that there was no null. The value is then
            // passed to skip_value, so that it is consumed or gives an error.
            if (!*n) return r.skip_value();
            return {};
        }
        // Numbers land here, and so does a character that begins no JSON value.
        default: {
            auto f = r.read_f64();
            if (!f) return std::unexpected(f.error());
            return {};
        }
    }
}

// A result that holds a value passes untouched; only the error side is looked at.
template <typename T>
void has_message(const Result<T>& result) {
    if (!result) check(!result.error().message.empty(), "an error has a message");
}

// The first result must hold a value, since it is dereferenced unchecked. The second is tested
// before its own dereference, and a failed check aborts, so the comparison is never reached
// without both.
template <typename T>
void reads_back(const Result<T>& first, const Result<T>& again, const char* what) {
    check(again.has_value(), what);
    check(*again == *first, what);
}

// A Reader moves forward as it reads, so each of the three ways of reading starts with a Reader of
// its own at the beginning of the text.
void reader(std::string_view text) {
    strict::Reader walker(text);
    auto walked = walk(walker);
    // finish runs only after a value was read, so the first error is the one kept and tested for a
    // message.
    if (walked) walked = walker.finish();
    has_message(walked);

    strict::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    has_message(skipped);
    // The rule goes one way: text may be skipped successfully and still fail the typed walk.
    if (walked) check(skipped.has_value(), "what reads also skips");

    // No finish is called on this reader, so text after the first value does not matter here. The
    // captured piece must be one complete value by itself, which the second reader confirms with
    // finish.
    strict::Reader capturer(text);
    if (auto captured = capturer.capture_value()) {
        strict::Reader again(*captured, strict::Reader::Positions::Off);
        auto re = again.skip_value();
        if (re) re = again.finish();
        check(re.has_value(), "a captured value reads again on its own");
        check(!captured->empty(), "a captured value has text");
    }
}

// The same input is offered to each parser in turn, as text or as bytes, and one parser's refusal
// does not keep the next from running.
void records(std::string_view text) {
    const auto bytes = bytes_of(text);

    if (auto log = command::GroupCommandLog::parse_json(text); log) {
        reads_back(log, command::GroupCommandLog::parse_json(log->to_json_text()), "a journal command reads back");
    } else {
        has_message(log);
    }
    if (auto column = command::GroupCommandLog::from_column_text(text); !column) {
        check(!column.error().empty(), "a column error has a text");
    }
    if (auto meta = command::FileMeta::parse_json(text); meta) {
        reads_back(meta, command::FileMeta::parse_json(meta->to_json_text()), "file metadata reads back");
        (void)meta->extension();
    } else {
        has_message(meta);
    }
    if (auto counts = command::PieceCounts::parse_json(text)) {
        reads_back(counts, command::PieceCounts::parse_json(counts->to_json()), "piece counts read back");
    } else {
        has_message(counts);
    }
    if (auto file = command::SetFilePayload::parse_json_bytes(bytes);
        file) {
        reads_back(file, command::SetFilePayload::parse_json_bytes(bytes_of(file->to_json())), "a file payload reads back");
    } else {
        has_message(file);
    }
    if (auto title = command::SetTitlePayload::parse_json_bytes(bytes)) {
        reads_back(title, command::SetTitlePayload::parse_json_bytes(bytes_of(title->to_json())),
                   "a title payload reads back");
    }
    if (auto description = command::SetDescriptionPayload::parse_json_bytes(bytes)) {
        reads_back(description, command::SetDescriptionPayload::parse_json_bytes(bytes_of(description->to_json())),
                   "a description payload reads back");
    }
    if (auto nickname = command::parse_nickname_payload(bytes)) {
        reads_back(nickname, command::parse_nickname_payload(bytes_of(command::nickname_payload_to_json(*nickname))),
                   "a nickname payload reads back");
    }
    if (auto secret = command::parse_album_secret_payload(bytes)) {
        reads_back(secret, command::parse_album_secret_payload(bytes_of(command::album_secret_payload_to_json(*secret))),
                   "an album secret payload reads back");
    }
    if (auto invitation = vantro_core::share::InvitationPayload::parse_json_bytes(bytes)) {
        reads_back(invitation,
                   vantro_core::share::InvitationPayload::parse_json_bytes(bytes_of(invitation->to_json())),
                   "an invitation payload reads back");
    } else {
        has_message(invitation);
    }
    namespace client = vantro_core::client;
    if (auto handle = client::EmailCodeHandle::from_json_text(text)) {
        reads_back(handle, client::EmailCodeHandle::from_json_text(handle->to_json().dump()),
                   "an e-mail-code handle reads back");
    }
    // These three answers are only parsed; nothing is written back, so the message of a failure is
    // what gets tested.
    has_message(client::ResendCodeResponse::from_json_text(text));
    has_message(client::ConsumeCodeResponse::from_json_text(text));
    has_message(client::LinkDevicePayload::from_json_text(text));
}

void excerpts(std::string_view text) {
    const auto value = vantro_core::json::parse_bounded(text);
    if (!value) return;
    // An indent of -1 makes nlohmann write compact text on one line, and 2 makes it write indented
    // lines.
    for (const int indent : {-1, 2}) {
        // The replace handler puts a substitute character where a string is not valid UTF-8; the
        // default handler would throw.
        const std::string whole = value->dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
        const auto all = vantro_core::json::excerpt(*value, whole.size(), indent);
        check(!all.cut && all.text == whole, "an excerpt with room for the whole text is the whole text");
        const std::size_t half = whole.size() / 2;
        const auto part = vantro_core::json::excerpt(*value, half, indent);
        check(part.cut == (half < whole.size()), "an excerpt says whether it was cut");
        // A UTF-8 character takes at most 4 bytes, so stopping before one that does not fit gives
        // up at most 3 bytes. With half at 10, the excerpt must have at least 7 bytes.
        check(whole.starts_with(part.text) && part.text.size() + 4 > half,
              "an excerpt is the beginning of the whole text, cut at most within a character");
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::string_view text = vantro_fuzz::as_text(data, size);
    reader(text);
    records(text);
    excerpts(text);
    return 0;
}
