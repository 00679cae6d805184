// The set-up hook: where the back end comes to life. The running back end
// and the quit path that ends it are app/lib/backend.hpp.
//
// setup() runs once, on the main thread, after the shell's event loop has
// started and before the page can call a command. In this order it:
//    1. initialises libsodium;
//    2. resolves the data folder ($XDG_DATA_HOME/com.vantro.desktop);
//    3. takes the database file from "--config" (command_line.hpp), else
//       vantro.db in the data folder;
//    4. creates the database file's folder (mode 0700; the data folder itself
//       is set to 0700 even when it existed), and takes the database's lock,
//       a lock on the database file itself (created empty when missing), for
//       as long as the back end runs: one program per database, also where
//       the session bus's single instance does not reach (another session of
//       this user, two starts with --config on one file, a second name for
//       the file: a symbolic link to it or its folder, a hard link, which a
//       lock beside one name would not meet). When another program holds it, start-up
//       ends here with "another Vantro program is running on the database
//       <path> (...)", nothing read or written; a lock that cannot be taken
//       for another reason is a Warn line, and the start goes on;
//    5. takes the event sink from the shell;
//    6. opens the database with it (bringing the schema up to date);
//    7. logs "db version {}";
//    8. runs init.sql from the database's folder, when there is one: one
//       batch in one transaction, a failure logged at Error with its text
//       ("{path}: execution failed: {error}") and the database left as it
//       was. A file that anyone else could have written is not run: a link,
//       not a regular file, another user's, one that group or others may
//       write, or one in a folder that others may write (init_script.hpp);
//       it is skipped with a Warn line, since anything written into it would
//       run as this user's SQL;
//    9. logs "hostname : {}" (the API base URL) and "local storage root : {}"
//       (None, or Some("<root>") with the root quoted and escaped);
//   10. builds the Client from the stored base URL and device token;
//   11. takes a clone of the Dao;
//   12. registers start at login once per database (Error "autostart
//       registration failed: {}" when the shell cannot), then sets the flag;
//   13. seeds the interface language from the operating system's first
//       preferred language when none is stored;
//   14. hands the shared states (Dao, Client, login-flow holder) to the shell;
//   15. starts the sync engine, its polling task on a thread of the program's
//       runtime (spawn_on_app_runtime);
//   16. starts the update task (updater::start_auto_update), then the
//       account-information refresher, on the runtime's timers;
//   17. has the shell build the tray icon;
//   18. sets the title of the window "main" to "Vantro";
//   19. shows it, unless an argument is exactly "--hidden";
//   20. returns.
// Log lines have target app_lib. A failure ends the hook with its text (the
// shell reports it and start-up ends); a failure after step 15 first stops
// what had been started.
#pragma once

#include "app/lib/backend.hpp"
#include "app/lib/shared_states.hpp"
#include "app/lib/shell_host.hpp"
#include "app/updater/updater.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib {

struct SetupOptions {
    // The process's arguments, the program path first.
    std::vector<std::string> arguments;
    // The operating system's first preferred interface language, such as
    // "fr_FR.UTF-8" (g_get_language_names()[0]); none when it names none.
    std::optional<std::string> os_language;
    // Where the update task looks for updates (tests aim it at a fake).
    updater::UpdateSource update_source = updater::UpdateSource::compiled_in();
};

// The set-up hook (above). Fails when a backend is running already.
[[nodiscard]] std::expected<void, std::string> setup(ShellHost& host, SetupOptions options);

}  // namespace app_lib
