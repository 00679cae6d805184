// A lock that one open file holds at a time on a file (an open file
// description lock, fcntl(2) F_OFD_SETLK, exclusive): how two programs on one
// database keep out of each other where nothing else tells them apart (two
// sessions of one user, two starts with one --config file, or a second name
// for the database: a symbolic link to it or to its folder, a hard link).
// The lock sits on the file itself, so every name of it meets the one lock.
//
// It covers one byte past SQLite's lock bytes (1 GiB and the 512 bytes after
// it), so it leaves the database's own locking alone, in this process and in
// any other. The lock is advisory: it keeps out only those that ask for it.
// Two takes of one file conflict even within one process, each on an open
// file description of its own; the kernel lets the lock go when its process
// ends, however it ends, so no lock outlives a crash.
//
// Closing any descriptor of a file drops every POSIX record lock that the
// process holds on it, SQLite's among them, and the database may still be
// open when its lock is let go (or when a take finds it held). So the
// descriptors this opens are never closed: letting go unlocks the byte and
// keeps the descriptor for the next take of the same file, as SQLite keeps
// its own.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace vantro_core::file {

struct LockError {
    enum class Kind {
        HeldElsewhere,  // another holder has it
        Failed,         // the file could not be opened or locked
    };
    Kind kind = Kind::Failed;
    std::string text;  // Failed: the path and the system's message
    friend bool operator==(const LockError&, const LockError&) = default;
};

class LockFile {
public:
    // Takes the lock on the file at `path` (following symbolic links: the
    // lock is the file's, whatever its name) without waiting, creating an
    // empty file (mode 0600) when it is missing. A held lock is
    // HeldElsewhere at once.
    [[nodiscard]] static std::expected<LockFile, LockError> take(const std::filesystem::path& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Lets the lock go (the file stays, and the descriptor with it).
    ~LockFile();

private:
    explicit LockFile(int fd) : fd_(fd) {}
    void release();
    int fd_ = -1;
};

}  // namespace vantro_core::file
