#include "app/updater/updater.hpp"

#include "app/config/app_config.hpp"
#include "core/client/answer_limits.hpp"
#include "tests/fake_service/update_release.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using app_lib::updater::check_and_install;
using app_lib::updater::relaunch_arguments;
using app_lib::updater::replace_executable;
using app_lib::updater::UpdateError;
using app_lib::updater::UpdateOutcome;
using app_lib::updater::UpdateSource;
using testing::ElementsAre;
using testing::IsEmpty;
using vantro_core::log::Level;
using vantro_test::LogLine;

// Truncates an existing file in place, so its permission bits stay. The install table relies on
// this: it rewrites the executable for each case without setting the mode again.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A file that is missing or cannot be opened reads as an empty string, so a lost executable shows
// up as a failed content comparison.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(RelaunchArguments, DropHiddenAndLinksThenAddHiddenWhenTheWindowIsHidden) {
    struct Case {
        std::vector<std::string> original;
        bool visible;
        std::vector<std::string> expected;
    };
    // Arguments match whole, and the rest keep their order. In the fourth case both "--hidden" are
    // dropped, then a single one is appended because the window is hidden. "--hidden=1" is a
    // different argument and stays. The URL scheme is compared without regard to case and needs
    // only its colon: "VANTRO:i#def" goes, "vantrox:a" stays.
    const std::vector<Case> cases = {
        {{}, true, {}},
        {{}, false, {"--hidden"}},
        {{"--hidden"}, true, {}},
        {{"--hidden", "--config", "/data/v.db", "--hidden"}, false, {"--config", "/data/v.db", "--hidden"}},
        {{"vantro://i#abc", "--config=/x.db", "VANTRO:i#def"}, true, {"--config=/x.db"}},
        {{"https://vantro.example/i#abc", "--hidden=1", "vantrox:a"}, true,
         {"https://vantro.example/i#abc", "--hidden=1", "vantrox:a"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relaunch_arguments(c.original, c.visible), c.expected) << testing::PrintToString(c.original);
    }
}

TEST(UpdateSourceOverride, OnlyBothVariablesAimingAtThisMachine) {
    struct Case {
        const char* endpoint;
        const char* key;
        bool used;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/desktop/linux/x86_64/latest.json", "a2V5", true},
        {"http://localhost/latest.json", "a2V5", true},
        {"HTTPS://[::1]:9/latest.json", "a2V5", true},
        {"http://127.0.0.1", "a2V5", true},
        {"http://127.0.0.1:8080/latest.json", nullptr, false},
        {"http://127.0.0.1:8080/latest.json", "", false},
        {nullptr, "a2V5", false},
        {"", "a2V5", false},
        {"http://updates.example/latest.json", "a2V5", false},
        {"http://127.0.0.1.updates.example/latest.json", "a2V5", false},
        {"http://127.0.0.1:80@updates.example/latest.json", "a2V5", false},
        {"http://localhost@updates.example/", "a2V5", false},
        {"http://[::1].example/", "a2V5", false},
        {"file:///tmp/latest.json", "a2V5", false},
        {"127.0.0.1:8080/latest.json", "a2V5", false},
    };
    for (const auto& c : cases) {
        auto source = UpdateSource::test_override(c.endpoint, c.key);
        // A mismatch ends the test here, so below this line a source exists exactly when the case
        // expects one and can be dereferenced.
        ASSERT_EQ(source.has_value(), c.used) << (c.endpoint != nullptr ? c.endpoint : "(unset)");
        if (!source) continue;
        EXPECT_EQ(source->endpoint, c.endpoint);
        EXPECT_EQ(source->public_key, c.key);
        EXPECT_TRUE(source->allow_plain_http);
    }
    // Without the variables the program takes the compiled-in source.
    ::unsetenv(app_lib::updater::test_endpoint_variable);
    // Clearing the endpoint variable is enough even if the key variable is set, since the override
    // needs both. The variable stays cleared for the rest of the process.
    auto program = UpdateSource::for_program();
    EXPECT_EQ(program.endpoint, UpdateSource::compiled_in().endpoint);
    EXPECT_FALSE(program.allow_plain_http);
}

