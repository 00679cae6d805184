/*
 * Turns a JSON value into compact text by walking it recursively and appending to one output
 * string. append_value picks the form by stored type and hands strings and keys to append_string
 * and finite floats to format_f64. format_f64 takes bare digits and an exponent from
 * shortest_decimal and places the point itself, so the layout does not depend on fmt's. Both
 * to_text overloads share this path; key order comes from how the container iterates.
 */
#include "core/json/write.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

namespace vantro_core::json {

namespace {

// The shortest decimal digits of a finite, non-zero |value| and the exponent
// k with |value| = digits × 10^k.
struct Decimal {
    std::string digits;
    int exponent = 0;
};

// Expects a positive, finite, non-zero number: a sign would end up among the digits, and zero
// would leave none. For 123.45 the result is digits 12345 with exponent -2; for 1.5e-07 it is 15
// with exponent -8.
Decimal shortest_decimal(double magnitude) {
    // fmt prints the shortest round-trip representation, either plain
    // ("123.45", "0.001") or in exponent form ("1e+21", "1.5e-07").
    std::string text = fmt::format("{}", magnitude);
    int exponent = 0;
    if (auto e = text.find('e'); e != std::string::npos) {
        // atoi accepts both the plus sign and leading zeros, so "+21" gives 21 and "-07" gives -7.
        exponent = std::atoi(text.c_str() + e + 1);
        text.resize(e);
    }
    Decimal out;
    if (auto dot = text.find('.'); dot != std::string::npos) {
        // Dropping the point multiplies the digits by ten per decimal place, so the exponent falls
        // by that many.
        exponent -= static_cast<int>(text.size() - dot - 1);
        text.erase(dot, 1);
    }
    // Leading zeros carry no value and go without touching the exponent: "0.001" has become "0001"
    // with -3, and now "1".
    std::size_t first = text.find_first_not_of('0');
    text.erase(0, first);
    // Each trailing zero moves into the exponent, so "1000" becomes "1" with 3. format_f64 relies
    // on the digit count being significant digits only.
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
        ++exponent;
    }
    out.digits = text;
    out.exponent = exponent;
    return out;
}

// A template because nlohmann::json and ordered_json are distinct types. Recursion goes as deep as
// the value is nested.
template <typename Json>
void append_value(std::string& out, const Json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: out += fmt::format("{}", value.template get<std::int64_t>()); break;
        // Kept apart from the signed case so that integers above the int64 maximum print
        // correctly.
        case nlohmann::json::value_t::number_unsigned:
            out += fmt::format("{}", value.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: {
            double d = value.template get<double>();
            // format_f64 would return "NaN" or "inf", which are not JSON, so the check has to come
            // first.
            out += std::isfinite(d) ? format_f64(d) : "null";
            break;
        }
        case nlohmann::json::value_t::string: append_string(out, value.template get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& element : value) {
                if (!first) out.push_back(',');
                first = false;
                append_value(out, element);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                append_string(out, it.key());
                out.push_back(':');
                append_value(out, it.value());
            }
            out.push_back('}');
            break;
        }
        case nlohmann::json::value_t::binary: out += "null"; break;
    }
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass the test below
        // 0x20.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

std::string format_f64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // signbit also sees the sign of -0.0, which a comparison with zero would miss.
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";
    Decimal d = shortest_decimal(std::fabs(value));
    const int length = static_cast<int>(d.digits.size());
    const int k = d.exponent;
    const int kk = length + k;  // 10^(kk-1) <= |value| < 10^kk
    if (k >= 0 && kk <= 16) {
        // 1e15 has digit 1, k = 15 and kk = 16, so it stays plain; 1e16 has kk = 17 and takes the
        // exponent form.
        out += d.digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        // The point falls inside the digits: 123.456 has kk = 3, so it splits after three.
        out += d.digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += d.digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // 0.00001 has kk = -4, giving four zeros before the 1; 0.000001 has kk = -5 and leaves
        // this branch.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d.digits;
    } else if (length == 1) {
        out += d.digits;
        out += fmt::format("e{}", kk - 1);
    } else {
        // 1.5e-7 has digits 15 and kk = -6; with one digit before the point the exponent is kk - 1
        // = -7.
        out += d.digits.substr(0, 1);
        out += '.';
        out += d.digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

std::string to_text(const nlohmann::json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

std::string to_text(const nlohmann::ordered_json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace vantro_core::json
