// The compiled form of a script: a tree of nodes whose variables and calls
// are already resolved to slots and function numbers. Internal to the engine.
#pragma once

#include "core/script/program.hpp"
#include "core/script/value.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantro_core::script::detail {

enum class NodeKind : std::uint8_t {
    Constant,         // constant
    Local,            // slot in the frame
    Global,           // slot in the globals
    UnknownVariable,  // name: fails when run
    Let,              // slot (global when `global`); a: initial value or null
    Assign,           // a: target (a place), b: value; op: compound operator or Op::None
    Property,         // a: map; name
    Index,            // a: container, b: index
    Not,              // a
    Negate,           // a
    Binary,           // op; a, b
    And,              // a, b
    Or,               // a, b
    Invoke,           // name; list: arguments (receiver first for methods); resolution below
    If,               // a: condition, b: then, c: else or null
    While,            // a: condition, b: body
    Loop,             // b: body
    ForRange,         // slot; a: start, c: end, b: body; flag: inclusive
    ForEach,          // slot; a: array or string, b: body
    Break,
    Continue,
    Return,           // a: value or null
    Throw,            // a: value or null
    Block,            // list: statements; flag: the last statement is the block's value
    ArrayLiteral,     // list: items
    MapLiteral,       // keys, list: values
};

enum class Op : std::uint8_t { None, Add, Sub, Mul, Div, Rem, Eq, Ne, Lt, Le, Gt, Ge };

enum class Builtin : std::uint8_t {
    None, Len, IsEmpty, ToString, TypeOf, ToUpper, ToLower, Trim, Contains, StartsWith,
    EndsWith, IndexOf, Replace, Split, SubString, Push, Keys, Values,
};

struct Node {
    NodeKind kind;
    Op op = Op::None;
    bool flag = false;
    bool global = false;
    Builtin builtin = Builtin::None;
    std::uint32_t line = 0;
    std::uint32_t position = 0;
    std::uint32_t height = 1;
    std::uint32_t slot = 0;
    std::uint64_t extra_cost = 0;  // MapLiteral: operations its keys cost on each run
    std::int32_t function = -1;  // Invoke: script function, or -1
    std::int32_t native = -1;    // Invoke: native function, or -1
    Value constant;
    std::string name;
    std::unique_ptr<Node> a, b, c;
    std::vector<std::unique_ptr<Node>> list;
    std::vector<std::string> keys;
};

using NodePtr = std::unique_ptr<Node>;

struct Function {
    std::string name;
    std::uint32_t params = 0;
    std::uint32_t slots = 0;  // parameters first, then local variables
    NodePtr body;
};

struct CompiledScript {
    Limits limits;
    std::vector<NativeFunction> natives;
    std::vector<Function> functions;
    NodePtr top_level;              // a Block
    std::uint32_t top_level_slots = 0;
    std::uint32_t host_globals = 0;
    std::uint32_t globals = 0;      // host globals first, then the top level's
    std::uint32_t max_function_slots = 0;

    // Scratch space of a run, kept to spare allocations.
    std::vector<Value> stack;
    std::vector<Value> global_values;
    std::vector<char> global_defined;
};

}  // namespace vantro_core::script::detail
