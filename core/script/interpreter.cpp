// The tree-walking interpreter: Program::call and the built-in methods.
//
// Every node run costs one operation; work that grows with the data costs
// more (one operation per 256 bytes of string copied or compared, per 16
// bytes read character by character, per 32 values copied or compared, per
// 4 strings or map entries made), so that no run can do unbounded work or
// keep unbounded memory within its operation budget.

#include "core/script/ast.hpp"
#include "core/script/program.hpp"
#include "core/script/utf8.hpp"

#include <fmt/format.h>
#include <string.h>  // memmem

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <utility>

namespace vantro_core::script {

namespace detail {

// Builtin::None tells invoke that the name has no built-in method. A name in the table does not
// shut out a native function of the same name: invoke tries the built-in first and goes on to the
// native when the built-in does not take the arguments.
Builtin builtin_named(std::string_view name) {
    static constexpr std::pair<std::string_view, Builtin> table[] = {
        {"len", Builtin::Len},           {"is_empty", Builtin::IsEmpty},
        {"to_string", Builtin::ToString}, {"type_of", Builtin::TypeOf},
        {"to_upper", Builtin::ToUpper},  {"to_lower", Builtin::ToLower},
        {"trim", Builtin::Trim},         {"contains", Builtin::Contains},
        {"starts_with", Builtin::StartsWith}, {"ends_with", Builtin::EndsWith},
        {"index_of", Builtin::IndexOf},  {"replace", Builtin::Replace},
        {"split", Builtin::Split},       {"sub_string", Builtin::SubString},
        {"push", Builtin::Push},         {"keys", Builtin::Keys},
        {"values", Builtin::Values},
    };
    for (const auto& [text, builtin] : table) {
        if (text == name) return builtin;
    }
    return Builtin::None;
}

namespace {

// How the evaluation of a node ended. Anything but Normal makes the enclosing nodes return at
// once, up to the one that handles it: loops take Break and Continue, call_script takes Return,
// and Error travels up to run with its details in error_.
enum class Flow : std::uint8_t { Normal, Break, Continue, Return, Error };
// No means that the built-in does not take these arguments and the next candidate may be tried;
// Error means that error_ is already set.
enum class Applied : std::uint8_t { Yes, No, Error };

// These are divisors for charge, and the division rounds down: 255 bytes add nothing to the
// operation that the node itself costs, 256 add one and 600 add two.
constexpr std::size_t bytes_per_operation = 256;       // copied or compared as a block
constexpr std::size_t scanned_bytes_per_operation = 16; // read character by character
constexpr std::size_t items_per_operation = 32;         // values copied or compared
constexpr std::size_t allocations_per_operation = 4;    // strings or entries made one by one

// Gives the operator as the script spells it, for messages. Op::None, which marks a plain
// assignment, falls through to "=".
std::string_view op_text(Op op) {
    switch (op) {
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Rem: return "%";
        case Op::Eq: return "==";
        case Op::Ne: return "!=";
        case Op::Lt: return "<";
        case Op::Le: return "<=";
        case Op::Gt: return ">";
        case Op::Ge: return ">=";
        case Op::None: break;
    }
    return "=";
}

// Follows the chain of containers down to its root: a.b[0] is a place because it ends at a
// variable, while f()[0] is not, because it ends at a call. Index expressions are not looked at,
// since they may be anything.
bool is_place(const Node& n) {
    switch (n.kind) {
        case NodeKind::Local:
        case NodeKind::Global: return true;
        case NodeKind::Property:
        case NodeKind::Index: return is_place(*n.a);
        default: return false;
    }
}

// Position of `needle` in `haystack` at or after `from`, or npos. Linear time.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
    // The order of these checks matters: without the first, size() - from would wrap around to a
    // huge length. A start equal to the size is allowed, and an empty needle is found there.
    if (from > haystack.size()) return std::string_view::npos;
    if (needle.empty()) return from;
    const void* found = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (found == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data());
}

// Carries out one run. Operation count and call depth live in this object and start at zero, while
// the stack and the globals live in the CompiledScript and are reused, so two runs on the same
// script must not overlap. The evaluating methods write their value to `out`, return a Flow and
// leave the details of a failure in error_.
class Interpreter {
public:
    explicit Interpreter(CompiledScript& script) : s_(script), limits_(script.limits) {}

    // Runs the top level first and then the named function, so top-level variables are set up anew
    // for each run. Both parts draw on the same operation budget.
    [[nodiscard]] std::expected<Value, Error> run(std::string_view function, std::span<const Value> globals) {
        const std::size_t stack_size =
            s_.top_level_slots + limits_.max_call_depth * std::size_t{s_.max_function_slots};
        // The stack gets its size here and is not resized during evaluation, because references to
        // its slots are held while nested code runs, for instance by call_script for the
        // arguments, and a reallocation would leave them dangling.
        if (s_.stack.size() < stack_size) s_.stack.resize(stack_size);
        s_.global_values.resize(s_.globals);
        // Clears the marks of the previous run, so that a top-level variable cannot be read before
        // its `let` has run again.
        s_.global_defined.assign(s_.globals, 0);
        for (std::size_t i = 0; i < s_.host_globals; ++i) {
            // If fewer values are given than the script has host globals, the rest become empty
            // values; surplus values are ignored. All host globals count as defined.
            s_.global_values[i] = i < globals.size() ? globals[i] : Value();
            s_.global_defined[i] = 1;
        }
        base_ = 0;
        top_ = s_.top_level_slots;

        Value result;
        Flow flow = eval(*s_.top_level, result);
        // The value of the top level is dropped; only the function called below gives the result.
        result = Value();
        if (flow == Flow::Normal) {
            const Function* entry = nullptr;
            std::int32_t number = 0;
            // The search does not stop at a match, so of several functions with this name and no
            // parameters the last one is called.
            for (std::size_t i = 0; i < s_.functions.size(); ++i) {
                if (s_.functions[i].name == function && s_.functions[i].params == 0) {
                    entry = &s_.functions[i];
                    number = static_cast<std::int32_t>(i);
                }
            }
            if (entry == nullptr) {
                error_ = Error{ErrorKind::FunctionNotFound, fmt::format("Function not found: {}()", function), 0, 0};
                flow = Flow::Error;
            } else {
                Node call;
                call.kind = NodeKind::Invoke;
                call.function = number;
                flow = call_script(call, *entry, result);
            }
        }

        // Releases the values but keeps the vectors' memory for the next run. This happens after
        // failures too, so that a script does not hold large data between calls.
        for (Value& v : s_.stack) v = Value();
        for (Value& v : s_.global_values) v = Value();
        returned_ = Value();
        if (flow == Flow::Error) return std::unexpected(std::move(*error_));
        return result;
    }

private:
    // ---- bookkeeping -----------------------------------------------------
    [[gnu::noinline]] Flow fail(const Node& at, ErrorKind kind, std::string message) {
        error_ = Error{kind, std::move(message), at.line, at.position};
        return Flow::Error;
    }
    // Out of line, so that the messages' formatting does not weigh on the
    // stack frames of the recursive evaluation.
    template <typename... Args>
    [[gnu::noinline, gnu::cold]] Flow failf(const Node& at, ErrorKind kind, fmt::format_string<Args...> format,
                                            const Args&... args) {
        return fail(at, kind, fmt::vformat(format, fmt::make_format_args(args...)));
    }
    Flow too_many_operations(const Node& at) {
        return failf(at, ErrorKind::TooManyOperations, "Too many operations (more than {})", limits_.max_operations);
    }
    // Adds extra operations for work that grows with the data.
    [[nodiscard]] bool charge(std::uint64_t operations) {
        // The sum is kept even when it passes the limit, so every later check in this run fails as
        // well. Spending exactly the limit is still allowed. Callers charge before the work when
        // its size is known, and right after it when only the work itself shows the size, as with
        // equals.
        ops_ += operations;
        return ops_ <= limits_.max_operations;
    }
    [[nodiscard]] bool charge_bytes(std::size_t bytes) { return charge(bytes / bytes_per_operation); }
    [[nodiscard]] bool charge_scan(std::size_t bytes) { return charge(bytes / scanned_bytes_per_operation); }
    [[nodiscard]] bool charge_allocations(std::size_t count) { return charge(count / allocations_per_operation); }
    // A map lookup compares the key with about log2(entries) others.
    [[nodiscard]] bool charge_lookup(std::size_t key_bytes, std::size_t entries) {
        // For 1000 entries bit_width gives 10, so a key of 100 bytes costs 1000 / 256 = 3
        // operations. An empty map gives 0 and costs nothing.
        return charge(key_bytes * static_cast<std::size_t>(std::bit_width(entries)) / bytes_per_operation);
    }
    [[nodiscard]] bool charge_items(std::size_t items) { return charge(items / items_per_operation); }

