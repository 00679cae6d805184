// Text forms of the sync steps' values in log lines:
//   AlbumId(7)   FileId(42)
//   NoSource   DeriveFailure("decode image: ...")   Io(cannot write /x: Permission denied (os error 13))
// A text inside double quotes has its '"' and '\' escaped with '\'.
#pragma once

#include "core/db/derive.hpp"
#include "core/db/event_sink.hpp"
#include "core/db/ids.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::sync::log_forms {

inline std::string album_id(AlbumId id) { return fmt::format("AlbumId({})", id); }

inline std::string file_id(FileId id) { return fmt::format("FileId({})", id.value); }

inline std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

inline std::string derive_error(const db::derive::DeriveError& error) {
    if (std::holds_alternative<db::derive::NoSource>(error)) return "NoSource";
    if (const auto* failure = std::get_if<db::derive::DeriveFailure>(&error)) {
        return fmt::format("DeriveFailure({})", quoted_text(failure->text));
    }
    const auto& io = std::get<db::derive::Io>(error).error;
    return fmt::format("Io({} (os error {}))", io.text(), io.code.value());
}

}  // namespace vantro_core::sync::log_forms
