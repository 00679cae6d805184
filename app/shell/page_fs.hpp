// The page's file-system service ("plugin:fs|<command>"): reads files,
// folders and file metadata within the fs scope, and never writes. Nothing
// here creates, truncates, changes or removes a file: every file is opened
// read-only, and "open" refuses options that ask for more.
//
// Scope: the access list has checked the path as given (lexically); here the
// file is opened first and the path it really has (every link resolved, from
// the open descriptor, so a link swapped in between cannot slip through) must
// lie in the home folder or the resource folder, or below one of them (both
// roots resolved too). Otherwise the answer is "forbidden path: {path}" with
// the path as given, and nothing is read. "lstat" checks the link itself
// (its folder resolved); every other command follows links.
//
// Commands and their answers (JSON; byte contents as arrays of numbers 0-255,
// which the page turns into a Uint8Array):
//   exists         {path}              true / false (missing, or a dangling link)
//   stat, lstat    {path}              FileInfo (below)
//   fstat          {rid}               FileInfo of an open handle
//   read_dir       {path}              [{name, isDirectory, isFile, isSymlink}]
//                                      (isDirectory/isFile follow links)
//   read_file      {path}              the bytes of a regular file
//   read_text_file {path}              its text; "stream did not contain valid
//                                      UTF-8" otherwise
//   open           {path, options}     a handle id (rid) for read/seek/fstat;
//                                      options write, append, truncate,
//                                      create or createNew set: refused
//   read           {rid, len}          up to len bytes (at most 16 MiB) from
//                                      the handle's position; [] at the end
//   seek           {rid, offset, whence: 0 start | 1 current | 2 end}
//                                      the new position
// "plugin:resources|close" {rid} closes a handle (close() below).
// FileInfo: {isFile, isDirectory, isSymlink, size, mtime, atime, ctime
// (milliseconds since 1970), mode, uid, gid, nlink, ino, dev, readonly}.
// Errors of the system read "<message> (os error <n>)". Any other command
// answers "Command plugin:fs|{command} not found".
#pragma once

#include "app/config/access_list.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace app_lib::shell {

class PageFileSystem {
public:
    // The roots are resolved once, here.
    explicit PageFileSystem(const config::ScopeRoots& roots);
    ~PageFileSystem();  // closes the handles still open
    PageFileSystem(const PageFileSystem&) = delete;
    PageFileSystem& operator=(const PageFileSystem&) = delete;

    // Runs one command (the part of the key after "plugin:fs|"). Any thread;
    // blocks on the disk, so the shell calls it off the main loop.
    [[nodiscard]] std::expected<nlohmann::json, std::string> run(std::string_view command,
                                                                 const nlohmann::json& args);

    // Closes a handle of "open"; an unknown rid is an error.
    [[nodiscard]] std::expected<nlohmann::json, std::string> close(const nlohmann::json& args);

    // At most this many handles are open at once; "open" fails beyond.
    static constexpr std::size_t max_open_handles = 256;
    static constexpr std::size_t max_read_length = 16 * 1024 * 1024;

private:
    class Descriptor;
    [[nodiscard]] std::expected<std::shared_ptr<Descriptor>, std::string> open_in_scope(
        const std::string& path, int flags, int* open_error = nullptr) const;
    [[nodiscard]] std::expected<nlohmann::json, std::string> open_handle(const nlohmann::json& args);
    [[nodiscard]] std::expected<std::shared_ptr<Descriptor>, std::string> handle_of(const nlohmann::json& args);

    config::ScopeRoots roots_;
    std::mutex mutex_;
    // A read under way keeps its descriptor open though the page closes it.
    std::map<std::int64_t, std::shared_ptr<Descriptor>> handles_;
    std::int64_t next_rid_ = 1;
};

}  // namespace app_lib::shell