    Flow string_too_long(const Node& at) {
        return failf(at, ErrorKind::StringTooLong, "String too long (more than {} bytes)", limits_.max_string_bytes);
    }
    Flow array_too_large(const Node& at) {
        return failf(at, ErrorKind::ArrayTooLarge, "Array too large (more than {} items)", limits_.max_array_items);
    }
    Flow map_too_large(const Node& at) {
        return failf(at, ErrorKind::MapTooLarge, "Map too large (more than {} entries)", limits_.max_map_entries);
    }
    Flow data_too_deep(const Node& at) {
        return failf(at, ErrorKind::DataTooDeep, "Arrays and maps nested too deeply (more than {} levels)", limits_.max_data_depth);
    }

    // Plain text of a value that `+` joins to a string.
    static bool joinable(const Value& v) {
        return v.type() == Type::String || v.type() == Type::Int || v.type() == Type::Bool;
    }
    // For an integer the view points into `buffer`, for a string into the value itself, so both
    // must outlive the result. The longest i64, -9223372036854775808, has 20 characters and fits.
    // Callers must check joinable first, because whatever is neither string nor bool is read as an
    // integer.
    static std::string_view join_text(const Value& v, std::array<char, 24>& buffer) {
        switch (v.type()) {
            case Type::String: return v.as_string();
            case Type::Bool: return v.as_bool() ? "true" : "false";
            default: {
                const auto end = fmt::format_to_n(buffer.data(), buffer.size(), "{}", v.as_int()).out;
                return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
            }
        }
    }

    // The value's text as `to_string` and `throw` give it.
    [[nodiscard]] std::optional<std::string> text_of(const Value& v) {
        std::string text;
        std::uint64_t work = 0;
        const bool fits = append_text(text, v, limits_.max_string_bytes, work);
        // The caller compares the whole count with the budget right after.
        (void)charge_items(work);
        (void)charge_bytes(text.size());
        // An empty optional means that the text would pass the string limit. The work done until
        // then has been charged all the same.
        if (!fits) return std::nullopt;
        return text;
    }

    // ---- operators -------------------------------------------------------
    Flow mismatch(const Node& at, Op op, const Value& a, const Value& b) {
        return failf(at, ErrorKind::TypeMismatch, "Operator '{}' cannot be applied to {} and {}", op_text(op), a.type_name(),
                                b.type_name());
    }
    Flow overflow(const Node& at, Op op, std::int64_t a, std::int64_t b) {
        return failf(at, ErrorKind::Arithmetic, "Integer overflow: {} {} {}", a, op_text(op), b);
    }

    // lhs = lhs op rhs; lhs is left as it was on failure.
    Flow binary(const Node& at, Op op, Value& lhs, const Value& rhs) {
        const Type lt = lhs.type();
        const Type rt = rhs.type();
        // Integer pairs are settled here, except for == and !=, which leave through the default
        // case and use the general comparison below.
        if (lt == Type::Int && rt == Type::Int) {
            const std::int64_t a = lhs.as_int();
            const std::int64_t b = rhs.as_int();
            std::int64_t r = 0;
            switch (op) {
                case Op::Add:
                    // The built-in functions detect overflow where plain signed arithmetic would
                    // be undefined. The wrapped result stays in r and is dropped, so lhs keeps its
                    // old value.
                    if (__builtin_add_overflow(a, b, &r)) return overflow(at, op, a, b);
                    lhs = Value::integer(r);
                    return Flow::Normal;
                case Op::Sub:
                    if (__builtin_sub_overflow(a, b, &r)) return overflow(at, op, a, b);
                    lhs = Value::integer(r);
                    return Flow::Normal;
                case Op::Mul:
                    if (__builtin_mul_overflow(a, b, &r)) return overflow(at, op, a, b);
                    lhs = Value::integer(r);
                    return Flow::Normal;
                case Op::Div:
                case Op::Rem:
                    if (b == 0) return fail(at, ErrorKind::Arithmetic, "Division by zero");
                    // The minimum divided by -1 would be 2^63, one more than the largest i64. The
                    // remainder is refused too, because C++ leaves it undefined when the quotient
                    // does not fit.
                    if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return overflow(at, op, a, b);
                    // Division rounds toward zero and the remainder takes the sign of the left
                    // side: -7 / 2 is -3 and -7 % 2 is -1.
                    lhs = Value::integer(op == Op::Div ? a / b : a % b);
                    return Flow::Normal;
                case Op::Lt: lhs = Value::boolean(a < b); return Flow::Normal;
                case Op::Le: lhs = Value::boolean(a <= b); return Flow::Normal;
                case Op::Gt: lhs = Value::boolean(a > b); return Flow::Normal;
                case Op::Ge: lhs = Value::boolean(a >= b); return Flow::Normal;
                default: break;
            }
        }
        switch (op) {
            case Op::Eq:
            case Op::Ne: {
                std::uint64_t work = 0;
                // Values of different types may be compared as well; this does not raise a type
                // error. The cost is known only after the comparison and is therefore charged
                // afterwards.
                const bool same = equals(lhs, rhs, work);
                if (!charge_items(work)) return too_many_operations(at);
                lhs = Value::boolean(op == Op::Eq ? same : !same);
                return Flow::Normal;
            }
            case Op::Lt:
            case Op::Le:
            case Op::Gt:
            case Op::Ge: {
                if (lt != Type::String || rt != Type::String) return mismatch(at, op, lhs, rhs);
                // A comparison cannot read further than the shorter string, so only that length is
                // charged.
                if (!charge_bytes(std::min(lhs.as_string().size(), rhs.as_string().size()))) {
                    return too_many_operations(at);
                }
                // Compares bytes as unsigned values, which for valid UTF-8 is the order of the
                // code points and not that of a language's alphabet.
                const int c = lhs.as_string().compare(rhs.as_string());
                const bool r = op == Op::Lt ? c < 0 : op == Op::Le ? c <= 0 : op == Op::Gt ? c > 0 : c >= 0;
                lhs = Value::boolean(r);
                return Flow::Normal;
            }
            case Op::Add: return add(at, lhs, rhs);
            default: return mismatch(at, op, lhs, rhs);
        }
    }

