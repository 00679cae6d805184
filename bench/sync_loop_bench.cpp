// The cost of an idle sync engine, on databases of 10,000 and 100,000 album
// files with all work done, as a synced database looks between changes:
// albums online (every tenth archived), each file with its three healthy
// stored copies, a fifth of the files still missing their original (its four
// pieces wanted, asked for an hour ago, so nothing is due before the 4 h
// cut-off), no pieces of held copies, no tickets, no requested pieces, no
// pending files or deletions, every journal entry pushed. Built like
// bench/dao_bench.cpp's database, without its tickets and queued work.
//
//   bare_counts/N   the counter query itself (db::common::get_sync_counts)
//   idle_cycle/N    what the loop does per idle cycle besides sleeping: the
//                   counter check (nothing changed, so no count) and every
//                   step's idle check (sync::default_steps())
//   idle_step/S/N   step S's idle check alone, to find a step whose look grows
//                   with the database
//
// Printed after the runs: idle_cycle / bare_counts at 100,000 (goal at most
// 1/2000), idle_cycle at 100,000 / at 10,000 (goal at most 1.5), and the share
// of a busy minute spent counting, when the engine works back to back and the
// counters are counted as often as the busy rule allows (goal under 5%).
#include "core/sync/engine/sync_loop.hpp"

#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/sync_counts.hpp"
#include "core/sync/engine/real_clock.hpp"
#include "core/sync/engine/sync_counts_watch.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using vantro_core::db::front_dao::Dao;

std::string populate_sql(int album_files) {
    const int albums = album_files / 100;
    return fmt::format(R"sql(
    begin;
    update albums set web_id = 1 where id = 0;
    update config set user_id = 100, is_device_registered = 1, global_nickname = 'Me';

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {albums})
    insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, join_time, last_activity)
    select i, 'Album ' || i, 0, 10000 + i, 0, case when i % 10 = 0 then 'archived' else 'filesystem' end,
           i * 1000, i
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {files})
    insert into files (id, key, web_content_fingerprint, capture_time, piece_counts, pending_report_held)
    select i, randomblob(32), randomblob(16), 1600000000000 + i * 1000, '{{"thumbnail":1,"screen":1,"original":4}}', 0
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {files})
    insert into album_files (id, file_id, album_id, meta, author_id, added_time)
    select i, i, 1 + (i - 1) % {albums}, '{{"original_file_name":"IMG_' || i || '.jpg"}}', 100, 1600000000000 + i
    from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {files})
    insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status,
                                  last_file_write, size)
    select i, r.resolution, r.folder || i || '.jpg', zeroblob(32), 'healthy', 1600000000000, 1000 + i
    from n
    join (select 'thumbnail' as resolution, '/home/u/.local/share/vantro/app_storage/t' as folder
          union all select 'screen', '/home/u/.local/share/vantro/app_storage/s'
          union all select 'original', '/home/u/Pictures/Vantro Downloads/') r
    where r.resolution != 'original' or i % 5 != 0;

    -- Only missing copies have pieces: a written copy's pieces are gone. Each
    -- wanted piece was asked for an hour ago, before the 4 h cut-off.
    with recursive n(i) as (select 5 union all select i + 5 from n where i + 5 <= {files}),
    p(k) as (select 0 union all select 1 union all select 2 union all select 3)
    insert into file_pieces (file_id, resolution, piece_index, last_request_time, request_count, payload)
    select i, 'original', k, (unixepoch() - 3600) * 1000, 1, null
    from n, p;

    with recursive n(i) as (select 0 union all select i + 1 from n where i < {albums})
    insert into journal_entries (journal_index, album_id, content, status)
    select 0, i, '{{"time":"2024-01-01T00:00:00+00:00","command":{{"type":"SetTitle","new_title":"x"}},"author":100}}',
           'executed'
    from n;
    commit;
)sql",
                       fmt::arg("albums", albums), fmt::arg("files", album_files));
}

struct Database {
    vantro_test::TempDir dir;
    Dao dao;

