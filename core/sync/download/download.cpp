#include "core/sync/download/download.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/stored_copies/derive.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/read_verified.hpp"
#include "core/pieces/pieces.hpp"
#include "core/sync/download/dao.hpp"
#include "core/sync/download/transfer_blob.hpp"
#include "core/sync/log_forms.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantro_core::sync::download {
namespace {

using dao::FileResolution;

std::string pair_text(const FileResolution& pair) {
    return fmt::format("{} of {}", log_forms::resolution(pair.resolution), log_forms::file_id(pair.file));
}

// The rebuilt bytes go nowhere: the pieces are fetched again, but not at once
// (a full disk would otherwise fetch and fail in a loop).
StepResult request_again(StepContext& ctx, const FileResolution& pair, std::string_view cause) {
    log::warn(log_target, "Failed to save a file: {}: {}", pair_text(pair), cause);
    VANTRO_TRY_VOID(dao::reschedule_resolution_pieces(ctx.dao.conn, pair.file, pair.resolution, ctx.clock.now_utc()));
    log::info(log_target, "The pieces of {} will be requested again", pair_text(pair));
    return true;
}

// Rebuilds (file, resolution) from all of its pieces and writes it where this
// device keeps it. The resolution's rows go whatever happens: written,
// dropped, or scheduled again.
StepResult write_resolution(StepContext& ctx, const FileResolution& pair,
                            std::vector<std::pair<PieceIndex, pieces::Payload>> entries) {
    const auto& connection = ctx.dao.conn;
    auto rebuilt = pieces::rebuild_resolution(pair.resolution, pieces::collect_piece_payloads(std::move(entries)));
    if (!rebuilt) {
        // Pieces that do not fit together would not fit next time either.
        log::warn(log_target, "Failed to save a file: {}: {}", pair_text(pair), rebuilt.error());
        VANTRO_TRY_VOID(dao::delete_resolution_pieces(connection, pair.file, pair.resolution));
        return true;
    }

    // The digest checked against the key is the one the write records. The
    // bytes are shared with the write, which keeps them for the thumbnail's
    // read below instead of a copy.
    const db::safe_write_file_resolution_content_everywhere::DigestedBytes digested(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(*rebuilt)));
    if (pair.resolution == Resolution::Original) {
        const auto key = VANTRO_TRY(dao::file_key(connection, pair.file));
        if (!key) return true;  // the file went, and its pieces with it
        if (!std::ranges::equal(*key, digested.digest().bytes)) {
            return request_again(ctx, pair, "the assembled bytes do not match the file's key");
        }
    }

    auto written = db::safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content_everywhere(
        ctx.dao, pair.file, pair.resolution, digested);
    if (!written) return request_again(ctx, pair, written.error().text());

    // The write removed the resolution's pieces.
    if (auto thumbnail = db::derive::derive_resolution(ctx.dao, pair.file, Resolution::Thumbnail); !thumbnail) {
        log::warn(log_target, "Failed to derive the thumbnail of {}: {}", log_forms::file_id(pair.file),
                  log_forms::derive_error(thumbnail.error()));
    }
    return true;
}

StepResult finish_resolution(StepContext& ctx, const FileResolution& pair) {
    auto stored = VANTRO_TRY(dao::piece_payloads(ctx.dao.conn, pair.file, pair.resolution));
    std::vector<std::pair<PieceIndex, pieces::Payload>> entries;
    entries.reserve(stored.size());
    for (auto& piece : stored) entries.emplace_back(piece.piece_index, std::move(piece.payload));
    return write_resolution(ctx, pair, std::move(entries));
}

std::vector<client::FilePieceDto> listed_pieces(const db::TransferTicketRow& ticket) {
    std::vector<client::FilePieceDto> listed;
    listed.reserve(ticket.pieces.size());
    for (const auto& piece : ticket.pieces) listed.push_back({piece.fingerprint, piece.piece_index});
    return listed;
}

