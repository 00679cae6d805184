// Catching up on an album's journal: a device reads and replays a backlog of
// 2,000 entries (one title for every nine photo additions, as the client's
// own push seals them), against the same replay without the network.
//
//   catch_up_through_fake   the read-journal step, run until idle, against the
//                           fake service on 127.0.0.1: 20 requests of 100
//                           indexes, each answer read and replayed
//   apply_entries_only      sync::read_journal::apply_entries on the same
//                           entries in the same batches, values already in hand
//
// The entries are the fake's own journal of the album (pushed into it by the
// album's member, so the fake stamps the author); the replay alone gets the
// same values. Each iteration starts from the same database: album 1 online
// with 2,000 placeholders.
//
// The fake runs in this process, on threads of its own, without body checks;
// the wall time of the catch-up holds its work. The client's own cost is the
// CPU time of the benchmark's thread (Google Benchmark's CPU column:
// CLOCK_THREAD_CPUTIME_ID of the calling thread); the other threads' CPU time
// over the timed part (the fake's) is printed as a term of its own.
//
// Printed after the runs: every term, and catch-up / replay alone for wall
// time and for the client's CPU time (goal: at most 1.3x). Both are bound by
// the database's writes: pin it with taskset on a busy machine.
#include "core/sync/read_journal/read_journal.hpp"

#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/command/group_command.hpp"
#include "core/command/to_wire.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/sync/engine/real_clock.hpp"
#include "core/sync/read_journal/replay.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <sodium.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace command = vantro_core::command;
using vantro_core::JournalIndex;
using vantro_core::db::front_dao::Dao;
using vantro_core::sync::read_journal::FetchedEntry;

constexpr int backlog = 2'000;
constexpr int batch = 100;
constexpr vantro_core::AlbumId album = 1;
constexpr std::int64_t author = 7;  // as written locally; the fake stamps the pusher

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// The wire value of entry i: a SetTitle for every tenth, else a photo
// addition of its own content, sealed with the fallback key as this program
// pushes an album that is not end-to-end encrypted.
nlohmann::json wire_entry(int i) {
    const auto keys = command::SealingKeys::for_album(false, std::nullopt);
    command::GroupCommand command{command::GroupCommand::SetTitle{fmt::format("Title {}", i)}};
    if (i % 10 != 0) command = command::GroupCommand{command::GroupCommand::SetFileLocal{i}};
    const command::GroupCommandLog log{vantro_core::Timestamp::from_millis(1'700'000'000'000 + i), command, author};
    const auto lookup = [](std::int64_t id) -> std::optional<command::AlbumFileForPush> {
        command::AlbumFileForPush file;
        file.meta.original_file_name = fmt::format("IMG_{}.jpg", id);
        randombytes_buf(file.key.bytes.data(), file.key.bytes.size());
        file.piece_counts = command::PieceCounts{{{vantro_core::Resolution::Thumbnail, 1},
                                                  {vantro_core::Resolution::Screen, 1},
                                                  {vantro_core::Resolution::Original, 3}}};
        return file;
    };
    auto wire = command::to_wire(log, *keys, lookup);
    if (!wire || !*wire) throw std::runtime_error("to_wire failed");
    return (*wire)->to_json();
}

// The replay raises page events; nobody listens here.
struct QuietSink : vantro_core::EventSink {
    void album_list_changed() override {}
    void auth_state_changed() override {}
    void album_content_changed(vantro_core::AlbumId) override {}
    void sync_counts_changed(const vantro_core::SyncCounts&) override {}
};

// What both runs share: the entries, a database to copy for each iteration,
// and the fake service with this database's device signed in.
struct Setup {
    vantro_test::TempDir dir;
    std::map<JournalIndex, nlohmann::json> entries;  // as the fake's journal holds them
    std::filesystem::path template_file = dir / "template.db";
    // The client's cost is the point: the fake does not check request bodies.
    vantro_test::FakeService fake{vantro_test::FakeService::Options{.api_prefix = {}, .check_bodies = false}};
    std::vector<std::uint8_t> token;
    int copies = 0;

