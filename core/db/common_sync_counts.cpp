/*
 * Works out four sync counts in one read-only statement under one connection lock, so they
 * describe the same moment. Files of filesystem albums that have a web id feed the upload count,
 * through recently requested pieces, and the two download counts, through pieces without a
 * payload; pending files are counted as they stand. get_sync_counts binds the current time for the
 * ticket check and maps the single row to SyncCounts by column position.
 */
#include "core/db/common_sync_counts.hpp"

#include "core/db/common.hpp"
#include "core/db/db.hpp"
#include "core/db/sql_value.hpp"
#include "core/fatal.hpp"

namespace vantro_core::db::common {
namespace {

// The max over missing pieces puts a file in just one download count: with three missing and one
// ticketed it is 1, so planned, not waiting. The commas around list and needle keep piece 1 from
// matching piece 12. lower is needed because hex gives capitals and instr minds case. A ticket
// expiring exactly at ?1 no longer counts.
constexpr std::string_view sync_counts_sql = R"sql(
    with
    eligible_album_files as (
        select af.id as album_file_id, af.album_id, af.file_id
        from album_files af
        join albums a on a.id = af.album_id
        where a.web_id is not null and a.mode = 'filesystem'
    ),
    upload_files as (
        select distinct e.file_id
        from eligible_album_files e
        join recently_requested_pieces rr on rr.album_file_id = e.album_file_id
    ),
    file_fingerprints as (
        -- tickets serialize fingerprints as hyphenated uuids, files store the 16 raw bytes
        select id, lower(
            substr(h, 1, 8) || '-' || substr(h, 9, 4) || '-' || substr(h, 13, 4)
            || '-' || substr(h, 17, 4) || '-' || substr(h, 21)
        ) as fingerprint
        from (select id, hex(web_content_fingerprint) as h from files)
    ),
    download_states as (
        select e.file_id, max(exists (
            select 1
            from transfer_tickets t
            where t.album_id = e.album_id
            and t.type = 'download'
            and t.expires_at > ?1
            and t.resolution = fp.resolution
            and instr(',' || t.serialized_file_pieces || ',', ',' || f.fingerprint || ':' || fp.piece_index || ',') > 0
        )) as has_ticket
        from eligible_album_files e
        join file_fingerprints f on f.id = e.file_id
        join file_pieces fp on fp.file_id = e.file_id
        where fp.payload is null
        group by e.file_id
    )
    select
        (select count(*) from upload_files),
        (select count(*) from download_states where has_ticket = 1),
        (select count(*) from download_states where has_ticket = 0),
        (select count(*) from pending_files)
)sql";

}  // namespace

SyncCounts get_sync_counts(const SharedConnection& connection) {
    auto locked = connection.lock();
    // Taken after the lock, so waiting for it does not leave the ticket check with an old time.
    const std::int64_t now = timestamp_to_sql_millis(now_utc());
    auto counts = detail::query_first(*locked, sync_counts_sql, std::tuple{now},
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
    if (!counts) impossible(fmt::format("select sync counts failed: {}", counts.error()));
    // A select of bare subqueries without a from gives exactly one row, even over empty tables.
    if (!*counts) impossible("select sync counts gave no row");
    return **counts;
}

}  // namespace vantro_core::db::common
