// Helpers of the tests of the album and journal operations: a Dao with a
// recording sink, the commands of an album's local journal, and a snapshot of
// every table to show that an operation left the database as it was.
#pragma once

#include "core/command/group_command.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vantro_test::db {

// A database file as Dao::open leaves a new one (every migration run, the
// defaults seeded), made once per test program: a copy of its bytes is much
// cheaper than migrating each test's database. Tests of the migrations
// themselves open a fresh file instead.
inline const std::filesystem::path& migrated_template() {
    static const TempDir folder;
    static const std::filesystem::path path = [] {
        auto file = folder / "template.db";
        {
            auto opened = vantro_core::db::front_dao::Dao::open(file, std::make_shared<RecordingEventSink>());
            EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
        }
        // Closing the last connection checkpointed the write-ahead log into
        // the file, so the file alone holds the database.
        EXPECT_FALSE(std::filesystem::exists(folder / "template.db-wal"));
        return file;
    }();
    return path;
}

// A database in a fresh folder (a copy of the migrated template), with a Dao
// whose events are recorded.
struct DaoFixture {
    TempDir dir;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    vantro_core::db::front_dao::Dao dao = [this] {
        std::filesystem::copy_file(migrated_template(), dir / "vantro.db");
        auto opened = vantro_core::db::front_dao::Dao::open(dir / "vantro.db", events);
        EXPECT_TRUE(opened.has_value()) << opened.error().to_string();
        return std::move(*opened);
    }();

    void sign_in(std::int64_t user_id) {
        exec(dao.conn, "update config set is_device_registered = 1, user_id = " + std::to_string(user_id));
    }
};

// The commands of the album's journal, oldest first, each checked to be a
// local entry: executed, no journal index, a content that reads back, no author.
inline std::vector<vantro_core::command::GroupCommand> local_journal(const SharedConnection& connection,
                                                                     vantro_core::AlbumId album_id) {
    std::vector<vantro_core::command::GroupCommand> commands;
    auto entries = rows(connection, "select status, journal_index, content from journal_entries where album_id = " +
                                        std::to_string(album_id) + " order by id");
    for (const auto& entry : entries) {
        const auto first = entry.find('|');
        const auto second = entry.find('|', first + 1);
        EXPECT_EQ(entry.substr(0, first), "executed") << entry;
        EXPECT_EQ(entry.substr(first + 1, second - first - 1), "NULL") << entry;
        auto log = vantro_core::command::GroupCommandLog::from_column_text(entry.substr(second + 1));
        EXPECT_TRUE(log.has_value()) << (log ? "" : log.error());
        if (!log) continue;
        EXPECT_EQ(log->author, std::nullopt) << entry;
        commands.push_back(std::move(log->command));
    }
    return commands;
}

// Every row of every table of the schema, by table.
inline std::map<std::string, std::vector<std::string>> snapshot(const SharedConnection& connection) {
    std::map<std::string, std::vector<std::string>> tables;
    for (const char* table : {"config", "albums", "files", "album_files", "file_resolutions", "file_pieces",
                              "recently_requested_pieces", "transfer_tickets", "journal_entries", "members",
                              "pending_files", "pending_deletions", "album_forbidden_commands"}) {
        tables[table] = rows(connection, std::string("select * from ") + table + " order by rowid");
    }
    return tables;
}

}  // namespace vantro_test::db
