/*
 * Fetches the update manifest and, when it names a newer version, downloads the package, verifies
 * it, swaps it in for the executable, starts that and exits. check_and_install runs these steps in
 * a fixed order and returns at the first failure; the installed file and the host's sync engine,
 * bus name and process are left alone until the signature has verified. start_auto_update repeats
 * this through the caller's scheduler. UpdateSource supplies the endpoint and key, either compiled
 * in or from a test override limited to loopback endpoints.
 */
#include "app/updater/updater.hpp"

#include "app/config/app_config.hpp"
#include "app/paths/app_paths.hpp"
#include "app/updater/manifest.hpp"
#include "app/updater/semver.hpp"
#include "app/updater/signature.hpp"
#include "app_lib/build_settings.hpp"
#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/client/answer_limits.hpp"
#include "core/client/http.hpp"
#include "core/text/log_safe.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace app_lib::updater {
namespace {

namespace client = vantro_core::client;
using paths::os_error_text;

std::unexpected<UpdateError> fail(UpdateError::Kind kind, std::string detail) {
    return std::unexpected(UpdateError{kind, std::move(detail)});
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

std::expected<void, UpdateError> check_transport(const UpdateSource& source, std::string_view url,
                                                 std::string_view what) {
    if (starts_with_ignoring_case(url, "https://")) return {};
    if (source.allow_plain_http && starts_with_ignoring_case(url, "http://")) return {};
    return fail(UpdateError::Kind::Insecure, fmt::format("the {} address is not https", what));
}

std::expected<std::vector<std::uint8_t>, UpdateError> fetch(const client::HttpPool& pool, const std::string& url,
                                                            std::string_view what, std::uint64_t max_body_bytes) {
    client::HttpRequest request;
    request.url = url;
    request.max_body_bytes = max_body_bytes;
    auto answer = pool.perform(request);
    if (!answer) return fail(UpdateError::Kind::Unreachable, fmt::format("{}: {}", what, answer.error().description));
    // Body failures are looked at before the status, so a 500 answer whose body breaks off counts
    // as Unreachable, not HttpStatus. An oversized body has its own kind.
    if (answer->body_failure && answer->body_failure->kind == client::TransportFailure::Kind::TooLarge) {
        return fail(UpdateError::Kind::TooLarge, fmt::format("{}: {}", what, answer->body_failure->description));
    }
    if (answer->body_failure) {
        return fail(UpdateError::Kind::Unreachable, fmt::format("{}: {}", what, answer->body_failure->description));
    }
    // Other success codes are refused too: a 204, for example, has no body to use.
    if (answer->status != 200) {
        return fail(UpdateError::Kind::HttpStatus, fmt::format("{}: the server answered {}", what, answer->status));
    }
    return std::move(answer->body);
}

// With `follow` false a symbolic link is examined itself, not its target. The executable is
// checked that way because a rename onto a link replaces the link. A path that cannot be read
// counts as NotUserInstall as well.
std::expected<struct stat, UpdateError> owned_by_user(const std::filesystem::path& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
        return fail(UpdateError::Kind::NotUserInstall, fmt::format("{}: {}", path.string(), os_error_text(errno)));
    }
    if (st.st_uid != ::geteuid()) {
        return fail(UpdateError::Kind::NotUserInstall,
                    fmt::format("{} does not belong to the user: only a user-local install updates itself", path.string()));
    }
    return st;
}

// Closes the descriptor and removes the temporary file unless it was renamed.
struct TemporaryFile {
    std::string path;
    int fd = -1;
    bool renamed = false;
    ~TemporaryFile() {
        if (fd >= 0) ::close(fd);
        // An empty path means mkstemp made no file. The descriptor above is closed in both cases,
        // renamed or not.
        if (!renamed && !path.empty()) ::unlink(path.c_str());
    }
};

// Reads errno, so nothing that may change it can come between the failing call and this one. The
// text is built before TemporaryFile's destructor runs, so its close and unlink cannot alter the
// reported error.
std::unexpected<UpdateError> install_error(std::string_view what, const std::filesystem::path& path) {
    return fail(UpdateError::Kind::Install, fmt::format("{} {}: {}", what, path.string(), os_error_text(errno)));
}

}  // namespace

UpdateSource UpdateSource::compiled_in() {
    return UpdateSource{config::update_endpoint(), std::string(build_settings::updater_public_key), false};
}

