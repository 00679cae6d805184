// Import of an existing folder tree of worksite photos: one album per
// worksite, the visit's date written into photos that have none, every photo
// queued as a pending file of its album. The photos stay where they are.
//
// The layout, below the chosen root folder, is exactly five components:
//
//   <year>/<one character>/<worksite>/<visit>/<photo>.jpg
//
//   year       four ASCII digits: the year Y
//   one char   a name of exactly one character, any character
//   worksite   the name without surrounding white space, not empty: the
//              worksite (album caption)
//   visit      the name without surrounding white space reads as a date in
//              year Y (visit_date)
//   photo      a file with the extension jpg or jpeg in any ASCII case
//
// Every component must be valid UTF-8. Files of any other extension are
// neither imported nor counted; a JPEG file anywhere else under the root is
// counted as unmatched.
//
// The written date: the visit's date at 12:00:00 plus n seconds, n being the
// number of photos of the same worksite and visit folder name (as written)
// met before it in path order; it becomes the EXIF DateTimeOriginal,
// DateTimeDigitized and DateTime ("YYYY:MM:DD HH:MM:SS") of photos that
// carry no EXIF capture date.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/json/form.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace vantro_core::import_folder {

inline constexpr std::string_view log_target = "vantro_core::import_folder";

// The prefix of the temporary copy written beside a photo while its date is
// written; the copy is renamed over the photo.
inline constexpr std::string_view temporary_prefix = ".vantro-import-";

using codec::rfc3339::LocalDateTime;

// A folder of the tree could not be listed.
struct WalkError {
    std::filesystem::path path;
    std::error_code code;
    // "{path}: {system message}"
    std::string text() const;
};

struct ScannedPhoto {
    std::filesystem::path path;
    std::string visit;  // the visit folder's name as written
    LocalDateTime date_time;
    friend bool operator==(const ScannedPhoto&, const ScannedPhoto&) = default;
};

struct Scan {
    // By trimmed worksite name, in byte order; each list in path order.
    std::map<std::string, std::vector<ScannedPhoto>> worksites;
    std::uint64_t unmatched = 0;
};

struct Worksite {
    std::string name;
    std::uint64_t visits = 0;  // distinct visit folder names, as written
    std::uint64_t files = 0;
    friend bool operator==(const Worksite&, const Worksite&) = default;
};

// One message of the import's progress channel: the photos handled so far.
struct ImportProgress {
    std::uint64_t handled = 0;
};

// The answer of the scan command.
struct ScanImportFolderResult {
    std::vector<Worksite> worksites;  // in the scan's order
    std::uint64_t unmatched = 0;
    // {"worksites":[{"name":…,"visits":…,"files":…},…],"unmatched":…} (the
    // tables at the end of this file)
    nlohmann::ordered_json to_json() const;
};

// The answer of the import command.
struct ImportFolderResult {
    std::uint64_t albums_created = 0;
    std::uint64_t files_queued = 0;
    std::uint64_t dates_written = 0;
    // Photos not queued: their date could not be written, or the database
    // refused to queue them.
    std::vector<std::filesystem::path> failed;
    std::uint64_t unmatched = 0;
    // {"albumsCreated":…,"filesQueued":…,"datesWritten":…,"failed":[path text,…],"unmatched":…};
    // paths as UTF-8 text, invalid bytes replaced by U+FFFD (the table at
    // the end of this file).
    nlohmann::ordered_json to_json() const;
};

// The database failed; its text.
struct DatabaseFailure {
    std::string text;
    friend bool operator==(const DatabaseFailure&, const DatabaseFailure&) = default;
};

// What the import needs of the database. Each call stands alone (no
// transaction spans two calls); the import calls them from its own thread.
// A failure ends the import.
class ImportDatabase {
public:
    struct Album {
        AlbumId id = 0;
        std::string caption;
    };
    virtual ~ImportDatabase() = default;
    // The albums that are not archived, in the album list's order.
    [[nodiscard]] virtual std::expected<std::vector<Album>, DatabaseFailure> list_albums() = 0;
    // A new album with this caption in the organisation; its id.
    [[nodiscard]] virtual std::expected<AlbumId, DatabaseFailure> create_album(const std::string& caption,
                                                                              std::int64_t organisation_id) = 0;
    // Queues the photo as a pending file of the album: true when it was
    // stored, false when the database refused this one photo (it logs why).
    [[nodiscard]] virtual std::expected<bool, DatabaseFailure> add_pending_file(AlbumId album,
                                                                               const std::filesystem::path& path) = 0;
};

