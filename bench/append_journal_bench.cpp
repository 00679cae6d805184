// The cost of pushing a backlog: 2,000 waiting local entries of one online,
// unencrypted album (half titles, half photo additions, each photo its own
// album file) pushed by the append-journal step through the fake service on
// loopback, 100 per request, until the step is idle; beside converting the
// same 2,000 entries with command::to_wire (album files read from the same
// database as the step reads them: one read of a batch's album files per 100
// entries) and nothing else.
//
//   push_backlog     the step, run until idle: reads, conversion, 20 requests,
//                    the answers recorded (one transaction per batch)
//   to_wire_backlog  the conversion alone
//
// Between iterations the entries are made waiting again (untimed).
//
// The fake runs in this process, on threads of its own, and the client waits
// for it; so the wall time of a push holds the fake's work too. The client's
// own cost is the CPU time of the benchmark's thread (Google Benchmark's CPU
// column: CLOCK_THREAD_CPUTIME_ID of the calling thread); the CPU time of the
// process's other threads over the timed part (the fake's server threads)
// is printed as a term of its own. The fake answers each push without looking
// at it (a handler of this program, body checks off): what it costs is not the
// client's.
//
// Printed after the runs: every term, and push / to_wire for wall time and
// for the client's CPU time (goal: 2x or less). Pin it to cores with taskset
// on a busy machine; the wall ratio holds the scheduling of two threads.
#include "core/sync/append_journal/append_journal.hpp"

#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/command/to_wire.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/append_journal/dao.hpp"
#include "core/sync/engine/real_clock.hpp"
#include "core/sync/engine/stop_signal.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using vantro_core::db::front_dao::Dao;

constexpr int backlog = 2'000;

std::string populate_sql() {
    constexpr int photos = backlog / 2;
    return fmt::format(R"sql(
    begin;
    update albums set web_id = 5001 where id = 0;
    update config set user_id = 100, is_device_registered = 1;
    insert into albums (id, caption, last_opened, web_id, secret, is_encrypted, sync_cursor, mode)
    values (1, 'Backlog', 0, 7001, randomblob(32), 0, 0, 'filesystem');

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {photos})
    insert into files (id, key, web_content_fingerprint, piece_counts, pending_report_held)
    select i, randomblob(32), randomblob(16), '{{"thumbnail":1,"screen":1,"original":4}}', 0 from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {photos})
    insert into album_files (id, file_id, album_id, meta, added_time)
    select i, i, 1, '{{"original_file_name":"IMG_' || i || '.jpg"}}', 0 from n;

    with recursive n(i) as (select 1 union all select i + 1 from n where i < {photos})
    insert into journal_entries (album_id, content, status)
    select 1, case when k = 0
                   then '{{"time":"2024-01-01T00:00:00+00:00","command":{{"type":"SetTitle","new_title":"Title ' || i ||
                        '"}},"author":null}}'
                   else '{{"time":"2024-01-01T00:00:00+00:00","command":{{"type":"SetFileLocal","album_file_id":' ||
                        i || '}},"author":null}}'
              end, 'executed'
    from n, (select 0 as k union all select 1)
    order by i, k;
    commit;
    )sql",
                       fmt::arg("photos", photos));
}

struct Database {
    vantro_test::TempDir dir;
    Dao dao = open(dir / "vantro.db");

    Database() {
        auto locked = dao.conn.lock();
        if (auto populated = locked->execute_batch(populate_sql()); !populated) {
            throw std::runtime_error(populated.error().to_string());
        }
    }

    static Dao open(const std::filesystem::path& path) {
        auto dao = Dao::open(path, nullptr);
        if (!dao) throw std::runtime_error(dao.error().to_string());
        return std::move(*dao);
    }

    // Every entry waits again; placeholders go.
    void unpush() const {
        auto locked = dao.conn.lock();
        auto reset = locked->execute_batch(
            "delete from journal_entries where content is null;"
            "update journal_entries set journal_index = null, status = 'executed';");
        if (!reset) throw std::runtime_error(reset.error().to_string());
    }
};

Database& database() {
    static Database db;
    return db;
}

// CPU time of the calling thread, or of the whole process, in milliseconds.
double cpu_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

vantro_test::FakeService& fake() {
    static vantro_test::FakeService service(vantro_test::FakeService::Options{.api_prefix = {}, .check_bodies = false});
    return service;
}

