/*
 * Runs the step against a fake service and a real database, and checks both sides: the request
 * bodies the fake recorded and the flags left in the files table. The fixture's helpers add files
 * with chosen copies and turn fingerprints into the text form the requests use, so the two sides
 * can be compared. The tests cover batching, which files qualify, and which answers clear the
 * flags.
 */
#include "core/sync/report_held_files/report_held_files.hpp"

#include "core/base/web_content_fingerprint.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace vantro_core::sync::report_held_files {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::Bytes;
using vantro_test::Rule;
using vantro_test::db::rows;
using vantro_test::db::value;
namespace faults = vantro_test::faults;

struct ReportHeldFiles : vantro_test::sync::StepFixture, ::testing::Test {
    void SetUp() override { sign_in_with_fake(); }
    // Makes a test fail when the fake noted a violation, even if its own expectations held.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    StepResult run_step() { return run(&report_held_files); }

    // A file with a copy of `resolution` in `status`; answers its fingerprint as text.
    std::string add_held(int n, std::string_view resolution = "original", std::string_view status = "healthy") {
        // Both low bytes of n go into the content, so different n give different files: 1 gives
        // {1, 0, 'k'} and 300 gives {44, 1, 'k'}.
        const Bytes content{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 'k'};
        const FileId file = add_file(content);
        add_copy(file, resolution, photos / fmt::format("{}-{}.jpg", n, resolution), content, status);
        return fingerprint_of(file);
    }
    std::string fingerprint_of(FileId file) const {
        return value(dao.conn, fmt::format("select lower(hex(web_content_fingerprint)) from files where id = {}",
                                           file.value));
    }
    // SQLite's hex() gives upper case while fingerprint_of answers lower case, hence the upper()
    // around the argument.
    FileId file_of(const std::string& fingerprint_hex) const {
        return FileId{std::stoll(value(
            dao.conn, fmt::format("select id from files where hex(web_content_fingerprint) = upper('{}')", fingerprint_hex)))};
    }
    // Cuts 32 hex digits into groups of 8, 4, 4, 4 and 12, the form in which fingerprints stand in
    // the request body.
    static std::string uuid(const std::string& hex) {
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
               hex.substr(20);
    }
    // One inner list per recorded request, so the outer size is the number of requests and each
    // inner size a batch.
    std::vector<std::vector<std::string>> reports() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& request : fake.requests("blob/report-held-files")) {
            out.push_back(nlohmann::json::parse(request.body)["content_fingerprints"].get<std::vector<std::string>>());
        }
        return out;
    }
    std::string still_pending() const { return value(dao.conn, "select count(*) from files where pending_report_held = 1"); }
};

// 120 files make batches of 50, 50 and 20. The short third batch still answers true; only the
// fourth run, which finds no file, answers false.
TEST_F(ReportHeldFiles, ReportsInBatchesOfFiftyThenTheRestThenIsIdle) {
    std::set<std::string> due;
    for (int n = 0; n < 120; ++n) due.insert(uuid(add_held(n)));

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    const auto sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 50u);
    EXPECT_EQ(sent[1].size(), 50u);
    EXPECT_EQ(sent[2].size(), 20u);
    // A set would hide a fingerprint sent twice, but the batch sizes add up to 120, so equality
    // with the 120 due ones leaves no room for a repeat.
    std::set<std::string> reported;
    for (const auto& batch : sent) reported.insert(batch.begin(), batch.end());
    EXPECT_EQ(reported, due);  // each once
    EXPECT_EQ(still_pending(), "0");
    EXPECT_THAT(fake.model().holders(*due.begin()), ElementsAre(token_hex()));
    // Three lines for four runs: the idle run returns before it logs.
    EXPECT_EQ(log.messages(log_target), std::vector<std::string>(3, "Reporting files we have downloaded"));
}

// Three of the four files each fail one condition: no original copy, an original that is not
// healthy, and a flag already cleared.
TEST_F(ReportHeldFiles, OnlyFilesWithAHealthyOriginalAreReportedEachOnce) {
    const std::string healthy = add_held(1);
    add_held(2, "thumbnail");
    add_held(3, "original", "file_missing");
    const std::string reported_before = add_held(4);
    vantro_test::db::exec(dao.conn, fmt::format("update files set pending_report_held = 0 where id = {}",
                                                file_of(reported_before).value));
    // A second healthy original of the first file.
    add_copy(file_of(healthy), "original", photos / "again.jpg", Bytes{1, 0, 'k'});

    EXPECT_EQ(run_step(), StepResult(true));
    EXPECT_EQ(run_step(), StepResult(false));

    // The file with two healthy originals appears once, in the only request sent.
    EXPECT_THAT(reports(), ElementsAre(ElementsAre(uuid(healthy))));
}

TEST_F(ReportHeldFiles, SuccessfulAnswersClearTheFlagsFailuresKeepThem) {
    struct Case {
        std::string name;
        std::optional<Rule> rule;  // none: the fake's own 200 {}
        std::optional<client::ClientError::Kind> failure;
    };
    std::vector<Case> cases;
    cases.push_back({"200 JSON", std::nullopt, std::nullopt});
    cases.push_back({"204", faults::no_content_on_any_post(), std::nullopt});
    cases.push_back({"429", faults::throttle("blob/report-held-files", "12"), client::ClientError::Kind::Throttled});
    cases.push_back({"503", faults::server_error("blob/report-held-files"), client::ClientError::Kind::ServerError});
    cases.push_back({"200 not JSON", faults::ok_not_json("blob/report-held-files"), client::ClientError::Kind::ServerError});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case gets its own database and fake, so no scripted answer or flag carries over,
        // and the select below can do without a where clause because there is one file.
        vantro_test::sync::StepFixture fresh;
        fresh.sign_in_with_fake();
        if (c.rule) fresh.fake.script(*c.rule);
        const Bytes content{9, 9, 9};
        fresh.add_copy(fresh.add_file(content), "original", fresh.photos / "a.jpg", content);

        const auto result = fresh.run(&report_held_files);

        const std::string pending = value(fresh.dao.conn, "select pending_report_held from files");
        if (c.failure) {
            // Stops here if the step succeeded, since reading error() of a result that holds a
            // value is undefined.
            ASSERT_FALSE(result.has_value());
            ASSERT_TRUE(std::holds_alternative<client::ClientError>(result.error()));
            EXPECT_EQ(std::get<client::ClientError>(result.error()).kind(), *c.failure);
            EXPECT_EQ(pending, "1");
        } else {
            EXPECT_EQ(result, StepResult(true));
            EXPECT_EQ(pending, "0");
        }
        // TearDown looks only at the outer fixture's fake, so this one is checked here.
        EXPECT_THAT(fresh.fake.violations(), IsEmpty());
    }
}

}  // namespace
}  // namespace vantro_core::sync::report_held_files
