#include "core/sync/step.hpp"

#include "core/sync/append_journal/append_journal.hpp"
#include "core/sync/delete_file/delete_file.hpp"
#include "core/sync/download/download.hpp"
#include "core/sync/prepare_file/prepare_file.hpp"
#include "core/sync/put_album_online/put_album_online.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "core/sync/report_held_files/report_held_files.hpp"

#include <array>

namespace vantro_core::sync {
namespace {

// Cheap local work first; the steps of the journal, transfer and request
// issues slot in between prepare_file and report_held_files, in this order:
// read_journal, append_journal, download, upload, request_file,
// suggest_upload.
constexpr std::array steps{
    Step{"prepare_file", &prepare_file::prepare_file},
    Step{"read_journal", &read_journal::read_journal},
    Step{"append_journal", &append_journal::append_journal},
    Step{"download", &download::download},
    Step{"report_held_files", &report_held_files::report_held_files},
    Step{"delete_file", &delete_file::delete_file},
    Step{"put_album_online", &put_album_online::put_album_online},
};

}  // namespace

std::span<const Step> default_steps() { return steps; }

}  // namespace vantro_core::sync