    // Joins a string with a string, integer or bool on either side, so 1 + "a" gives "1a", or
    // appends one array to another. Two operands without a string and not both arrays are a
    // mismatch.
    Flow add(const Node& at, Value& lhs, const Value& rhs) {
        const Type lt = lhs.type();
        const Type rt = rhs.type();
        if ((lt == Type::String && joinable(rhs)) || (rt == Type::String && joinable(lhs))) {
            std::array<char, 24> left_buffer{};
            std::array<char, 24> right_buffer{};
            const std::string_view right = join_text(rhs, right_buffer);
            // This keeps `s += x` in a loop cheap, since assign passes the variable itself as lhs.
            // In `s = s + x` the left operand is a second holder of the text, so the whole text is
            // copied. As nothing else holds the string, `right` cannot point into the buffer that
            // is about to grow.
            if (lt == Type::String && lhs.is_unique()) {
                // Appending to a string nothing else holds: copy only the new part.
                if (lhs.as_string().size() + right.size() > limits_.max_string_bytes) return string_too_long(at);
                if (!charge_bytes(right.size())) return too_many_operations(at);
                std::size_t copied = 0;
                lhs.unshared_string(copied).append(right);
                return Flow::Normal;
            }
            const std::string_view left = join_text(lhs, left_buffer);
            if (left.size() + right.size() > limits_.max_string_bytes) return string_too_long(at);
            if (!charge_bytes(left.size() + right.size())) return too_many_operations(at);
            std::string joined;
            joined.reserve(left.size() + right.size());
            joined.append(left).append(right);
            lhs = Value::string(std::move(joined));
            return Flow::Normal;
        }
        if (lt == Type::Array && rt == Type::Array) {
            const std::size_t total = lhs.as_array().size() + rhs.as_array().size();
            if (total > limits_.max_array_items) return array_too_large(at);
            // Joining puts the items side by side and adds no level, so the result is as deep as
            // the deeper of the two arrays.
            if (std::max(lhs.depth(), rhs.depth()) > limits_.max_data_depth) return data_too_deep(at);
            std::size_t copied = 0;
            ArrayItems& items = lhs.unshared_array(copied);
            if (!charge_items(copied + rhs.as_array().size())) return too_many_operations(at);
            // Fetched only after lhs has its own storage. With `a += a` both sides start out
            // sharing one array, and inserting a vector's own range into itself is not allowed.
            const ArrayItems& more = rhs.as_array();
            items.insert(items.end(), more.begin(), more.end());
            lhs.raise_depth(rhs.depth());
            return Flow::Normal;
        }
        return mismatch(at, Op::Add, lhs, rhs);
    }

    // ---- places: variables, array items and map entries that can be changed
    struct Place {
        Value* value = nullptr;
        std::array<Value*, 80> chain{};  // the arrays and maps passed through, outermost first
        std::size_t chain_size = 0;
    };

    // Works in three stages: collect the steps from the target to its variable, evaluate the index
    // expressions, then walk from the variable inward. The indexes come before any pointer is
    // taken, because they may call functions that change the same containers and move their items.
    Flow resolve_place(const Node& target, Place& place) {
        // Steps from the variable outward, with their index values.
        std::array<const Node*, 80> steps{};
        std::size_t count = 0;
        const Node* root = &target;
        while (root->kind == NodeKind::Property || root->kind == NodeKind::Index) {
            // The arrays for steps, keys and chain have a fixed size; this check keeps a longer
            // path from writing past them.
            if (count == steps.size()) return data_too_deep(target);
            steps[count++] = root;
            root = root->a.get();
        }
        // The tree has the last step at the top: for a.b[0] the index node comes first and the
        // property second. After the reversal the walk starts at the variable, and the index
        // expressions run from left to right.
        std::reverse(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(count));
        std::array<Value, 80> keys{};
        for (std::size_t i = 0; i < count; ++i) {
            if (steps[i]->kind == NodeKind::Index) {
                if (Flow f = eval(*steps[i]->b, keys[i]); f != Flow::Normal) return f;
            }
        }

        Value* current = nullptr;
        switch (root->kind) {
            case NodeKind::Local: current = &s_.stack[base_ + root->slot]; break;
            case NodeKind::Global:
                // This can happen when the top level calls a function that uses a global whose
                // `let` comes later.
                if (!s_.global_defined[root->slot]) {
                    return failf(*root, ErrorKind::VariableNotFound, "Variable not found: {}", root->name);
                }
                current = &s_.global_values[root->slot];
                break;
            default:
                return failf(*root, ErrorKind::VariableNotFound, "Variable not found: {}", root->name);
        }
        // On a variable node the flag marks a constant. It is checked before the walk, so a
        // refused change does not add a map entry on the way.
        if (root->flag) {
            return failf(*root, ErrorKind::ConstantChanged, "Cannot change constant '{}'", root->name);
        }

        place.chain_size = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const Node& step = *steps[i];
            std::size_t copied = 0;
            if (current->type() == Type::Map) {
                std::string_view key;
                if (step.kind == NodeKind::Property) {
                    key = step.name;
                } else if (keys[i].type() == Type::String) {
                    key = keys[i].as_string();
                } else {
                    return failf(step, ErrorKind::TypeMismatch, "A map is indexed by a string, not by a {}", keys[i].type_name());
                }
                // Each container on the path must have a single holder before it is changed, or
                // the change would show in other variables that share it. `copied` tells how many
                // entries that took, so that they can be charged.
                MapEntries& entries = current->unshared_map(copied);
                if (!charge_items(copied) || !charge_lookup(key.size(), entries.size())) {
                    return too_many_operations(step);
                }
                auto found = entries.find(key);
                if (found == entries.end()) {
                    // An absent key is added with an empty value, which is how `m.x = 1` creates
                    // x. The limit is tested only here, so existing keys of a full map can still
                    // be changed.
                    if (entries.size() >= limits_.max_map_entries) return map_too_large(step);
                    found = entries.emplace(std::string(key), Value()).first;
                }
                place.chain[place.chain_size++] = current;
                current = &found->second;
            } else if (current->type() == Type::Array && step.kind == NodeKind::Index) {
                if (keys[i].type() != Type::Int) {
                    return failf(step, ErrorKind::TypeMismatch, "An array is indexed by a i64, not by a {}", keys[i].type_name());
                }
                // The index is checked before the array is unshared, so a wrong index does not
                // cost a copy.
                const auto index = array_index(keys[i].as_int(), current->as_array().size());
                if (!index) return out_of_bounds(step, keys[i].as_int(), current->as_array().size());
                ArrayItems& items = current->unshared_array(copied);
                if (!charge_items(copied)) return too_many_operations(step);
                place.chain[place.chain_size++] = current;
                current = &items[*index];
            } else if (step.kind == NodeKind::Property) {
                return failf(step, ErrorKind::TypeMismatch, "Cannot set property '{}' of a {}", step.name, current->type_name());
            } else {
                return failf(step, ErrorKind::TypeMismatch, "Cannot change an item of a {}", current->type_name());
            }
        }
        place.value = current;
        return Flow::Normal;
    }

