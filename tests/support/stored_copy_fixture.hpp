// Helpers of the tests of stored copies: a database with a recording sink,
// the user's photo folders and an app storage folder in fresh temporary
// folders, photo files, and the rows of stored copies as text.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/ids.hpp"
#include "core/command/piece_counts.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/temp_dir.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test::db {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct StoredCopyFixture : DaoFixture {
    TempDir photos;  // the user's folders
    TempDir data;    // XDG_DATA_HOME: the app storage folder lies below it
    ScopedEnv data_home{"XDG_DATA_HOME", data.path().string()};

    // A distinct JPEG photo for each seed (its width is 16 + seed).
    static Bytes photo(int seed);

    static void write(const std::filesystem::path& path, const Bytes& bytes);
    static Bytes read(const std::filesystem::path& path);

    // The file's last modification time as stored: epoch milliseconds.
    static std::int64_t modified_millis(const std::filesystem::path& path);

    // A files row for this content (its key the content's checksum).
    vantro_core::FileId add_file(const Bytes& original, const vantro_core::command::PieceCounts& counts = {});

    // A stored copy row; gives its id.
    std::int64_t add_copy(std::optional<vantro_core::FileId> file, std::string_view resolution,
                          const std::filesystem::path& location, const Bytes& content,
                          std::string_view status = "healthy");

    // An album (mode filesystem unless given) and an album file of `file` in it; gives the album file id.
    void add_album(vantro_core::AlbumId id, std::string_view caption, std::string_view mode = "filesystem");
    std::int64_t add_album_file(vantro_core::AlbumId album, vantro_core::FileId file,
                                std::string_view original_file_name);

    // Every stored copy as "file|resolution|location|status|size", by id;
    // the file is "orphan" when the row has none.
    std::vector<std::string> copies() const;

    // Every deletion order as "path|seconds from now" (rounded to minutes).
    std::vector<std::string> deletion_orders() const;
};

}  // namespace vantro_test::db
