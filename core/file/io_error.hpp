// IoError: a file operation on a stored copy or a target path that failed,
// with the path and the system's error.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace vantro_core::file {

struct IoError {
    enum class Operation {
        Read,           // a stored copy could not be read whole, or no longer matched its checksum
        ExistenceTest,  // whether something exists at a target could not be told
        Write,          // a target could not be created or written
        Record,         // the copy was written, but another copy was recorded at its path meanwhile
        Database,       // the database could not record what was done at the path (a full disk, an I/O error,
                        // a busy or read-only database); `detail` holds its error text
    };
    Operation operation = Operation::Read;
    std::filesystem::path path;
    std::error_code code;
    std::string detail{};  // Database: the database's error text

    // The error of a recording that lost against another writer of the same
    // path: the interrupted kind, which callers pass on unchanged.
    static IoError interrupted(std::filesystem::path path);
    bool is_interrupted() const { return code == std::errc::interrupted; }

    // The database failed while recording the path; nothing of that recording
    // stays.
    static IoError database(std::filesystem::path path, std::string detail);

    // "cannot read {path}: {system message}", "cannot tell whether this
    // exists: {path}: ...", "cannot write {path}: ...", "cannot record
    // {path}: ...", "cannot record {path} in the database: {detail}" (without
    // a path: "the database failed: {detail}").
    std::string text() const;

    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace vantro_core::file
