#include "core/db/schema/db.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantro_core::db {
namespace {

constexpr std::string_view log_target = "vantro_core::db";

// The whole file, or none when it cannot be opened or read (a folder among
// others) or is not UTF-8.
[[nodiscard]] std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
        text.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    if (std::ferror(file.get()) != 0) return std::nullopt;
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// Reads the one column of the one config row, or stops the program. These
// reads run only at start-up, before anything could answer an error: an
// environmental failure (a busy, locked or unreadable database) stops
// start-up too, but says what the machine refused; any other failure is an
// impossible state ("Ok").
template <typename T>
T read_config_column(const SharedConnection& connection, std::string_view sql) {
    auto locked = connection.lock();
    auto value = [&]() -> std::expected<T, DbError> {
        auto statement = locked->prepare(sql);
        if (!statement) return std::unexpected(std::move(statement).error());
        auto row = statement->step();
        if (!row) return std::unexpected(std::move(row).error());
        if (!*row) return std::unexpected(DbError::no_row());
        return Row(*statement).get<T>(0);
    }();
    if (!value && value.error().is_environmental()) {
        // Not a defect, so no abort: a clear line and a failed exit.
        log::error(log_target,
                   "cannot start: the configuration could not be read (the database is busy, locked or "
                   "unreadable): {}",
                   value.error());
        std::exit(EXIT_FAILURE);
    }
    if (!value) impossible(fmt::format("Ok: {}", value.error()));
    return std::move(*value);
}

}  // namespace

std::int64_t user_version(const SharedConnection& connection) {
    auto locked = connection.lock();
    auto statement = locked->prepare("PRAGMA user_version");
    if (!statement) return 0;
    auto row = statement->step();
    if (!row || !*row) return 0;
    auto version = Row(*statement).get<std::int64_t>(0);
    return version ? *version : 0;
}

[[nodiscard]] std::expected<void, std::string> execute_sql_file(const SharedConnection& connection,
                                                  const std::filesystem::path& path) {
    auto script = read_utf8_file(path);
    if (!script) return {};
    return execute_sql_script(connection, *script, path.string());
}

std::expected<void, std::string> execute_sql_script(const SharedConnection& connection, std::string_view script,
                                                    std::string_view shown) {
    if (!is_valid_utf8(script)) return {};
    log::info(log_target, "executing sql file {}", text::log_safe(shown));

    auto locked = connection.lock();
    auto transaction = Transaction::begin(*locked);
    if (!transaction) {
        return std::unexpected(fmt::format("{}: failed to begin transaction: {}", shown, transaction.error()));
    }
    if (auto ran = locked->execute_batch(script); !ran) {
        return std::unexpected(fmt::format("{}: execution failed: {}", shown, ran.error()));
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(fmt::format("{}: commit failed: {}", shown, committed.error()));
    }
    return {};
}

std::string get_api_base_url(const SharedConnection& connection) {
    return read_config_column<std::string>(connection, "select api_base_url from config");
}

[[nodiscard]] std::optional<std::string> get_local_storage_root(const SharedConnection& connection) {
    return read_config_column<std::optional<std::string>>(connection, "select local_storage_root from config");
}

std::vector<std::uint8_t> get_device_access_token(const SharedConnection& connection) {
    return read_config_column<std::vector<std::uint8_t>>(connection, "select device_access_token from config");
}

Timestamp now_utc() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return Timestamp{static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

}  // namespace vantro_core::db
