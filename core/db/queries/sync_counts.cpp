#include "core/db/queries/sync_counts.hpp"

#include "core/base/fatal.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

namespace vantro_core::db::common {
namespace {

// The statement is laid out for speed over many pieces and tickets: the
// eligible album files are not materialized, so that the planner reaches them
// from the few requested and missing pieces instead of scanning every album
// file; each live download ticket's text is split into its items once, and a
// missing piece is matched against those items by equality, which is the
// same as finding ",<item>," inside ",<text>,". A piece's item is
// "<fingerprint as hyphenated lower-case uuid>:<index>"; rather than writing
// that text for every missing piece, the ticket items that have exactly this
// form are rewritten into the piece's own cheaper key "<32 upper-case hex
// digits>:<index>", a one-to-one mapping between the two forms. Items of any
// other form cannot equal a piece's item and are left out.
constexpr std::string_view sync_counts_sql = R"sql(
    with recursive
    eligible_album_files as not materialized (
        select af.id as album_file_id, af.album_id, af.file_id
        from album_files af
        join albums a on a.id = af.album_id
        where a.web_id is not null and a.mode = 'filesystem'
    ),
    upload_files as (
        select distinct e.file_id
        from recently_requested_pieces rr
        cross join eligible_album_files e on e.album_file_id = rr.album_file_id
    ),
    live_ticket_items(album_id, resolution, item, rest) as (
        select t.album_id, t.resolution, '', t.serialized_file_pieces || ','
        from transfer_tickets t
        where t.type = 'download' and t.expires_at > ?1
        union all
        select album_id, resolution, substr(rest, 1, instr(rest, ',') - 1), substr(rest, instr(rest, ',') + 1)
        from live_ticket_items
        where rest != ''
    ),
    live_ticket_pieces as materialized (
        -- tickets serialize fingerprints as hyphenated uuids, files store the 16 raw bytes
        select album_id, resolution, upper(replace(substr(item, 1, 36), '-', '')) || substr(item, 37) as piece
        from live_ticket_items
        where substr(item, 9, 1) = '-' and substr(item, 14, 1) = '-' and substr(item, 19, 1) = '-'
        and substr(item, 24, 1) = '-' and substr(item, 37, 1) = ':' and item = lower(item)
    ),
    missing_pieces as (
        select af.file_id, af.album_id, fp.resolution,
            hex(f.web_content_fingerprint) || ':' || fp.piece_index as piece
        from file_pieces fp
        cross join album_files af on af.file_id = fp.file_id
        cross join albums a on a.id = af.album_id
        cross join files f on f.id = fp.file_id
        where fp.payload is null and a.web_id is not null and a.mode = 'filesystem'
    ),
    download_states as (
        select m.file_id, max(t.album_id is not null) as has_ticket
        from missing_pieces m
        left join live_ticket_pieces t
            on t.album_id = m.album_id and t.resolution = m.resolution and t.piece = m.piece
        group by m.file_id
    )
    select
        (select count(*) from upload_files),
        (select count(*) from download_states where has_ticket = 1),
        (select count(*) from download_states where has_ticket = 0),
        (select count(*) from pending_files)
)sql";

}  // namespace

[[nodiscard]] std::expected<SyncCounts, DbError> count_sync_counts(Connection& connection, Timestamp now) {
    auto counts = detail::query_first(connection, sync_counts_sql, std::tuple{timestamp_to_sql_millis(now)},
                                      [](const Row& row) -> std::expected<SyncCounts, DbError> {
                                          RowReader r(row);
                                          SyncCounts read{
                                              .planned_for_upload = r.get<std::uint32_t>(0),
                                              .planned_for_download = r.get<std::uint32_t>(1),
                                              .waiting_for_peer = r.get<std::uint32_t>(2),
                                              .pending_files = r.get<std::uint32_t>(3),
                                          };
                                          if (r.error()) return std::unexpected(*r.error());
                                          return read;
                                      });
    if (!counts) return std::unexpected(std::move(counts).error());
    if (!*counts) return std::unexpected(DbError::no_row());
    return **counts;
}

[[nodiscard]] std::expected<SyncCounts, DbError> get_sync_counts(const SharedConnection& connection) {
    return get_sync_counts(connection, now_utc());
}

[[nodiscard]] std::expected<SyncCounts, DbError> get_sync_counts(const SharedConnection& connection, Timestamp now) {
    auto counts = count_sync_counts(*connection.lock(), now);
    if (!counts) return environmental_or_impossible(std::move(counts).error(), "select sync counts failed");
    return *counts;
}

}  // namespace vantro_core::db::common