    Setup() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        // The album's journal in the fake: the backlog, pushed by its one member.
        const auto user = fake.model().add_user("reader@example.org");
        const std::int64_t group = fake.model().add_album(user.user_id);
        std::vector<nlohmann::json> pushed;
        for (int i = 0; i < backlog; ++i) pushed.push_back(wire_entry(i));
        if (fake.model().push_journal(user.user_id, group, std::move(pushed)).status != 200) {
            throw std::runtime_error("the fake refused the backlog");
        }
        const auto journal = fake.model().journal(group);
        for (std::size_t i = 0; i < journal.size(); ++i) entries[static_cast<JournalIndex>(i)] = journal[i];
        {
            Dao dao = open(template_file);
            auto locked = dao.conn.lock();
            auto prepared = locked->execute_batch(fmt::format(R"sql(
                update albums set web_id = {master} where id = 0;
                update config set user_id = {user}, is_device_registered = 1;
                insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, is_encrypted)
                values ({album}, 'Trip', 0, {group}, 0, 'filesystem', 0);
            )sql",
                                                              fmt::arg("master", user.master_group_id),
                                                              fmt::arg("user", user.user_id), fmt::arg("album", album),
                                                              fmt::arg("group", group)));
            if (!prepared) throw std::runtime_error(prepared.error().to_string());
        }
        token = vantro_core::db::get_device_access_token(open(template_file).conn);
        fake.model().bind_device(hex(token), user.user_id);
    }

    static Dao open(const std::filesystem::path& path) {
        auto dao = Dao::open(path, std::make_shared<QuietSink>());
        if (!dao) throw std::runtime_error(dao.error().to_string());
        return std::move(*dao);
    }

    // A fresh copy of the database with the backlog as placeholders. The
    // previous copy, closed by now, goes.
    std::unique_ptr<Dao> fresh_database() {
        if (copies > 0) {
            for (const char* suffix : {"", "-wal", "-shm"}) {
                std::filesystem::remove(dir / fmt::format("copy-{}.db{}", copies - 1, suffix));
            }
        }
        const auto file = dir / fmt::format("copy-{}.db", copies++);
        std::filesystem::copy_file(template_file, file);
        auto dao = std::make_unique<Dao>(open(file));
        auto locked = dao->conn.lock();
        auto placed = locked->execute_batch(fmt::format(R"sql(
            with recursive n(i) as (select 0 union all select i + 1 from n where i < {})
            insert into journal_entries (album_id, journal_index, status) select {}, i, 'leeched' from n;
        )sql",
                                                        backlog - 1, album));
        if (!placed) throw std::runtime_error(placed.error().to_string());
        return dao;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// CPU time of the calling thread, or of the whole process, in milliseconds.
double cpu_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void check_caught_up(benchmark::State& state, const Dao& dao) {
    if (vantro_test::db::value(dao.conn, "select count(*) from journal_entries where status = 'leeched'") != "0") {
        state.SkipWithError("entries were left unread");
    }
}

void catch_up_through_fake(benchmark::State& state) {
    auto& s = setup();
    vantro_core::sync::StopSignal stop;
    vantro_core::sync::RealSyncClock clock(stop);
    const vantro_core::client::Client client(s.fake.api_base_url(), s.token);
    double others_cpu = 0;  // the other threads of the process, over the timed part
    for (auto _ : state) {
        state.PauseTiming();
        auto dao = s.fresh_database();
        state.ResumeTiming();
        const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
        const double thread_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
        vantro_core::sync::StepContext context{*dao, client, clock};
        for (;;) {
            const auto result = vantro_core::sync::read_journal::read_journal(context);
            if (!result) {
                state.SkipWithError("the step failed");
                break;
            }
            if (!*result) break;
        }
        others_cpu += (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start) - (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start);
        state.PauseTiming();
        check_caught_up(state, *dao);
        dao.reset();
        state.ResumeTiming();
    }
    state.counters["others_cpu_ms"] = others_cpu / static_cast<double>(state.iterations());
}

void apply_entries_only(benchmark::State& state) {
    auto& s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        auto dao = s.fresh_database();
        std::vector<std::vector<FetchedEntry>> batches(backlog / batch);
        for (const auto& [index, value] : s.entries) batches[static_cast<std::size_t>(index / batch)].emplace_back(index, value);
        state.ResumeTiming();
        for (auto& entries : batches) {
            if (!vantro_core::sync::read_journal::apply_entries(*dao, album, std::nullopt, std::move(entries))) {
                state.SkipWithError("the replay failed");
                break;
            }
        }
        state.PauseTiming();
        check_caught_up(state, *dao);
        dao.reset();
        state.ResumeTiming();
    }
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    std::fprintf(stderr, "building the entries...\n");
    setup();
    for (const auto& [name, fn] : {std::pair{"catch_up_through_fake", &catch_up_through_fake},
                                   std::pair{"apply_entries_only", &apply_entries_only}}) {
        benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
    }
    // The two runs take turns, so that a load that comes and goes on the
    // machine (both are bound by the database's writes) weighs on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(interleave.data());
    int arg_count = static_cast<int>(args.size());
    benchmark::Initialize(&arg_count, args.data());
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto through_fake = reporter.time("catch_up_through_fake");
    const auto through_fake_cpu = reporter.cpu_time("catch_up_through_fake");
    const auto others_cpu = reporter.counter("catch_up_through_fake", "others_cpu_ms");
    const auto replay_only = reporter.time("apply_entries_only");
    const auto replay_only_cpu = reporter.cpu_time("apply_entries_only");
    if (!through_fake || !through_fake_cpu || !others_cpu || !replay_only || !replay_only_cpu) return 0;
    std::printf("\nmedians for %d entries, in ms:\n", backlog);
    std::printf("  replay alone                   wall %7.1f   CPU %7.1f\n", *replay_only, *replay_only_cpu);
    std::printf("  catch-up through the fake      wall %7.1f   client thread CPU %7.1f   other threads' CPU %7.1f\n",
                *through_fake, *through_fake_cpu, *others_cpu);
    std::printf("catch-up / replay alone, wall:        %.2fx   (goal: 1.3x or less)\n", *through_fake / *replay_only);
    std::printf("catch-up / replay alone, client CPU:  %.2fx   (goal: 1.3x or less)\n",
                *through_fake_cpu / *replay_only_cpu);
    return 0;
}
