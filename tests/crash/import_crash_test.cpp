// The folder import killed mid-way: a child process (this test program,
// running ImportCrash.DISABLED_Child) imports a tree of undated photos into a
// real database, reporting its progress on a pipe, and is killed with
// SIGKILL after the k-th report plus a short delay drawn from the run's seed.
// Whatever the point, every photo it reported is queued and dated on disk,
// every photo is whole (its old bytes, or its dated bytes carrying the same
// image data), and an import run again afterwards queues and dates every
// photo and leaves no temporary copy behind.
//
// VANTRO_CRASH_RUNS=n runs n seeds (12 unless set); VANTRO_CRASH_SEED=s runs
// that seed alone.
#include "app/commands/import.hpp"
#include "core/image_utils/capture_time.hpp"
#include "core/import_folder/import_folder.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vantro_test {
namespace import_crash {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int default_runs = 12;
constexpr int north_photos = 45;  // a full batch, then the rest flushed before South's album is created
constexpr int south_photos = 25;
constexpr int max_kill_delay_ms = 40;
constexpr const char* child_variable = "VANTRO_IMPORT_CRASH_CHILD";
constexpr int progress_fd = 3;

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The bytes from the SOS marker on: the image data, which dating leaves alone.
Bytes image_data(const Bytes& jpeg) {
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) return Bytes(jpeg.begin() + static_cast<long>(at), jpeg.end());
    }
    return {};
}

struct Tree {
    fs::path root;
    std::vector<fs::path> photos;  // in the import's order: South sorts after North
    std::vector<Bytes> originals;
};

// Undated photos of distinct content, about 100 KB each.
Tree make_tree(const fs::path& root) {
    Tree tree{root, {}, {}};
    for (int i = 0; i < north_photos + south_photos; ++i) {
        const bool north = i < north_photos;
        const fs::path path = root / "2024/A" / (north ? "North" : "South") / "2024-03-15" /
                              fmt::format("IMG_{:04}.jpg", north ? i : i - north_photos);
        Bytes photo = jpeg_file(photo_like_image(480, 360, 4 + i % 24), {}, 92);
        write_bytes(path, photo);
        tree.photos.push_back(path);
        tree.originals.push_back(std::move(photo));
    }
    return tree;
}

class PipeChannel final : public app_lib::ProgressChannel {
public:
    void send(std::string json_text) override {
        json_text += '\n';
        (void)!::write(progress_fd, json_text.data(), json_text.size());
    }
};

class DroppingChannel final : public app_lib::ProgressChannel {
public:
    void send(std::string) override {}
};

vantro_core::db::front_dao::Dao open_dao(const fs::path& database) {
    auto dao = vantro_core::db::front_dao::Dao::open(database, nullptr);
    EXPECT_TRUE(dao.has_value());
    return std::move(*dao);
}

// The child's side: "<root>\n<database>" in the variable.
TEST(ImportCrash, DISABLED_Child) {
    const char* value = std::getenv(child_variable);
    if (value == nullptr) GTEST_SKIP() << "run by ImportCrash.KilledAnywhere only";
    const std::string text(value);
    const auto newline = text.find('\n');
    const auto dao = open_dao(text.substr(newline + 1));
    PipeChannel channel;
    const auto answer = app_lib::commands::import_existing_folder(dao, text.substr(0, newline), 3, channel);
    ASSERT_TRUE(answer.has_value()) << answer.error();
}

struct Child {
    pid_t pid = -1;
    int progress = -1;  // read end
};

Child start_child(const fs::path& root, const fs::path& database, const fs::path& output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], progress_fd);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.push_back(std::string(child_variable) + "=" + root.string() + "\n" + database.string());
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=ImportCrash.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    Child child;
    const int rc = posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ADD_FAILURE() << "posix_spawn: " << rc;
        ::close(fds[0]);
        return {};
    }
    child.progress = fds[0];
    return child;
}

// Reads progress lines until `count` have come (or the pipe ends); gives the
// last number read, 0 when none.
std::uint64_t read_progress(int fd, std::string& pending, std::uint64_t& last, int count) {
    int seen = 0;
    char buffer[256];
    while (seen < count) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(got));
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            last = std::stoull(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            ++seen;
        }
    }
    return last;
}

