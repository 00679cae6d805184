// What the page may read from disk through the local-file scheme (photos and
// thumbnails by path): a regular file under the app storage folder or the
// download root, compared after resolving links, or a path that the program's
// own answers handed to the page. Takes no database lock; reads the disk to
// resolve links.
//
// The commands that read a file named by the page (a thumbnail, a photo for
// the clipboard) go through read(), the same rule with a size cap, so that a
// page cannot use them to read anything the scheme would refuse.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace app_lib::shell {

// Why read() gave no bytes.
struct PageFileError {
    enum class Kind {
        Refused,     // the rule does not let the page read this path; nothing was opened
        TooLarge,    // larger than the caller's cap; nothing was read
        Unreadable,  // allowed, but the system could not open or read it
    };
    Kind kind;
    // Refused: refused_text; TooLarge: "the file is larger than {} bytes";
    // Unreadable: the system's message, as paths::os_error_text writes it.
    std::string text;
};

inline constexpr std::string_view refused_text = "this file is not one the page may read";

class PageFileScope {
public:
    // Any thread.
    void set_roots(std::filesystem::path app_storage, std::filesystem::path download_root);
    void allow(std::span<const std::filesystem::path> handed_out);
    // Whether the page may read `requested` (absolute; a folder or anything
    // but a regular file never).
    [[nodiscard]] bool may_read(const std::filesystem::path& requested) const;

    // The whole content of `requested` when may_read allows it and it holds
    // at most `max_bytes`. The file is opened only after the rule allowed
    // its path, and the rule is checked again on the opened file itself, so a
    // link swapped in between is refused too. A missing file that the rule
    // would allow (under a root or handed out) is Unreadable with the
    // system's text; one that it would not is Refused, so that the answer
    // tells nothing about files outside the scope. Any thread; blocks on the
    // file system.
    [[nodiscard]] std::expected<std::vector<std::uint8_t>, PageFileError> read(const std::filesystem::path& requested,
                                                                             std::uint64_t max_bytes) const;

private:
    // Whether `real` (resolved) may be read when the page asked for `requested`.
    [[nodiscard]] bool allows(const std::filesystem::path& requested, const std::filesystem::path& real) const;

    mutable std::mutex mutex_;
    std::filesystem::path app_storage_;
    std::filesystem::path download_root_;
    std::set<std::filesystem::path> handed_out_;
};

// The largest file that the local-file scheme serves: a photo's original,
// read whole into memory to answer the web view.
inline constexpr std::uint64_t file_scheme_max_bytes = std::uint64_t{1} << 30;

// The local-file scheme's answer for `requested`: 200 with the content when
// PageFileScope::read gives it (so a link swapped in after the check is
// refused like any other), 403 when refused, 404 when the system cannot read
// an allowed file, 413 when it is larger than file_scheme_max_bytes; the
// body of an error is a short text. Any thread; blocks on the file system.
struct FileSchemeAnswer {
    int status = 403;
    std::vector<std::uint8_t> body;
};
[[nodiscard]] FileSchemeAnswer file_scheme_answer(const PageFileScope& scope, const std::filesystem::path& requested);

}  // namespace app_lib::shell
