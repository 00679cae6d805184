/*
 * Reads and writes the single config row that holds the account, language and settings values;
 * registration and saved settings also touch albums and journals. Simple reads and writes go
 * through read_config and write_config, which lock, run one statement and either answer a failure
 * or end the program. Registration and saved settings instead hold one lock over a whole
 * transaction, and every early return before the commit leaves the rollback to the Transaction
 * guard. Language and edition names are checked by the SQL itself against their value tables.
 */
#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/command/group_command.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/queries/members.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/script/utf8.hpp"

#include <fmt/format.h>

#include <tuple>

namespace vantro_core::db::front_dao {
namespace {

// Used twice by get_user_settings: as the answer while no user id is stored, and as the start of
// the stop message when the config row is missing or does not read back.
constexpr std::string_view user_settings_need_registration_text = "user settings need a registered device";
constexpr std::string_view unknown_language_text = "the frontend only offers language_values";

// The value of the one config row's column. An environmental failure is
// answered (kind Database); any other failure, and a missing config row, stops
// with the message.
template <typename T>
[[nodiscard]] std::expected<T, PageError> read_config(Connection& connection, std::string_view sql,
                                                      std::string_view stop_message) {
    // The result has two layers: the expected fails when the statement or the conversion fails,
    // and the optional inside it is empty when config has no row. With an optional T, a NULL
    // column is a third case: the row is there and holds nullopt, which is answered as a value and
    // does not stop.
    auto value =
        common::detail::query_first(connection, sql, std::tuple{}, [](const Row& row) { return row.get<T>(0); });
    if (!value) return std::unexpected(database_or_impossible(value.error(), stop_message));
    if (!*value) impossible(fmt::format("{}: {}", stop_message, DbError::no_row()));
    return std::move(**value);
}

// For callers that do not hold the lock. save_user_settings uses the overload above instead,
// because it already holds the lock and its reads belong to its open transaction.
template <typename T>
[[nodiscard]] std::expected<T, PageError> read_config(const SharedConnection& connection, std::string_view sql,
                                                      std::string_view stop_message) {
    auto locked = connection.lock();
    return read_config<T>(*locked, sql, stop_message);
}

// Runs a write of the config row; an environmental failure is answered, any
// other stops with the message.
template <typename... Ts>
[[nodiscard]] std::expected<void, PageError> write_config(const SharedConnection& connection, std::string_view sql,
                                            std::string_view stop_message, const Ts&... values) {
    auto locked = connection.lock();
    // The number of changed rows is dropped, so an update that matches no row counts as success.
    // seed_language depends on this once a language is stored.
    if (auto ran = locked->execute(sql, values...); !ran) {
        return std::unexpected(database_or_impossible(ran.error(), stop_message));
    }
    return {};
}

bool is_blank(std::string_view text) { return script::utf8::trim(text).empty(); }

}  // namespace

std::string_view to_text(AuthState state) { return state == AuthState::Registered ? "registered" : "not-auth"; }

std::expected<void, PageError> Dao::register_device(std::int64_t master_group_id,
                                                      const std::optional<crypto::AlbumSecret>& master_secret,
                                                      std::optional<std::string> email, std::int64_t user_id) const {
    // The lock is declared before the transaction and therefore destroyed after it: on an early
    // return the rollback runs while the connection is still locked.
    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(PageError::database(tx.error()));

    // The condition on web_id makes the row count the test for an earlier registration. The first
    // call changes 1 row; a second finds web_id set, changes 0 and is refused below before config
    // is touched. Without a secret the other statement runs, so that the secret column keeps its
    // value.
    auto master = master_secret ? locked->execute(R"sql(UPDATE albums
            SET web_id = ?1, secret = ?2
            WHERE id = 0 AND web_id IS NULL)sql",
                                                  master_group_id, BorrowedBlob{master_secret->bytes})
                                : locked->execute(R"sql(UPDATE albums
            SET web_id = ?1
            WHERE id = 0 AND web_id IS NULL)sql",
                                                  master_group_id);
    if (!master) return std::unexpected(PageError::database(master.error()));
    if (*master != 1) {
        return std::unexpected(
            PageError::not_allowed(fmt::format("Expected to update 1 master album row, but updated {}", *master)));
    }

    auto registered =
        locked->execute("UPDATE config SET is_device_registered = true, email = ?1, user_id = ?2", email, user_id);
    if (!registered) return std::unexpected(PageError::database(registered.error()));
    if (auto committed = tx->commit(); !committed) return std::unexpected(PageError::database(committed.error()));
    // Raised only after the commit, so that no listener hears of a registration that is then
    // rolled back. The sink handle may be empty.
    if (sink) sink->auth_state_changed();
    return {};
}

