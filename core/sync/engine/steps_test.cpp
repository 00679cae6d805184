#include "core/sync/append_journal/append_journal.hpp"
#include "core/sync/delete_file/delete_file.hpp"
#include "core/sync/download/download.hpp"
#include "core/sync/prepare_file/prepare_file.hpp"
#include "core/sync/put_album_online/put_album_online.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "core/sync/report_held_files/report_held_files.hpp"
#include "core/sync/request_file/request_file.hpp"
#include "core/sync/step.hpp"
#include "core/sync/suggest_upload/suggest_upload.hpp"
#include "core/sync/upload/upload.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vantro_core::sync {
namespace {

// The pass tries the steps in this order and stops at the first that did
// work: local work before network work, the journals before the pieces. A
// step moved, dropped or run under another step's name changes what a pass
// does first.
TEST(DefaultSteps, RunTheTenStepsInTheirFixedOrder) {
    struct Expected {
        std::string_view name;
        StepResult (*run)(StepContext&);
    };
    const Expected expected[] = {
        {"prepare_file", &prepare_file::prepare_file},
        {"read_journal", &read_journal::read_journal},
        {"append_journal", &append_journal::append_journal},
        {"download", &download::download},
        {"upload", &upload::upload},
        {"request_file", &request_file::request_file},
        {"suggest_upload", &suggest_upload::suggest_upload},
        {"report_held_files", &report_held_files::report_held_files},
        {"delete_file", &delete_file::delete_file},
        {"put_album_online", &put_album_online::put_album_online},
    };
    const auto steps = default_steps();
    ASSERT_EQ(steps.size(), std::size(expected));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].name, expected[i].name);
        EXPECT_EQ(steps[i].run, expected[i].run) << "step " << i << " runs another step's function";
    }
}

}  // namespace
}  // namespace vantro_core::sync
