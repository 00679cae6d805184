/*
 * Sets up the rows and files a database test starts from and reads the resulting rows back as text
 * for comparison. The id from add_file links a stored copy or an album entry to its file. Disk and
 * database are filled separately: add_copy only records a location, and write() puts bytes there.
 * Failures are reported through gtest expectations.
 */
#include "tests/support/stored_copy_fixture.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vantro_test::db {

using namespace vantro_core;

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was set but empty is restored as empty; one that was absent is removed
    // again.
    if (old_) {
        setenv(name_, old_->c_str(), 1);
    } else {
        unsetenv(name_);
    }
}

// The seed changes the image's dimensions: 0 asks for 16 and 16, 3 for 19 and 16, so different
// seeds give different photos.
Bytes StoredCopyFixture::photo(int seed) {
    return jpeg_file(quadrant_image(16 + static_cast<std::uint32_t>(seed), 16));
}

void StoredCopyFixture::write(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT returns from this helper only; the calling test goes on, marked as failed.
    ASSERT_TRUE(out.good()) << path;
}

Bytes StoredCopyFixture::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::int64_t StoredCopyFixture::modified_millis(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the sub-second part, so two writes within one second can still be told apart.
    return Timestamp{status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec)}.millis();
}

FileId StoredCopyFixture::add_file(const Bytes& original, const command::PieceCounts& counts) {
    auto locked = dao.conn.lock();
    return vantro_core::db::common::insert_file(*locked, checksum::checksum_bytes(original), std::nullopt, counts);
}

// Without a file id the row's file_id is null, which copies() shows as "orphan". Checksum and size
// come from `content`, whatever the disk holds at `location`, so a test can describe a copy that
// is missing or differs.
std::int64_t StoredCopyFixture::add_copy(std::optional<FileId> file, std::string_view resolution,
                                         const std::filesystem::path& location, const Bytes& content,
                                         std::string_view status) {
    auto locked = dao.conn.lock();
    auto inserted = locked->execute(
        "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
        "last_file_write, size) values (?1, ?2, ?3, ?4, ?5, 1, ?6)",
        file ? std::optional<std::int64_t>(file->value) : std::nullopt, resolution, location,
        checksum::checksum_bytes(content), status, static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
    // The row id belongs to the connection's latest insert, so it is read before the lock is
    // released.
    return locked->last_insert_rowid();
}

void StoredCopyFixture::add_album(AlbumId id, std::string_view caption, std::string_view mode) {
    auto locked = dao.conn.lock();
    auto inserted =
        locked->execute("insert into albums (id, caption, last_opened, sync_cursor, mode) values (?1, ?2, 0, 0, ?3)",
                        id, caption, mode);
    EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
}

std::int64_t StoredCopyFixture::add_album_file(AlbumId album, FileId file, std::string_view original_file_name) {
    auto locked = dao.conn.lock();
    const command::FileMeta meta{std::string(original_file_name), std::nullopt, std::nullopt};
    auto inserted = locked->execute(
        "insert into album_files (file_id, album_id, meta, added_time) values (?1, ?2, ?3, 0)", file, album, meta);
    EXPECT_TRUE(inserted.has_value()) << inserted.error().to_string();
    return locked->last_insert_rowid();
}

std::vector<std::string> StoredCopyFixture::copies() const {
    return rows(dao.conn,
                "select coalesce(file_id, 'orphan'), resolution, payload_last_known_location, status, size "
                "from file_resolutions order by id");
}

std::vector<std::string> StoredCopyFixture::deletion_orders() const {
    const std::int64_t now = vantro_core::db::now_utc().millis();
    return rows(
        dao.conn,
        fmt::format("select path, cast(round((not_before - {}) / 60000.0) * 60 as integer) from pending_deletions "
                    "order by id",
                    now));
}

}  // namespace vantro_test::db
