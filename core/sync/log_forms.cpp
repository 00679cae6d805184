/*
 * Larger forms are built from smaller ones: a list joins piece forms, and each piece form embeds
 * the fingerprint and index forms, so changing an inner form changes every outer one. The
 * functions share no state.
 */
#include "core/sync/log_forms.hpp"

#include "core/json/error.hpp"

#include <fmt/format.h>

namespace vantro_core::sync::log_forms {

std::string album_id(AlbumId id) { return fmt::format("AlbumId({})", id); }

std::string file_id(FileId id) { return fmt::format("FileId({})", id.value); }

std::string piece_index(PieceIndex index) { return fmt::format("PieceIndex({})", index); }

std::string_view resolution(Resolution r) { return debug_name(r); }

std::string fingerprint(const WebContentFingerprint& f) { return "WebContentFingerprint(" + f.to_string() + ")"; }

std::string file_piece(const client::FilePieceDto& piece) {
    // Doubled braces are fmt's escape for one literal brace; each single pair takes an argument.
    return fmt::format("FilePieceDto {{ content_fingerprint: {}, piece_index: {} }}",
                       fingerprint(piece.content_fingerprint), piece_index(piece.piece_index));
}

std::string file_pieces(std::span<const client::FilePieceDto> pieces) {
    std::string out = "[";
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        // The separator goes before every element but the first, so two pieces get one comma and
        // none trails.
        if (i > 0) out += ", ";
        out += file_piece(pieces[i]);
    }
    out += "]";
    return out;
}

std::string_view foreign_key_violation(ForeignKeyViolation error) { return foreign_key_violation::to_string(error); }

std::string derive_error(const db::derive::DeriveError& error) {
    if (std::holds_alternative<db::derive::NoSource>(error)) return "NoSource";
    if (const auto* failure = std::get_if<db::derive::DeriveFailure>(&error)) {
        return "DeriveFailure(" + json::debug_quoted(failure->text) + ")";
    }
    // std::get throws for any alternative but Io, so one added to DeriveError needs its own branch
    // above.
    return "Io(" + std::get<db::derive::Io>(error).error.text() + ")";
}


}  // namespace vantro_core::sync::log_forms
