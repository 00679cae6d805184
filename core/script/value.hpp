// The values of the download-policy script language.
//
// Six types: the unit value `()`, booleans, 64-bit integers, strings (UTF-8),
// arrays and maps (string keys, kept in key order). Strings, arrays and maps
// are shared on copy and copied on the first change of a shared one, so
// passing a big value around costs nothing. Reference counts are not atomic:
// a value, and everything that shares its content, belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::script {

class Value;
using ArrayItems = std::vector<Value>;
using MapEntries = std::map<std::string, Value, std::less<>>;

enum class Type : std::uint8_t { Unit, Bool, Int, String, Array, Map };

// The language's names of its types, used in error texts and by `type_of`:
// "()", "bool", "i64", "string", "array", "map".
std::string_view type_name(Type type);

namespace detail {
struct Box {
    std::size_t refs = 1;
};
struct StringBox;
struct ArrayBox;
struct MapBox;
}  // namespace detail

class Value {
public:
    Value() noexcept : type_(Type::Unit), int_(0) {}
    static Value boolean(bool b) noexcept;
    static Value integer(std::int64_t i) noexcept;
    static Value string(std::string text);
    // Arrays and maps record how deeply they nest (0 for the other types).
    static Value array(ArrayItems items);
    static Value map(MapEntries entries);

    Value(const Value& other) noexcept;
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other) noexcept;
    Value& operator=(Value&& other) noexcept;
    ~Value();

    Type type() const noexcept { return type_; }
    std::string_view type_name() const noexcept { return script::type_name(type_); }
    bool is_unit() const noexcept { return type_ == Type::Unit; }

    // Each accessor requires the value to be of its type.
    bool as_bool() const noexcept { return bool_; }
    std::int64_t as_int() const noexcept { return int_; }
    const std::string& as_string() const noexcept;
    const ArrayItems& as_array() const noexcept;
    const MapEntries& as_map() const noexcept;

    // Levels of arrays and maps inside each other: 0 for a value that is
    // neither, 1 for one that holds none. An upper bound once changed in place.
    std::uint32_t depth() const noexcept;

    // Mutable access for the interpreter. Each makes the content unshared
    // first (copying it when shared) and adds to `copied` the number of
    // bytes, items or entries it had to copy (for maps also one for every
    // eight bytes of keys).
    std::string& unshared_string(std::size_t& copied);
    ArrayItems& unshared_array(std::size_t& copied);
    MapEntries& unshared_map(std::size_t& copied);
    // Raises the recorded depth of an array or map to at least `depth`.
    void raise_depth(std::uint32_t depth) noexcept;
    // True when nothing else shares this value's content.
    bool is_unique() const noexcept { return !boxed() || box_->refs == 1; }

private:
    bool boxed() const noexcept { return type_ >= Type::String; }
    void release() noexcept;

    Type type_;
    union {
        bool bool_;
        std::int64_t int_;
        detail::Box* box_;
    };
};

namespace detail {
struct StringBox : Box {
    std::string text;
};
struct ArrayBox : Box {
    std::uint32_t depth = 1;
    ArrayItems items;
};
struct MapBox : Box {
    std::uint32_t depth = 1;
    MapEntries entries;
};
}  // namespace detail

// Same type and same content (arrays item by item, maps entry by entry).
// `work` grows by the number of items and entries compared, and by one for
// every eight bytes of strings and keys compared.
bool equals(const Value& a, const Value& b, std::uint64_t& work);

// Appends the value's text: `()`, true/false, the decimal integer, a string
// as it is; arrays as [1, "a"] and maps as #{"key": 1}, their strings quoted
// and escaped. Returns false, with `out` cut short, as soon as `out` would
// pass `max_bytes`. `work` grows by the number of items and entries written.
[[nodiscard]] bool append_text(std::string& out, const Value& value, std::size_t max_bytes, std::uint64_t& work);

// A string between double quotes with backslash, double quote and control
// characters escaped (\n, \t, \r, \0, \u{7f}).
void append_quoted(std::string& out, std::string_view text);

inline const std::string& Value::as_string() const noexcept {
    return static_cast<const detail::StringBox*>(box_)->text;
}
inline const ArrayItems& Value::as_array() const noexcept {
    return static_cast<const detail::ArrayBox*>(box_)->items;
}
inline const MapEntries& Value::as_map() const noexcept {
    return static_cast<const detail::MapBox*>(box_)->entries;
}

inline Value::Value(const Value& other) noexcept : type_(other.type_), int_(other.int_) {
    if (boxed()) ++box_->refs;
}
inline Value::Value(Value&& other) noexcept : type_(other.type_), int_(other.int_) {
    other.type_ = Type::Unit;
}
inline Value& Value::operator=(const Value& other) noexcept {
    if (other.boxed()) ++other.box_->refs;
    release();
    type_ = other.type_;
    int_ = other.int_;
    return *this;
}
inline Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        release();
        type_ = other.type_;
        int_ = other.int_;
        other.type_ = Type::Unit;
    }
    return *this;
}
inline Value::~Value() { release(); }
inline void Value::release() noexcept {
    if (boxed() && --box_->refs == 0) {
        switch (type_) {
            case Type::String: delete static_cast<detail::StringBox*>(box_); break;
            case Type::Array: delete static_cast<detail::ArrayBox*>(box_); break;
            case Type::Map: delete static_cast<detail::MapBox*>(box_); break;
            default: break;
        }
    }
    type_ = Type::Unit;
}

}  // namespace vantro_core::script