    // After the place's value changed: its containers nest at least as deep.
    Flow settle_depth(const Node& at, Place& place) {
        std::size_t depth = place.value->depth();
        if (depth + place.chain_size > limits_.max_data_depth) return data_too_deep(at);
        // Goes from the innermost container outward, one level more each time. With a new value of
        // depth 2 inside a.b, the sum tested is 2 + 2 = 4; then a.b is raised to at least 3 and a
        // to at least 4.
        for (std::size_t k = place.chain_size; k-- > 0;) place.chain[k]->raise_depth(static_cast<std::uint32_t>(++depth));
        return Flow::Normal;
    }

    // Negative indexes count from the end. For five items -1 becomes 4 and -5 becomes 0, while -6
    // and 5 give nullopt. The addition cannot overflow, because it joins a negative number and a
    // size.
    [[nodiscard]] static std::optional<std::size_t> array_index(std::int64_t index, std::size_t size) {
        const auto signed_size = static_cast<std::int64_t>(size);
        if (index < 0) index += signed_size;
        if (index < 0 || index >= signed_size) return std::nullopt;
        return static_cast<std::size_t>(index);
    }
    Flow out_of_bounds(const Node& at, std::int64_t index, std::size_t size) {
        return failf(at, ErrorKind::IndexOutOfBounds, "Index {} out of bounds for {} items", index, size);
    }

    // ---- calls -----------------------------------------------------------
    Flow call_script(const Node& call, const Function& function, Value& out) {
        if (depth_ >= limits_.max_call_depth) {
            return failf(call, ErrorKind::CallsTooDeep, "Too many nested function calls (more than {})", limits_.max_call_depth);
        }
        const std::size_t base = top_;
        // Moved up before the arguments are evaluated, so that a call inside an argument puts its
        // frame above this one and does not overwrite arguments already stored.
        top_ = base + function.slots;
        Flow flow = Flow::Normal;
        for (std::size_t i = 0; i < call.list.size() && flow == Flow::Normal; ++i) {
            flow = eval(*call.list[i], s_.stack[base + i]);
        }
        if (flow == Flow::Normal) {
            const std::size_t caller_base = base_;
            // Switched only now: until here the argument expressions had to read the caller's
            // variables through base_.
            base_ = base;
            ++depth_;
            flow = eval(*function.body, out);
            --depth_;
            base_ = caller_base;
            // A `return` stops at the function that contains it; for the caller the call is an
            // ordinary expression.
            if (flow == Flow::Return) {
                out = std::move(returned_);
                flow = Flow::Normal;
            }
        }
        // Runs after errors too. It frees what the locals held and leaves empty slots for the next
        // frame at this height.
        for (std::size_t i = base; i < top_; ++i) s_.stack[i] = Value();
        top_ = base;
        return flow;
    }