void push_backlog(benchmark::State& state) {
    auto& db = database();
    // The service's journal: each accepted batch (of 100, the step's batch
    // size, as the backlog divides evenly) follows the ones before it.
    auto length = std::make_shared<std::atomic<std::int64_t>>(0);
    fake().serve("POST", "journal/push", [length](const vantro_test::RecordedRequest&, vantro_test::ServiceModel&) {
        return vantro_test::Reply::json(200, {{"entry_index", length->fetch_add(100)}});
    });
    vantro_core::sync::StopSignal stop;
    vantro_core::sync::RealSyncClock clock(stop);
    const vantro_core::client::Client client(fake().api_base_url(), vantro_core::db::get_device_access_token(db.dao.conn));
    vantro_core::sync::StepContext context{db.dao, client, clock};
    double others_cpu = 0;  // the other threads of the process, over the timed part
    for (auto _ : state) {
        state.PauseTiming();
        db.unpush();
        length->store(0);
        state.ResumeTiming();
        const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        const double thread_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        int requests = 0;
        for (;;) {
            auto worked = vantro_core::sync::append_journal::append_journal(context);
            if (!worked) {
                state.SkipWithError("the push failed");
                return;
            }
            if (!*worked) break;
            ++requests;
        }
        others_cpu += (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start) - (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start);
        if (requests != backlog / 100) state.SkipWithError("unexpected number of requests");
    }
    state.counters["others_cpu_ms"] = others_cpu / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * backlog);
}

void to_wire_backlog(benchmark::State& state) {
    namespace dao = vantro_core::sync::append_journal::dao;
    namespace command = vantro_core::command;
    auto& db = database();
    db.unpush();
    const auto album = dao::album_with_most_unpushed_entries(db.dao.conn);
    if (!album || !*album) throw std::runtime_error("no album to push");
    const auto keys = command::SealingKeys::for_album((*album)->is_encrypted, (*album)->secret);
    auto contents = vantro_core::db::common::select_all_helper(
        db.dao.conn, "select content from journal_entries where album_id = 1 order by id", std::tuple{},
        [](const vantro_core::db::Row& row) { return row.get<std::string>(0); });
    if (!contents) throw std::runtime_error(contents.error().to_string());
    // In the step's batches of 100, each with the album files it names.
    std::vector<std::vector<command::GroupCommandLog>> batches;
    for (const auto& content : *contents) {
        auto log = command::GroupCommandLog::from_column_text(content);
        if (!log) throw std::runtime_error(log.error());
        if (batches.empty() || batches.back().size() == 100) batches.emplace_back();
        batches.back().push_back(std::move(*log));
    }
    if (contents->size() != static_cast<std::size_t>(backlog)) throw std::runtime_error("unexpected backlog");
    std::vector<std::vector<std::int64_t>> album_file_ids(batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        for (const auto& log : batches[i]) {
            if (const auto id = command::album_file_looked_up(log.command)) album_file_ids[i].push_back(*id);
        }
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < batches.size(); ++i) {
            const auto facts = dao::album_files_meta_key_and_piece_counts(db.dao.conn, album_file_ids[i]);
            if (!facts) throw std::runtime_error(facts.error().to_string());
            const command::AlbumFileLookup album_files = [&](std::int64_t id) -> std::optional<command::AlbumFileForPush> {
                const auto found = facts->find(id);
                if (found == facts->end() || !found->second) return std::nullopt;
                const auto& read = *found->second;
                return command::AlbumFileForPush{read.meta, read.key, read.piece_counts};
            };
            for (const auto& log : batches[i]) benchmark::DoNotOptimize(command::to_wire(log, *keys, album_files));
        }
    }
    state.SetItemsProcessed(state.iterations() * backlog);
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    database();
    benchmark::RegisterBenchmark("to_wire_backlog", to_wire_backlog)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("push_backlog", push_backlog)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    fake().stop();

    const auto convert = reporter.time("to_wire_backlog");
    const auto convert_cpu = reporter.cpu_time("to_wire_backlog");
    const auto push = reporter.time("push_backlog");
    const auto push_cpu = reporter.cpu_time("push_backlog");
    const auto others_cpu = reporter.counter("push_backlog", "others_cpu_ms");
    if (!convert || !convert_cpu || !push || !push_cpu || !others_cpu) return 0;
    std::printf("\nmedians for %d entries, in ms:\n", backlog);
    std::printf("  to_wire                        wall %7.1f   CPU %7.1f\n", *convert, *convert_cpu);
    std::printf("  push through the fake          wall %7.1f   client thread CPU %7.1f   other threads' CPU %7.1f\n",
                *push, *push_cpu, *others_cpu);
    std::printf("push / to_wire, wall:        %.2fx   (goal: 2x or less)\n", *push / *convert);
    std::printf("push / to_wire, client CPU:  %.2fx   (goal: 2x or less)\n", *push_cpu / *convert_cpu);
    return 0;
}
