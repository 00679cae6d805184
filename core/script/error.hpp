// Errors of the script engine: compile errors and run-time errors alike.
#pragma once

#include <cstdint>
#include <string>

namespace vantro_core::script {

enum class ErrorKind : std::uint8_t {
    // Compile errors.
    Syntax,                 // the text is not a valid script
    ExpressionTooDeep,      // expressions or blocks nested past the limit
    // Run-time errors.
    VariableNotFound,
    FunctionNotFound,       // no function of that name takes these arguments
    TypeMismatch,           // an operator, condition or index of the wrong type
    Arithmetic,             // integer overflow, division by zero
    IndexOutOfBounds,
    Thrown,                 // the script raised an error with `throw`
    TooManyOperations,
    CallsTooDeep,           // function calls nested past the limit
    StringTooLong,
    ArrayTooLarge,
    MapTooLarge,
    DataTooDeep,            // arrays and maps nested inside each other past the limit
    ConstantChanged,        // a constant changed through a method such as push
};

struct Error {
    ErrorKind kind;
    std::string message;  // what went wrong, without the location
    std::uint32_t line = 0;      // 1-based; 0 when the error has no place in the text
    std::uint32_t position = 0;  // 1-based character in the line

    // The text shown to the user: "Variable not found: x (line 3, position 5)".
    std::string text() const;
};

}  // namespace vantro_core::script
