// The value of a read that the test expects to succeed; a failed read throws
// (std::bad_expected_access), which fails the test. The value is returned by
// value, so it outlives the statement (a range-for over it is safe).
#pragma once

#include <expected>
#include <utility>

namespace vantro_test {

template <typename T, typename E>
T read_ok(std::expected<T, E> answer) {
    return std::move(answer).value();
}

}  // namespace vantro_test
