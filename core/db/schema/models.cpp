/*
 * Turns rows of the albums, files, album_files, file_resolutions and transfer_tickets tables into
 * plain records, and parses the lists packed into text. A select builds its SQL from the record's
 * column list, binds its parameters in ?1, ?2 order and hands the row to from_row, which reads by
 * column name. Failures part ways here: an unreadable column stops the program for the four record
 * types that use check_read, while a ticket row returns it as an error. Database errors are
 * returned, sorted into environmental or fatal, or made fatal, depending on the select. Both list
 * parsers share one splitter and one strict number parser.
 */
#include "core/db/schema/models.hpp"

#include "core/base/checksum.hpp"
#include "core/base/fatal.hpp"
#include "core/codec/uuid.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <limits>

namespace vantro_core::db {
namespace {

// A decimal number with an optional leading sign ("-" only when `allow_minus`),
// at least one digit and nothing else, within [min, max].
[[nodiscard]] std::optional<std::int64_t> parse_decimal(std::string_view text, bool allow_minus, std::int64_t min,
                                          std::int64_t max) {
    // When a minus is not allowed it stays in the text and fails the digit test below, so "-1" is
    // refused without a case of its own. Only one sign is removed, so "+-1" fails the same way.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Catches both an empty text and a lone sign, which would otherwise come out as 0.
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest value fits.
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. With value
        // -922337203685477580, digit 8 passes and gives exactly the 64-bit minimum; digit 9 moves
        // the limit to -922337203685477579, so the value is below it and the text is refused.
        if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" without a minus
        // accumulates to it and must be refused before the negation.
        if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        value = -value;
    }
    if (value < min || value > max) return std::nullopt;
    return value;
}

// Splits at every ","; the empty text has no item.
std::vector<std::string_view> split_list(std::string_view text) {
    // The items are views into the caller's text, so that text must outlive them.
    std::vector<std::string_view> items;
    if (text.empty()) return items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // Empty items are kept: "1,,2" gives "1", "" and "2", and "1," gives "1" and "". Both list
        // parsers then reject the empty item rather than skip it.
        items.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

// Stops the program when a row reader met a column it cannot read.
void check_read(const RowReader& reader, std::string_view record) {
    // The reader holds on to an error from its get calls, so one check after all columns are read
    // is enough. The record must not be used before this check.
    if (reader.error()) impossible(fmt::format("read {} row: {}", record, *reader.error()));
}

}  // namespace

AlbumRow AlbumRow::from_row(const Row& row) {
    RowReader r(row);
    AlbumRow album{
        .id = r.get<AlbumId>("id"),
        .caption = r.get<std::string>("caption"),
        .last_opened = r.get<Timestamp>("last_opened"),
        .web_id = r.get<std::optional<std::int64_t>>("web_id"),
        .sync_cursor = r.get<std::int64_t>("sync_cursor"),
        .secret = r.get<std::optional<crypto::AlbumSecret>>("secret"),
        .is_encrypted = r.get<bool>("is_encrypted"),
        .cover_album_file_id = r.get<std::optional<std::int64_t>>("cover_album_file_id"),
        .has_cover_photo = r.get<bool>("has_cover_photo"),
        .mode = r.get<AlbumMode>("mode"),
        .eco_mode = r.get<bool>("eco_mode"),
        .join_time = r.get<Timestamp>("join_time"),
    };
    check_read(r, "albums");
    return album;
}

FileRow FileRow::from_row(const Row& row) {
    RowReader r(row);
    FileRow file{
        .id = r.get<FileId>("id"),
        .key = r.get<Checksum>("key"),
        .capture_time = r.get<std::optional<Timestamp>>("capture_time"),
        .web_content_fingerprint = r.get<WebContentFingerprint>("web_content_fingerprint"),
        .piece_counts = r.get<command::PieceCounts>("piece_counts"),
        .pending_report_held = r.get<bool>("pending_report_held"),
    };
    check_read(r, "files");
    return file;
}

std::expected<std::optional<FileRow>, DbError> FileRow::select_by_id(Connection& connection, FileId id) {
    // The id is bound as ?1. Only database errors reach the result; a row that is found but does
    // not convert stops the program inside from_row.
    auto result = common::detail::query_first(connection, fmt::format("select {} from files where id = ?1", columns),
                                              std::tuple{id}, [](const Row& row) { return from_row(row); });
    if (!result) return environmental_or_impossible(std::move(result).error(), "select files failed");
    return std::move(*result);
}

AlbumFileRow AlbumFileRow::from_row(const Row& row) {
    RowReader r(row);
    AlbumFileRow album_file{
        .id = r.get<std::int64_t>("id"),
        .file_id = r.get<FileId>("file_id"),
        .album_id = r.get<AlbumId>("album_id"),
        .meta = r.get<command::FileMeta>("meta"),
        .removed = r.get<bool>("removed"),
        .author_id = r.get<std::optional<std::int64_t>>("author_id"),
        .added_time = r.get<std::optional<Timestamp>>("added_time"),
    };
    check_read(r, "album_files");
    return album_file;
}

// Shares the query with try_select_by_id and only changes what happens to an error, so a change to
// the SQL belongs there.
std::optional<AlbumFileRow> AlbumFileRow::select_by_id(Connection& connection, std::int64_t id) {
    auto result = try_select_by_id(connection, id);
    if (!result) impossible(fmt::format("select album_files failed: {}", result.error()));
    return std::move(*result);
}

// The error is passed on unsorted, unlike in FileRow::select_by_id. A column that does not convert
// still stops the program, through from_row.
std::expected<std::optional<AlbumFileRow>, DbError> AlbumFileRow::try_select_by_id(Connection& connection,
                                                                                   std::int64_t id) {
    return common::detail::query_first(connection, fmt::format("select {} from album_files where id = ?1", columns),
                                       std::tuple{id}, [](const Row& row) { return from_row(row); });
}

FileResolutionRow FileResolutionRow::from_row(const Row& row) {
    RowReader r(row);
    FileResolutionRow copy{
        .id = r.get<std::int64_t>("id"),
        .file_id = r.get<std::optional<FileId>>("file_id"),
        .resolution = r.get<Resolution>("resolution"),
        .payload_last_known_location = r.get<std::optional<std::string>>("payload_last_known_location"),
        .checksum = r.get<std::optional<Checksum>>("checksum"),
        .status = r.get<FileResolutionStatus>("status"),
        .last_file_write = r.get<std::optional<Timestamp>>("last_file_write"),
        .size = r.get<std::optional<std::int64_t>>("size"),
    };
    check_read(r, "file_resolutions");
    return copy;
}

std::expected<std::optional<FileResolutionRow>, DbError> FileResolutionRow::select_at_path(
    Connection& connection, const std::filesystem::path& path) {
    const std::string sql =
        fmt::format("select {} from file_resolutions where payload_last_known_location = ?1 and status = ?2 "
                    "and file_id is not null",
                    columns);
    // The lambda gathers prepare, bind and step failures into one result, so they are sorted into
    // environmental or fatal in a single place below.
    auto result = [&]() -> std::expected<std::optional<FileResolutionRow>, DbError> {
        auto statement = connection.prepare(sql);
        if (!statement) return std::unexpected(std::move(statement).error());
        auto bound = bind_text_and_status_params(*statement, to_utf8_lossy(path.native()),
                                                 FileResolutionStatus::Healthy);
        if (!bound) return std::unexpected(std::move(bound).error());
        auto stepped = statement->step();
        if (!stepped) return std::unexpected(std::move(stepped).error());
        if (!*stepped) return std::nullopt;
        // The row is read out of the live statement, so the record has to be built before the
        // statement goes out of scope at the end of the lambda.
        return from_row(Row(*statement));
    }();
    if (!result) {
        return environmental_or_impossible(std::move(result).error(), "select file_resolutions at path failed");
    }
    return std::move(*result);
}

std::expected<std::vector<FileResolutionRow>, DbError> FileResolutionRow::select_by_file_and_resolution(
    Connection& connection, FileId file_id, Resolution resolution) {
    const std::string sql =
        fmt::format("select {} from file_resolutions where file_id = ?1 and resolution = ?2 and status = ?3", columns);
    auto result = common::detail::query_all(connection, sql,
                                            std::tuple{file_id, resolution, FileResolutionStatus::Healthy},
                                            [](const Row& row) { return from_row(row); });
    if (!result) return std::unexpected(std::move(result).error());
    return std::move(*result);
}

FileResolutionStatus FileResolutionRow::current_status() const {
    // Without a location there is nothing to compare on disk. With one, the stored status is
    // ignored and the answer comes from the file alone.
    if (!payload_last_known_location) return status;
    const int fd = ::open(payload_last_known_location->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileResolutionStatus::FileMissing;
    auto on_disk = checksum::checksum_file(fd);
    if (!on_disk) return FileResolutionStatus::FileMissing;
    // Reached only once the file has been read, so a copy lacking both its file and its checksum
    // reports FileMissing instead of stopping the program.
    if (!checksum) impossible("a stored copy with a location has no checksum");
    return *on_disk == *checksum ? FileResolutionStatus::Healthy : FileResolutionStatus::BadChecksum;
}

std::expected<TransferTicketRow, DbError> TransferTicketRow::from_row(const Row& row) {
    RowReader r(row);
    TransferTicketRow ticket{
        .id = r.get<std::int64_t>("id"),
        .album_id = r.get<AlbumId>("album_id"),
        .url = r.get<std::string>("url"),
        .pieces = {},
        .resolution = r.get<Resolution>("resolution"),
        .expires_at = r.get<Timestamp>("expires_at"),
        .type = r.get<TransferTicketType>("type"),
    };
    // Read through the same reader as the other columns, so the check below covers it too. That
    // check has to come before parsing, since the text means nothing after a failed read.
    const auto serialized = r.get<std::string>("serialized_file_pieces");
    if (r.error()) return std::unexpected(*r.error());
    auto pieces = parse_serialized_file_pieces(serialized);
    if (!pieces) {
        // Wraps the parser's message with the column name, so the caller gets the same error type
        // as for a column that fails to read.
        return std::unexpected(DbError::conversion_failure("serialized_file_pieces", std::move(pieces).error()));
    }
    ticket.pieces = std::move(*pieces);
    return ticket;
}

// One malformed item discards the whole list, so a caller never gets part of a ticket's pieces.
// Repeated pieces are kept as they stand.
std::expected<std::vector<TicketPiece>, ConversionError> parse_serialized_file_pieces(std::string_view text) {
    const auto malformed = [](std::string message) {
        return std::unexpected(ConversionError{ConversionKind::Invalid, std::move(message)});
    };
    std::vector<TicketPiece> pieces;
    for (std::string_view item : split_list(text)) {
        // Splits at the first colon, so a second one lands in the index text and is refused there
        // as a non-digit.
        const std::size_t colon = item.find(':');
        if (colon == std::string_view::npos) return malformed("serialized file piece should be wcf:piece_index");
        auto fingerprint = codec::uuid::parse(item.substr(0, colon));
        if (!fingerprint) return malformed("serialized wcf should be a uuid");
        // The upper bound is the largest PieceIndex, which makes the narrowing cast below
        // lossless.
        auto index = parse_decimal(item.substr(colon + 1), false, 0, std::numeric_limits<PieceIndex>::max());
        if (!index) return malformed("serialized piece index should be a u16");
        pieces.push_back(TicketPiece{*fingerprint, static_cast<PieceIndex>(*index)});
    }
    return pieces;
}

std::vector<std::int64_t> parse_id_list(std::string_view text) {
    std::vector<std::int64_t> ids;
    for (std::string_view item : split_list(text)) {
        // The full 64-bit range is allowed, so only the form of the text and overflow can fail:
        // "7,-3" gives 7 and -3, while "7," stops the program on its empty last item.
        auto id = parse_decimal(item, true, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max());
        if (!id) impossible(fmt::format("id list item should be a signed 64-bit integer: {:?}", std::string(item)));
        ids.push_back(*id);
    }
    return ids;
}

}  // namespace vantro_core::db
