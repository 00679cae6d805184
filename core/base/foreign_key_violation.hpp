// ForeignKeyViolation: a row was refused because it refers to a row that does
// not exist here (an album this computer does not have, for one). Its text
// form in log lines is "ForeignKeyViolation".
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace vantro_core::foreign_key_violation {

struct ForeignKeyViolation {
    friend bool operator==(const ForeignKeyViolation&, const ForeignKeyViolation&) = default;
};

constexpr std::string_view to_string(ForeignKeyViolation) { return "ForeignKeyViolation"; }

}  // namespace vantro_core::foreign_key_violation

namespace vantro_core {
using foreign_key_violation::ForeignKeyViolation;
}

template <>
struct fmt::formatter<vantro_core::foreign_key_violation::ForeignKeyViolation> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(vantro_core::foreign_key_violation::ForeignKeyViolation error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(vantro_core::foreign_key_violation::to_string(error), ctx);
    }
};
