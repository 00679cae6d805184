/*
 * Builds a Dao in steps that must run in this order: connect, migrate the schema, fill in the
 * download policy, ensure the read indexes. The first step that fails returns its error, and only
 * a connection that passed them all is joined with the sink.
 */
#include "core/db/front_dao/front_dao.hpp"

#include "core/base/log.hpp"
#include "core/db/schema/migrations.hpp"
#include "core/download_policy/default_script.hpp"

namespace vantro_core::db::front_dao {

std::expected<Dao, DbError> Dao::open(const std::filesystem::path& path, SharedEventSink sink,
                                     std::optional<std::filesystem::path> app_storage) {
    auto connection = SharedConnection::open(path, std::move(app_storage));
    if (!connection) return std::unexpected(std::move(connection).error());
    if (auto migrated = migrations::migrate(*connection); !migrated) return std::unexpected(std::move(migrated).error());
    {
        auto locked = connection->lock();
        // A policy that already holds text does not match, so a later open updates 0 rows and logs
        // nothing.
        auto seeded = locked->execute("update config set download_policy = ?1 where download_policy = ''",
                                      download_policy::default_script);
        if (!seeded) return std::unexpected(std::move(seeded).error());
        if (*seeded > 0) log::info("vantro_core::db::migrations", "seeded the default download policy");
    }
    if (auto indexed = migrations::ensure_read_indexes(*connection); !indexed) {
        return std::unexpected(std::move(indexed).error());
    }
    return Dao(std::move(*connection), std::move(sink));
}

}  // namespace vantro_core::db::front_dao
