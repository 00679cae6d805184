// The download-policy script engine: compile a script once, run it many times.
//
// The language is small and C-like, made to compute a path:
//
//   fn pad2(n) { let s = n.to_string(); if s.len() < 2 { return "0" + s; } s }
//   fn get_download_location() { root_folder + "/" + pad2(photo.date.month) }
//
// - Top-level `fn name(a, b) { ... }` functions, callable before their
//   definition, also as methods (`x.f(y)` calls `f(x, y)`); a function's value
//   is its `return` or its block's last expression without `;`.
// - `let` and `const` variables, `=` and `+= -= *= /= %=` on variables,
//   array items and map entries. Functions see their own variables and the
//   global ones: the host's variables and the top level's `let`/`const`.
// - `if`/`else` chains (also as expressions), `while`, `loop`,
//   `for x in a..b`, `for x in a..=b`, `for x in array_or_string`, `break`,
//   `continue`, `throw value` (raises an error), blocks as expressions.
// - Values: `()`, booleans, 64-bit integers (overflow and division by zero
//   are errors), strings, arrays `[1, "a"]`, maps `#{name: "x", "any key": 2}`.
//   `m.key` reads a map entry (`()` when missing); `a[i]` indexes arrays
//   (negative from the end), maps and strings (by character).
// - Operators: `||` `&&` (booleans only, short-circuit), `==` `!=` (any
//   values), `<` `<=` `>` `>=` (integers, strings), `+` (integers; strings
//   joined with strings, integers or booleans on either side; arrays),
//   `-` `*` `/` `%`, unary `!` `-` `+`.
// - Built-in methods, also callable as functions (`len(s)`): to_string,
//   len, is_empty, type_of; on strings to_upper, to_lower, trim, contains,
//   starts_with, ends_with, index_of, replace, split, sub_string(start[, len])
//   (positions in characters); on arrays push, contains; on maps keys,
//   values, contains. Plus the host's native functions.
// - `//` and nesting `/* */` comments. No I/O, no imports, no eval.
//
// Every run is bounded by the limits below; any source text whatsoever gives
// a compile error, a run-time error or a value.
#pragma once

#include "core/script/error.hpp"
#include "core/script/value.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::script {

struct Limits {
    std::size_t max_call_depth = 8;          // nested calls of script functions
    std::size_t max_expression_depth = 64;   // nesting of expressions and blocks in the text
    std::uint64_t max_operations = 100'000;  // per run
    std::size_t max_string_bytes = 10'240;
    std::size_t max_array_items = 100'000;
    std::size_t max_map_entries = 100'000;
    std::size_t max_data_depth = 64;         // arrays and maps inside each other
};

// A function the host offers to scripts. `call` answers the result, or none
// when it does not take arguments of these types: the call then fails as a
// call of an unknown function.
struct NativeFunction {
    std::string name;
    std::size_t arity;
    std::optional<Value> (*call)(std::span<const Value> args);
};

namespace detail {
struct CompiledScript;
}

class Program {
public:
    // Compiles the source. `globals` names the variables the host hands to
    // every run, in the order of the values given to `call`.
    [[nodiscard]] static std::expected<Program, Error> compile(std::string_view source,
                                                 std::span<const std::string_view> globals,
                                                 std::vector<NativeFunction> natives,
                                                 const Limits& limits);

    Program(Program&&) noexcept;
    Program& operator=(Program&&) noexcept;
    ~Program();

    // Runs the top-level statements with the globals' values (one per name
    // given to `compile`), then calls `function` without arguments and
    // answers its value. One run at a time: a Program belongs to one thread.
    [[nodiscard]] std::expected<Value, Error> call(std::string_view function, std::span<const Value> globals);

private:
    explicit Program(std::unique_ptr<detail::CompiledScript> compiled);
    std::unique_ptr<detail::CompiledScript> compiled_;
};

}  // namespace vantro_core::script
