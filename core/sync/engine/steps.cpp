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

#include <array>

namespace vantro_core::sync {
namespace {

// Cheap local work first, then the journals (what others wrote before what
// we write), then the pieces: fetch what is offered, send what was granted,
// ask for what is missing, offer what others want.
constexpr std::array steps{
    Step{"prepare_file", &prepare_file::prepare_file},
    Step{"read_journal", &read_journal::read_journal},
    Step{"append_journal", &append_journal::append_journal},
    Step{"download", &download::download},
    Step{"upload", &upload::upload},
    Step{"request_file", &request_file::request_file},
    Step{"suggest_upload", &suggest_upload::suggest_upload},
    Step{"report_held_files", &report_held_files::report_held_files},
    Step{"delete_file", &delete_file::delete_file},
    Step{"put_album_online", &put_album_online::put_album_online},
};

}  // namespace

std::span<const Step> default_steps() { return steps; }

}  // namespace vantro_core::sync