// Derives the ticket's resolution of one of its files from a better copy held
// here, trying each file once. True when one was derived: the ticket stays
// for its other files, and the next pass looks at it again.
std::expected<bool, db::DbError> derived_locally(StepContext& ctx, const db::TransferTicketRow& ticket) {
    std::set<FileId> tried;
    for (const auto& piece : ticket.pieces) {
        const auto file = VANTRO_TRY(dao::file_id_and_key(ctx.dao.conn, piece.fingerprint));
        if (!file) continue;
        if (!VANTRO_TRY(dao::is_piece_wanted(ctx.dao.conn, file->file, ticket.resolution, piece.piece_index))) continue;
        if (!tried.insert(file->file).second) continue;
        auto derived = db::derive::derive_resolution(ctx.dao, file->file, ticket.resolution);
        if (derived) return true;
        if (std::holds_alternative<db::derive::NoSource>(derived.error())) continue;
        log::warn(log_target, "Failed to derive {} of {}: {}", log_forms::resolution(ticket.resolution),
                  log_forms::file_id(file->file), log_forms::derive_error(derived.error()));
    }
    return false;
}

std::expected<bool, db::DbError> any_piece_wanted(const db::SharedConnection& connection,
                                                  const db::TransferTicketRow& ticket) {
    for (const auto& piece : ticket.pieces) {
        const auto file = VANTRO_TRY(dao::file_id_and_key(connection, piece.fingerprint));
        if (file && VANTRO_TRY(dao::is_piece_wanted(connection, file->file, ticket.resolution, piece.piece_index))) {
            return true;
        }
    }
    return false;
}

// An original that this blob completes: each of its pieces still wanted is
// among the entries (`entry_indexes`, the first entry of each piece).
struct Completion {
    FileResolution pair;
    std::vector<std::size_t> entry_indexes;
};

// The originals this blob completes. Only originals are written straight from
// the blob: their pieces are the large ones (up to 4 MiB each), which a round
// trip through the database would store, read back and delete again; the
// small pieces of the other resolutions are stored and finished on the next
// pass.
std::expected<std::vector<Completion>, db::DbError> completed_originals(const db::SharedConnection& connection,
                                                                        const std::vector<DecodedEntry>& entries) {
    std::vector<Completion> completed;
    std::set<FileId> looked_at;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileId file = entries[i].file;
        if (entries[i].resolution != Resolution::Original || !looked_at.insert(file).second) continue;
        const auto wanted = VANTRO_TRY(dao::wanted_piece_indexes(connection, file, Resolution::Original));
        if (wanted.empty()) continue;
        Completion completion{{file, Resolution::Original}, {}};
        std::set<PieceIndex> delivered;
        for (std::size_t j = i; j < entries.size(); ++j) {
            const auto& entry = entries[j];
            if (entry.file != file || entry.resolution != Resolution::Original) continue;
            if (!std::ranges::binary_search(wanted, entry.piece_index)) continue;
            if (delivered.insert(entry.piece_index).second) completion.entry_indexes.push_back(j);
        }
        if (delivered.size() == wanted.size()) completed.push_back(std::move(completion));
    }
    return completed;
}

// Rebuilds a completed original from the pieces held here and the blob's,
// and writes it. The blob's pieces are moved out of `entries`, not copied.
StepResult write_completed(StepContext& ctx, const Completion& completion, std::vector<DecodedEntry>& entries) {
    auto held = VANTRO_TRY(dao::piece_payloads(ctx.dao.conn, completion.pair.file, completion.pair.resolution));
    std::vector<std::pair<PieceIndex, pieces::Payload>> parts;
    parts.reserve(held.size() + completion.entry_indexes.size());
    for (auto& piece : held) parts.emplace_back(piece.piece_index, std::move(piece.payload));
    for (const std::size_t i : completion.entry_indexes) {
        parts.emplace_back(entries[i].piece_index, std::move(entries[i].plaintext));
    }
    return write_resolution(ctx, completion.pair, std::move(parts));
}

StepResult store_blob(StepContext& ctx, const db::TransferTicketRow& ticket, std::vector<DecodedEntry>& entries) {
    const auto& connection = ctx.dao.conn;
    const auto completed = VANTRO_TRY(completed_originals(connection, entries));
    std::vector<bool> used(entries.size(), false);
    // Entries of a completed original are never stored, not even one repeating
    // a piece: its rows go with the write.
    std::vector<bool> handled(entries.size(), false);
    // Written (flushed and recorded) before the ticket goes: a stop in between
    // keeps the ticket, whose pieces are no longer wanted, so the next pass
    // drops it unfetched.
    for (const auto& completion : completed) {
        for (const std::size_t i : completion.entry_indexes) used[i] = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            handled[i] = handled[i] || (entries[i].file == completion.pair.file &&
                                        entries[i].resolution == completion.pair.resolution);
        }
        if (auto written = write_completed(ctx, completion, entries); !written) return written;
    }

    std::vector<dao::ArrivedPiece> arrived;
    std::vector<std::size_t> arrived_entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (handled[i]) continue;
        const auto& entry = entries[i];
        arrived.push_back({entry.file, entry.resolution, entry.piece_index, entry.plaintext});
        arrived_entries.push_back(i);
    }
    const auto stored = VANTRO_TRY(dao::store_pieces_and_delete_ticket(connection, arrived, ticket.id));
    for (std::size_t k = 0; k < stored.size(); ++k) {
        if (stored[k]) used[arrived_entries[k]] = true;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        if (used[i]) {
            log::info(log_target, "Downloaded a file piece: {} {} of {}", log_forms::piece_index(entry.piece_index),
                      log_forms::resolution(entry.resolution), log_forms::file_id(entry.file));
        } else {
            log::info(log_target, "Ignoring file {} at res {}, since we were not leeching it",
                      log_forms::file_id(entry.file), log_forms::resolution(entry.resolution));
        }
    }
    return true;
}

