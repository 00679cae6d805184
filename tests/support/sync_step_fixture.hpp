// What the tests of one sync step need: the stored-copy fixture's database,
// photo folders and app storage folder; a manual clock; a fake service with
// a signed-in user whose device is this database's own token; and a Client of
// that device. run() runs the step once as the pass would.
#pragma once

#include "core/client/client.hpp"
#include "core/db/schema/db.hpp"
#include "core/sync/step.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/manual_sync_clock.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <string>

namespace vantro_test::sync {

struct StepFixture : db::StoredCopyFixture {
    ManualSyncClock clock;
    FakeService fake;
    vantro_core::client::Client client{fake.api_base_url(), vantro_core::db::get_device_access_token(dao.conn)};
    LogCapture log;

    // This database's device token as 64 lower-case hex digits.
    std::string token_hex() const;

    struct Account {
        std::int64_t user_id = 0;
        std::int64_t master_group_id = 0;
    };
    // A user of the fake with this database's device bound to it, and the
    // device registered in the database (the master album online).
    Account sign_in_with_fake();

    vantro_core::sync::StepResult run(vantro_core::sync::StepResult (*step)(vantro_core::sync::StepContext&));

    // The app storage folder of the database (below the fixture's XDG_DATA_HOME).
    std::filesystem::path app_storage() const { return dao.app_storage_dir(); }
};

}  // namespace vantro_test::sync