// The shell's side of an update, recorded.
class RecordingHost : public app_lib::updater::UpdateHost {
public:
    // The executable and the arguments are handed out without an entry in calls, so the expected
    // sequences do not depend on how often the updater asks for them.
    fs::path executable() const override { return executable_path; }
    std::vector<std::string> arguments() const override { return original_arguments; }
    std::expected<bool, std::string> main_window_visible() override {
        // Recorded before the error is returned, so a failed question leaves its entry too.
        calls.push_back("visible?");
        if (!window_error.empty()) return std::unexpected(window_error);
        return visible;
    }
    void stop_sync_engine() override { calls.push_back("stop engine"); }
    void release_bus_name() override { calls.push_back("release bus name"); }
    // Reads the file at the moment of the start, which lets a test prove that the new content was
    // already in place by then and not written afterwards. It always succeeds, so no test using
    // this host reaches a Start error.
    std::expected<void, std::string> start_program(const fs::path& program,
                                                   const std::vector<std::string>& args) override {
        calls.push_back("start " + program.string() + " " + testing::PrintToString(args));
        started_content = read_file(program);
        return {};
    }
    // Returns, unlike the real shell. Control goes back to the update task, which is why a next
    // attempt is scheduled even after a successful install.
    void exit_process() override { calls.push_back("exit"); }

    fs::path executable_path;
    std::vector<std::string> original_arguments;
    bool visible = true;
    // When not empty, main_window_visible() fails with this text and the value of visible is not
    // used.
    std::string window_error;
    // Grows across attempts. A test that runs several must clear it before comparing a sequence.
    std::vector<std::string> calls;
    std::string started_content;
};

// The test framework builds a new fixture for each test, so changes of owner, mode or path do not
// carry over to the next one. Within a table test the cases share it, and each loop resets what it
// compares.
class UpdaterTest : public testing::Test {
protected:
    // The member initializers below have run by now, so the temporary folder, the host and the old
    // program's text are ready for use here.
    UpdaterTest() {
        fs::create_directory(dir / "bin");
        host->executable_path = dir / "bin" / "vantro";
        write_file(host->executable_path, old_program);
        // Set explicitly because a file created through a stream has no execute bits and depends
        // on the umask. The install test checks that exactly this mode survives the replacement.
        fs::permissions(host->executable_path, fs::perms(0755));
        // Both arguments are of the kind a relaunch drops. With the window hidden, the new program
        // must then get a single "--hidden": the one that was added, not the one that was passed.
        host->original_arguments = {"--hidden", "vantro://i#x"};
        host->visible = false;
    }

    UpdateSource source_for(const std::string& endpoint) const {
        // The fake service speaks plain http, so the source has to allow it; one failure case
        // below turns this off to see the address refused.
        return UpdateSource{endpoint, key.public_key_setting(), true};
    }

    // Runs the update task's first attempt by hand, as the shell's timer
    // would; answers the delay with which the next attempt was scheduled.
    std::chrono::seconds run_first_attempt(const UpdateSource& source) {
        std::vector<std::pair<std::chrono::seconds, std::function<void()>>> jobs;
        app_lib::updater::start_auto_update(source, host, [&](std::chrono::seconds delay, std::function<void()> job) {
            jobs.emplace_back(delay, std::move(job));
        });
        // This check does not stop the function. If nothing was scheduled, at(0) below throws,
        // where an unchecked index would read past the end.
        EXPECT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs.at(0).first, std::chrono::seconds(0));
        // Moved out of the vector before it runs: the job schedules the next attempt, which
        // appends to jobs and may reallocate it, and that would destroy the function while it is
        // executing.
        auto first = std::move(jobs.at(0).second);
        first();
        EXPECT_EQ(jobs.size(), 2u);
        // The second job is never run; it is dropped with the vector on return, which ends the
        // task. A negative delay stands for "no next attempt" and cannot equal the expected
        // period.
        return jobs.size() == 2 ? jobs[1].first : std::chrono::seconds(-1);
    }

    const std::string old_program = "#!/bin/sh\necho old\n";
    // Filled only when the system install test runs without root and aims at a program that the
    // fixture did not write.
    std::string old_program_path_content;
    vantro_test::TempDir dir;
    vantro_test::FakeService service;
    vantro_test::UpdateSigningKey key;
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    vantro_test::LogCapture logs;
};

