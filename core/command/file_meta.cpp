/*
 * Turns an album file's name, capture time and place into JSON text and back. Writing builds an
 * ordered JSON object, whose insertion order is the member order that the quick read path matches
 * literally. Parsing a whole text tries CompactReader first; when that gives none, the same text
 * is read again from its start by the strict reader, which supplies the faults callers see. Both
 * paths parse times with the same options, so a change to one must be made in the other.
 */
#include "core/command/file_meta.hpp"

#include "core/codec/rfc3339.hpp"
#include "core/json/write.hpp"

namespace vantro_core::command {

namespace {

// A fault from the time parser becomes a custom error and passes through reader.fix, which gives
// it the reader's position: a time without an offset is reported at its closing quote.
[[nodiscard]] json::Result<Timestamp> read_capture_time(json::strict::Reader& reader) {
    auto text = reader.read_string();
    if (!text) return std::unexpected(text.error());
    auto time = codec::rfc3339::parse(*text, {.offset_colon_optional = true});
    if (!time) return std::unexpected(reader.fix(json::custom(std::string(codec::rfc3339::message(time.error())))));
    return *time;
}

// Reads the compact form that to_json_text writes, the form of nearly every
// stored text, without the general record reader:
//   {"original_file_name":"..."[,"capture_time":"..."|null][,"location":{"latitude":N,"longitude":N}|null]}
// with the members in this order, no whitespace and strings without escapes.
// Any other text, and any fault, gives none: the general reader then reads it
// and gives the same value, or the fault with its message and position.
class CompactReader {
public:
    explicit CompactReader(std::string_view text) : text_(text) {}

    [[nodiscard]] std::optional<FileMeta> read() {
        FileMeta meta;
        if (!literal(R"({"original_file_name":)")) return std::nullopt;
        auto name = plain_string();
        if (!name) return std::nullopt;
        meta.original_file_name.assign(*name);
        // The first literal consumes the member name; the second consumes a null and leaves the
        // time unset. If neither null nor a string follows the name, plain_string fails and the
        // whole attempt ends.
        if (literal(R"(,"capture_time":)") && !literal("null")) {
            auto text = plain_string();
            if (!text) return std::nullopt;
            auto time = codec::rfc3339::parse(*text, {.offset_colon_optional = true});
            if (!time) return std::nullopt;
            meta.capture_time = *time;
        }
        if (literal(R"(,"location":)") && !literal("null")) {
            Location location;
            if (!literal(R"({"latitude":)") || !number(location.latitude) || !literal(R"(,"longitude":)") ||
                !number(location.longitude) || !literal("}")) {
                return std::nullopt;
            }
            meta.location = location;
        }
        // Even one trailing space is declined here, although the general reader accepts it.
        if (!literal("}") || index_ != text_.size()) return std::nullopt;
        return meta;
    }

private:
    // Moves index_ only on a full match, so a failed try at an optional member leaves the position
    // for the next one. index_ therefore stays within the text, which substr needs in order not to
    // throw.
    [[nodiscard]] bool literal(std::string_view expected) {
        if (text_.substr(index_, expected.size()) != expected) return false;
        index_ += expected.size();
        return true;
    }

    // A string without escapes or control characters, in well-formed UTF-8.
    [[nodiscard]] std::optional<std::string_view> plain_string() {
        if (!literal("\"")) return std::nullopt;
        const std::size_t start = index_;
        while (index_ < text_.size()) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
            // control character test would refuse "é".
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c == '"') {
                const std::string_view body = text_.substr(start, index_ - start);
                ++index_;
                if (!json::strict::is_valid_utf8(body)) return std::nullopt;
                return body;
            }
            if (c == '\\' || c < 0x20) return std::nullopt;
            ++index_;
        }
        return std::nullopt;
    }

    // A number, converted by the general reader so that the value is the same.
    [[nodiscard]] bool number(double& out) {
        const std::size_t start = index_;
        while (index_ < text_.size()) {
            const char c = text_[index_];
            if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E')) break;
            ++index_;
        }
        // The loop above collects characters without checking their grammar. "1-2" is gathered
        // whole and then refused, because one number must use up the slice; for null nothing is
        // gathered, and an empty slice is no number.
        json::strict::Reader reader(text_.substr(start, index_ - start));
        auto value = reader.read_f64();
        if (!value || !reader.finish()) return false;
        out = *value;
        return true;
    }

    std::string_view text_;
    std::size_t index_ = 0;
};

}  // namespace

nlohmann::ordered_json Location::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["latitude"] = latitude;
    out["longitude"] = longitude;
    return out;
}

json::Result<Location> Location::read_json(json::strict::Reader& reader) {
    Location out;
    auto done = json::strict::read_struct(reader, "Location",
                                          {
                                              json::strict::field("latitude", out.latitude),
                                              json::strict::field("longitude", out.longitude),
                                          });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::optional<std::string> FileMeta::extension() const {
    auto dot = original_file_name.rfind('.');
    // In "..twice" the last dot is at index 1, so the result is "twice". For "trailing." the
    // substr below starts at the very end, which is allowed and gives an empty text, not none.
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    std::string out = original_file_name.substr(dot + 1);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

nlohmann::ordered_json FileMeta::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["original_file_name"] = original_file_name;
    if (capture_time) out["capture_time"] = codec::rfc3339::to_text(*capture_time);
    if (location) out["location"] = location->to_json();
    return out;
}

std::string FileMeta::to_json_text() const { return json::to_text(to_json()); }

json::Result<FileMeta> FileMeta::read_json(json::strict::Reader& reader) {
    FileMeta out;
    // The entries refer to the members of out, which are filled in place; on a fault the partly
    // filled record is dropped.
    auto done = json::strict::read_struct(
        reader, "FileMeta",
        {
            json::strict::field("original_file_name", out.original_file_name),
            json::strict::optional_field_with("capture_time", out.capture_time, read_capture_time),
            json::strict::field("location", out.location),
        });
    if (!done) return std::unexpected(done.error());
    return out;
}

json::Result<FileMeta> FileMeta::parse_json(std::string_view text) {
    if (auto compact = CompactReader(text).read()) return std::move(*compact);
    return json::strict::parse_text(text, [](json::strict::Reader& r) { return FileMeta::read_json(r); });
}

}  // namespace vantro_core::command
