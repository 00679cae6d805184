// The cost of placing one photo with the default download-policy script,
// beside a hand-written C++ function that builds the same path. Prints both
// and their ratio. Goal: at least 50,000 evaluations per second, and within
// 30 times the hand-written function.

#include "core/download_policy/download_policy.hpp"

#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/download_policy/default_script.hpp"
#include "core/script/program.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

namespace dp = vantro_core::download_policy;
namespace script = vantro_core::script;

// The one photo that is placed throughout. DefaultScriptRunOnly repeats these values by hand in
// its script variables, so a change here has to be made there as well.
const dp::PolicySample sample{"Holidays", "Ann", "IMG_2041", "jpg", dp::LocalDateTime{2024, 7, 14, 18, 5, 9, 0}};
const std::filesystem::path root = "/tmp";

// What the default script does, written in C++.
std::filesystem::path hand_written(const std::filesystem::path& root_folder, const dp::PolicySample& photo) {
    // Done on each call, so the conversion of the root folder to text counts in the hand-written
    // time.
    const std::string root_text = root_folder.string();
    // Files that are not photos keep their sanitised original name and go to one folder, without
    // album or date. The photo branch below drops the original name and uses the album and date
    // instead.
    if (!dp::is_photo_ext(photo.extension)) {
        return root_text + "/Other/" + dp::sanitize_path_part(photo.original_file_name) + "." + photo.extension;
    }
    const dp::LocalDateTime& d = photo.date;
    // Pads month, day and time to two digits. If sanitising leaves "Holidays" as it is, the sample
    // gives /tmp/2024/Holidays/2024-07-14 18h05m09.jpg.
    return fmt::format("{}/{}/{}/{}-{:02}-{:02} {:02}h{:02}m{:02}.{}", root_text, d.year,
                       dp::sanitize_path_part(photo.album_name), d.year, d.month, d.day, d.hour, d.minute, d.second,
                       photo.extension);
}

// One iteration builds one path, so the items per second are paths per second. This is the base of
// both ratios printed in main.
void HandWritten(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hand_written(root, sample));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(HandWritten);

// The whole evaluation: the script's variables, the run, the path checks.
void DefaultScriptEvaluate(benchmark::State& state) {
    // The policy is built and given its root folder once, before the loop, so neither step counts
    // in the time per photo.
    dp::DownloadPolicy policy{std::string(dp::default_script)};
    policy.set_root_folder(root);
    // The ratio means something only if both sides build the same path, so one evaluation is
    // compared before timing starts. On a difference the benchmark is marked as failed and returns
    // without entering the loop.
    if (policy.evaluate(sample).value() != hand_written(root, sample)) {
        state.SkipWithError("the script and the hand-written function disagree");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(policy.evaluate(sample));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DefaultScriptEvaluate);

// The interpreter alone, with its variables built once.
void DefaultScriptRunOnly(benchmark::State& state) {
    // These names and the values in globals below belong together by position, so the two lists
    // must keep the same order.
    const std::string_view names[] = {"root_folder", "album", "photo", "author"};
    auto program = script::Program::compile(
        dp::default_script, names,
        {script::NativeFunction{"is_photo_ext", 1,
                                [](std::span<const script::Value> args) -> std::optional<script::Value> {
                                    // The type is checked before as_string is called. Any other
                                    // argument type gives an empty result in place of a boolean.
                                    if (args[0].type() != script::Type::String) return std::nullopt;
                                    return script::Value::boolean(dp::is_photo_ext(args[0].as_string()));
                                }}},
        script::Limits{});
    using script::Value;
    // The sample's date, field by field. The seventh number of LocalDateTime has no entry here.
    script::MapEntries date{{"year", Value::integer(2024)}, {"month", Value::integer(7)}, {"day", Value::integer(14)},
                            {"hour", Value::integer(18)},   {"minute", Value::integer(5)}, {"second", Value::integer(9)}};
    // Root folder, album, photo and author, in the order of names above.
    const Value globals[] = {
        Value::string("/tmp"), Value::map({{"name", Value::string("Holidays")}}),
        Value::map({{"original_file_name", Value::string("IMG_2041")}, {"extension", Value::string("jpg")},
                    {"date", Value::map(date)}}),
        Value::map({{"name", Value::string("Ann")}})};
    // Compiling and building the variables happened above, so the loop times just the call into
    // the script. The gap to DefaultScriptEvaluate shows what the evaluation costs around that
    // call.
    for (auto _ : state) benchmark::DoNotOptimize(program->call("get_download_location", globals));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DefaultScriptRunOnly);


}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A reference into the reporter, which therefore has to outlive the printing below.
    const auto& t = reporter.times();
    // Both are needed for the main ratio, and at() would throw for a name that a filter left out.
    if (t.contains("HandWritten") && t.contains("DefaultScriptEvaluate")) {
        const double hand = t.at("HandWritten");
        const double script_ns = t.at("DefaultScriptEvaluate");
        // The benchmarks set no unit, so Google Benchmark's default of nanoseconds applies and 1e9
        // / time gives photos per second. The goal of 50,000 per second equals 20,000 ns per
        // photo.
        fmt::print("\nhand-written: {:.0f} ns per photo ({:.0f} per second)\n", hand, 1e9 / hand);
        fmt::print("default script, whole evaluation: {:.0f} ns per photo ({:.0f} per second), {:.1f}x the hand-written function\n",
                   script_ns, 1e9 / script_ns, script_ns / hand);
        // Checked separately, so the main comparison is still printed when the interpreter
        // benchmark was filtered out.
        if (t.contains("DefaultScriptRunOnly")) {
            const double run = t.at("DefaultScriptRunOnly");
            fmt::print("default script, interpreter alone: {:.0f} ns per photo, {:.1f}x the hand-written function\n",
                       run, run / hand);
        }
    }
    benchmark::Shutdown();
    return 0;
}
