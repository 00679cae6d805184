// Identifiers of database rows and of pieces, each a number (SQL INTEGER)
// with no conversion of its own. The service's ids: core/base/names.hpp.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <string>

namespace vantro_core {

// The id of a row of `albums`: a signed 64-bit number, 0 being the master album.
using AlbumId = std::int64_t;

// The id of a row of `files`: one distinct photo content.
struct FileId {
    std::int64_t value = 0;
    friend constexpr auto operator<=>(const FileId&, const FileId&) = default;
};

// The form used in log lines: "FileId(<number>)".
inline std::string debug_text(FileId id) { return fmt::format("FileId({})", id.value); }

// An entry's index in the server's journal of an album.
using JournalIndex = std::int64_t;

// The 0-based index of a piece of one resolution of a file.
using PieceIndex = std::uint16_t;

}  // namespace vantro_core

template <>
struct fmt::formatter<vantro_core::FileId> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(vantro_core::FileId id, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(vantro_core::debug_text(id), ctx);
    }
};