    explicit Database(int album_files) : dao(open(dir / "vantro.db")) {
        auto locked = dao.conn.lock();
        auto populated = locked->execute_batch(populate_sql(album_files));
        if (!populated) throw std::runtime_error(populated.error().to_string());
    }

    static Dao open(const std::filesystem::path& path) {
        auto dao = Dao::open(path, nullptr);
        if (!dao) throw std::runtime_error(dao.error().to_string());
        return std::move(*dao);
    }
};

Database& database(int album_files) {
    static std::map<int, std::unique_ptr<Database>> databases;
    auto& db = databases[album_files];
    if (!db) db = std::make_unique<Database>(album_files);
    return *db;
}

void bare_counts(benchmark::State& state) {
    auto& db = database(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(vantro_core::db::common::get_sync_counts(db.dao.conn));
}

void idle_cycle(benchmark::State& state) {
    auto& db = database(static_cast<int>(state.range(0)));
    vantro_core::sync::StopSignal stop;
    vantro_core::sync::RealSyncClock clock(stop);
    const vantro_core::client::Client client("http://127.0.0.1:9/", std::vector<std::uint8_t>(32, 7));
    vantro_core::sync::SyncCountsWatch watch;
    (void)watch.read(db.dao.conn, clock, false);  // the count the engine made when it went idle
    const auto steps = vantro_core::sync::default_steps();
    for (auto _ : state) {
        // As the loop runs a cycle: its reads in one read snapshot.
        vantro_core::db::ReadSnapshot snapshot(db.dao.conn);
        benchmark::DoNotOptimize(watch.read(db.dao.conn, clock, false));
        vantro_core::sync::StepContext context{db.dao, client, clock};
        auto result = vantro_core::sync::sync_pass(context, steps);
        if (!result || *result) {
            state.SkipWithError("the database has work left: a step did work or failed");
            break;
        }
    }
    if (watch.counts_made() != 1) state.SkipWithError("the idle cycle counted again");
}

// One step's idle check alone, to find the step that grows with the database.
void idle_step(benchmark::State& state, const vantro_core::sync::Step& step) {
    auto& db = database(static_cast<int>(state.range(0)));
    vantro_core::sync::StopSignal stop;
    vantro_core::sync::RealSyncClock clock(stop);
    const vantro_core::client::Client client("http://127.0.0.1:9/", std::vector<std::uint8_t>(32, 7));
    for (auto _ : state) {
        vantro_core::sync::StepContext context{db.dao, client, clock};
        auto result = step.run(context);
        if (!result || *result) {
            state.SkipWithError("the step has work left or failed");
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    std::fprintf(stderr, "building the databases...\n");
    database(10'000);
    database(100'000);
    for (const char* name : {"bare_counts", "idle_cycle"}) {
        benchmark::RegisterBenchmark(name, std::string_view(name) == "bare_counts" ? bare_counts : idle_cycle)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    for (const auto& step : vantro_core::sync::default_steps()) {
        benchmark::RegisterBenchmark(fmt::format("idle_step/{}", step.name).c_str(), idle_step, step)
            ->Arg(10'000)
            ->Arg(100'000)
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto bare = reporter.time("bare_counts/100000");
    const auto idle_small = reporter.time("idle_cycle/10000");
    const auto idle = reporter.time("idle_cycle/100000");
    if (!bare || !idle || !idle_small) return 0;
    std::printf("\nmedians: bare count %.1f us, idle cycle %.1f us at 100,000 (%.1f us at 10,000)\n", *bare, *idle,
                *idle_small);
    std::printf("idle cycle / bare count at 100,000: 1/%.0f   (goal: 1/2000 or less)\n", *bare / *idle);
    std::printf("idle cycle 100,000 / 10,000: %.2fx   (goal: 1.5x or less)\n", *idle / *idle_small);
    const double interval_us = std::chrono::duration<double, std::micro>(
        vantro_core::sync::SyncCountsWatch::busy_interval_for(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::micro>(*bare))))
                                   .count();
    std::printf("share of a busy minute spent counting: %.1f%%   (goal: under 5%%)\n",
                100.0 * *bare / (interval_us + *bare));
    return 0;
}
