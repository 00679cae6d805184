/*
 * Builds, copies, compares and prints the values of scripts. Strings, arrays and maps live in
 * boxes with a reference count, and the unshared_ methods give a value its own copy before a write
 * if others hold the box. Array and map boxes also store how deeply their data nests, so depth
 * needs no walk. Copying, comparing and printing add their cost to a counter of the caller, which
 * can charge it to the run.
 */
#include "core/script/value.hpp"

#include "core/script/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro_core::script {

std::string_view type_name(Type type) {
    switch (type) {
        case Type::Unit: return "()";
        case Type::Bool: return "bool";
        case Type::Int: return "i64";
        case Type::String: return "string";
        case Type::Array: return "array";
        case Type::Map: return "map";
    }
    return "?";
}

Value Value::boolean(bool b) noexcept {
    Value v;
    v.type_ = Type::Bool;
    v.int_ = 0;
    v.bool_ = b;
    return v;
}

Value Value::integer(std::int64_t i) noexcept {
    Value v;
    v.type_ = Type::Int;
    v.int_ = i;
    return v;
}

Value Value::string(std::string text) {
    auto* box = new detail::StringBox;
    box->text = std::move(text);
    Value v;
    v.type_ = Type::String;
    v.box_ = box;
    return v;
}

Value Value::array(ArrayItems items) {
    auto* box = new detail::ArrayBox;
    // Must run before the move below, which takes the items away. An item of depth 3 makes the
    // array at least 4 deep.
    for (const Value& item : items) box->depth = std::max(box->depth, item.depth() + 1);
    box->items = std::move(items);
    Value v;
    v.type_ = Type::Array;
    v.box_ = box;
    return v;
}

Value Value::map(MapEntries entries) {
    auto* box = new detail::MapBox;
    // Only the values of entries can nest, so keys do not count; as in array, this precedes the
    // move.
    for (const auto& entry : entries) box->depth = std::max(box->depth, entry.second.depth() + 1);
    box->entries = std::move(entries);
    Value v;
    v.type_ = Type::Map;
    v.box_ = box;
    return v;
}

std::uint32_t Value::depth() const noexcept {
    switch (type_) {
        case Type::Array: return static_cast<const detail::ArrayBox*>(box_)->depth;
        case Type::Map: return static_cast<const detail::MapBox*>(box_)->depth;
        default: return 0;
    }
}

// Only ever raises the stored depth, and only in this value's own box. Containers around it do not
// learn of the change, so a write deep inside needs a call for each level.
void Value::raise_depth(std::uint32_t depth) noexcept {
    if (type_ == Type::Array) {
        auto* box = static_cast<detail::ArrayBox*>(box_);
        box->depth = std::max(box->depth, depth);
    } else if (type_ == Type::Map) {
        auto* box = static_cast<detail::MapBox*>(box_);
        box->depth = std::max(box->depth, depth);
    }
}

// The value must be a string, as the cast is unchecked. The count in copied is added to, not set,
// so one counter can serve several calls.
std::string& Value::unshared_string(std::size_t& copied) {
    auto* box = static_cast<detail::StringBox*>(box_);
    if (box->refs > 1) {
        auto* copy = new detail::StringBox;
        copy->text = box->text;
        copied += copy->text.size();
        // Other values still hold the old box, since refs was above 1, so the count cannot reach
        // zero here and nothing is freed.
        --box->refs;
        box_ = box = copy;
    }
    return box->text;
}

ArrayItems& Value::unshared_array(std::size_t& copied) {
    auto* box = static_cast<detail::ArrayBox*>(box_);
    if (box->refs > 1) {
        auto* copy = new detail::ArrayBox;
        // The depth is taken over with the items, which saves working it out again. The cost is
        // counted in items, not bytes.
        copy->depth = box->depth;
        copy->items = box->items;
        copied += copy->items.size();
        --box->refs;
        box_ = box = copy;
    }
    return box->items;
}

MapEntries& Value::unshared_map(std::size_t& copied) {
    auto* box = static_cast<detail::MapBox*>(box_);
    if (box->refs > 1) {
        auto* copy = new detail::MapBox;
        copy->depth = box->depth;
        copy->entries = box->entries;
        // An entry is made one by one: it weighs as eight values, plus its key's bytes.
        copied += copy->entries.size() * 8;
        // The division is done per key, so keys under eight bytes add nothing. Three entries with
        // 20-byte keys count 3 * 8 + 3 * 2 = 30.
        for (const auto& entry : copy->entries) copied += entry.first.size() / 8;
        --box->refs;
        box_ = box = copy;
    }
    return box->entries;
}