struct UpdateCase {
    const char* name;
    std::string version;
    // Signs the package (or not) and says how; the test serves the result.
    std::function<std::string(const vantro_test::UpdateSigningKey&, const std::string& package)> sign;
    bool installs;
    std::string warn;  // the Warn record's text, or empty for none
};

TEST_F(UpdaterTest, InstallsOnlyANewerCorrectlySignedVersion) {
    const std::string package = "#!/bin/sh\necho new\n";
    // By default sign() signs the package's digest; passing false, as the second case does, signs
    // the package itself. Both forms must be accepted.
    const auto digest_signed = [](const vantro_test::UpdateSigningKey& k, const std::string& p) { return k.sign(p); };
    // The running version is 0.1.3, as the "equal" case shows. By semantic version order
    // 0.1.4-rc.1 lies below 0.1.4 but above 0.1.3, so it counts as newer. The failing cases all
    // offer a newer version, so that the signature alone decides.
    const std::vector<UpdateCase> cases = {
        {"newer, digest signed", "0.1.4", digest_signed, true, ""},
        {"newer, package signed", "0.2.0",
         [](const vantro_test::UpdateSigningKey& k, const std::string& p) { return k.sign(p, false); }, true, ""},
        {"newer pre-release", "0.1.4-rc.1", digest_signed, true, ""},
        {"equal", "0.1.3", digest_signed, false, ""},
        {"older", "0.1.2", digest_signed, false, ""},
        {"bad signature", "0.1.4",
         [](const vantro_test::UpdateSigningKey& k, const std::string&) { return k.sign("another package"); }, false,
         "auto-update failed: the update's signature does not verify"},
        {"other key id", "0.1.4",
         [](const vantro_test::UpdateSigningKey&, const std::string& p) { return vantro_test::UpdateSigningKey().sign(p); },
         false, "auto-update failed: the update is signed with another key"},
        {"other key under our key id", "0.1.4",
         [](const vantro_test::UpdateSigningKey& k, const std::string& p) {
             // A foreign key normally differs in its id and is turned away for that, as in the
             // case before. Copying our id gets past that comparison, so the cryptographic check
             // itself has to refuse the package.
             vantro_test::UpdateSigningKey other;
             other.key_id = k.key_id;
             return other.sign(p);
         },
         false, "auto-update failed: the update's signature does not verify"},
        {"altered trusted comment", "0.1.4",
         [](const vantro_test::UpdateSigningKey& k, const std::string& p) {
             auto file = k.sign(p, true, "timestamp:1700000000\tfile:vantro");
             auto at = file.find("file:vantro");
             // The replacement has the same 11 characters in length as the text it overwrites. The
             // package and its own signature stay valid, so only the check that covers the trusted
             // comment can notice the change.
             return file.replace(at, 11, "file:evil!!");
         },
         false, "auto-update failed: the update signature's trusted comment does not verify"},
        {"malformed signature", "0.1.4",
         [](const vantro_test::UpdateSigningKey&, const std::string&) { return std::string("not a signature\n"); },
         false, "auto-update failed: the update's signature is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the old program back, since an earlier case may have installed the new one under
        // the same path.
        write_file(host->executable_path, old_program);
        host->calls.clear();
        logs.clear();
        auto endpoint = vantro_test::serve_update(service, {c.version, package, c.sign(key, package)});

        // The delay is the same after an install, after finding nothing newer and after a failure.
        EXPECT_EQ(run_first_attempt(source_for(endpoint)), app_lib::config::update_period);

        std::vector<LogLine> expected_logs;
        // The Info record comes before the download, so it is expected for a badly signed package
        // as well, followed by the Warn record. For 0.1.3 and 0.1.2 the log must stay empty: being
        // up to date is not reported.
        bool newer = c.version != "0.1.3" && c.version != "0.1.2";
        if (newer) expected_logs.push_back({Level::Info, "app_lib::updater", "installing update " + c.version});
        if (!c.warn.empty()) expected_logs.push_back({Level::Warn, "app_lib::updater", c.warn});
        EXPECT_EQ(logs.lines(), expected_logs);
        if (c.installs) {
            EXPECT_EQ(read_file(host->executable_path), package);
            EXPECT_EQ(host->started_content, package);
            // The order matters: the engine has stopped and the bus name is free before the new
            // program starts, otherwise two instances would compete for them.
            EXPECT_THAT(host->calls,
                        ElementsAre("visible?", "stop engine", "release bus name",
                                    "start " + host->executable_path.string() + " { \"--hidden\" }", "exit"));
        } else {
            EXPECT_EQ(read_file(host->executable_path), old_program);
            // The window was asked about, but the sync engine was never stopped: a refused package
            // must not disturb the running program.
            EXPECT_THAT(host->calls, ElementsAre("visible?"));
        }
        EXPECT_EQ(fs::status(host->executable_path).permissions(), fs::perms(0755));
        // Nothing is left beside the executable.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);
    }
}

TEST_F(UpdaterTest, EachFailedAttemptWarnsOnceAndLeavesTheProgramAlone) {
    // A valid, newer, correctly signed update is on offer, so an unchanged program in the cases
    // that use this endpoint is due to the failure under test and not to a lack of updates.
    auto endpoint = vantro_test::serve_update(service, {"0.1.4", "new", key.sign("new")});
    // A second service is started only to obtain an address and then stopped, which leaves a
    // well-formed URL with nobody answering.
    vantro_test::FakeService stopped;
    auto unreachable = stopped.origin() + std::string(vantro_test::update_manifest_path);
    stopped.stop();

    struct Case {
        const char* name;
        UpdateSource source;
        std::string window_error;
        std::string warn_prefix;
    };
    // The malformed key is not empty, so updates count as on and the attempt itself has to fail.
    // Only the start of each message is compared, because what follows in the unreachable case
    // comes from the network layer.
    const std::vector<Case> cases = {
        {"unreachable", source_for(unreachable), "", "auto-update failed: update manifest: "},
        {"malformed key", UpdateSource{endpoint, "dGVzdA==", true}, "",
         "auto-update failed: the configured update signing key is malformed"},
        {"plain http not allowed", UpdateSource{endpoint, key.public_key_setting(), false}, "",
         "auto-update failed: the update manifest address is not https"},
        {"window question fails", source_for(endpoint), "no window", "auto-update failed: no window"},
        {"manifest missing", source_for(service.origin() + "/desktop/linux/x86_64/none.json"), "",
         "auto-update failed: update manifest: the server answered 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        host->window_error = c.window_error;
        EXPECT_EQ(run_first_attempt(c.source), app_lib::config::update_period);
        auto lines = logs.lines();
        // A single line also proves that no Info record was written: each of these attempts fails
        // before an install is announced.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::Warn);
        EXPECT_EQ(lines[0].target, "app_lib::updater");
        EXPECT_THAT(lines[0].message, testing::StartsWith(c.warn_prefix));
        EXPECT_EQ(read_file(host->executable_path), old_program);
    }
    // Counted over all cases together: none got as far as asking for the package.
    EXPECT_EQ(service.count("desktop/packages/vantro-0.1.4"), 0u);
}

// A build without a key, or a program that its package manager updates, says
// once that updates are off and never asks for a manifest.
TEST_F(UpdaterTest, UpdatesAreOffWithoutAKeyOrForASystemInstall) {
    auto endpoint = vantro_test::serve_update(service, {"0.1.4", "new", key.sign("new")});
    // Ownership is judged against the user running the test. For root, /bin/sh is its own file and
    // would not count as foreign, so a file is given away instead; an ordinary user cannot do
    // that, but has /bin/sh as a foreign one.
    const bool root = ::geteuid() == 0;
    // Another user's program: the system's, or (as root) one given away.
    auto foreign = dir / "foreign/bin/vantro";
    fs::create_directories(foreign.parent_path());
    write_file(foreign, old_program);
    if (root) {
        // Only the file changes owner, while its folder stays root's. One of the two being foreign
        // is enough to turn updates off.
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        const char* name;
        UpdateSource source;
        fs::path executable;
        std::string info;  // empty: updates stay on
    };
    // The last case is the counterpart: same endpoint, own file and a key, so updates stay on and
    // the log stays empty. Without it, a task that never schedules anything would pass.
    const std::vector<Case> cases = {
        {"no key", UpdateSource{endpoint, "", true}, host->executable_path,
         "updates are off: this build has no update signing key"},
        {"the package's place", source_for(endpoint), "/usr/bin/vantro",
         "updates are off: /usr/bin/vantro is a system-wide install, which the system's package manager updates"},
        {"another user's program", source_for(endpoint), root ? foreign : fs::path("/bin/sh"),
         "updates are off: " + (root ? foreign : fs::path("/bin/sh")).string() +
             " is a system-wide install, which the system's package manager updates"},
        {"the user's own program with a key", source_for(endpoint), host->executable_path, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        host->executable_path = c.executable;
        std::vector<std::chrono::seconds> scheduled;
        // Keeps the delay and discards the job, so not even the case with updates on performs an
        // attempt.
        app_lib::updater::start_auto_update(c.source, host, [&](std::chrono::seconds delay, std::function<void()>) {
            scheduled.push_back(delay);
        });
        if (c.info.empty()) {
            EXPECT_THAT(logs.lines(), IsEmpty());
            EXPECT_EQ(scheduled, (std::vector<std::chrono::seconds>{std::chrono::seconds(0)}));
        } else {
            EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{Level::Info, "app_lib::updater", c.info}}));
            EXPECT_THAT(scheduled, IsEmpty());
        }
    }
    // Holds for all four cases: starting the task sends no request by itself, since the first
    // attempt is left to the scheduler even at delay 0.
    EXPECT_EQ(service.requests(vantro_test::update_manifest_path).size(), 0u);
}