bool dated(const Bytes& bytes) { return vantro_core::image_utils::exif_capture_datetime(bytes).has_value(); }

bool has_temporaries(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().filename().native().starts_with(vantro_core::import_folder::temporary_prefix)) return true;
    }
    return false;
}

// Whether the kill came before the import's end.
bool run_seed(std::uint32_t seed) {
    SCOPED_TRACE(fmt::format("VANTRO_CRASH_SEED={}", seed));
    TempDir dir;
    const fs::path database = dir / "vantro.db";
    fs::copy_file(db::migrated_template(), database);
    db::exec(open_dao(database).conn,
             "insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'North', 0, 0, 'filesystem')");
    const Tree tree = make_tree(dir / "root");
    const int total = static_cast<int>(tree.photos.size());

    std::mt19937 random(seed);
    const int kill_after = std::uniform_int_distribution<int>(0, total - 1)(random);
    const int delay_ms = std::uniform_int_distribution<int>(0, max_kill_delay_ms)(random);

    Child child = start_child(tree.root, database, dir / "child.log");
    EXPECT_GT(child.pid, 0);
    if (child.pid <= 0) return false;
    std::string pending;
    std::uint64_t reported = 0;
    read_progress(child.progress, pending, reported, kill_after);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    read_progress(child.progress, pending, reported, total + 1);  // what was sent before the kill
    ::close(child.progress);

    // Every photo whole; the reported ones queued and dated.
    const auto queued_rows = db::rows(open_dao(database).conn, "select path from pending_files");
    const std::set<std::string> queued(queued_rows.begin(), queued_rows.end());
    for (int i = 0; i < total; ++i) {
        SCOPED_TRACE(tree.photos[i].string());
        const Bytes now = read_bytes(tree.photos[i]);
        if (now != tree.originals[i]) {
            EXPECT_TRUE(dated(now)) << "a changed photo is the dated one";
            EXPECT_EQ(image_data(now), image_data(tree.originals[i])) << "with the same image data";
        }
        if (static_cast<std::uint64_t>(i) < reported) {
            EXPECT_TRUE(queued.contains(tree.photos[i].string())) << "reported imported, so queued";
            EXPECT_TRUE(dated(now)) << "reported imported, so dated";
        }
    }
    EXPECT_LE(queued.size(), static_cast<std::size_t>(total));

    // Again, to the end: everything dated and queued, no temporary copy left.
    const auto dao = open_dao(database);
    DroppingChannel channel;
    const auto again = app_lib::commands::import_existing_folder(dao, tree.root.string(), 3, channel);
    EXPECT_TRUE(again.has_value()) << again.error();
    const auto after_rows = db::rows(dao.conn, "select path from pending_files");
    const std::set<std::string> after(after_rows.begin(), after_rows.end());
    for (int i = 0; i < total; ++i) {
        EXPECT_TRUE(dated(read_bytes(tree.photos[i]))) << tree.photos[i];
        EXPECT_TRUE(after.contains(tree.photos[i].string())) << tree.photos[i];
    }
    EXPECT_FALSE(has_temporaries(tree.root));
    return reported < static_cast<std::uint64_t>(total);
}

TEST(ImportCrash, KilledAnywhereLosesAtMostTheBatchInFlight) {
    if (const char* seed = std::getenv("VANTRO_CRASH_SEED")) {
        (void)run_seed(static_cast<std::uint32_t>(std::stoul(seed)));
        return;
    }
    const char* runs_text = std::getenv("VANTRO_CRASH_RUNS");
    const int runs = runs_text != nullptr ? std::stoi(runs_text) : default_runs;
    int interrupted = 0;
    for (int seed = 1; seed <= runs && !HasFailure(); ++seed) interrupted += run_seed(static_cast<std::uint32_t>(seed));
    EXPECT_GE(interrupted, runs / 2) << "most kills land before the import's end";
}

}  // namespace import_crash
}  // namespace vantro_test
