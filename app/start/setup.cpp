#include "app/start/setup.hpp"

#include "app/account_info/account_info.hpp"
#include "app/config/app_config.hpp"
#include "app/paths/app_paths.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/runtime/timer_scope.hpp"
#include "app/start/command_line.hpp"
#include "app/start/init_script.hpp"
#include "core/base/log.hpp"
#include "core/db/schema/db.hpp"
#include "core/file/lock_file.hpp"
#include "core/json/error.hpp"
#include "core/sync/engine/engine.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace app_lib {

namespace {

namespace log = vantro_core::log;
using vantro_core::json::debug_quoted;
using vantro_core::db::front_dao::Dao;

constexpr std::string_view log_target = "app_lib";
constexpr std::string_view database_file_name = "vantro.db";
constexpr std::string_view init_script_name = "init.sql";

std::string debug_form(const std::optional<std::string>& value) {
    return value ? "Some(" + debug_quoted(*value) + ")" : "None";
}

// Creates the missing folders of `folder` with mode 0700, leaving the mode
// of those that exist alone (a --config file may lie in any folder).
std::expected<void, std::string> create_missing_folders(const std::filesystem::path& folder) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(fmt::format("{}: {}", partial.string(), paths::os_error_text(errno)));
        }
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), paths::os_error_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(fmt::format("{}: {}", folder.string(), paths::os_error_text(ENOTDIR)));
    return {};
}

// The database file: the --config value made absolute, else vantro.db in
// the data folder.
std::expected<std::filesystem::path, std::string> database_path(const SetupOptions& options,
                                                                const std::filesystem::path& data_folder) {
    auto configured = config_override(options.arguments);
    if (!configured) return data_folder / database_file_name;
    const std::filesystem::path path(*configured);
    if (path.empty() || !path.has_filename()) {
        return std::unexpected(
            fmt::format("the option --config needs the path of a database file, not {}", debug_quoted(*configured)));
    }
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) return std::unexpected(fmt::format("the option --config: {}: {}", *configured, error.message()));
    return absolute;
}

// init.sql next to the database (init_script.hpp): run when this user alone
// could have written it.
void run_init_script(const Dao& dao, const std::filesystem::path& path) {
    auto script = read_init_script(path);
    if (script.kind == InitScript::Kind::Refused) {
        log::warn(log_target, "{}: not executed: {}", vantro_core::text::log_safe(path), script.text);
        return;
    }
    if (script.kind != InitScript::Kind::Ready) return;
    if (auto ran = vantro_core::db::execute_sql_script(dao.conn, script.text, path.string()); !ran) {
        log::error(log_target, "{}", vantro_core::text::log_safe(ran.error()));
    }
}

// The database's locks (LockFile), held for as long as the back end runs and
// taken before the database is opened: one on the database file itself, which
// every name of it meets, and one on its shared-memory index
// ("<database>-shm"). SQLite finds the -wal and -shm files by the database's
// name, not by its file: a database moved over the name of one that a
// program has open leaves that program's -wal and -shm under the name, and a
// second program on the new file would share the first one's log. The index's
// lock is what that second program meets. Another program holding either ends
// this start before anything reads or writes the database; a file system that
// cannot lock is only noted, as the program ran there before there was a
// lock.
std::expected<std::vector<vantro_core::file::LockFile>, std::string> take_database_locks(
    const std::filesystem::path& database) {
    std::vector<vantro_core::file::LockFile> locks;
    for (const std::filesystem::path& file : {database, std::filesystem::path(database.string() + "-shm")}) {
        auto lock = vantro_core::file::LockFile::take(file);
        if (lock) {
            locks.push_back(std::move(*lock));
            continue;
        }
        if (lock.error().kind == vantro_core::file::LockError::Kind::HeldElsewhere) {
            return std::unexpected(fmt::format(
                "another Vantro program is running on the database {} (in another session of this user, or started "
                "with --config on the same file); this one ends",
                database.string()));
        }
        log::warn(log_target, "{}; a second program on this database would not be noticed",
                  vantro_core::text::log_safe(lock.error().text));
    }
    return locks;
}

