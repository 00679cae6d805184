// Error propagation for std::expected results.
//
//   auto row = VANTRO_TRY(read_row(connection, id));   // the value, or return
//   VANTRO_TRY_VOID(connection.execute(sql, id));      // success, or return
//
// Each evaluates the expression once. On an error the enclosing function
// returns std::unexpected(the error), so it must return a std::expected whose
// error type that error converts to. VANTRO_TRY yields the value (moved out)
// and needs a non-void value type; VANTRO_TRY_VOID drops the value. Both use
// GCC's statement expressions, marked __extension__ so -Wpedantic accepts them.
#pragma once

#include <expected>
#include <utility>

#define VANTRO_TRY(expr)                                                                        \
    __extension__({                                                                             \
        auto&& vantro_try_result_ = (expr);                                                     \
        if (!vantro_try_result_) return std::unexpected(std::move(vantro_try_result_).error()); \
        std::move(*vantro_try_result_);                                                         \
    })

#define VANTRO_TRY_VOID(expr)                                                                   \
    do {                                                                                        \
        auto&& vantro_try_result_ = (expr);                                                     \
        if (!vantro_try_result_) return std::unexpected(std::move(vantro_try_result_).error()); \
    } while (false)
