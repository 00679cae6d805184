// Start-up functions of the database layer and its clock.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::db {

// The schema version ("PRAGMA user_version"); 0 when it cannot be read. Takes the lock.
std::int64_t user_version(const SharedConnection& connection);

// Runs an optional SQL script: the whole file as one batch in one
// "BEGIN DEFERRED" transaction, under the lock. A file that cannot be read as
// UTF-8 text (missing, unreadable, not UTF-8) is success, with nothing logged;
// otherwise logs "executing sql file {}" (Info, target vantro_core::db) first.
// Failures are texts that begin with the path: "{}: failed to begin
// transaction: {}", "{}: execution failed: {}", "{}: commit failed: {}"; after
// a failure nothing of the script stays. The file is never changed.
[[nodiscard]] std::expected<void, std::string> execute_sql_file(const SharedConnection& connection,
                                                  const std::filesystem::path& path);

// The same for a script already read (by a caller that opened and checked the
// file itself): the text, when it is UTF-8, runs as above; `shown` stands for
// the path in the Info line and the failure texts.
[[nodiscard]] std::expected<void, std::string> execute_sql_script(const SharedConnection& connection,
                                                                  std::string_view script, std::string_view shown);

// The configuration row's columns, read at start-up only. Each takes the
// lock; an environmental failure (busy, locked, unreadable) stops start-up
// with "cannot start: the configuration could not be read ..." and the error;
// any other failure (no row, a value of the wrong type) stops the program with
// "Ok: " and the error.
std::string get_api_base_url(const SharedConnection& connection);
[[nodiscard]] std::optional<std::string> get_local_storage_root(const SharedConnection& connection);
std::vector<std::uint8_t> get_device_access_token(const SharedConnection& connection);

// The current UTC time.
Timestamp now_utc();

}  // namespace vantro_core::db
