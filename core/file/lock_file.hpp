// A lock that one open file holds at a time on a lock file (flock(2),
// exclusive): how two programs on one database keep out of each other where
// nothing else tells them apart (two sessions of one user, two starts with
// one --config file). The lock is advisory: it keeps out only those that ask
// for it. Two takes of one file conflict even within one process, each take
// opening the file anew; the kernel lets the lock go when its holder closes
// the file or ends, however it ends, so no lock outlives a crash.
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
    // Takes the lock on `path` without waiting, creating the file (mode
    // 0600) when it is missing; a symbolic link there is refused. A held
    // lock is HeldElsewhere at once.
    [[nodiscard]] static std::expected<LockFile, LockError> take(const std::filesystem::path& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // Lets the lock go (the file stays).
    ~LockFile();

private:
    explicit LockFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace vantro_core::file
