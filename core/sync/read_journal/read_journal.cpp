#include "core/sync/read_journal/read_journal.hpp"

#include "core/base/log.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/read_journal/dao.hpp"
#include "core/sync/read_journal/replay.hpp"
#include "core/sync/unreadable_rows.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantro_core::sync::read_journal {
namespace {

struct Batch {
    AlbumId album = 0;
    dao::AlbumKeys keys;
    std::vector<JournalIndex> indexes;  // ascending, never empty
};

// The online album with the most placeholders, with its lowest placeholder
// indexes; none when there is nothing to read.
[[nodiscard]] std::expected<std::optional<Batch>, db::DbError> next_batch(const db::SharedConnection& connection) {
    auto album = dao::album_with_most_leeched_entries(connection);
    if (!album) return std::unexpected(std::move(album).error());
    if (!*album) return std::nullopt;
    auto keys = dao::album_web_id_and_secret(connection, **album);
    if (!keys) {
        // An album row that does not read is left aside: the other albums' entries still come.
        if (db::common::detail::is_unreadable_data(keys.error())) {
            return std::unexpected(set_aside(connection, "albums", **album, std::move(keys).error()));
        }
        return std::unexpected(std::move(keys).error());
    }
    if (!*keys) return std::nullopt;
    auto indexes = dao::leeched_indexes(connection, **album);
    if (!indexes) return std::unexpected(std::move(indexes).error());
    if (indexes->empty()) return std::nullopt;
    return Batch{**album, std::move(**keys), std::move(*indexes)};
}

// The indexes as JournalIndex(7), ..., the first few only: a service that
// answers with thousands of stray keys must not write one huge line.
std::string index_list(const std::vector<JournalIndex>& indexes) {
    constexpr std::size_t shown = 20;
    std::string out;
    for (std::size_t i = 0; i < indexes.size() && i < shown; ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("JournalIndex({})", indexes[i]);
    }
    if (indexes.size() > shown) out += fmt::format(" and {} more", indexes.size() - shown);
    return out;
}

}  // namespace

[[nodiscard]] StepResult read_journal(StepContext& ctx) {
    auto batch = next_batch(ctx.dao.conn);
    if (!batch) {
        log::warn(log_target, "Could not choose the journal entries to read: {}", batch.error());
        return std::unexpected(PassError(std::move(batch).error()));
    }
    if (!*batch) return false;
    const AlbumId album = (*batch)->album;
    const std::vector<JournalIndex>& asked = (*batch)->indexes;

    const client::ReadJournalRequest request{.group_id = (*batch)->keys.web_id, .entries = asked};
    auto sent = client::call(ctx.client, client::endpoints::journal_read, request);
    if (!sent) return std::unexpected(PassError(std::move(sent).error()));
    auto answer = client::ReadJournalResponse::from_json_value(*sent);
    if (!answer) {
        // The reader's message may quote the answer, and with it any URL the
        // service put there.
        log::error(log_target, "Read journal : failed to parse server response json {}",
                   text::log_safe(text::without_url_queries(answer.error())));
        return std::unexpected(PassError(client::ClientError::server_error(std::string(answer_failure_text))));
    }

    // Only the asked indexes are placeholders of this album; any other key
    // would make the replay overwrite an entry that has already ended.
    std::vector<FetchedEntry> entries;
    std::vector<JournalIndex> dropped;
    entries.reserve(answer->entry_content.size());
    for (auto& [index, value] : answer->entry_content) {
        if (std::binary_search(asked.begin(), asked.end(), index)) {
            entries.emplace_back(index, std::move(value));
        } else {
            dropped.push_back(index);
        }
    }
    if (!dropped.empty()) {
        std::ranges::sort(dropped);
        log::info(log_target, "Dropping journal entries of album {} that were not asked for: {}",
                  log_forms::album_id(album), index_list(dropped));
    }
    if (entries.empty()) return false;

    std::ranges::sort(entries, {}, &FetchedEntry::first);
    if (auto replayed = apply_entries(ctx.dao, album, (*batch)->keys.secret, std::move(entries)); !replayed) {
        return std::unexpected(PassError(std::move(replayed).error()));
    }
    return true;
}

}  // namespace vantro_core::sync::read_journal
