/*
 * Writes a JSON value as a text prefix by walking it with an explicit stack instead of recursion.
 * The loop alternates between two states: a pending value is written or, if it is a filled
 * container, opened; with nothing pending, the innermost open container supplies its next member
 * or is closed. Output goes through one bounded buffer, whose cut flag ends the loop, and a
 * character split at the end is removed in a last step.
 */
#include "core/json/excerpt.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantro_core::json {
namespace {

using Json = nlohmann::json;

std::string dumped(const Json& scalar) { return scalar.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Text that stops growing once `max` bytes are written.
class BoundedText {
public:
    explicit BoundedText(std::size_t max) : max_(max) {}

    bool cut() const { return cut_; }

    void put(std::string_view text) {
        if (cut_) return;
        const std::size_t room = max_ - text_.size();
        // Text that fills the room exactly does not count as cut; the flag is set when a byte is
        // really lost. The subtraction cannot wrap, since no append goes past `max_`.
        if (text.size() > room) {
            text_.append(text.substr(0, room));
            cut_ = true;
        } else {
            text_.append(text);
        }
    }

    void spaces(std::size_t count) {
        if (cut_) return;
        const std::size_t room = max_ - text_.size();
        text_.append(std::min(count, room), ' ');
        if (count > room) cut_ = true;
    }

    // A string (a value or a key), quoted and escaped. Escaping never
    // shortens a string, so a long one is written from as much of it as
    // could still fit.
    void string(const std::string& text) {
        if (cut_) return;
        const std::size_t room = max_ - text_.size();
        // With 5 bytes of room, `abcdefgh` is dumped from `abcde` as 7 bytes with its quotes, so
        // put still overflows and sets the flag. A character split by substr becomes U+FFFD, which
        // the opening quote pushes over the limit, and finish drops what is left of it.
        put(dumped(Json(text.size() > room ? text.substr(0, room) : text)));
    }

    void scalar(const Json& value) {
        if (value.is_string()) {
            string(value.get_ref<const std::string&>());
        } else {
            put(dumped(value));
        }
    }

    Excerpt finish() && {
        // A character cut in two is left out whole.
        if (cut_) {
            std::size_t end = text_.size();
            while (end > 0 && (static_cast<unsigned char>(text_[end - 1]) & 0xC0) == 0x80) --end;
            // For a quote followed by E2 82, `end` steps from 3 to 2 and the lead byte asks for 3
            // bytes; with 2 present, the text shrinks to the quote.
            if (end > 0 && static_cast<unsigned char>(text_[end - 1]) >= 0xC0) {
                const auto lead = static_cast<unsigned char>(text_[end - 1]);
                const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
                if (text_.size() - (end - 1) < length) text_.resize(end - 1);
            }
        }
        return Excerpt{std::move(text_), cut_};
    }

private:
    std::size_t max_;
    std::string text_;
    bool cut_ = false;
};

}  // namespace

Excerpt excerpt(const Json& value, std::size_t max_bytes, int indent) {
    const bool pretty = indent >= 0;
    const std::size_t step = pretty ? static_cast<std::size_t>(indent) : 0;
    BoundedText out(max_bytes);
    // The open arrays and objects, innermost last, each with its next member.
    struct Open {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Open> open;
    const Json* pending = &value;  // the value to write next
    while (!out.cut()) {
        if (pending != nullptr) {
            const Json& v = *pending;
            pending = nullptr;
            if (v.is_array() || v.is_object()) {
                if (v.empty()) {
                    out.put(v.is_array() ? "[]" : "{}");
                } else {
                    out.put(v.is_array() ? "[" : "{");
                    if (pretty) out.put("\n");
                    open.push_back({&v, v.cbegin()});
                }
            } else {
                out.scalar(v);
            }
            continue;
        }
        if (open.empty()) break;
        Open& top = open.back();
        if (top.next == top.container->cend()) {
            if (pretty) {
                out.put("\n");
                out.spaces((open.size() - 1) * step);
            }
            out.put(top.container->is_array() ? "]" : "}");
            open.pop_back();
            continue;
        }
        if (top.next != top.container->cbegin()) out.put(pretty ? ",\n" : ",");
        out.spaces(open.size() * step);
        if (top.container->is_object()) {
            out.string(top.next.key());
            out.put(pretty ? ": " : ":");
        }
        // The iterator moves on before a nested container is pushed in the next round, because
        // that push may relocate the stack and leave `top` dangling.
        pending = &*top.next;
        ++top.next;
    }
    return std::move(out).finish();
}

}  // namespace vantro_core::json