namespace {

// Whether a URL's host is this machine: 127.0.0.1, [::1] or localhost, with
// no user part (which would move the host past an "@").
bool loopback_url(std::string_view url) {
    std::string_view rest;
    if (starts_with_ignoring_case(url, "http://")) {
        rest = url.substr(7);
    } else if (starts_with_ignoring_case(url, "https://")) {
        rest = url.substr(8);
    } else {
        return false;
    }
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    auto after = authority.substr(host.size());
    // After a bracketed host only a port may follow, so "[::1]x" is refused. The host comparison
    // below is exact, capitals included, although the scheme's is not.
    if (!after.empty() && after.front() != ':') return false;
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

}  // namespace

// Both values are needed; with one unset, empty or not loopback there is no override and
// for_program uses the compiled-in source. The null tests are there because getenv returns null
// for an unset variable.
std::optional<UpdateSource> UpdateSource::test_override(const char* endpoint, const char* key) {
    if (endpoint == nullptr || key == nullptr || *endpoint == '\0' || *key == '\0') return std::nullopt;
    if (!loopback_url(endpoint)) return std::nullopt;
    return UpdateSource{endpoint, key, true};
}

UpdateSource UpdateSource::for_program() {
    if (auto source = test_override(std::getenv(test_endpoint_variable), std::getenv(test_key_variable))) {
        vantro_core::log::info(log_target, "update source set by {}: {}", test_endpoint_variable, source->endpoint);
        return *source;
    }
    return compiled_in();
}

std::string UpdateError::message() const { return detail; }

// The hidden option follows the window's present state, not how the program was first started: an
// original list with it, and a visible window, gives a list without it. Deep links are dropped so
// that the new process does not get an old link again.
std::vector<std::string> relaunch_arguments(std::span<const std::string> original, bool main_visible) {
    std::vector<std::string> out;
    for (const auto& argument : original) {
        if (argument == config::hidden_option) continue;
        if (starts_with_ignoring_case(argument, std::string(config::deep_link_scheme) + ":")) continue;
        out.push_back(argument);
    }
    if (!main_visible) out.emplace_back(config::hidden_option);
    return out;
}

// Writes a complete new file and renames it over the old one, so the path holds either the old
// program or the new one, not a partial file. The running process keeps the old file's contents.
// Ownership is checked here as well as before the download, since it may have changed in between.
std::expected<void, UpdateError> replace_executable(const std::filesystem::path& executable,
                                                    std::span<const std::uint8_t> package) {
    auto folder = executable.parent_path();
    auto exe = owned_by_user(executable, false);
    if (!exe) return std::unexpected(exe.error());
    if (!S_ISREG(exe->st_mode)) {
        return fail(UpdateError::Kind::NotUserInstall, fmt::format("{} is not a regular file", executable.string()));
    }
    auto dir = owned_by_user(folder, true);
    if (!dir) return std::unexpected(dir.error());

    TemporaryFile temporary;
    // The file must be in the executable's own folder because rename does not work across file
    // systems. mkstemp replaces the X's in place, so `path` then holds the real name.
    temporary.path = (folder / ("." + executable.filename().string() + ".update-XXXXXX")).string();
    temporary.fd = ::mkstemp(temporary.path.data());
    if (temporary.fd < 0) {
        temporary.path.clear();
        return install_error("cannot create a file beside", executable);
    }
    std::span<const std::uint8_t> rest = package;
    // write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the other
    // 6. An interrupted call is repeated with the same bytes.
    while (!rest.empty()) {
        ssize_t n = ::write(temporary.fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return install_error("cannot write", temporary.path);
        }
        rest = rest.subspan(static_cast<std::size_t>(n));
    }
    // mkstemp creates the file readable and writable by its owner alone, so the old permissions
    // are copied. The mask drops set-user-id and similar bits, and the owner's execute bit is
    // added: 0644 becomes 0744.
    if (::fchmod(temporary.fd, (exe->st_mode & 0777) | S_IXUSR) != 0) return install_error("cannot set the mode of", temporary.path);
    // The data must reach the disk before the rename; otherwise a crash could leave the program's
    // name on an incomplete file.
    if (::fsync(temporary.fd) != 0) return install_error("cannot sync", temporary.path);
    if (::rename(temporary.path.c_str(), executable.c_str()) != 0) return install_error("cannot replace", executable);
    temporary.renamed = true;
    int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        // The rename is done; a failed folder sync only weakens its durability.
        (void)::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

std::expected<UpdateOutcome, UpdateError> check_and_install(const UpdateSource& source, UpdateHost& host) {
    // sodium_init returns 1 when it has already run, as on later attempts, so just negative values
    // are failures.
    if (sodium_init() < 0) return fail(UpdateError::Kind::Signature, "the signature library failed to start");
    // Window state and arguments are taken at the start, and the relaunch uses these values even
    // if the window changes during the download.
    auto visible = host.main_window_visible();
    if (!visible) return fail(UpdateError::Kind::Window, visible.error());
    auto arguments = relaunch_arguments(host.arguments(), *visible);

    // Parsed before the first request, so a build without a usable key ends here and contacts no
    // server.
    auto key = parse_public_key_setting(source.public_key);
    if (!key) return fail(UpdateError::Kind::Key, key.error().message());
    if (auto ok = check_transport(source, source.endpoint, "update manifest"); !ok) return std::unexpected(ok.error());

    client::HttpSettings settings;
    settings.request_time_limit = std::chrono::minutes(10);
    client::HttpPool pool(std::move(settings));
    auto body = fetch(pool, source.endpoint, "update manifest", client::answer_limits::update_manifest);
    if (!body) return std::unexpected(body.error());
    auto manifest = read_manifest(*body);
    if (!manifest) return std::unexpected(manifest.error());
    auto running = SemVer::parse(config::version);
    if (!running) vantro_core::impossible("the program's own version is not a semantic version");
    // Older versions stop here too, so an update does not go backwards. Build metadata counts:
    // with 1.2.3+1 running, 1.2.3+2 is installed.
    if (manifest->version <= *running) return UpdateOutcome::UpToDate;

    vantro_core::log::info(log_target, "installing update {}", vantro_core::text::log_safe(manifest->version_text));
    // The manifest may name a different address from its own, so the package URL needs its own
    // transport check.
    if (auto ok = check_transport(source, manifest->url, "update package"); !ok) return std::unexpected(ok.error());
    auto executable = host.executable();
    // A system install is refused before anything is downloaded.
    if (auto exe = owned_by_user(executable, false); !exe) return std::unexpected(exe.error());
    if (auto dir = owned_by_user(executable.parent_path(), true); !dir) return std::unexpected(dir.error());

    auto package = fetch(pool, manifest->url, "update package", client::answer_limits::update_package);
    if (!package) return std::unexpected(package.error());
    // Verification covers the same bytes in memory that replace_executable writes next; the
    // package is not read again from anywhere.
    if (auto verified = verify_package(*key, manifest->signature_file, *package); !verified) {
        return fail(UpdateError::Kind::Signature, verified.error().message());
    }
    if (auto replaced = replace_executable(executable, *package); !replaced) return std::unexpected(replaced.error());

    // The old process gives up its engine and bus name before the new one starts, so the two do
    // not compete for them. This waits until the file is replaced, so an earlier failure leaves
    // the running program at work.
    host.stop_sync_engine();
    host.release_bus_name();
    if (auto started = host.start_program(executable, arguments); !started) {
        return fail(UpdateError::Kind::Start, fmt::format("cannot start the updated program: {}", started.error()));
    }
    vantro_core::log::flush();
    host.exit_process();
    // Reached only with a host whose exit_process returns.
    return UpdateOutcome::Installed;
}

namespace {

// One task per process: each attempt schedules the next once it has ended,
// so attempts never overlap; the scheduler's job is the only owner.
class AutoUpdateTask : public std::enable_shared_from_this<AutoUpdateTask> {
public:
    AutoUpdateTask(UpdateSource source, std::shared_ptr<UpdateHost> host, Scheduler schedule)
        : source_(std::move(source)), host_(std::move(host)), schedule_(std::move(schedule)) {}

    // The job holds a shared pointer to the task, which keeps it alive until the attempt has run.
    // The task must therefore be owned by a shared_ptr already, or shared_from_this throws.
    void run_after(std::chrono::seconds delay) {
        schedule_(delay, [self = shared_from_this()] { self->attempt(); });
    }

private:
    void attempt() {
        auto result = check_and_install(source_, *host_);
        if (!result) {
            vantro_core::log::warn(log_target, "auto-update failed: {}",
                                   vantro_core::text::log_safe(result.error().message()));
        }
        // Runs after success and failure alike, so one failed attempt does not end the updates.
        // The period counts from the end of this attempt.
        run_after(config::update_period);
    }

    UpdateSource source_;
    std::shared_ptr<UpdateHost> host_;
    Scheduler schedule_;
};

}  // namespace

// Gives a reason to show, or none when updates can run. The path test also catches a program run
// by root, whose files under /usr/ would pass the ownership test. If stat fails, no ownership
// reason is given here; owned_by_user reports that during an attempt.
std::optional<std::string> updates_off_reason(const UpdateSource& source, const std::filesystem::path& executable) {
    const bool in_usr = executable.string().starts_with("/usr/");
    struct stat exe {};
    struct stat folder {};
    const bool not_users_own = ::stat(executable.c_str(), &exe) == 0 && ::stat(executable.parent_path().c_str(), &folder) == 0 &&
                               (exe.st_uid != ::geteuid() || folder.st_uid != ::geteuid());
    if (in_usr || not_users_own) {
        return fmt::format("{} is a system-wide install, which the system's package manager updates", executable.string());
    }
    if (source.public_key.empty()) return std::string("this build has no update signing key");
    return std::nullopt;
}

// The reason is worked out before `source` and `host` are moved away. The first attempt also goes
// through the scheduler, with no delay, and its job takes over ownership when the temporary
// pointer here ends.
void start_auto_update(UpdateSource source, std::shared_ptr<UpdateHost> host, Scheduler schedule) {
    if (auto off = updates_off_reason(source, host->executable())) {
        vantro_core::log::info(log_target, "updates are off: {}", *off);
        return;
    }
    std::make_shared<AutoUpdateTask>(std::move(source), std::move(host), std::move(schedule))
        ->run_after(std::chrono::seconds(0));
}

}  // namespace app_lib::updater
