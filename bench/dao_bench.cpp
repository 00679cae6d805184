// Data-access speed on a large database: 1,000 albums (every tenth archived),
// 100,000 album files (10,000 of them in album 1, the rest spread over the
// other albums), each with its own file, three healthy stored copies
// (thumbnail, screen, original) and four original pieces (a fifth of the
// files still miss theirs), 2,000 download tickets, 5,000 requested pieces,
// three journal entries and three members per album. Like the program, the
// benchmark never runs ANALYZE: the plans are those SQLite makes without
// statistics.
//
// Each operation runs beside two bare "SELECT count(*)" statements, and the
// ratios of the medians are printed (operation time / bare time; the goal is
// at most 3 against the scan):
//   scan   count(*) over the same tables joined on the same keys with the same
//          filters: the rows the operation has to visit, without its work;
//   table  count(*) of each whole table the operation reads, added up (SQLite
//          counts a table from its b-tree pages without visiting its rows).
//
//   get_sync_counts          scan: the missing pieces and requested pieces of
//                            eligible album files, live download tickets,
//                            pending files; table: album_files, file_pieces,
//                            transfer_tickets, recently_requested_pieces,
//                            pending_files
//   list_albums              scan: the listed albums with their cover's copies,
//                            unpushed entries and forbidden commands; table:
//                            albums, journal_entries, album_forbidden_commands
//   get_album_content(1)     scan: album 1's album files with their files,
//                            copies and author members; table: album_files,
//                            files, file_resolutions, members
//
// The database lies in a temporary folder, or, to look at it afterwards
// (query plans), in the new file named by the environment variable
// VANTRO_DAO_BENCH_DB.
#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace {

using vantro_core::db::Row;
using vantro_core::db::front_dao::Dao;

constexpr std::string_view populate_sql = R"sql(
    begin;
    update albums set web_id = 1 where id = 0;
    update config set user_id = 100, is_device_registered = 1, global_nickname = 'Me';

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)
    insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, join_time, last_activity)
    select i, 'Album ' || i, 0, 10000 + i, 0, case when i % 10 = 0 then 'archived' else 'filesystem' end,
           i * 1000, (i * 7919) % 1000000
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
    insert into files (id, key, web_content_fingerprint, capture_time, piece_counts)
    select i, randomblob(32), randomblob(16), case when i % 10 = 0 then null else 1600000000000 + i * 1000 end,
           '{"thumbnail":1,"screen":1,"original":4}'
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
    insert into album_files (id, file_id, album_id, meta, author_id, added_time)
    select i, i, case when i <= 10000 then 1 else 2 + (i - 10001) % 999 end,
           '{"original_file_name":"IMG_' || i || '.jpg","capture_time":"2024-05-01T10:00:00+00:00"}',
           case when i % 3 = 0 then null else 100 + i % 5 end, 1600000000000 + i
    from n;

    update albums set cover_album_file_id = (select min(af.id) from album_files af where af.album_id = albums.id),
                      has_cover_photo = 1
    where id > 0;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000)
    insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status,
                                  last_file_write, size)
    select i, r.resolution, r.folder || i || '.jpg', zeroblob(32), 'healthy', 1600000000000, 1000 + i
    from n
    join (select 'thumbnail' as resolution, '/home/u/.local/share/vantro/app_storage/t' as folder
          union all select 'screen', '/home/u/.local/share/vantro/app_storage/s'
          union all select 'original', '/home/u/Pictures/Vantro Downloads/') r;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 100000),
    p(k) as (select 0 union all select 1 union all select 2 union all select 3)
    insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count, payload)
    select i, 'original', k, case when i % 5 = 0 then 0 end, case when i % 5 = 0 then 0 end,
           case when i % 5 = 0 then null else x'00112233' end
    from n, p;

    insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type)
    select f.id, af.album_id, 'https://storage.example/' || f.id,
           fp || ':0,' || fp || ':1,' || fp || ':2,' || fp || ':3', 'original',
           case when f.id % 100 = 0 then 0 else 4102444800000 end, 'download'
    from (select id, lower(substr(hex(web_content_fingerprint), 1, 8) || '-' ||
                           substr(hex(web_content_fingerprint), 9, 4) || '-' ||
                           substr(hex(web_content_fingerprint), 13, 4) || '-' ||
                           substr(hex(web_content_fingerprint), 17, 4) || '-' ||
                           substr(hex(web_content_fingerprint), 21)) as fp
          from files where id % 50 = 0) f
    join album_files af on af.file_id = f.id;

    insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, piece_index)
    select id, 'original', 1, 0 from album_files where id % 20 = 1;

    with recursive n(i) as (select 0 union all select i + 1 from n where i < 1000)
    insert into journal_entries (journal_index, album_id, content, status)
    select j.journal_index, i, j.content, 'executed'
    from n
    join (select 0 as journal_index,
                 '{"time":"2024-01-01T00:00:00+00:00","command":{"type":"SetTitle","new_title":"x"},"author":100}'
                 as content
          union all select 1,
                 '{"time":"2024-01-02T00:00:00+00:00","command":{"type":"SetEcoMode","value":false},"author":101}'
          union all select null,
                 '{"time":"2024-01-03T00:00:00+00:00","command":{"type":"SetTitle","new_title":"y"},"author":null}') j;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)
    insert into members (album_id, user_id, nickname)
    select i, u.user_id, u.nickname
    from n
    join (select 100 as user_id, 'Me here' as nickname union all select 101, 'Ann' union all select 102, null) u;

    insert into album_forbidden_commands (album_id, command_kind) select id, 'SetTitle' from albums where id % 7 = 0;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < 100)
    insert into pending_files (album_id, path) select 1 + i % 900, '/home/u/new/' || i || '.jpg' from n;
    commit;
)sql";

