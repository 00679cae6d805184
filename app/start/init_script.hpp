// init.sql next to the database: a developer's way to change the database at
// start. Anything in it runs as this user's SQL, so it is opened once, without
// following a link at its name, and the file actually opened is checked: it
// must be a regular file of this user that neither group nor others may
// write, in a folder that neither others nor a group other than the user's
// own private group (the user's primary group, named as the user, with no
// other member) may write (else someone else could have put it there or
// replaced it).
#pragma once

#include <filesystem>
#include <string>

namespace app_lib {

struct InitScript {
    enum class Kind {
        Absent,   // no file, or one that cannot be opened or read: nothing to run, nothing said
        Refused,  // `text` says why it is not run
        Ready,    // `text` is the script
    };
    Kind kind = Kind::Absent;
    std::string text;
};

// Reads the script at `path` (a file name in a folder) under the rules above.
// Refusal texts: "it is a symbolic link", "it is not a regular file", "it
// belongs to user {uid}, not to this user ({uid})", "users other than its
// owner may write to it (mode {:04o})", "any user may write to its folder
// {folder} (mode {:04o})", "the group {name} may write to its folder {folder}
// (mode {:04o})".
[[nodiscard]] InitScript read_init_script(const std::filesystem::path& path);

}  // namespace app_lib
