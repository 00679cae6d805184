// The automatic update: at start and then config::update_period after the end
// of each attempt, the program asks the service's web host for the newest
// version and, when it is strictly newer than the running one, replaces its
// own executable with the signed package and starts it again.
//
// The manifest, served at the endpoint
// (https://<web host>/desktop/<target>/<arch>/latest.json), is a JSON object:
//   {
//     "version": "0.1.4",                      the offered version (semantic)
//     "url": "https://<host>/.../vantro-0.1.4", the package: the new executable
//     "signature": "<base64>"                  standard base64 of the package's
//                                              signature file (signature.hpp)
//   }
// Other members are ignored. Both addresses must be https (plain http only
// for a source configured so, which tests aim at a loopback fake).
//
// Nothing is installed unless the package's signature verifies with the
// compiled-in key; a build without a key has updates off (one Info record at
// start, no attempt). The install is
// user-local only: the executable and its folder must belong to the user, so
// a system-wide install is never touched (updates are off for it, and an
// attempt would fail). The new file is
// written beside the running one, synced and renamed over it, so the
// executable is always either the old program or the whole new one.
//
// Log records (target app_lib::updater): Info "updates are off: {reason}"
// once at start when there are none to install; Info "installing update {version}"
// before the download; Warn "auto-update failed: {error}" once per failed
// attempt. Neither names a key or a signature.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::updater {

inline constexpr std::string_view log_target = "app_lib::updater";

// Where updates come from and what they must be signed with.
struct UpdateSource {
    std::string endpoint;    // the manifest's URL
    std::string public_key;  // base64 of the key file (signature.hpp); empty: no update ever installs
    bool allow_plain_http = false;

    // The compiled-in endpoint and key (https only).
    [[nodiscard]] static UpdateSource compiled_in();

    // What the program uses: compiled_in(), unless the tests' override below
    // is set in the environment (then an Info record says so).
    [[nodiscard]] static UpdateSource for_program();

    // Tests only: with both VANTRO_TEST_UPDATE_ENDPOINT (a manifest URL on
    // this machine: http or https on 127.0.0.1, [::1] or localhost, no user
    // part) and VANTRO_TEST_UPDATE_KEY (a public key in the build setting's
    // form) set, the program takes its updates from there, plain http
    // allowed. A package must still verify with that key: nothing unsigned
    // ever installs, and the key can only name a source on this machine,
    // chosen by whoever already controls the user's environment. None when
    // either is unset, empty or unusable.
    [[nodiscard]] static std::optional<UpdateSource> test_override(const char* endpoint, const char* key);
};

inline constexpr const char* test_endpoint_variable = "VANTRO_TEST_UPDATE_ENDPOINT";
inline constexpr const char* test_key_variable = "VANTRO_TEST_UPDATE_KEY";

struct UpdateError {
    enum class Kind {
        Window,          // the main window's visibility could not be read
        Key,             // no usable key is configured
        Insecure,        // an address that is not https where https is required
        Unreachable,     // the request got no complete answer
        HttpStatus,      // an answer other than 200
        TooLarge,        // the manifest or package is larger than its limit (core/client/answer_limits.hpp)
        Manifest,        // the manifest cannot be read
        Signature,       // the package is not signed by the key
        NotUserInstall,  // the executable or its folder is not the user's own
        Install,         // writing or renaming the new executable failed
        Start,           // the new program could not be started
    };
    Kind kind;
    std::string detail;
    // The text of the Warn record.
    [[nodiscard]] std::string message() const;
};

// What an attempt needs of the running shell. The GTK layer implements it.
class UpdateHost {
public:
    virtual ~UpdateHost() = default;
    // The running program's file, links resolved (/proc/self/exe).
    [[nodiscard]] virtual std::filesystem::path executable() const = 0;
    // The arguments the process was started with, without the program path.
    [[nodiscard]] virtual std::vector<std::string> arguments() const = 0;
    // Whether the window "main" is shown; read afresh at each attempt.
    [[nodiscard]] virtual std::expected<bool, std::string> main_window_visible() = 0;
    // The hand-over once the new executable is in place, in this order:
    // stop the sync engine (returns once it stopped), release the bus name
    // "com.vantro.desktop" so that the new program becomes the single
    // instance, start the new program, then end the process with exit code 0
    // (never returns in the program; test hosts record and return).
    virtual void stop_sync_engine() = 0;
    virtual void release_bus_name() = 0;
    [[nodiscard]] virtual std::expected<void, std::string> start_program(const std::filesystem::path& executable,
                                                                         const std::vector<std::string>& arguments) = 0;
    virtual void exit_process() = 0;
};

enum class UpdateOutcome { UpToDate, Installed };

// The arguments of the relaunch: the original ones less every "--hidden" and
// every vantro: URL (an invitation must not be opened twice), plus "--hidden"
// when the main window is hidden, so a program in the tray comes back there.
[[nodiscard]] std::vector<std::string> relaunch_arguments(std::span<const std::string> original, bool main_visible);

// One attempt: reads the window's visibility, fetches the manifest, and when
// it offers a strictly newer version logs the Info record, downloads and
// verifies the package, replaces the executable and hands over (UpdateHost).
// Blocks the calling thread for the requests; logs nothing else. On any error
// the installed program is unchanged, except a Start error, which comes after
// the executable was replaced and the engine stopped.
[[nodiscard]] std::expected<UpdateOutcome, UpdateError> check_and_install(const UpdateSource& source,
                                                                          UpdateHost& host);

// Writes `package` as the new content of `executable`: a new file in the same
// folder with the old one's permission bits, synced, renamed over it, and the
// folder synced. Refuses an executable or folder that is not the user's own,
// or an executable that is not a regular file. Leaves no file behind on failure.
[[nodiscard]] std::expected<void, UpdateError> replace_executable(const std::filesystem::path& executable,
                                                                  std::span<const std::uint8_t> package);

// Why this program never updates itself, or none: a system-wide install (an
// executable below /usr/, the package manager's tree, or one whose file or
// folder is not the user's own), which its package manager updates; or a
// build without an update signing key.
[[nodiscard]] std::optional<std::string> updates_off_reason(const UpdateSource& source,
                                                            const std::filesystem::path& executable);

// Runs `job` after `delay` without holding a thread meanwhile (the shared
// runtime's timer); tests run the jobs by hand.
using Scheduler = std::function<void(std::chrono::seconds delay, std::function<void()> job)>;

// The update task: an attempt at once (delay 0), then after each attempt one
// Warn record if it failed and the next attempt config::update_period later.
// Attempts never overlap. The task lives as long as the scheduler keeps its job.
// When updates are off (updates_off_reason) it writes one Info record,
// "updates are off: {reason}", and schedules nothing.
void start_auto_update(UpdateSource source, std::shared_ptr<UpdateHost> host, Scheduler schedule);

}  // namespace app_lib::updater