// Why an import ended early: the walk failed (nothing has changed), or the
// database failed (what was done before stays: albums created, dates
// written, photos queued).
using ImportError = std::variant<WalkError, DatabaseFailure>;

// The walk error's or the database's text.
std::string text(const ImportError& error);

// Told, after each photo handled (queued or failed), how many have been
// handled so far. A sink that cannot deliver drops the count.
using ProgressSink = std::function<void(std::uint64_t handled)>;

// A visit's calendar date.
struct VisitDate {
    std::int32_t year = 0;
    unsigned month = 1;
    unsigned day = 1;
    friend bool operator==(const VisitDate&, const VisitDate&) = default;
};

// Whether `text` names the year: it must read as a signed 32-bit decimal
// number (an optional sign, then ASCII digits); two characters match the
// year modulo 100, four characters the year itself, any other length
// nothing.
bool year_matches(std::string_view text, std::int32_t year);

// The date a visit folder's name (already trimmed) gives in year Y:
//  - digits, separators, digits, separators, digits (1-4, 1-2 and 1-4
//    digits; separators any non-digits): year-month-day when the first
//    group is Y in four digits; else day-month-year when the last group
//    matches Y (year_matches); else year-month-day when the first does;
//  - eight digits: month and day follow when they begin with Y in decimal;
//    else day (2), month (2), year (4) by the same three tests;
//  - then a month of 13 or more with a day of 12 or less swap;
// and the date is always in year Y. None when nothing applies or the date
// does not exist.
[[nodiscard]] std::optional<VisitDate> visit_date(std::string_view name, std::int32_t year);

// The date-time written into the photo met after `earlier` photos of the same
// worksite and visit folder name: the visit's date at 12:00:00 plus that many
// seconds (running on into the next days).
LocalDateTime photo_date_time(const VisitDate& visit, std::uint64_t earlier);

// Adds every file below `folder` (depth first, links followed) whose
// extension is jpg or jpeg in any ASCII case, except the temporary copies of
// write_visit_date (temporary_prefix) left behind by an interrupted run. A
// folder reached a second time
// (the same device and inode, as through a link back into the tree) is not
// walked again, so link loops end. Fails with the first folder that cannot
// be listed; the list then holds what was found before.
[[nodiscard]] std::expected<void, WalkError> collect_jpegs(const std::filesystem::path& folder,
                                             std::vector<std::filesystem::path>& out);

// Walks the root and sorts the photos by path, component by component, into
// worksites and unmatched files. Reads no file content; changes nothing.
// Blocks on the file system; any thread.
[[nodiscard]] std::expected<Scan, WalkError> scan(const std::filesystem::path& root);

// The scan, summed up per worksite.
[[nodiscard]] std::expected<ScanImportFolderResult, WalkError> scan_summary(const std::filesystem::path& root);

// Scans the root (a walk error is the answer, and nothing has changed); takes
// for each worksite the last listed album of that exact caption, else
// creates one in the organisation; then, per photo in order, writes its
// visit date (as write_visit_date, in batches of DatedCopies: one wait for
// the disk per batch) and queues it, or on failure logs at Warn
// "Skipping {path}: capture date not written: {error}" and lists it in
// `failed` without queueing it; a photo that the database refuses to queue
// is logged at Warn ("Skipping {path}: not queued") and listed in `failed`
// too, so that every photo handled is either queued or failed. Reports
// progress after each photo, once its batch is on disk: a photo reported is
// queued with its dated file in place, so a process killed mid-way loses at
// most the batch in flight. Photos before a new album are imported before it
// is created. The first database failure ends the import with that failure.
// Runs to the end on the calling thread; holds nothing across the calls of
// `db`.
[[nodiscard]] std::expected<ImportFolderResult, ImportError> import(ImportDatabase& db, const std::filesystem::path& root,
                                                    std::int64_t organisation_id, const ProgressSink& progress);

// Why a date could not be written into a photo. The photo is unchanged.
struct WriteDateError {
    enum class Step {
        Read,            // the photo could not be read (or is no regular file)
        ReadExif,        // its EXIF data could not be read
        WriteExif,       // the EXIF data could not be written into its format
        WriteTemporary,  // the temporary copy beside it could not be written
        Rename,          // the copy could not replace it
    };
    Step step;
    std::string detail;
    // "cannot read the photo: {detail}" and the like.
    std::string text() const;
};

