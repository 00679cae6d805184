#include "core/sync/suggest_upload/suggest_upload.hpp"

#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/file_key_mask.hpp"
#include "core/crypto/stream.hpp"
#include "core/db/queries/tickets.hpp"
#include "core/db/stored_copies/derive.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/file/fingerprint.hpp"
#include "core/file/read_verified.hpp"
#include "core/pieces/pieces.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/suggest_upload/dao.hpp"
#include "core/sync/upload_payload_files.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vantro_core::sync::suggest_upload {
namespace {

// True when a healthy copy of (file, resolution) exists, derived here from a
// better copy when it did not. A copy that cannot be made is logged.
[[nodiscard]] std::expected<bool, db::DbError> ensure_stored_copy(StepContext& ctx, FileId file,
                                                                  Resolution resolution) {
    if (VANTRO_TRY(dao::healthy_copy_size(ctx.dao.conn, file, resolution))) return true;
    if (auto derived = db::derive::derive_resolution(ctx.dao, file, resolution); !derived) {
        log::info(log_target, "Failed to derive {} of {}: {}", log_forms::resolution(resolution),
                  log_forms::file_id(file), log_forms::derive_error(derived.error()));
        return false;
    }
    return true;
}

// Cuts the plaintext of pieces from their healthy copies for one run. Every
// tile of a full copy comes from one decode of it, made at the first tile
// asked for and kept for the rest of the run (the payloads are cached once
// made, so a run rarely needs a copy's tiles twice); each piece is exactly
// what pieces::read_piece gives.
class PieceCutter {
public:
    [[nodiscard]] std::expected<std::shared_ptr<const pieces::Payload>, FileResolutionStatus> cut(
        const dao::HealthyCopy& copy, Resolution resolution, PieceIndex index) {
        // A whole copy is not copied out of the verified read's keeping.
        if (resolution != Resolution::Full) {
            return pieces::read_piece_shared(copy.location, copy.checksum, resolution, index);
        }
        auto found = std::ranges::find(full_copies_, copy, &CutCopy::copy);
        if (found == full_copies_.end()) {
            auto tiles = pieces::read_full_tiles(copy.location, copy.checksum);
            // A copy that cannot be read is marked by the caller: nothing to keep.
            if (!tiles) return std::unexpected(tiles.error());
            full_copies_.push_back(CutCopy{copy, std::move(*tiles)});
            found = std::prev(full_copies_.end());
        }
        if (index >= found->tiles.size()) return std::make_shared<const pieces::Payload>();
        return std::make_shared<const pieces::Payload>(found->tiles[index]);
    }

private:
    struct CutCopy {
        dao::HealthyCopy copy;
        std::vector<pieces::Payload> tiles;
    };
    std::vector<CutCopy> full_copies_;
};

// The pixel size of the file's healthy full copy, for the dimension prefix;
// zeros without a readable one.
[[nodiscard]] std::expected<image_utils::Dimensions, db::DbError> full_copy_dimensions(StepContext& ctx,
                                                                                      FileId file) {
    const auto full = VANTRO_TRY(dao::healthy_copy(ctx.dao.conn, file, Resolution::Full));
    if (!full) return image_utils::Dimensions{};
    return pieces::stored_image_dimensions(full->location, full->checksum);
}

struct Prepared {
    // The size of the cached payload; none when the piece cannot be offered
    // in this run: its row has gone, or no healthy copy is to be found (the
    // row stays).
    std::optional<std::uint64_t> size;
    // The album's rows of the piece's file and resolution went: no copy.
    bool dropped_resolution = false;
};

// Makes, caches and sizes the encrypted payload of a piece that has none yet.
[[nodiscard]] std::expected<Prepared, db::DbError> prepare_payload(StepContext& ctx, PieceCutter& cutter,
                                                                   AlbumId album, const dao::RequestedPiece& piece) {
    if (!VANTRO_TRY(ensure_stored_copy(ctx, piece.file, piece.resolution))) {
        VANTRO_TRY_VOID(dao::drop_requested_resolution(ctx.dao.conn, album, piece.file, piece.resolution));
        return Prepared{.size = std::nullopt, .dropped_resolution = true};
    }
    const auto copy = VANTRO_TRY(dao::healthy_copy(ctx.dao.conn, piece.file, piece.resolution));
    if (!copy) return Prepared{};

    auto plaintext = cutter.cut(*copy, piece.resolution, piece.piece_index);
    if (!plaintext) {
        sink_log::sink_log(
            dao::mark_copy_status(ctx.dao.conn, piece.file, piece.resolution, copy->location, plaintext.error()));
        VANTRO_TRY_VOID(dao::drop_requested_piece(ctx.dao.conn, piece.request_id));
        return Prepared{};
    }
    // Tiles carry their own position; only the first piece of the other
    // resolutions tells the full copy's size. The prefix is encrypted ahead
    // of the piece, not joined to it: a piece of megabytes is not copied.
    std::array<std::uint8_t, pieces::kPrefixBytes> prefix{};
    std::span<const std::uint8_t> head;
    if (piece.piece_index == 0 && piece.resolution != Resolution::Full) {
        const auto size = VANTRO_TRY(full_copy_dimensions(ctx, piece.file));
        prefix = pieces::dimension_prefix(size.width, size.height);
        head = prefix;
    }
    const std::size_t size = crypto::encrypted_stream_size(head.size() + (*plaintext)->size());
    if (size >= upload_payload_files::file_threshold_bytes) {
        // Written to its file message by message: a payload of megabytes is
        // never held, nor faulted in, whole.
        const std::span<const std::uint8_t> body = **plaintext;
        VANTRO_TRY_VOID(dao::cache_payload_made(
            ctx.dao.conn, piece.request_id, size, [&](const upload_payload_files::PieceWriter& write) {
                return crypto::encrypt_stream_to(head, body, piece.key.bytes, write);
            }));
        return Prepared{.size = size, .dropped_resolution = false};
    }
    crypto::ByteBuffer encrypted(size);
    crypto::encrypt_stream_into(head, **plaintext, piece.key.bytes, encrypted);
    VANTRO_TRY_VOID(dao::cache_payload(ctx.dao.conn, piece.request_id, encrypted));
    return Prepared{.size = encrypted.size(), .dropped_resolution = false};
}

// What one run offers: one entry per file, and the accepted pieces per
// resolution in the order they were accepted, with their running total.
struct Offer {
    std::map<WebContentFingerprint, client::OfferedFile> files;
    struct Pieces {
        std::vector<client::OfferedPiece> list;
        std::uint64_t bytes = 0;
    };
    std::map<Resolution, Pieces> items;