// The manifest and the package are read up to their limits
// (core/client/answer_limits.hpp); past that the connection is dropped and
// the attempt fails, whether the length was announced or not.
TEST_F(UpdaterTest, AManifestOrPackagePastItsLimitIsNotRead) {
    namespace limits = vantro_core::client::answer_limits;
    using vantro_test::Reply;
    using vantro_test::Rule;
    auto endpoint = vantro_test::serve_update(service, {"0.1.4", "new", key.sign("new")});
    auto manifest_sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Offers 64 times the limit without announcing a length, so the reader can notice the excess
    // only by counting what arrives. The counter records how much the service got rid of.
    service.script(Rule::path_matching(std::string(vantro_test::update_manifest_path), "GET")
                       .flood(Reply::bytes(200, "application/json", " "), 64 * limits::update_manifest, false,
                              manifest_sent));
    EXPECT_EQ(run_first_attempt(source_for(endpoint)), app_lib::config::update_period);
    EXPECT_EQ(logs.lines(), (std::vector<LogLine>{{Level::Warn, "app_lib::updater",
                                                   "auto-update failed: update manifest: the answer is larger than "
                                                   "1048576 bytes; connection dropped"}}));
    // The service can push more than the limit before it notices the dropped connection, because
    // sockets buffer data. Half of the offered amount, 32 MiB of 64 MiB, leaves room for that and
    // still shows that the body was not read to its end.
    EXPECT_LT(manifest_sent->load(), 32 * limits::update_manifest);

    logs.clear();
    host->calls.clear();
    // Here the length is announced and is one byte past the limit, 1073741825 against 1073741824.
    // The announcement alone shows that the package is too large, without a gigabyte having to be
    // transferred.
    service.script(Rule::path_matching("/desktop/packages/.*", "GET")
                       .flood(Reply::bytes(200, "application/octet-stream", "p"), limits::update_package + 1, true,
                              nullptr));
    auto result = check_and_install(source_for(endpoint), *host);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateError::Kind::TooLarge);
    // The error's own text lacks the "auto-update failed: " prefix, which the task adds when it
    // logs.
    EXPECT_EQ(result.error().message(),
              "update package: the answer is larger than 1073741824 bytes; connection dropped");
    EXPECT_EQ(read_file(host->executable_path), old_program);
    EXPECT_THAT(host->calls, ElementsAre("visible?"));
}