// Values of different types are unequal without conversion, so 1 and "1" differ. Arrays and maps
// are compared item by item through recursion, with all levels adding to the same work counter.
bool equals(const Value& a, const Value& b, std::uint64_t& work) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Type::Unit: return true;
        case Type::Bool: return a.as_bool() == b.as_bool();
        case Type::Int: return a.as_int() == b.as_int();
        case Type::String: {
            const std::string& x = a.as_string();
            const std::string& y = b.as_string();
            // Two values that share a box are equal without reading the text, so this costs no
            // work.
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            work += x.size() / 8;  // eight bytes compared weigh as one item
            return x == y;
        }
        case Type::Array: {
            const ArrayItems& x = a.as_array();
            const ArrayItems& y = b.as_array();
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            for (std::size_t i = 0; i < x.size(); ++i) {
                ++work;
                if (!equals(x[i], y[i], work)) return false;
            }
            return true;
        }
        case Type::Map: {
            const MapEntries& x = a.as_map();
            const MapEntries& y = b.as_map();
            if (&x == &y) return true;
            if (x.size() != y.size()) return false;
            // The sizes are equal, so checking only i also keeps j within its map. Both maps are
            // walked in step, key against key.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                // Comparing two keys reads at most the length of the shorter one; the 1 counts the
                // entry itself, even with short keys.
                work += 1 + std::min(i->first.size(), j->first.size()) / 8;
                if (i->first != j->first || !equals(i->second, j->second, work)) return false;
            }
            return true;
        }
    }
    return false;
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const utf8::Decoded d = utf8::decode(text, i);
        const char32_t c = d.code_point;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else if (d.valid) {
                    out.append(text.substr(i, d.length));
                } else {
                    // The bytes were invalid, so the replacement character is written in their
                    // place and the output stays valid UTF-8.
                    utf8::append(out, c);
                }
        }
        i += d.length;
    }
    out.push_back('"');
}

namespace {

// Returns false once the text outgrows max_bytes, leaving a partial text in out that the caller
// must not use. The limit covers all of out, including what it held before the call.
[[nodiscard]] bool append_nested(std::string& out, const Value& value, std::size_t max_bytes, std::uint64_t& work,
                   bool quoted) {
    switch (value.type()) {
        case Type::Unit: out += "()"; break;
        case Type::Bool: out += value.as_bool() ? "true" : "false"; break;
        case Type::Int: fmt::format_to(std::back_inserter(out), "{}", value.as_int()); break;
        case Type::String:
            if (quoted) {
                // Cheap check first: a string longer than the room left can never fit.
                if (out.size() + value.as_string().size() > max_bytes) return false;
                // Quotes and escapes can still push the text over the limit; the check at the end
                // of the function catches that.
                append_quoted(out, value.as_string());
            } else {
                if (out.size() + value.as_string().size() > max_bytes) return false;
                out += value.as_string();
            }
            break;
        case Type::Array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : value.as_array()) {
                ++work;
                if (!first) out += ", ";
                first = false;
                // Checking before each item stops a large array soon after the limit is passed.
                // Nested strings are quoted, so the item "1" differs from the number 1.
                if (out.size() > max_bytes || !append_nested(out, item, max_bytes, work, true)) {
                    return false;
                }
            }
            out.push_back(']');
            break;
        }
        case Type::Map: {
            out += "#{";
            bool first = true;
            for (const auto& [key, item] : value.as_map()) {
                ++work;
                if (!first) out += ", ";
                first = false;
                // Checks the raw key before quoting it, so a key too long for the room left is
                // never written.
                if (out.size() + key.size() > max_bytes) return false;
                append_quoted(out, key);
                out += ": ";
                if (out.size() > max_bytes || !append_nested(out, item, max_bytes, work, true)) {
                    return false;
                }
            }
            out.push_back('}');
            break;
        }
    }
    // Covers what was added without a check of its own, such as numbers, escapes and closing
    // brackets.
    return out.size() <= max_bytes;
}

}  // namespace

// Starts with quoting off, so a string on its own is given as plain text.
bool append_text(std::string& out, const Value& value, std::size_t max_bytes, std::uint64_t& work) {
    return append_nested(out, value, max_bytes, work, false);
}

}  // namespace vantro_core::script