    bool empty() const { return items.empty(); }

    // False, and nothing added, when the piece would take its resolution past
    // the budget; the first piece of a resolution always fits.
    bool accept(const dao::RequestedPiece& piece, std::uint64_t size, const crypto::AlbumSecret& mask,
                Timestamp now) {
        auto found = items.find(piece.resolution);
        if (found != items.end() && found->second.bytes + size > offer_budget_bytes) return false;
        const WebContentFingerprint fingerprint = file::web_content_fingerprint(piece.key.bytes);
        const auto key_xor = crypto::xor_file_key(piece.key.bytes, mask, fingerprint);
        files.insert_or_assign(fingerprint, client::OfferedFile{fingerprint, {key_xor.begin(), key_xor.end()},
                                                                piece.capture_time.value_or(now)});
        auto& accepted = items[piece.resolution];
        accepted.list.push_back(client::OfferedPiece{fingerprint, piece.piece_index, size, piece.if_recently_requested});
        accepted.bytes += size;
        return true;
    }

    client::BlobAllocRequest request(std::int64_t group_id) && {
        client::BlobAllocRequest request{group_id, {}, {}};
        for (auto& [fingerprint, offered] : files) request.files.push_back(std::move(offered));
        for (auto& [resolution, accepted] : items) {
            request.items.push_back(client::OfferedResolution{resolution, std::move(accepted.list)});
        }
        return request;
    }
};

// Stores the granted tickets and links the offered rows to them. True when
// tickets were granted and stored.
[[nodiscard]] std::expected<bool, db::DbError> record_tickets(StepContext& ctx, AlbumId album,
                                                              const std::vector<client::TransferTicket>& tickets) {
    if (tickets.empty()) return false;
    auto stored = db::common::try_insert_transfer_tickets(ctx.dao.conn, album, tickets, TransferTicketType::Upload);
    if (!stored) {
        if (auto* failure = std::get_if<db::DbError>(&stored.error())) return std::unexpected(std::move(*failure));
        // The album went meanwhile; links would point at tickets that are not there.
        sink_log::log_ignored_error(log_forms::foreign_key_violation(ForeignKeyViolation{}));
        return false;
    }
    VANTRO_TRY_VOID(dao::link_pieces_to_tickets(ctx.dao.conn, album, tickets));
    return true;
}

// Forgets the pieces nobody asks for any more, per resolution. Gives the
// number of requested rows deleted.
[[nodiscard]] std::expected<std::size_t, db::DbError> forget_unrequested(
    StepContext& ctx, AlbumId album, const std::vector<client::FileResolutionPieceDto>& pieces) {
    std::map<Resolution, std::vector<client::FilePieceDto>> by_resolution;
    for (const auto& piece : pieces) {
        by_resolution[piece.resolution].push_back(client::FilePieceDto{piece.content_fingerprint, piece.piece_index});
    }
    std::size_t forgotten = 0;
    for (const auto& [resolution, group] : by_resolution) {
        log::info(log_target, "{} file pieces are not recently requested (res : {})", group.size(),
                  log_forms::resolution(resolution));
        forgotten += VANTRO_TRY(db::common::try_delete_recently_requested_piece(ctx.dao.conn, album, group, resolution));
    }
    return forgotten;
}

}  // namespace

