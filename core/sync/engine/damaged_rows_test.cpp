// A row that the steps cannot read (damaged by hand or by a faulty tool, or a
// read that the database refuses) must not stop the program: it is read again
// at every pass, so stopping would stop the program at every start. The pass
// ends with the error, named at Error, and the loop pauses.
#include "core/sync/append_journal/append_journal.hpp"
#include "core/sync/engine/sync_loop.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "core/sync/suggest_upload/suggest_upload.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace vantro_core::sync {
namespace {

using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;

TEST(DamagedRows, AStepThatCannotReadItsRowEndsThePassWithAnErrorLine) {
    struct Case {
        std::string name;
        Step step;
        std::string arrange;                      // SQL: the work and its damaged row
        std::optional<RefusedStatements::Rule> refuse;  // a read the database refuses
        std::string column;                       // named in the Error line (or SQLite's refusal)
    };
    const std::string online = "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode, "
                               "is_encrypted, secret) values (1, 'one', 0, 100, 0, 'filesystem', 1, x'010203');";
    const std::vector<Case> cases = {
        {"read journal: an album secret of the wrong length",
         {"read_journal", &read_journal::read_journal},
         online + "insert into journal_entries (album_id, journal_index, status) values (1, 0, 'leeched');",
         std::nullopt, "secret"},
        {"append journal: the read of the entries' content refused",
         {"append_journal", &append_journal::append_journal},
         online + "update albums set is_encrypted = 0, secret = null where id = 1;"
                  "insert into journal_entries (album_id, status, content) values (1, 'executed', "
                  "'{\"time\":\"2023-01-01T00:00:00Z\",\"command\":{\"type\":\"SetTitle\",\"new_title\":\"x\"},"
                  "\"author\":null}');",
         RefusedStatements::read("journal_entries", "content"), "journal_entries.content"},
        {"suggest upload: an album secret of the wrong length",
         {"suggest_upload", &suggest_upload::suggest_upload},
         online + "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values (1, "
                  "x'0101010101010101010101010101010101010101010101010101010101010101', "
                  "x'00000000000000000000000000000001', null, '{}');"
                  "insert into album_files (id, file_id, album_id, meta) values (11, 1, 1, '{}');"
                  "insert into recently_requested_pieces (album_file_id, resolution, if_recently_requested, "
                  "piece_index) values (11, 'original', 1, 0);",
         std::nullopt, "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantro_test::sync::StepFixture f;
        f.sign_in_with_fake();
        exec(f.dao.conn, c.arrange);
        std::optional<RefusedStatements> refused;
        if (c.refuse) refused.emplace(f.dao.conn, *c.refuse);

        StepContext context{f.dao, f.client, f.clock};
        const StepResult result = sync_pass(context, std::span<const Step>(&c.step, 1));

        ASSERT_FALSE(result.has_value());
        ASSERT_TRUE(std::holds_alternative<db::DbError>(result.error()));
        const auto lines = f.log.lines();
        const auto named = std::ranges::count_if(lines, [&](const vantro_test::LogLine& line) {
            return line.level == log::Level::Error && line.target == log_target &&
                   line.message.starts_with(fmt::format("The {} step cannot read its data, pausing: ", c.step.name)) &&
                   line.message.find(c.column) != std::string::npos;
        });
        EXPECT_EQ(named, 1);
        EXPECT_EQ(f.fake.count("journal/read") + f.fake.count("journal/push") + f.fake.count("blob/suggest-uploads"),
                  0u);
    }
}

}  // namespace
}  // namespace vantro_core::sync
