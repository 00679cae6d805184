#include "core/db/stored_copies/derive.hpp"

#include "core/base/fatal.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/read_verified.hpp"
#include "core/image_utils/image_utils.hpp"

#include <fmt/format.h>

namespace vantro_core::db::derive {

std::string debug_text(const DeriveError& error) {
    if (std::holds_alternative<NoSource>(error)) return "NoSource";
    if (const auto* failure = std::get_if<DeriveFailure>(&error))
        return fmt::format("DeriveFailure({})", failure->text);
    return fmt::format("Io({})", std::get<Io>(error).error.text());
}

[[nodiscard]] std::expected<void, DeriveError> derive_resolution(const front_dao::Dao& dao, FileId file, Resolution target) {
    file::SharedBytes source_bytes;
    Resolution source_resolution = target;
    // Each pass takes one copy out of the healthy ones, so the passes end.
    for (;;) {
        const auto found = best_source_copy(dao.conn, file, target);
        if (!found) return std::unexpected(Io{file::IoError::database({}, found.error().to_string())});
        const auto& source = *found;
        if (!source) return std::unexpected(NoSource{});
        if (!source->payload_last_known_location || !source->checksum) {
            impossible("a healthy stored copy has no location or checksum");
        }
        // One read that both checks the copy and gives the bytes used, so a
        // copy changed between a check and a second read cannot slip through.
        auto read = file::read_verified_shared(*source->payload_last_known_location, *source->checksum);
        if (!read) {
            common::set_file_resolution_status(dao.conn, source->id, read.error());
            continue;
        }
        source_bytes = std::move(*read);
        source_resolution = source->resolution;
        break;
    }

    // The source is read without a copy of its own; a derived copy is new bytes.
    std::vector<std::uint8_t> resized;
    std::span<const std::uint8_t> derived = *source_bytes;
    if (source_resolution != target) {
        auto made = image_utils::resize_for_resolution(*source_bytes, target);
        if (!made) return std::unexpected(DeriveFailure{std::move(made).error()});
        resized = std::move(*made);
        derived = resized;
    }

    auto written = safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content_everywhere(
        dao, file, target, derived);
    if (!written) return std::unexpected(Io{std::move(written).error()});
    return {};
}

}  // namespace vantro_core::db::derive