std::expected<AuthState, PageError> Dao::get_auth_state() const {
    // A failed read leaves here as an error, so it is not mistaken for a device that is not
    // registered.
    const bool registered = VANTRO_TRY(is_device_registered());
    return registered ? AuthState::Registered : AuthState::NotAuth;
}

std::expected<bool, PageError> Dao::is_device_registered() const {
    return read_config<bool>(conn, "select is_device_registered from config", "Ok");
}

std::expected<std::optional<std::string>, PageError> Dao::get_edition() const {
    return read_config<std::optional<std::string>>(conn, "select edition from config", "Ok");
}

std::expected<void, PageError> Dao::set_edition(const std::optional<std::string>& edition) const {
    // The subquery does the validation: a name missing from edition_values gives no row, which SQL
    // turns into NULL. A NULL parameter equals no id and ends the same way.
    return write_config(conn, "update config set edition = (select id from edition_values where id = ?1)", "Ok",
                        edition);
}

std::expected<std::string, PageError> Dao::get_language() const {
    // Read as an optional so that NULL, the state before seed_language has run, passes the read
    // and gets its own message below.
    auto language = VANTRO_TRY(read_config<std::optional<std::string>>(conn, "select language from config",
                                                                       "the language is seeded at launch"));
    if (!language) impossible("the language is seeded at launch: the stored language is NULL");
    return std::move(*language);
}

std::expected<void, PageError> Dao::set_language(std::string_view language) const {
    auto locked = conn.lock();
    // Runs the statement directly instead of through write_config, because a constraint failure
    // must be recognised here and answered as an invalid argument before the general sorting of
    // errors.
    auto stored = locked->execute("update config set language = ?1", language);
    if (stored) return {};
    // The reference to language_values refuses any other text; the statement
    // changed nothing.
    if (stored.error().kind == DbError::Kind::Sqlite && stored.error().code == SQLITE_CONSTRAINT) {
        return std::unexpected(PageError::invalid(unknown_language_text));
    }
    return std::unexpected(database_or_impossible(stored.error(), unknown_language_text));
}

std::expected<void, PageError> Dao::seed_language(const std::optional<std::string>& locale) const {
    std::optional<std::string> language;
    // "nl_NL" gives "nl" and "fr-BE" gives "fr". Without a separator the search returns npos and
    // substr keeps the whole text, so "en" stays "en".
    if (locale) language = locale->substr(0, locale->find_first_of("_-"));
    // A language already stored is left alone by the where clause. "C.UTF-8" is cut to "C.UTF",
    // which language_values does not hold, so coalesce falls back to 'en'; a missing locale binds
    // NULL and ends there too.
    return write_config(conn, R"sql(update config
            set language = coalesce((select id from language_values where id = ?1), 'en')
            where language is null)sql",
                 "Ok", language);
}