StepResult work_on_ticket(StepContext& ctx, const db::TransferTicketRow& ticket) {
    const auto& connection = ctx.dao.conn;
    // Strictly before: a ticket that expires this very millisecond is used.
    if (ticket.expires_at.millis() < ctx.clock.now_utc().millis()) {
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket.id));
        return true;
    }
    // Only the album's mode matters here (its other columns are not read).
    const auto mode = VANTRO_TRY(dao::album_mode(connection, ticket.album_id));
    if (!mode) {
        log::info(log_target, "Skipping download ticket coming from not found album");
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket.id));
        return true;
    }
    if (*mode == AlbumMode::Archived) {
        log::info(log_target, "Skipping download ticket on archived album");
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket.id));
        return true;
    }

    if (VANTRO_TRY(derived_locally(ctx, ticket))) return true;
    const auto listed = listed_pieces(ticket);
    if (!VANTRO_TRY(any_piece_wanted(connection, ticket))) {
        log::info(log_target, "Skipping download since no file_resolutions are leeched for {}",
                  log_forms::file_pieces(listed));
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket.id));
        return true;
    }

    log::info(log_target, "Initiating download of {}, files : {}, res {}",
              text::log_safe(text::without_url_queries(ticket.url)),
              log_forms::file_pieces(listed), log_forms::resolution(ticket.resolution));
    auto answer = ctx.client.get(ticket.url, client::answer_limits::blob(listed.size()));
    // No answer at all, whatever the reason: the blob may well be there.
    if (!answer) return std::unexpected(PassError(client::ClientError::connection_failure()));
    if (answer->status >= 500 && answer->status <= 599) {
        return std::unexpected(PassError(client::ClientError::server_error(std::string(storage_5xx_text))));
    }
    if (answer->status < 200 || answer->status > 299) {
        // Refused or gone (an expired or revoked grant, no blob): this ticket
        // will never serve; the request step asks for the pieces again.
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket.id));
        return true;
    }
    if (answer->body_failure && answer->body_failure->kind == client::TransportFailure::Kind::TooLarge) {
        // More than the ticket's pieces could ever fill: this blob will never
        // be read, like a blob that does not parse.
        log::warn(log_target, "Download failed, blob larger than its ticket allows: {}",
                  answer->body_failure->description);
        VANTRO_TRY_VOID(dao::mark_ticket_corrupted(connection, ticket.id));
        return true;
    }
    if (answer->body_failure) return std::unexpected(PassError(client::ClientError::incomplete_body()));

    auto parsed = VANTRO_TRY(parse_transfer_blob(std::move(answer->body), connection));
    if (!parsed) {
        log::warn(log_target, "Download failed, parsing error {}", parsed.error());
        VANTRO_TRY_VOID(dao::mark_ticket_corrupted(connection, ticket.id));
        return true;
    }
    return store_blob(ctx, ticket, *parsed);
}

}  // namespace

[[nodiscard]] StepResult download(StepContext& ctx) {
    // A resolution written here is read back at once for the thumbnail.
    const file::VerifiedReadScope verified_reads;
    // A complete resolution first, so that pieces do not pile up in the database.
    if (const auto complete = VANTRO_TRY(dao::first_complete_resolution(ctx.dao.conn))) {
        return finish_resolution(ctx, *complete);
    }
    const auto ticket = VANTRO_TRY(dao::next_download_ticket(ctx.dao.conn));
    if (!ticket) return false;
    return work_on_ticket(ctx, *ticket);
}

}  // namespace vantro_core::sync::download
