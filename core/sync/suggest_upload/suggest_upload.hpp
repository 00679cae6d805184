// The suggest-upload step: offers the service the pieces that this device
// should upload (asked for by other members through the polling task, or
// recorded when a photo was added here) and records the upload tickets it
// grants, which the upload step then fills.
//
// One album per run: the online album with the most requested pieces that no
// ticket covers yet. Its pieces are walked smallest resolution first. A piece
// without a cached payload gets one, made once and kept in the database for
// every later offer: the piece is cut from the healthy stored copy (derived
// first when missing), piece 0 of thumbnail, screen and original gets the
// 8-byte dimension prefix (core/pieces/pieces.hpp; the pixel size of the
// healthy full copy, zeros without one), and the whole is encrypted under the
// file key. One blob/suggest-uploads request then offers at most 14 MiB
// (0xE00000 bytes) of payload per resolution: the first piece of a resolution
// always goes, and the walk stops at the first piece that would pass the
// budget (its payload stays cached for a later run). Each file's key goes
// masked (key_xor) under the album secret when the album is encrypted, else
// under the fixed fallback key.
//
// The answer's tickets are stored as upload tickets and the offered rows
// linked to them (no linking when the album went meanwhile and the tickets
// were refused); the pieces it names as no longer requested are forgotten.
//
// What becomes of a piece that cannot be offered:
//   - its copy is missing and cannot be derived: the album's rows of that file
//     and resolution go (Info "Failed to derive {} of {}: {}");
//   - the copy is unreadable or has changed: the copy's row gets the status
//     file_missing or bad_checksum (if it still lies where it was read) and
//     the piece's row goes;
//   - no healthy copy is found right after one was made: the row stays.
//
// Answers work done only when something moved: tickets granted and stored, or
// requested pieces forgotten. A run that offers nothing (no piece could be
// prepared) answers nothing done. An answer that grants no ticket and forgets
// nothing ends the pass with NoProgress, so the loop takes its error pause
// instead of offering the same pieces again every idle pause.
//
// Log lines (Info, target vantro_core::sync::suggest_upload):
//   "Suggesting upload"
//   "this file enc payload size is {}"                        per accepted piece
//   "received {} ticket(s)"
//   "{} file pieces are not recently requested (res : {})"    per resolution
//   "Failed to derive {} of {}: {}"                           resolution, FileId(n), derive error
// A failed request ends the pass with its ClientError; an answer that is not
// a BlobAllocResponse logs Warn "Blob alloc: failed to parse server response:
// {}" and ends the pass with ServerError("Blob alloc: failed to parse server
// response"). Cached payloads survive both. A database failure ends the pass
// with its DbError, except a refused copy status, which is logged through
// sink_log. No ticket URL is logged.
#pragma once

#include "core/sync/step.hpp"

#include <cstdint>
#include <string_view>

namespace vantro_core::sync::suggest_upload {

inline constexpr std::string_view log_target = "vantro_core::sync::suggest_upload";

// The most encrypted payload offered per resolution in one request, unless a
// single piece is larger.
inline constexpr std::uint64_t offer_budget_bytes = 0xE00000;

inline constexpr std::string_view parse_failure_text = "Blob alloc: failed to parse server response";

[[nodiscard]] StepResult suggest_upload(StepContext& ctx);

}  // namespace vantro_core::sync::suggest_upload