void register_autostart_once(ShellHost& host, const Dao& dao) {
    auto attempted = dao.get_autostart_registration_attempted();
    if (!attempted) {
        // Unsure whether it was tried: leave start at login alone this time.
        log::error(log_target, "autostart registration failed: {}", attempted.error().text);
        return;
    }
    if (*attempted) return;
    auto enabled = host.enable_autostart();
    if (!enabled) {
        log::error(log_target, "autostart registration failed: {}", enabled.error());
    } else if (!*enabled) {
        // Not an installed program (a build folder): nothing was registered,
        // and the flag stays unset so that the installed program registers
        // at its first start with this database.
        log::info(log_target, "start at login and vantro: links are left alone: this program is not an installed one");
        return;
    }
    if (auto set = dao.set_autostart_registration_attempted(); !set) {
        log::error(log_target, "autostart registration failed: {}", set.error().text);
    }
}

}  // namespace

std::expected<void, std::string> setup(ShellHost& host, SetupOptions options) {
    if (backend_running()) return std::unexpected(std::string("the back end is running already"));
    // 1.
    if (sodium_init() < 0) return std::unexpected(std::string("initialising the crypto library (libsodium) failed"));
    // 2.
    auto data_folder = paths::data_folder();
    if (!data_folder) return std::unexpected("could not resolve app dir: " + data_folder.error());
    // 3.
    auto db_path = database_path(options, *data_folder);
    if (!db_path) return std::unexpected(db_path.error());
    const bool default_location = !config_override(options.arguments).has_value();
    // 4.
    auto created = default_location ? paths::create_private_folder(db_path->parent_path())
                                    : create_missing_folders(db_path->parent_path());
    if (!created) return std::unexpected("could not create app dir: " + created.error());
    auto locks = take_database_locks(*db_path);
    if (!locks) return std::unexpected(std::move(locks).error());
    // 5.
    vantro_core::SharedEventSink sink = host.event_sink();
    // 6.
    auto opened = Dao::open(*db_path, std::move(sink));
    if (!opened) return std::unexpected("Open db failure: " + opened.error().to_string());
    Dao dao = std::move(*opened);
    // 7.
    log::info(log_target, "db version {}", vantro_core::db::user_version(dao.conn));
    // 8.
    run_init_script(dao, db_path->parent_path() / init_script_name);
    // 9.
    log::info(log_target, "hostname : {}", vantro_core::text::log_safe(vantro_core::db::get_api_base_url(dao.conn)));
    log::info(log_target, "local storage root : {}",
              vantro_core::text::log_safe(debug_form(vantro_core::db::get_local_storage_root(dao.conn))));
    // 10.
    vantro_core::client::Client client(vantro_core::db::get_api_base_url(dao.conn),
                                       vantro_core::db::get_device_access_token(dao.conn));
    // 11.
    Dao shared_dao = dao.clone();
    // 12.
    register_autostart_once(host, shared_dao);
    // 13.
    if (auto seeded = shared_dao.seed_language(options.os_language); !seeded) {
        return std::unexpected("could not seed the interface language: " + seeded.error().text);
    }
    // 14.
    auto backend = std::make_unique<Backend>();
    backend->database_locks = std::move(*locks);
    backend->cancel = std::make_shared<vantro_core::client::RequestCancel>();
    backend->states = std::make_shared<SharedStates>(shared_dao.clone(), client.with_cancel(backend->cancel));
    host.manage(backend->states);
    // 15.
    auto engine = vantro_core::start_sync(shared_dao, client, spawn_on_app_runtime);
    if (!engine) return std::unexpected(std::string(vantro_core::to_text(engine.error())));
    backend->engine.emplace(std::move(*engine));
    // 16.
    backend->timers = runtime::TimerScope::create(runtime::app_runtime());
    updater::start_auto_update(std::move(options.update_source), host.update_host(), backend->timers->scheduler());
    account_info::refresher_task(backend->states, backend->timers->scheduler());
    publish_backend(std::move(backend));

    auto fail = [](std::string error) -> std::expected<void, std::string> {
        stop_backend();
        return std::unexpected(std::move(error));
    };
    // 17.
    if (auto tray = host.create_tray(); !tray) return fail(tray.error());
    // 18.
    if (auto titled = host.set_main_window_title(config::product_name); !titled) return fail(titled.error());
    // 19.
    if (!started_hidden(options.arguments)) {
        if (auto shown = host.show_main_window(); !shown) return fail(shown.error());
    }
    // 20.
    return {};
}

}  // namespace app_lib