// Writes `date_time` as the photo's EXIF capture date unless the photo
// already carries one (answer false, nothing written). Otherwise the photo
// with the three date tags set (other tags kept) is written to a temporary
// file beside it named temporary_prefix + its name, with the photo's
// permission bits, flushed to disk, and renamed over the photo (answer true):
// readers see the old photo or the new one, never a part. On failure the
// temporary file is removed and the photo is unchanged. Any thread.
// (DatedCopies with one photo.)
[[nodiscard]] std::expected<bool, WriteDateError> write_visit_date(const std::filesystem::path& photo,
                                                     const LocalDateTime& date_time);

// Dates written into many photos with one wait for the disk: each photo's
// dated copy is written beside it (add), then commit flushes every copy to
// disk, renames each over its photo and flushes their folders. Until commit a
// photo is unchanged; a process killed before it leaves temporary copies
// (temporary_prefix), which the walk passes over and the next writing
// replaces. A JPEG is written in one pass: its head is read, its EXIF segment
// made anew, and the image data copied from file to file by the kernel.
// One thread at a time.
class DatedCopies {
public:
    DatedCopies() = default;
    DatedCopies(const DatedCopies&) = delete;
    DatedCopies& operator=(const DatedCopies&) = delete;
    // Removes the copies not committed; the photos stay as they were.
    ~DatedCopies();

    // As write_visit_date up to the flush: false when the photo carries a
    // capture date (nothing written), true when its dated copy waits for
    // commit. On failure nothing of it is left.
    [[nodiscard]] std::expected<bool, WriteDateError> add(const std::filesystem::path& photo,
                                                          const LocalDateTime& date_time);

    // Puts every copy added since the last commit in place; per copy, in the
    // order added: done, or why that photo is unchanged (its copy removed).
    [[nodiscard]] std::vector<std::expected<void, WriteDateError>> commit();

    std::size_t size() const { return copies_.size(); }

private:
    struct Copy {
        std::filesystem::path photo;
        std::filesystem::path temporary;
        int fd;  // the copy, written, open until commit
    };
    std::vector<Copy> copies_;
};

}  // namespace vantro_core::import_folder

namespace vantro_core::json::form {

template <>
struct Value<import_folder::Worksite> : Record<import_folder::Worksite, Value<import_folder::Worksite>> {
    using R = import_folder::Worksite;
    static constexpr std::string_view name = "Worksite";
    static constexpr std::string_view doc = "One album an import would create.";
    static constexpr auto fields =
        std::tuple{field("name", &R::name), field("visits", &R::visits), field("files", &R::files)};
};

template <>
struct Value<import_folder::ScanImportFolderResult>
    : Record<import_folder::ScanImportFolderResult, Value<import_folder::ScanImportFolderResult>> {
    using R = import_folder::ScanImportFolderResult;
    static constexpr std::string_view name = "ScanImportFolderResult";
    static constexpr std::string_view doc = "The answer of scan_import_folder.";
    static constexpr auto fields = std::tuple{field("worksites", &R::worksites), field("unmatched", &R::unmatched)};
};

template <>
struct Value<import_folder::ImportFolderResult>
    : Record<import_folder::ImportFolderResult, Value<import_folder::ImportFolderResult>> {
    using R = import_folder::ImportFolderResult;
    // The paths as UTF-8 text, invalid bytes replaced by U+FFFD.
    struct PathTexts {
        static constexpr Type type = type_of<std::vector<std::string>>;
        static Json write(const std::vector<std::filesystem::path>& paths);
    };
    static constexpr std::string_view name = "ImportFolderResult";
    static constexpr std::string_view doc = "The answer of import_existing_folder.";
    static constexpr auto fields = std::tuple{
        field("albumsCreated", &R::albums_created),
        field("filesQueued", &R::files_queued),
        field("datesWritten", &R::dates_written),
        field_as<PathTexts>("failed", &R::failed),
        field("unmatched", &R::unmatched),
    };
};

template <>
struct Value<import_folder::ImportProgress> : Alias<Value<import_folder::ImportProgress>> {
    static constexpr std::string_view name = "ImportProgress";
    static constexpr std::string_view doc = "A message of import_existing_folder's channel: the photos handled so far.";
    static constexpr Type aliased = type_of<std::uint64_t>;
    static Json write(const import_folder::ImportProgress& progress) { return Json(progress.handled); }
};

}  // namespace vantro_core::json::form