TEST_F(UpdaterTest, APackageAddressOtherThanHttpIsRefused) {
    // The manifest is written by hand to give it a package address of another scheme. Its version
    // is newer than the running one, otherwise the attempt would end as up to date before looking
    // at the address.
    service.serve("GET", std::string(vantro_test::update_manifest_path),
                  [&](const vantro_test::RecordedRequest&, vantro_test::ServiceModel&) {
                      return vantro_test::Reply::json(
                          200, {{"version", "0.1.4"}, {"url", "file:///bin/sh"}, {"signature", "AAAA"}});
                  });
    auto result = check_and_install(source_for(service.origin() + std::string(vantro_test::update_manifest_path)), *host);
    ASSERT_FALSE(result.has_value());
    // The source allows plain http, yet a file address is still refused: that permission adds http
    // and no other scheme. The signature is not what fails here, so the address is judged first.
    EXPECT_EQ(result.error().kind, UpdateError::Kind::Insecure);
    EXPECT_EQ(result.error().message(), "the update package address is not https");
    EXPECT_EQ(read_file(host->executable_path), old_program);
}

TEST_F(UpdaterTest, ASystemInstallIsNeverReplaced) {
    auto endpoint = vantro_test::serve_update(service, {"0.1.4", "new", key.sign("new")});
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(host->executable_path.c_str(), 65534, 65534), 0);
    } else {
        host->executable_path = "/bin/sh";  // the system's, never ours
        old_program_path_content = read_file(host->executable_path);
    }
    auto result = check_and_install(source_for(endpoint), *host);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, UpdateError::Kind::NotUserInstall);
    EXPECT_EQ(read_file(host->executable_path), root ? old_program : old_program_path_content);
    // Ownership is checked before the download, so a program that cannot be replaced costs no
    // package transfer.
    EXPECT_EQ(service.count("desktop/packages/vantro-0.1.4"), 0u);
    // Ends the test for an ordinary user and reports it as skipped, although the checks above have
    // run; a failure among them would still count.
    if (!root) GTEST_SKIP() << "giving a folder to another user needs root";

    // A folder of another user refuses it as well.
    ASSERT_EQ(::chown(host->executable_path.c_str(), 0, 0), 0);
    // The file has just been given back to root, so the folder is now the only thing that is
    // foreign. Its owner matters because renaming a new file into place changes the folder, not
    // the old file.
    ASSERT_EQ(::chown((dir / "bin").c_str(), 65534, 65534), 0);
    auto in_foreign_folder = replace_executable(host->executable_path, std::vector<std::uint8_t>{'x'});
    ASSERT_FALSE(in_foreign_folder.has_value());
    EXPECT_EQ(in_foreign_folder.error().kind, UpdateError::Kind::NotUserInstall);
    EXPECT_EQ(read_file(host->executable_path), old_program);
}

TEST_F(UpdaterTest, ReplaceExecutableRefusesALinkAndKeepsTheModeOtherwise) {
    fs::create_symlink(host->executable_path, dir / "bin" / "link");
    // The link and its target both belong to the user, so the link itself is the reason for the
    // refusal. Renaming over it would replace the link and leave the real program as it was. A
    // path that is not a regular file is reported with the same kind as a foreign one.
    auto through_link = replace_executable(dir / "bin" / "link", std::vector<std::uint8_t>{'x'});
    ASSERT_FALSE(through_link.has_value());
    EXPECT_EQ(through_link.error().kind, UpdateError::Kind::NotUserInstall);
    EXPECT_EQ(read_file(host->executable_path), old_program);

    // Differs from the 0755 set by the fixture, so the final check shows that the mode is taken
    // from the file being replaced and is not a fixed value.
    fs::permissions(host->executable_path, fs::perms(0750));
    std::vector<std::uint8_t> content = {'n', 'e', 'w'};
    ASSERT_TRUE(replace_executable(host->executable_path, content).has_value());
    EXPECT_EQ(read_file(host->executable_path), "new");
    EXPECT_EQ(fs::status(host->executable_path).permissions(), fs::perms(0750));
}

}  // namespace
