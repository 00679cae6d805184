#include "core/db/stored_copies/derive.hpp"

#include "core/base/fatal.hpp"
#include "core/db/queries/file_module_queries.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/read_verified.hpp"
#include "core/image_utils/image_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace vantro_core::db::derive {

std::string debug_text(const DeriveError& error) {
    if (std::holds_alternative<NoSource>(error)) return "NoSource";
    if (const auto* failure = std::get_if<DeriveFailure>(&error))
        return fmt::format("DeriveFailure({})", failure->text);
    return fmt::format("Io({})", std::get<Io>(error).error.text());
}

namespace {

// A checked copy that serves as the source of derived copies.
struct Source {
    std::int64_t id = 0;
    Resolution resolution = Resolution::Original;
    file::SharedBytes bytes;
};

// The best healthy copy for the target, read and checked; one already read
// (in `read`) is taken as it is.
[[nodiscard]] std::expected<const Source*, DeriveError> source_for(const front_dao::Dao& dao, FileId file,
                                                                   Resolution target, std::vector<Source>& read) {
    // Each pass takes one copy out of the healthy ones, so the passes end.
    for (;;) {
        const auto found = best_source_copy(dao.conn, file, target);
        if (!found) return std::unexpected(Io{file::IoError::database({}, found.error().to_string())});
        const auto& source = *found;
        if (!source) return std::unexpected(NoSource{});
        const auto known = std::ranges::find(read, source->id, &Source::id);
        if (known != read.end()) return &*known;
        if (!source->payload_last_known_location || !source->checksum) {
            impossible("a healthy stored copy has no location or checksum");
        }
        // One read that both checks the copy and gives the bytes used, so a
        // copy changed between a check and a second read cannot slip through.
        auto bytes = file::read_verified_shared(*source->payload_last_known_location, *source->checksum);
        if (!bytes) {
            common::set_file_resolution_status(dao.conn, source->id, bytes.error());
            continue;
        }
        read.push_back(Source{source->id, source->resolution, std::move(*bytes)});
        return &read.back();
    }
}

[[nodiscard]] std::expected<void, DeriveError> write_copy(const front_dao::Dao& dao, FileId file, Resolution target,
                                                          std::span<const std::uint8_t> bytes) {
    auto written = safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content_everywhere(
        dao, file, target, bytes);
    if (!written) return std::unexpected(Io{std::move(written).error()});
    return {};
}

}  // namespace

[[nodiscard]] std::expected<void, DeriveError> derive_resolution(const front_dao::Dao& dao, FileId file, Resolution target) {
    return std::move(derive_resolutions(dao, file, std::span(&target, 1)).front());
}

[[nodiscard]] std::vector<std::expected<void, DeriveError>> derive_resolutions(const front_dao::Dao& dao, FileId file,
                                                                            std::span<const Resolution> targets) {
    std::vector<std::expected<void, DeriveError>> results(targets.size());
    // The source of each target, found before any copy is written, so that
    // targets with the same source are made together.
    std::vector<Source> read;
    read.reserve(targets.size());
    std::vector<std::optional<std::int64_t>> sources(targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto source = source_for(dao, file, targets[i], read);
        if (!source) {
            results[i] = std::unexpected(std::move(source).error());
            continue;
        }
        sources[i] = (*source)->id;
    }
    for (const Source& source : read) {
        // A source of the target's resolution is passed on as read (the
        // source is read without a copy of its own); the rest are made from
        // one decode.
        std::vector<std::size_t> resized;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (sources[i] != source.id) continue;
            if (targets[i] == source.resolution) {
                results[i] = write_copy(dao, file, targets[i], *source.bytes);
            } else {
                resized.push_back(i);
            }
        }
        if (resized.empty()) continue;
        std::vector<Resolution> wanted;
        for (const std::size_t i : resized) wanted.push_back(targets[i]);
        auto made = image_utils::derive_copies(*source.bytes, wanted);
        for (std::size_t k = 0; k < resized.size(); ++k) {
            const std::size_t i = resized[k];
            results[i] = made ? write_copy(dao, file, targets[i], (*made)[k])
                              : std::expected<void, DeriveError>(std::unexpected(DeriveFailure{made.error()}));
        }
    }
    return results;
}

}  // namespace vantro_core::db::derive