[[nodiscard]] StepResult suggest_upload(StepContext& ctx) {
    // A copy derived from the original and the original's own piece come
    // from one read of it.
    const file::VerifiedReadScope verified_reads;
    const auto album = VANTRO_TRY(dao::album_with_most_requested_pieces(ctx.dao.conn));
    if (!album) return false;
    const auto candidates = VANTRO_TRY(dao::requested_pieces(ctx.dao.conn, album->id));
    if (candidates.empty()) return false;

    log::info(log_target, "Suggesting upload");
    const crypto::AlbumSecret& mask = album->secret ? *album->secret : crypto::fallback_journal_key();
    const Timestamp now = ctx.clock.now_utc();
    Offer offer;
    PieceCutter cutter;
    // Resolutions of files whose rows were dropped in this run: their other
    // pieces need no second attempt at a copy.
    std::set<std::pair<FileId, Resolution>> dropped;
    for (const auto& piece : candidates) {
        std::optional<std::uint64_t> size = piece.payload_size;
        if (!size) {
            if (dropped.contains({piece.file, piece.resolution})) continue;
            auto prepared = VANTRO_TRY(prepare_payload(ctx, cutter, album->id, piece));
            if (prepared.dropped_resolution) dropped.insert({piece.file, piece.resolution});
            size = prepared.size;
        }
        if (!size) continue;
        if (!offer.accept(piece, *size, mask, now)) break;
        log::info(log_target, "this file enc payload size is {}", *size);
    }
    // Nothing to offer: rows that could not be prepared are gone or wait for
    // their copy; trying again at once would only spin the loop.
    if (offer.empty()) return false;

    const auto request = std::move(offer).request(album->web_id);
    auto answered = client::call(ctx.client, client::endpoints::blob_suggest_uploads, request);
    if (!answered) return std::unexpected(PassError(std::move(answered).error()));
    auto answer = client::BlobAllocResponse::from_json_value(*answered);
    if (!answer) {
        // The reader's message may quote the answer, pre-signed URLs included.
        log::warn(log_target, "{}: {}", parse_failure_text,
                  text::log_safe(text::without_url_queries(answer.error().text())));
        return std::unexpected(PassError(client::ClientError::server_error(std::string(parse_failure_text))));
    }

    log::info(log_target, "received {} ticket(s)", answer->tickets.size());
    const bool ticketed = VANTRO_TRY(record_tickets(ctx, album->id, answer->tickets));
    const std::size_t forgotten = VANTRO_TRY(forget_unrequested(ctx, album->id, answer->not_recently_requested));
    if (ticketed || forgotten > 0) return true;
    // Nothing granted, nothing refused: offered again at once (or after the
    // idle pause) the pieces would bring the same answer for ever.
    return std::unexpected(PassError(NoProgress{"blob/suggest-uploads granted nothing"}));
}

}  // namespace vantro_core::sync::suggest_upload