std::expected<UserSettings, PageError> Dao::get_user_settings() const {
    struct Stored {
        std::optional<std::string> email;
        std::optional<std::int64_t> user_id;
        std::optional<std::string> global_nickname;
        std::optional<std::string> local_storage_root;
        std::string download_policy;
        bool has_client_side_encryption_configured = false;
    };
    auto locked = conn.lock();
    auto read =
        common::detail::query_first(*locked,
                                    "select email, user_id, global_nickname, local_storage_root, download_policy, "
                                    "has_client_side_encryption_configured from config",
                                    std::tuple{}, [](const Row& row) -> std::expected<Stored, DbError> {
                                        RowReader r(row);
                                        // The indexes 0 to 5 follow the column order of the
                                        // select, and the initialisers follow the member order of
                                        // Stored; a new column has to be placed alike in all
                                        // three. The reader is asked for an error once, after the
                                        // last column, before the values are used.
                                        Stored s{r.get<std::optional<std::string>>(0),
                                                 r.get<std::optional<std::int64_t>>(1),
                                                 r.get<std::optional<std::string>>(2),
                                                 r.get<std::optional<std::string>>(3),
                                                 r.get<std::string>(4),
                                                 r.get<bool>(5)};
                                        if (r.error()) return std::unexpected(*r.error());
                                        return s;
                                    });
    if (!read) return std::unexpected(database_or_impossible(read.error(), user_settings_need_registration_text));
    if (!*read) impossible(fmt::format("{}: {}", user_settings_need_registration_text, DbError::no_row()));
    Stored stored = std::move(**read);
    // A device signed in by QR code has a user but no e-mail address.
    if (!stored.user_id) return std::unexpected(PageError::not_allowed(user_settings_need_registration_text));
    return UserSettings{
        .email = stored.email.value_or(""),
        .user_id = *stored.user_id,
        .global_nickname = std::move(stored.global_nickname),
        .local_storage_root = download_policy::root_folder_or_default(stored.local_storage_root),
        .download_policy = std::move(stored.download_policy),
        .has_client_side_encryption_configured = stored.has_client_side_encryption_configured,
    };
}

std::expected<void, PageError> Dao::save_user_settings(SaveUserSettings settings) const {
    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(database_or_impossible(tx.error(), "begin save_user_settings tx"));

    if (settings.local_storage_root) {
        auto stored =
            VANTRO_TRY(read_config<std::optional<std::string>>(*locked, "select local_storage_root from config", "Ok"));
        // Compares with the root in effect, not with the raw column. While the column is NULL and
        // the caller sends back the default root that get_user_settings answered, nothing is
        // written, and the column stays NULL instead of fixing today's default.
        if (*settings.local_storage_root != download_policy::root_folder_or_default(stored)) {
            auto updated = locked->execute("update config set local_storage_root=?1", *settings.local_storage_root);
            if (!updated) return std::unexpected(database_or_impossible(updated.error(), "Ok"));
        }
    }

    if (settings.global_nickname && !is_blank(*settings.global_nickname)) {
        auto user_id = VANTRO_TRY(read_config<std::optional<std::int64_t>>(
            *locked, "select user_id from config", common::default_nickname_needs_user_text));
        // Nothing of this call stays: the transaction guard rolls back.
        if (!user_id) return std::unexpected(PageError::not_allowed(common::default_nickname_needs_user_text));
        const auto albums = VANTRO_TRY(common::set_global_nickname(*locked, *settings.global_nickname));
        for (AlbumId album_id : albums) {
            // Each album returned by set_global_nickname gets its own entry in the same
            // transaction. If the entry for the third album fails, the entries of the first two
            // and the nicknames already set are rolled back with it.
            auto appended = common::append_journal_entry(
                *locked, album_id,
                common::new_local_log(
                    command::GroupCommand{command::GroupCommand::SetNickname{*user_id, *settings.global_nickname}}));
            if (!appended) return std::unexpected(PageError::database(appended.error()));
        }
    }

    // A blank text leaves the stored policy in place, so this call cannot store the empty text
    // that Dao::open would replace with the default at the next start.
    if (settings.download_policy && !is_blank(*settings.download_policy)) {
        auto updated = locked->execute("update config set download_policy=?1", *settings.download_policy);
        if (!updated) return std::unexpected(database_or_impossible(updated.error(), "Download policy update"));
    }

    // A full disk may show only at the commit, so its failure is answered like that of an earlier
    // write.
    if (auto committed = tx->commit(); !committed) {
        return std::unexpected(database_or_impossible(committed.error(), "commit save_user_settings"));
    }
    return {};
}

std::expected<bool, PageError> Dao::get_autostart_registration_attempted() const {
    return read_config<bool>(conn, "select autostart_registration_attempted from config", "Ok");
}

std::expected<void, PageError> Dao::set_autostart_registration_attempted() const {
    // Sets the flag whatever its old value, so repeating the call does no harm.
    return write_config(conn, "update config set autostart_registration_attempted = true", "Ok");
}

}  // namespace vantro_core::db::front_dao
