// Text forms of the sync engine's values inside log lines, one function per
// value kind, so every step writes a value the same way:
//
//   album_id(7)                  AlbumId(7)
//   file_id(FileId{42})          FileId(42)
//   piece_index(3)               PieceIndex(3)
//   resolution(Resolution::...)  Thumbnail, Screen, Full, Original
//   fingerprint(f)               WebContentFingerprint(0a1b2c3d-...)  (36-character hyphenated lower-case uuid)
//   file_piece(p)                FilePieceDto { content_fingerprint: WebContentFingerprint(...), piece_index: PieceIndex(0) }
//   file_pieces(list)            [FilePieceDto { ... }, FilePieceDto { ... }]   ([] when empty)
//   foreign_key_violation(e)     ForeignKeyViolation
//   derive_error(e)              NoSource, DeriveFailure("decode image: ..."), Io(cannot write ...)
//
// AlbumId and PieceIndex are plain integers, so they have functions rather
// than fmt formatters (a formatter would change how every such integer
// prints). DeriveFailure's text is quoted and escaped ("\"", "\\", control
// characters); Io carries the I/O error's own text. A URL is written without
// its query string, which carries a pre-signed URL's signature: no log line
// may hold one. Pure functions: any thread.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/foreign_key_violation.hpp"
#include "core/base/ids.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/db/stored_copies/derive.hpp"
#include "core/tickets/transfer_tickets.hpp"

#include <span>
#include <string>
#include <string_view>

namespace vantro_core::sync::log_forms {

std::string album_id(AlbumId id);
std::string file_id(FileId id);
std::string piece_index(PieceIndex index);
std::string_view resolution(Resolution resolution);
std::string fingerprint(const WebContentFingerprint& fingerprint);
std::string file_piece(const client::FilePieceDto& piece);
std::string file_pieces(std::span<const client::FilePieceDto> pieces);
std::string_view foreign_key_violation(ForeignKeyViolation error);
std::string derive_error(const db::derive::DeriveError& error);


}  // namespace vantro_core::sync::log_forms