struct Database {
    vantro_test::TempDir dir;
    Dao dao;

    Database() : dao(open(path())) {
        auto locked = dao.conn.lock();
        auto populated = locked->execute_batch(populate_sql);
        if (!populated) throw std::runtime_error(populated.error().to_string());
    }

    std::filesystem::path path() const {
        const char* kept = std::getenv("VANTRO_DAO_BENCH_DB");
        return kept != nullptr ? std::filesystem::path(kept) : dir / "vantro.db";
    }

    static Dao open(const std::filesystem::path& path) {
        auto dao = Dao::open(path, nullptr);
        if (!dao) throw std::runtime_error(dao.error().to_string());
        return std::move(*dao);
    }
};

Database& database() {
    static Database db;
    return db;
}

std::int64_t count_of(std::string_view sql) {
    return **vantro_core::db::common::select_at_most_one_helper(
        database().dao.conn, sql, std::tuple{}, [](const Row& row) { return row.get<std::int64_t>(0); });
}

void run_count(benchmark::State& state, std::string_view sql) {
    for (auto _ : state) benchmark::DoNotOptimize(count_of(sql));
}

constexpr std::string_view sync_counts_scan = R"sql(
    select
        (select count(*) from file_pieces fp join album_files af on af.file_id = fp.file_id
         join albums a on a.id = af.album_id
         where fp.payload is null and a.web_id is not null and a.mode = 'filesystem')
      + (select count(*) from recently_requested_pieces rr join album_files af on af.id = rr.album_file_id
         join albums a on a.id = af.album_id where a.web_id is not null and a.mode = 'filesystem')
      + (select count(*) from transfer_tickets where type = 'download' and expires_at > 1700000000000)
      + (select count(*) from pending_files)
)sql";
constexpr std::string_view sync_counts_table =
    "select (select count(*) from album_files) + (select count(*) from file_pieces) + "
    "(select count(*) from transfer_tickets) + (select count(*) from recently_requested_pieces) + "
    "(select count(*) from pending_files)";

constexpr std::string_view list_albums_scan = R"sql(
    select count(*) from albums a
    left join album_files af on af.id = a.cover_album_file_id
    left join file_resolutions fr on fr.file_id = af.file_id
    left join journal_entries je on je.album_id = a.id and je.journal_index is null
    left join album_forbidden_commands f on f.album_id = a.id
    where a.mode = 'filesystem'
)sql";
constexpr std::string_view list_albums_table =
    "select (select count(*) from albums) + (select count(*) from journal_entries) + "
    "(select count(*) from album_forbidden_commands)";

constexpr std::string_view album_content_scan = R"sql(
    select count(*) from album_files af
    join files f on f.id = af.file_id
    join file_resolutions fr on fr.file_id = af.file_id
    left join members m on m.album_id = af.album_id and m.user_id = af.author_id
    where af.album_id = 1
)sql";
constexpr std::string_view album_content_table =
    "select (select count(*) from album_files) + (select count(*) from files) + "
    "(select count(*) from file_resolutions) + (select count(*) from members)";

void sync_counts(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(database().dao.get_sync_counts());
}
void list_albums(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(database().dao.list_albums(false));
}
void album_content(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(database().dao.get_album_content(1));
}


}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    std::fprintf(stderr, "building the database...\n");
    database();
    std::printf("rows: %lld album files, %lld copies, %lld pieces, %lld tickets\n",
                static_cast<long long>(count_of("select count(*) from album_files")),
                static_cast<long long>(count_of("select count(*) from file_resolutions")),
                static_cast<long long>(count_of("select count(*) from file_pieces")),
                static_cast<long long>(count_of("select count(*) from transfer_tickets")));

    struct Operation {
        const char* name;
        void (*run)(benchmark::State&);
        std::string_view scan;
        std::string_view table;
    };
    const Operation operations[] = {
        {"get_sync_counts", sync_counts, sync_counts_scan, sync_counts_table},
        {"list_albums", list_albums, list_albums_scan, list_albums_table},
        {"get_album_content", album_content, album_content_scan, album_content_table},
    };
    const auto register_one = [](const std::string& name, auto&& function) {
        benchmark::RegisterBenchmark(name.c_str(), function)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    };
    for (const auto& op : operations) {
        register_one(fmt::format("table/{}", op.name), [sql = op.table](benchmark::State& s) { run_count(s, sql); });
        register_one(fmt::format("scan/{}", op.name), [sql = op.scan](benchmark::State& s) { run_count(s, sql); });
        register_one(op.name, op.run);
    }
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nratios of medians (operation time / bare count(*) time; goal <= 3 against the scan)\n");
    for (const auto& op : operations) {
        const auto ours = reporter.time(op.name);
        const auto scan = reporter.time(fmt::format("scan/{}", op.name));
        const auto table = reporter.time(fmt::format("table/{}", op.name));
        if (!ours || !scan || !table) continue;
        std::printf("%-18s %6.2fx scan  %8.2fx table  (ours %.3f ms, scan %.3f ms, table %.3f ms)\n", op.name,
                    *ours / *scan, *ours / *table, *ours, *scan, *table);
    }
    return 0;
}
