// Builds the alternative of a std::variant chosen by its index at run time,
// as the readers of tagged records need once they know the variant's name.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>

namespace vantro_core::command {

// The variant holding its value-initialised alternative number `index`
// (`index` must be below the number of alternatives).
template <typename Variant>
Variant variant_at(std::size_t index) {
    return [index]<std::size_t... I>(std::index_sequence<I...>) {
        Variant out;
        (void)((index == I && (out.template emplace<I>(), true)) || ...);
        return out;
    }(std::make_index_sequence<std::variant_size_v<Variant>>{});
}

}  // namespace vantro_core::command