    // A call resolved to a script function goes there at once. Otherwise the arguments are
    // evaluated and offered to the built-in method and then to the native function; if neither
    // takes them, the error lists their types.
    Flow invoke(const Node& n, Value& out) {
        if (n.function >= 0) return call_script(n, s_.functions[static_cast<std::size_t>(n.function)], out);

        const std::size_t count = n.list.size();
        // Up to four arguments, receiver included, stay in this frame and need no heap allocation.
        std::array<Value, 4> small{};
        std::vector<Value> large;
        Value* args = small.data();
        if (count > small.size()) {
            large.resize(count);
            args = large.data();
        }
        // `push` changes its receiver where it lives.
        const bool in_place = n.builtin == Builtin::Push && count == 2 && is_place(*n.list[0]);
        for (std::size_t i = in_place ? 1 : 0; i < count; ++i) {
            if (Flow f = eval(*n.list[i], args[i]); f != Flow::Normal) return f;
        }
        if (in_place) {
            bool done = false;
            // The item has been evaluated by now, so no script code runs while the place is in
            // use. If `done` stays false, the receiver was no array; its value is then in args[0],
            // and the call goes on like any other.
            if (Flow f = push_in_place(n, args[0], args[1], done); f != Flow::Normal) return f;
            if (done) {
                out = Value();
                return Flow::Normal;
            }
        }

        if (n.builtin != Builtin::None) {
            switch (builtin(n, std::span<Value>(args, count), out)) {
                case Applied::Yes: return Flow::Normal;
                case Applied::Error: return Flow::Error;
                case Applied::No: break;
            }
        }
        if (n.native >= 0) {
            const NativeFunction& native = s_.natives[static_cast<std::size_t>(n.native)];
            // A native function that gives no result is treated as not taking these arguments, so
            // the call ends in the error below.
            if (auto result = native.call(std::span<const Value>(args, count))) {
                out = std::move(*result);
                return Flow::Normal;
            }
        }
        std::string types;
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) types += ", ";
            types += args[i].type_name();
        }
        return failf(n, ErrorKind::FunctionNotFound, "Function not found: {}({})", n.name, types);
    }

    // Pushes onto the array that the receiver names, or, when the receiver
    // is no array, copies it into `receiver` for the other candidates.
    [[gnu::noinline]] Flow push_in_place(const Node& n, Value& receiver, Value& item, bool& done) {
        Place place;
        if (Flow f = resolve_place(*n.list[0], place); f != Flow::Normal) return f;
        if (place.value->type() != Type::Array) {
            receiver = *place.value;
            return Flow::Normal;
        }
        if (Flow f = push(n, *place.value, std::move(item)); f != Flow::Normal) return f;
        done = true;
        // push raised the depth of the array itself; the containers around it are brought up to
        // date here.
        return settle_depth(n, place);
    }

    // The limits are tested before the array is touched. Depth 1 is added for the array around the
    // item.
    Flow push(const Node& at, Value& array, Value item) {
        if (array.as_array().size() >= limits_.max_array_items) return array_too_large(at);
        if (item.depth() + 1 > limits_.max_data_depth) return data_too_deep(at);
        std::size_t copied = 0;
        ArrayItems& items = array.unshared_array(copied);
        if (!charge_items(copied)) return too_many_operations(at);
        // Read before the move below, after which `item` no longer has its value.
        const std::uint32_t depth = item.depth() + 1;
        items.push_back(std::move(item));
        array.raise_depth(depth);
        return Flow::Normal;
    }

    // The argument is there for its side effect: evaluating it has already stored the error. This
    // turns the Flow of the error helpers into the result type of the built-ins.
    Applied builtin_fail(Flow) { return Applied::Error; }

    // Common end for built-ins that make a new string: tests the length, charges the bytes, then
    // stores the text.
    Applied set_string(const Node& at, Value& out, std::string text) {
        if (text.size() > limits_.max_string_bytes) return builtin_fail(string_too_long(at));
        if (!charge_bytes(text.size())) return builtin_fail(too_many_operations(at));
        out = Value::string(std::move(text));
        return Applied::Yes;
    }

    // args[0] is the receiver and `extra` counts the arguments after it. The cases test count and
    // types before they charge anything and answer Applied::No when these do not fit, so that a
    // native function of the same name can take the call.
    Applied builtin(const Node& n, std::span<Value> args, Value& out) {
        const Value& self = args[0];
        const std::size_t extra = args.size() - 1;
        const Type type = self.type();
        const bool is_string = type == Type::String;
        const auto string_arg = [&](std::size_t i) {
            return i < args.size() && args[i].type() == Type::String;
        };

        switch (n.builtin) {
            case Builtin::None: return Applied::No;
            case Builtin::Len:
            case Builtin::IsEmpty: {
                if (extra != 0) return Applied::No;
                std::size_t length = 0;
                if (is_string) {
                    // String length is counted in characters, not bytes, so the whole text has to
                    // be read, for is_empty too. Arrays and maps know their size and add no cost.
                    if (!charge_scan(self.as_string().size())) return builtin_fail(too_many_operations(n));
                    length = utf8::count_characters(self.as_string());
                } else if (type == Type::Array) {
                    length = self.as_array().size();
                } else if (type == Type::Map) {
                    length = self.as_map().size();
                } else {
                    return Applied::No;
                }
                out = n.builtin == Builtin::Len ? Value::integer(static_cast<std::int64_t>(length))
                                                : Value::boolean(length == 0);
                return Applied::Yes;
            }
            case Builtin::ToString: {
                if (extra != 0) return Applied::No;
                if (is_string) {
                    // A string is its own text, so no new one is made.
                    out = self;
                    return Applied::Yes;
                }
                auto text = text_of(self);
                if (!text) return builtin_fail(string_too_long(n));
                // text_of has added its cost without testing it, so the budget is tested here. A
                // text that is too long is reported first.
                if (ops_ > limits_.max_operations) return builtin_fail(too_many_operations(n));
                out = Value::string(std::move(*text));
                return Applied::Yes;
            }
            case Builtin::TypeOf:
                if (extra != 0) return Applied::No;
                out = Value::string(std::string(self.type_name()));
                return Applied::Yes;
            case Builtin::ToUpper:
            case Builtin::ToLower: {
                if (!is_string || extra != 0) return Applied::No;
                const std::string& text = self.as_string();
                if (!charge_scan(text.size())) return builtin_fail(too_many_operations(n));
                std::string mapped;
                mapped.reserve(text.size());
                for (std::size_t i = 0; i < text.size();) {
                    const utf8::Decoded d = utf8::decode(text, i);
                    utf8::append(mapped, n.builtin == Builtin::ToUpper ? utf8::to_upper(d.code_point)
                                                                       : utf8::to_lower(d.code_point));
                    i += d.length;
                }
                // Changing case can change the number of bytes in a character, so the length is
                // tested again even though the source was within the limit.
                return set_string(n, out, std::move(mapped));
            }
            case Builtin::Trim:
                if (!is_string || extra != 0) return Applied::No;
                if (!charge_scan(self.as_string().size())) return builtin_fail(too_many_operations(n));
                return set_string(n, out, std::string(utf8::trim(self.as_string())));
            case Builtin::Contains: {
                if (extra != 1) return Applied::No;
                if (is_string && string_arg(1)) {
                    if (!charge_scan(self.as_string().size())) return builtin_fail(too_many_operations(n));
                    // Searching bytes is enough for UTF-8 text: a valid character's bytes cannot
                    // match in the middle of another character.
                    out = Value::boolean(find_bytes(self.as_string(), args[1].as_string()) != std::string_view::npos);
                    return Applied::Yes;
                }
                if (type == Type::Map && string_arg(1)) {
                    if (!charge_lookup(args[1].as_string().size(), self.as_map().size())) {
                        return builtin_fail(too_many_operations(n));
                    }
                    out = Value::boolean(self.as_map().contains(args[1].as_string()));
                    return Applied::Yes;
                }
                if (type == Type::Array) {
                    std::uint64_t work = 0;
                    bool found = false;
                    for (const Value& item : self.as_array()) {
                        // Counts the item itself on top of what equals adds for its contents. The
                        // search ends at the first match, and only the items looked at are
                        // charged.
                        ++work;
                        if (equals(item, args[1], work)) {
                            found = true;
                            break;
                        }
                    }
                    if (!charge_items(work)) return builtin_fail(too_many_operations(n));
                    out = Value::boolean(found);
                    return Applied::Yes;
                }
                return Applied::No;
            }
            case Builtin::StartsWith:
            case Builtin::EndsWith: {
                if (!is_string || extra != 1 || !string_arg(1)) return Applied::No;
                const std::string_view text = self.as_string();
                const std::string_view part = args[1].as_string();
                // The comparison reads no more than the length of `part`, however long the text
                // is.
                if (!charge_bytes(part.size())) return builtin_fail(too_many_operations(n));
                out = Value::boolean(n.builtin == Builtin::StartsWith ? text.starts_with(part) : text.ends_with(part));
                return Applied::Yes;
            }
            case Builtin::IndexOf: {
                if (!is_string || extra != 1 || !string_arg(1)) return Applied::No;
                const std::string_view text = self.as_string();
                if (!charge_scan(text.size())) return builtin_fail(too_many_operations(n));
                const std::size_t at = find_bytes(text, args[1].as_string());
                // The byte offset is turned into a character index: in "aéb" the b is at byte 3
                // but has index 2. If nothing is found the result is -1, which as an index would
                // mean the last item, so scripts must test for it.
                out = Value::integer(at == std::string_view::npos
                                         ? -1
                                         : static_cast<std::int64_t>(utf8::count_characters(text.substr(0, at))));
                return Applied::Yes;
            }
            case Builtin::Replace: {
                if (!is_string || extra != 2 || !string_arg(1) || !string_arg(2)) return Applied::No;
                const std::string_view text = self.as_string();
                const std::string_view from = args[1].as_string();
                const std::string_view to = args[2].as_string();
                if (!charge_scan(text.size())) return builtin_fail(too_many_operations(n));
                // An empty pattern would be found at the same offset again and again, and the loop
                // below would not advance.
                if (from.empty()) {
                    out = self;
                    return Applied::Yes;
                }
                std::string replaced;
                std::size_t at = 0;
                for (;;) {
                    const std::size_t found = find_bytes(text, from, at);
                    if (found == std::string_view::npos) break;
                    // Replacing "-" by "+" in "a-b" first adds "a" and "+", then continues at
                    // offset 2. Replaced text is not searched again, so a replacement that
                    // contains the pattern does not grow without end.
                    replaced.append(text.substr(at, found - at)).append(to);
                    at = found + from.size();
                    // Tested in every round, since many short matches with a long replacement
                    // could otherwise build a huge string before set_string sees it. The rest
                    // added after the loop is covered by set_string.
                    if (replaced.size() > limits_.max_string_bytes) return builtin_fail(string_too_long(n));
                }
                replaced.append(text.substr(at));
                return set_string(n, out, std::move(replaced));
            }
            case Builtin::Split: {
                if (!is_string || extra != 1 || !string_arg(1)) return Applied::No;
                const std::string_view text = self.as_string();
                const std::string_view separator = args[1].as_string();
                ArrayItems parts;
                const auto add_part = [&](std::string_view part) {
                    if (parts.size() >= limits_.max_array_items) return false;
                    parts.push_back(Value::string(std::string(part)));
                    return true;
                };
                // An empty separator splits the text into its characters, and an empty text then
                // gives an empty array.
                if (separator.empty()) {
                    for (std::size_t i = 0; i < text.size();) {
                        const std::size_t length = utf8::decode(text, i).length;
                        if (!add_part(text.substr(i, length))) return builtin_fail(array_too_large(n));
                        i += length;
                    }
                } else {
                    std::size_t at = 0;
                    for (;;) {
                        const std::size_t found = find_bytes(text, separator, at);
                        // Without a further separator npos is passed as the length, which substr
                        // cuts to the rest of the text. "a,,b" gives "a", "" and "b", a separator
                        // at the end gives a final empty part, and an empty text gives one empty
                        // part.
                        if (!add_part(text.substr(at, found == std::string_view::npos ? found : found - at))) {
                            return builtin_fail(array_too_large(n));
                        }
                        if (found == std::string_view::npos) break;
                        at = found + separator.size();
                    }
                }
                // The number of parts is known only now. The work before this point is bounded by
                // the text and by the array limit.
                if (!charge_scan(text.size()) || !charge_allocations(parts.size())) {
                    return builtin_fail(too_many_operations(n));
                }
                out = Value::array(std::move(parts));
                return Applied::Yes;
            }
            case Builtin::SubString: {
                if (!is_string || (extra != 1 && extra != 2) || args[1].type() != Type::Int ||
                    (extra == 2 && args[2].type() != Type::Int)) {
                    return Applied::No;
                }
                const std::string_view text = self.as_string();
                if (!charge_scan(text.size())) return builtin_fail(too_many_operations(n));
                const auto characters = static_cast<std::int64_t>(utf8::count_characters(text));
                std::int64_t start = args[1].as_int();
                // A negative start counts from the end and stops at the beginning: with five
                // characters -2 becomes 3 and -9 becomes 0. Raising it to -characters first keeps
                // the sum within range even for the smallest i64.
                if (start < 0) start = std::max<std::int64_t>(0, characters + std::max<std::int64_t>(start, -characters));
                start = std::min(start, characters);
                std::int64_t length = extra == 2 ? args[2].as_int() : characters - start;
                // A negative length gives an empty string, and a length past the end is cut. With
                // five characters, start 3 and length 10, two characters remain.
                length = std::clamp<std::int64_t>(length, 0, characters - start);
                const std::size_t begin = utf8::byte_offset_of_character(text, static_cast<std::size_t>(start));
                // The second offset is counted from `begin`, so the part before it is not walked
                // again.
                const std::size_t end =
                    begin + utf8::byte_offset_of_character(text.substr(begin), static_cast<std::size_t>(length));
                out = Value::string(std::string(text.substr(begin, end - begin)));
                return Applied::Yes;
            }
            case Builtin::Push: {
                if (type != Type::Array || extra != 1) return Applied::No;
                // A receiver that is no variable: the change has no lasting effect.
                Value copy = self;
                if (push(n, copy, args[1]) != Flow::Normal) return Applied::Error;
                out = Value();
                return Applied::Yes;
            }
            case Builtin::Keys:
            case Builtin::Values: {
                if (type != Type::Map || extra != 0) return Applied::No;
                const MapEntries& entries = self.as_map();
                std::size_t key_bytes = 0;
                // `keys` makes a new string for each entry, so it pays for the key bytes and the
                // allocations; `values` pays for the entries alone.
                if (n.builtin == Builtin::Keys) {
                    for (const auto& entry : entries) key_bytes += entry.first.size();
                }
                if (!charge_items(entries.size()) || !charge_bytes(key_bytes) ||
                    !charge_allocations(n.builtin == Builtin::Keys ? entries.size() : 0)) {
                    return builtin_fail(too_many_operations(n));
                }
                ArrayItems items;
                items.reserve(entries.size());
                for (const auto& [key, value] : entries) {
                    items.push_back(n.builtin == Builtin::Keys ? Value::string(key) : value);
                }
                out = Value::array(std::move(items));
                return Applied::Yes;
            }
        }
        return Applied::No;
    }

    // ---- evaluation --------------------------------------------------------
    Flow eval(const Node& n, Value& out) {
        // Counted before anything else, so that even a loop with an empty body runs out of budget.
        // What `out` holds is meant for use only when the result is Normal.
        if (++ops_ > limits_.max_operations) return too_many_operations(n);
        switch (n.kind) {
            case NodeKind::Constant: out = n.constant; return Flow::Normal;
            case NodeKind::Local: out = s_.stack[base_ + n.slot]; return Flow::Normal;
            case NodeKind::Global:
                if (!s_.global_defined[n.slot]) {
                    return failf(n, ErrorKind::VariableNotFound, "Variable not found: {}", n.name);
                }
                out = s_.global_values[n.slot];
                return Flow::Normal;
            case NodeKind::UnknownVariable:
                return failf(n, ErrorKind::VariableNotFound, "Variable not found: {}", n.name);
            case NodeKind::Let: {
                Value value;
                if (n.a) {
                    if (Flow f = eval(*n.a, value); f != Flow::Normal) return f;
                }
                // The variable is written after its initial value has been computed without error.
                // A function called by the initial value therefore still finds a new global
                // undefined.
                if (n.global) {
                    s_.global_values[n.slot] = std::move(value);
                    s_.global_defined[n.slot] = 1;
                } else {
                    s_.stack[base_ + n.slot] = std::move(value);
                }
                out = Value();
                return Flow::Normal;
            }
            case NodeKind::Assign: return assign(n, out);
            case NodeKind::Property: {
                Value base;
                if (Flow f = eval(*n.a, base); f != Flow::Normal) return f;
                if (base.type() != Type::Map) {
                    return failf(n, ErrorKind::TypeMismatch, "Cannot read property '{}' of a {}", n.name, base.type_name());
                }
                const MapEntries& entries = base.as_map();
                if (!charge_lookup(n.name.size(), entries.size())) return too_many_operations(n);
                const auto found = entries.find(n.name);
                // Reading a missing key gives an empty value and leaves the map as it is, whereas
                // assigning through the same path adds the key.
                out = found == entries.end() ? Value() : found->second;
                return Flow::Normal;
            }
            case NodeKind::Index: return index(n, out);
            case NodeKind::Not: {
                if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                if (out.type() != Type::Bool) {
                    return failf(n, ErrorKind::TypeMismatch, "Operator '!' cannot be applied to {}", out.type_name());
                }
                out = Value::boolean(!out.as_bool());
                return Flow::Normal;
            }
            case NodeKind::Negate: {
                if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                if (out.type() != Type::Int) {
                    return failf(n, ErrorKind::TypeMismatch, "Operator '-' cannot be applied to {}", out.type_name());
                }
                // The minimum has no positive counterpart in an i64, and negating it would be
                // undefined.
                if (out.as_int() == std::numeric_limits<std::int64_t>::min()) {
                    return failf(n, ErrorKind::Arithmetic, "Integer overflow: -({})", out.as_int());
                }
                out = Value::integer(-out.as_int());
                return Flow::Normal;
            }
            case NodeKind::Binary: {
                if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                Value right;
                if (Flow f = eval(*n.b, right); f != Flow::Normal) return f;
                // The left value is changed in place in `out`. In a chain such as a + b + c, the
                // text made by the first + has no other holder, so the second can append to it
                // without a new copy.
                return binary(n, n.op, out, right);
            }
            case NodeKind::And:
            case NodeKind::Or: {
                const std::string_view op = n.kind == NodeKind::And ? "&&" : "||";
                if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                if (out.type() != Type::Bool) {
                    return failf(n, ErrorKind::TypeMismatch, "Operator '{}' cannot be applied to {}", op, out.type_name());
                }
                // Short circuit: a false left side settles `&&` and a true one settles `||`. `out`
                // already holds the answer, and the right side is not run, so its type is not
                // checked either.
                if (out.as_bool() == (n.kind == NodeKind::Or)) return Flow::Normal;
                if (Flow f = eval(*n.b, out); f != Flow::Normal) return f;
                if (out.type() != Type::Bool) {
                    return failf(n, ErrorKind::TypeMismatch, "Operator '{}' cannot be applied to {}", op, out.type_name());
                }
                return Flow::Normal;
            }
            case NodeKind::Invoke: return invoke(n, out);
            case NodeKind::If: {
                if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                if (out.type() != Type::Bool) {
                    return failf(*n.a, ErrorKind::TypeMismatch, "The condition must be a bool, not a {}", out.type_name());
                }
                if (out.as_bool()) return eval(*n.b, out);
                if (n.c) return eval(*n.c, out);
                out = Value();
                return Flow::Normal;
            }
            case NodeKind::While:
            case NodeKind::Loop: {
                for (;;) {
                    // `loop` has no condition and ends only by break, return, an error or the
                    // spent budget.
                    if (n.a) {
                        if (Flow f = eval(*n.a, out); f != Flow::Normal) return f;
                        if (out.type() != Type::Bool) {
                            return failf(*n.a, ErrorKind::TypeMismatch, "The condition must be a bool, not a {}", out.type_name());
                        }
                        if (!out.as_bool()) break;
                    }
                    const Flow f = eval(*n.b, out);
                    if (f == Flow::Break) break;
                    // Continue simply starts the next round; Return and Error leave the loop for
                    // the enclosing nodes.
                    if (f != Flow::Normal && f != Flow::Continue) return f;
                }
                out = Value();
                return Flow::Normal;
            }
            case NodeKind::ForRange: return for_range(n, out);
            case NodeKind::ForEach: return for_each(n, out);
            case NodeKind::Break: return Flow::Break;
            case NodeKind::Continue: return Flow::Continue;
            case NodeKind::Return: {
                Value value;
                if (n.a) {
                    if (Flow f = eval(*n.a, value); f != Flow::Normal) return f;
                }
                // Stored only after the expression is complete, because calls inside it use
                // returned_ for their own results.
                returned_ = std::move(value);
                return Flow::Return;
            }
            case NodeKind::Throw: {
                Value value;
                if (n.a) {
                    if (Flow f = eval(*n.a, value); f != Flow::Normal) return f;
                }
                std::string text;
                std::uint64_t work = 0;
                // A text past the string limit does not replace the script's error with another
                // one; it is marked with dots instead. No cost is charged, since the run ends
                // here.
                if (!append_text(text, value, limits_.max_string_bytes, work)) text += "...";
                return failf(n, ErrorKind::Thrown, "Runtime error: {}", text);
            }
            case NodeKind::Block: {
                for (const NodePtr& statement : n.list) {
                    if (Flow f = eval(*statement, out); f != Flow::Normal) return f;
                }
                // Without the flag the last statement's value is dropped, so that it does not
                // become the value of the block.
                if (!n.flag) out = Value();
                return Flow::Normal;
            }
            case NodeKind::ArrayLiteral: {
                ArrayItems items;
                items.reserve(n.list.size());
                std::uint32_t depth = 1;
                for (const NodePtr& item : n.list) {
                    // The item is evaluated directly into its slot. Nothing else is added to
                    // `items` meanwhile, so the reference stays valid.
                    if (Flow f = eval(*item, items.emplace_back()); f != Flow::Normal) return f;
                    // An empty array has depth 1, and an array that contains it has depth 2.
                    depth = std::max(depth, items.back().depth() + 1);
                }
                if (depth > limits_.max_data_depth) return data_too_deep(n);
                if (!charge_items(items.size())) return too_many_operations(n);
                out = Value::array(std::move(items));
                return Flow::Normal;
            }
            case NodeKind::MapLiteral: {
                MapEntries entries;
                std::uint32_t depth = 1;
                for (std::size_t i = 0; i < n.list.size(); ++i) {
                    Value value;
                    if (Flow f = eval(*n.list[i], value); f != Flow::Normal) return f;
                    depth = std::max(depth, value.depth() + 1);
                    entries.emplace(n.keys[i], std::move(value));
                }
                if (depth > limits_.max_data_depth) return data_too_deep(n);
                // The cost of the keys is fixed by the source text and kept in the node, but is
                // due each time the literal is evaluated.
                if (!charge_items(entries.size()) || !charge(n.extra_cost)) return too_many_operations(n);
                out = Value::map(std::move(entries));
                return Flow::Normal;
            }
        }
        return Flow::Normal;
    }

    // The array items and map entries changed in place stay out of eval's frame.
    [[gnu::noinline]] Flow assign(const Node& n, Value& out) {
        Value value;
        // The value comes before the target, since it may call functions that change the same
        // variable and would make a pointer taken earlier invalid.
        if (Flow f = eval(*n.b, value); f != Flow::Normal) return f;
        Place place;
        if (Flow f = resolve_place(*n.a, place); f != Flow::Normal) return f;
        // A compound operator works directly on the stored value, so the path is resolved once and
        // its index expressions run once. If the operator fails, the stored value is unchanged.
        if (n.op == Op::None) {
            *place.value = std::move(value);
        } else if (Flow f = binary(n, n.op, *place.value, value); f != Flow::Normal) {
            return f;
        }
        if (Flow f = settle_depth(n, place); f != Flow::Normal) return f;
        out = Value();
        return Flow::Normal;
    }

    [[gnu::noinline]] Flow index(const Node& n, Value& out) {
        Value base;
        if (Flow f = eval(*n.a, base); f != Flow::Normal) return f;
        Value key;
        if (Flow f = eval(*n.b, key); f != Flow::Normal) return f;
        switch (base.type()) {
            case Type::Array: {
                if (key.type() != Type::Int) {
                    return failf(n, ErrorKind::TypeMismatch, "An array is indexed by a i64, not by a {}", key.type_name());
                }
                const auto at = array_index(key.as_int(), base.as_array().size());
                if (!at) return out_of_bounds(n, key.as_int(), base.as_array().size());
                out = base.as_array()[*at];
                return Flow::Normal;
            }
            case Type::Map: {
                if (key.type() != Type::String) {
                    return failf(n, ErrorKind::TypeMismatch, "A map is indexed by a string, not by a {}", key.type_name());
                }
                const MapEntries& entries = base.as_map();
                if (!charge_lookup(key.as_string().size(), entries.size())) return too_many_operations(n);
                const auto found = entries.find(key.as_string());
                // As with a property, a missing key reads as an empty value; arrays and strings
                // report an error for a wrong index.
                out = found == entries.end() ? Value() : found->second;
                return Flow::Normal;
            }
            case Type::String: {
                if (key.type() != Type::Int) {
                    return failf(n, ErrorKind::TypeMismatch, "A string is indexed by a i64, not by a {}", key.type_name());
                }
                const std::string_view text = base.as_string();
                // Characters vary in length, so each access reads the text from its start. A
                // script that goes through a string by index pays for this every time, whereas
                // for_each decodes each character once.
                if (!charge_scan(text.size())) return too_many_operations(n);
                const std::size_t characters = utf8::count_characters(text);
                const auto at = array_index(key.as_int(), characters);
                if (!at) return out_of_bounds(n, key.as_int(), characters);
                const std::size_t begin = utf8::byte_offset_of_character(text, *at);
                out = Value::string(std::string(text.substr(begin, utf8::decode(text, begin).length)));
                return Flow::Normal;
            }
            default:
                return failf(n, ErrorKind::TypeMismatch, "Cannot index a {}", base.type_name());
        }
    }

    // Shared by both `for` loops. Break and Continue both become Normal, and `stop` tells them
    // apart; Return and Error are passed on and end the loop at once.
    Flow loop_body(const Node& n, Value& out, bool& stop) {
        const Flow f = eval(*n.b, out);
        stop = f == Flow::Break;
        if (f == Flow::Break || f == Flow::Continue) return Flow::Normal;
        return f;
    }

    [[gnu::noinline]] Flow for_range(const Node& n, Value& out) {
        Value start;
        Value end;
        if (Flow f = eval(*n.a, start); f != Flow::Normal) return f;
        if (Flow f = eval(*n.c, end); f != Flow::Normal) return f;
        if (start.type() != Type::Int || end.type() != Type::Int) {
            return failf(n, ErrorKind::TypeMismatch, "A range needs two i64, not {} and {}", start.type_name(), end.type_name());
        }
        // The bounds are evaluated once, before the first round, so changes the body makes to
        // variables used in them have no effect.
        const std::int64_t last = end.as_int();
        // For 0 to 3 the body runs with 0, 1 and 2, and with 3 too when the range is inclusive. A
        // start past the end gives no rounds.
        for (std::int64_t i = start.as_int(); n.flag ? i <= last : i < last; ++i) {
            if (!charge(1)) return too_many_operations(n);
            // Written anew from the counter each round, so a body that assigns to the loop
            // variable does not change the number of rounds.
            s_.stack[base_ + n.slot] = Value::integer(i);
            bool stop = false;
            if (Flow f = loop_body(n, out, stop); f != Flow::Normal) return f;
            // In an inclusive range up to the largest i64 the condition would stay true and ++i
            // would overflow, so the loop has to end here.
            if (stop || i == std::numeric_limits<std::int64_t>::max()) break;
        }
        out = Value();
        return Flow::Normal;
    }

    [[gnu::noinline]] Flow for_each(const Node& n, Value& out) {
        Value source;
        if (Flow f = eval(*n.a, source); f != Flow::Normal) return f;
        if (source.type() == Type::Array) {
            const ArrayItems& items = source.as_array();  // `source` keeps them as they are
            // If the body pushes onto the same array, `source` is a second holder, so the change
            // goes to a copy. The loop then visits the items present at its start, and its
            // iterators stay valid.
            for (const Value& item : items) {
                if (!charge(1)) return too_many_operations(n);
                s_.stack[base_ + n.slot] = item;
                bool stop = false;
                if (Flow f = loop_body(n, out, stop); f != Flow::Normal) return f;
                if (stop) break;
            }
        } else if (source.type() == Type::String) {
            const std::string_view text = source.as_string();
            for (std::size_t i = 0; i < text.size();) {
                if (!charge(1)) return too_many_operations(n);
                const std::size_t length = utf8::decode(text, i).length;
                s_.stack[base_ + n.slot] = Value::string(std::string(text.substr(i, length)));
                // Advanced before the body runs, so that `continue` cannot repeat the same
                // character.
                i += length;
                bool stop = false;
                if (Flow f = loop_body(n, out, stop); f != Flow::Normal) return f;
                if (stop) break;
            }
        } else {
            return failf(*n.a, ErrorKind::TypeMismatch, "Cannot iterate over a {}", source.type_name());
        }
        out = Value();
        return Flow::Normal;
    }

    CompiledScript& s_;
    const Limits& limits_;
    // Counts the top level and the called function together; it is not reset between them.
    std::uint64_t ops_ = 0;
    std::size_t base_ = 0;   // first slot of the running function's frame
    std::size_t top_ = 0;    // first slot above it
    std::size_t depth_ = 0;  // script function calls in progress
    // Carries the value of a `return` past the enclosing blocks and loops to call_script, which
    // moves it out.
    Value returned_;
    // Must be set whenever Flow::Error is returned, since run reads it without a test.
    std::optional<Error> error_;
};

}  // namespace
}  // namespace detail

Program::Program(std::unique_ptr<detail::CompiledScript> compiled) : compiled_(std::move(compiled)) {}
// Moving and destroying are defined here, where CompiledScript is a complete type, as deleting
// through the unique_ptr requires.
Program::Program(Program&&) noexcept = default;
Program& Program::operator=(Program&&) noexcept = default;
Program::~Program() = default;

// A new Interpreter for each call means a full operation budget each time. The call needs a
// compiled script, so a Program that has been moved from must not be called.
std::expected<Value, Error> Program::call(std::string_view function, std::span<const Value> globals) {
    return detail::Interpreter(*compiled_).run(function, globals);
}

}  // namespace vantro_core::script
