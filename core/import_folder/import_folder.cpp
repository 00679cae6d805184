/*
 * Turns a folder tree of JPEG photos into albums with dated, queued pending files. A walk lists
 * the tree, each path is tested against the layout, and the photos that fit are sorted and
 * numbered within their visit, which gives each its date-time. The summary only counts that scan,
 * while the import acts on it: dated copies are prepared photo by photo, then committed and queued
 * a batch at a time. Walk and database failures end the run as error values; a failure of one
 * photo only puts it in the failed list.
 */
#include "core/import_folder/import_folder.hpp"

#include "core/base/log.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/json/error.hpp"
#include "core/script/utf8.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <set>
#include <utility>

namespace vantro_core::import_folder {
namespace fs = std::filesystem;
namespace rfc3339 = codec::rfc3339;
namespace {

constexpr std::int64_t seconds_per_day = 86'400;
// Photos dated and put on disk together, before they are queued and reported.
constexpr std::size_t batch_photos = 32;
// Seconds since midnight, the unit photo_date_time adds its count in.
constexpr std::int64_t visit_noon = 12 * 3'600;

// Takes any char value, including the negative ones that bytes of a UTF-8 name can have, which
// std::isdigit must not be given uncast.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded, so `lower` must already be lower case. The sizes are compared first
// because std::equal reads as many characters of `lower` as `text` has.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

bool is_jpeg_name(const fs::path& path) {
    const auto extension = download_policy::split_file_name(path.filename().native()).extension;
    return extension && (equals_ascii_lower(*extension, "jpg") || equals_ascii_lower(*extension, "jpeg"));
}

// A temporary copy left by an interrupted date writing is not a photo of its own.
bool is_leftover_temporary(const fs::path& path) { return path.filename().native().starts_with(temporary_prefix); }

// A decimal number of ASCII digits only (the groups of a visit name).
unsigned digits_value(std::string_view digits) {
    // Nothing checks for overflow: the callers here pass at most four digits, so the value stays
    // within 9999. A longer group needs a length test first.
    unsigned value = 0;
    for (const char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

// A signed 32-bit decimal number: an optional sign, then at least one ASCII
// digit and nothing else.
[[nodiscard]] std::optional<std::int32_t> parse_i32(std::string_view text) {
    // std::from_chars takes a minus but no plus, so the plus is removed by hand. The digit test
    // after it keeps "+-5" from being read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.empty() || !is_ascii_digit(text.front())) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character it cannot use: "12a" gives 12 with `end` at
    // the "a". Only the comparison with the end of the text refuses it; empty and out-of-range
    // text set `error`.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Numbers as read from a name, not yet checked: visit_date may swap them and then tests that the
// date exists.
struct MonthDay {
    unsigned month;
    unsigned day;
};

// Which group is the year decides the order of the other two.
[[nodiscard]] std::optional<MonthDay> read_groups(std::string_view a, std::string_view b, std::string_view c, std::int32_t year) {
    // A full year in front must be tested first. With "2021-05-21" in 2021 the last group also
    // matches, as 21, and would otherwise give day 2021 instead of 21 May.
    if (a.size() == 4 && static_cast<std::int64_t>(digits_value(a)) == year) return MonthDay{digits_value(b), digits_value(c)};
    // The last group goes before a short first one: "21-05-2021" in 2021 matches at both ends, and
    // taking the first as the year would leave 2021 as the day.
    if (year_matches(c, year)) return MonthDay{digits_value(b), digits_value(a)};
    if (year_matches(a, year)) return MonthDay{digits_value(b), digits_value(c)};
    return std::nullopt;
}

// The runs of ASCII digits and of other bytes that make up a name. A UTF-8
// sequence never holds an ASCII byte, so a run never splits a character.
std::vector<std::string_view> runs(std::string_view text) {
    // The views point into `text`, which must outlive them. "12.03.2021" gives "12", ".", "03",
    // ".", "2021"; empty text gives no runs.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (std::size_t i = 1; i <= text.size(); ++i) {
        // `i` goes one past the last character so that the final run is closed too; the size test
        // must stay first, as it keeps text[i] within bounds.
        if (i == text.size() || is_ascii_digit(text[i]) != is_ascii_digit(text[start])) {
            out.push_back(text.substr(start, i - start));
            start = i;
        }
    }
    return out;
}

struct Placed {
    std::string worksite;  // trimmed
    std::string visit;     // as written
    VisitDate date;
};

// The photo's place in the layout, from its path below the root, or none.
[[nodiscard]] std::optional<Placed> place(const fs::path& relative) {
    std::vector<std::string> parts;
    for (const auto& component : relative) parts.push_back(component.native());
    // The file name counts as a component, so a photo one level too high or too deep has no place.
    if (parts.size() != 5) return std::nullopt;
    for (const auto& part : parts) {
        if (!script::utf8::is_valid(part)) return std::nullopt;
    }
    const std::string& year_name = parts[0];
    // Digits only, so no sign gets through and the year lies in 0 to 9999.
    if (year_name.size() != 4 || !std::all_of(year_name.begin(), year_name.end(), is_ascii_digit)) return std::nullopt;
    const auto year = static_cast<std::int32_t>(digits_value(year_name));
    if (script::utf8::count_characters(parts[1]) != 1) return std::nullopt;
    const std::string_view worksite = script::utf8::trim(parts[2]);
    if (worksite.empty()) return std::nullopt;
    const auto date = visit_date(script::utf8::trim(parts[3]), year);
    if (!date) return std::nullopt;
    // The visit is trimmed only to read its date and kept raw here, because scan numbers photos by
    // the raw name. The worksite is copied since its view points into `parts`.
    return Placed{std::string(worksite), parts[3], *date};
}

struct Found {
    fs::path path;
    fs::path relative;  // below the root
};

// Entries come in whatever order the file system gives; scan sorts them later. A listing that
// fails midway gives the error alone, not the entries read so far.
[[nodiscard]] std::expected<std::vector<Found>, WalkError> list_folder(const fs::path& folder, const fs::path& relative) {
    std::vector<Found> entries;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path name = it->path().filename();
        entries.push_back(Found{it->path(), relative / name});
    }
    // A failed increment also ends the loop, so this test is what tells a broken listing from a
    // finished one.
    if (error) return std::unexpected(WalkError{folder, error});
    return entries;
}

// Depth first with links followed. Each listing is read whole before going
// down, so a deep tree holds one open folder at a time; each folder (device
// and inode) is walked once, so links back into the tree end.
[[nodiscard]] std::expected<void, WalkError> walk(const fs::path& root, std::vector<Found>& out) {
    std::set<std::pair<dev_t, ino_t>> walked;
    struct stat info {};
    // The root is entered before the loop so that a link leading back to it is not walked as a new
    // folder.
    if (::stat(root.c_str(), &info) == 0) walked.emplace(info.st_dev, info.st_ino);

    struct Level {
        std::vector<Found> entries;
        // Index of the entry to take next, so that a level resumes where it stopped once the
        // folder below it is done.
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    auto top = list_folder(root, fs::path());
    if (!top) return std::unexpected(std::move(top.error()));
    stack.push_back(Level{std::move(*top)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        // The entry is moved out and `next` advanced before anything is pushed, since a push may
        // move the levels in memory.
        Found entry = std::move(level.entries[level.next++]);
        // stat follows links, so a link to a folder is walked. If stat fails, as for a dangling
        // link, the entry is judged by its name like a file.
        if (::stat(entry.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (!walked.emplace(info.st_dev, info.st_ino).second) continue;
            auto listed = list_folder(entry.path, entry.relative);
            if (!listed) return std::unexpected(std::move(listed.error()));
            stack.push_back(Level{std::move(*listed)});  // invalidates `level`
        } else if (is_jpeg_name(entry.path) && !is_leftover_temporary(entry.path)) {
            out.push_back(std::move(entry));
        }
    }
    return {};
}

}  // namespace

std::string WalkError::text() const { return fmt::format("{}: {}", path.string(), code.message()); }

nlohmann::ordered_json ScanImportFolderResult::to_json() const { return json::form::write(*this); }

nlohmann::ordered_json ImportFolderResult::to_json() const { return json::form::write(*this); }

bool year_matches(std::string_view text, std::int32_t year) {
    const auto number = parse_i32(text);
    if (!number) return false;
    if (text.size() == 2) return *number == year % 100;
    if (text.size() == 4) return *number == year;
    return false;
}

[[nodiscard]] std::optional<VisitDate> visit_date(std::string_view name, std::int32_t year) {
    const std::vector<std::string_view> parts = runs(name);
    std::optional<MonthDay> read;
    // Runs alternate between digits and other bytes, so five of them starting with digits put the
    // groups at 0, 2 and 4.
    if (parts.size() == 5 && is_ascii_digit(parts[0].front())) {
        // digits, other, digits, other, digits
        const std::string_view a = parts[0], b = parts[2], c = parts[4];
        if (a.size() > 4 || b.size() > 2 || c.size() > 4) return std::nullopt;
        read = read_groups(a, b, c, year);
    } else if (parts.size() == 1 && name.size() == 8 && is_ascii_digit(name.front())) {
        // In 2021, "20210314" is taken here as 14 March; "14032021" goes to the other branch,
        // split into 14, 03 and 2021, and gives the same date.
        if (name.starts_with(std::to_string(year))) {
            read = MonthDay{digits_value(name.substr(4, 2)), digits_value(name.substr(6, 2))};
        } else {
            read = read_groups(name.substr(0, 2), name.substr(2, 2), name.substr(4, 4), year);
        }
    }
    if (!read) return std::nullopt;
    // "03-14-2021" is first read as day 3 of month 14 and becomes 14 March. "04-03-2021" stays 4
    // March, as both readings are possible.
    if (read->month >= 13 && read->day <= 12) std::swap(read->month, read->day);
    // The groups arrive here unchecked, so this refuses a zero, a day such as 1234 and dates such
    // as 31 February.
    if (!rfc3339::is_valid_date(year, read->month, read->day)) return std::nullopt;
    return VisitDate{year, read->month, read->day};
}

LocalDateTime photo_date_time(const VisitDate& visit, std::uint64_t earlier) {
    const std::int64_t day0 = rfc3339::days_from_civil(visit.year, visit.month, visit.day);
    const std::int64_t total = visit_noon + static_cast<std::int64_t>(earlier);
    // Whole days carry into the date: with 43,199 earlier photos the time is 23:59:59, with 43,200
    // the total is 86,400 and the result is 00:00:00 on the next day.
    const rfc3339::CivilDate civil = rfc3339::civil_from_days(day0 + total / seconds_per_day);
    const std::int64_t of_day = total % seconds_per_day;
    return LocalDateTime{static_cast<int>(civil.year), static_cast<int>(civil.month), static_cast<int>(civil.day),
                         static_cast<int>(of_day / 3'600), static_cast<int>(of_day / 60 % 60),
                         static_cast<int>(of_day % 60), 0};
}

[[nodiscard]] std::expected<void, WalkError> collect_jpegs(const fs::path& folder, std::vector<fs::path>& out) {
    std::vector<Found> found;
    auto walked = walk(folder, found);
    // Moved over before the result is returned, so that a failed walk still hands on what it
    // found.
    for (Found& f : found) out.push_back(std::move(f.path));
    return walked;
}

[[nodiscard]] std::expected<Scan, WalkError> scan(const fs::path& root) {
    std::vector<Found> found;
    if (auto walked = walk(root, found); !walked) return std::unexpected(std::move(walked.error()));
    // Must come before the numbering: the sorted order decides which photo gets which second, so
    // it does not depend on how the folders were listed.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.relative < b.relative; });

    Scan result;
    std::map<std::pair<std::string, std::string>, std::uint64_t> met;  // by worksite and visit as written
    for (Found& f : found) {
        auto placed = place(f.relative);
        if (!placed) {
            ++result.unmatched;
            continue;
        }
        // A new key starts at 0 and the old count is used, so a visit's third photo gets 12:00:02.
        // The key holds neither the year nor the one-character folder: equal worksite and visit
        // names under different ones share a count. The key copies both strings, as `visit` is
        // moved from just below.
        const std::uint64_t earlier = met[{placed->worksite, placed->visit}]++;
        result.worksites[placed->worksite].push_back(
            ScannedPhoto{std::move(f.path), std::move(placed->visit), photo_date_time(placed->date, earlier)});
    }
    return result;
}

[[nodiscard]] std::expected<ScanImportFolderResult, WalkError> scan_summary(const fs::path& root) {
    auto scanned = scan(root);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    ScanImportFolderResult summary;
    summary.unmatched = scanned->unmatched;
    for (const auto& [name, photos] : scanned->worksites) {
        std::set<std::string> visits;
        for (const ScannedPhoto& photo : photos) visits.insert(photo.visit);
        summary.worksites.push_back(Worksite{name, visits.size(), photos.size()});
    }
    return summary;
}

std::string text(const ImportError& error) {
    if (const auto* walk = std::get_if<WalkError>(&error)) return walk->text();
    return std::get<DatabaseFailure>(error).text;
}

[[nodiscard]] std::expected<ImportFolderResult, ImportError> import(ImportDatabase& db, const fs::path& root,
                                                    std::int64_t organisation_id, const ProgressSink& progress) {
    auto scanned = scan(root);
    if (!scanned) return std::unexpected(std::move(scanned.error()));

    auto listed = db.list_albums();
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::map<std::string, AlbumId> by_caption;
    // Assignment overwrites, so among albums with equal captions the last one listed stays.
    for (ImportDatabase::Album& album : *listed) by_caption[std::move(album.caption)] = album.id;

    ImportFolderResult result;
    result.unmatched = scanned->unmatched;
    std::uint64_t handled = 0;

    // Photos go in batches: their dated copies are written, flushed to disk
    // together and put in place, and only then is each queued and reported,
    // in order. A process killed mid-way loses at most the batch in flight;
    // a photo reported is queued and its dated file on disk.
    struct Entry {
        AlbumId album;
        // Points into `scanned`, which must stay unchanged until the last flush.
        const ScannedPhoto* photo;
        // True when a copy waits for commit, false when the photo already had a date, else the
        // error from add or, later, from commit.
        std::expected<bool, WriteDateError> written;
        std::optional<std::size_t> copy;  // its place in the commit
    };
    // Lives outside the loop, so on an early return its destructor removes the copies not yet
    // committed.
    DatedCopies copies;
    std::vector<Entry> batch;
    // Device and inode of the photos in the current batch, to notice one file reached by two
    // paths.
    std::set<std::pair<dev_t, ino_t>> batch_files;
    const auto flush = [&]() -> std::expected<void, ImportError> {
        auto committed = copies.commit();
        for (Entry& entry : batch) {
            const ScannedPhoto& photo = *entry.photo;
            // A copy can still fail at commit; its error replaces the earlier true, so the photo
            // is listed as failed and not queued.
            if (entry.copy && !committed[*entry.copy]) entry.written = std::unexpected(std::move(committed[*entry.copy].error()));
            const auto shown = [&] {
                return text::log_safe(json::debug_quoted(script::utf8::to_valid_lossy(photo.path.native())));
            };
            if (!entry.written) {
                log::warn(log_target, "Skipping {}: capture date not written: {}", shown(),
                          text::log_safe(entry.written.error().text()));
                result.failed.push_back(photo.path);
            } else {
                // Counted before queueing, so a photo the database then refuses appears both in
                // this count and in `failed`.
                if (*entry.written) ++result.dates_written;
                auto queued = db.add_pending_file(entry.album, photo.path);
                // Ends the import in mid-batch: the batch's dates are already in place, but the
                // photos after this one are neither queued nor reported.
                if (!queued) return std::unexpected(std::move(queued.error()));
                if (*queued) {
                    ++result.files_queued;
                } else {
                    log::warn(log_target, "Skipping {}: not queued", shown());
                    result.failed.push_back(photo.path);
                }
            }
            ++handled;
            if (progress) progress(handled);
        }
        batch.clear();
        batch_files.clear();
        return {};
    };

    for (const auto& [name, photos] : scanned->worksites) {
        AlbumId album = 0;
        if (const auto known = by_caption.find(name); known != by_caption.end()) {
            album = known->second;
        } else {
            // What came before is imported before anything else is changed.
            if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
            auto created = db.create_album(name, organisation_id);
            if (!created) return std::unexpected(std::move(created.error()));
            album = *created;
            ++result.albums_created;
            by_caption.emplace(name, album);
        }
        for (const ScannedPhoto& photo : photos) {
            // A file reached again by another path (a link) is read once its
            // first copy is in place, as it would be one photo at a time.
            struct stat info {};
            // The emplace both tests and records the file. When stat fails the photo still goes on
            // to add, whose error then lists it as failed.
            if (::stat(photo.path.c_str(), &info) == 0 && !batch_files.emplace(info.st_dev, info.st_ino).second) {
                if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
                // flush has emptied the set, so the file is entered again as the first of the new
                // batch.
                batch_files.emplace(info.st_dev, info.st_ino);
            }
            Entry entry{album, &photo, copies.add(photo.path, photo.date_time), std::nullopt};
            // Read directly after add, while this photo's copy is the last one. The index matches
            // commit's results, which come in the order added; photos without a copy have no
            // index.
            if (entry.written && *entry.written) entry.copy = copies.size() - 1;
            batch.push_back(std::move(entry));
            if (batch.size() >= batch_photos) {
                if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
            }
        }
    }
    // Handles the last, partly filled batch of up to 31 photos, which would otherwise never be
    // queued and would lose their waiting copies.
    if (auto flushed = flush(); !flushed) return std::unexpected(std::move(flushed.error()));
    return result;
}

}  // namespace vantro_core::import_folder

namespace vantro_core::json::form {

// A path may hold bytes that are not UTF-8, which JSON text cannot carry. The result is for
// display: two paths that differ only in invalid bytes can read the same, so it may not lead back
// to the file.
Json Value<import_folder::ImportFolderResult>::PathTexts::write(const std::vector<std::filesystem::path>& paths) {
    Json out = Json::array();
    for (const std::filesystem::path& path : paths) out.push_back(script::utf8::to_valid_lossy(path.native()));
    return out;
}

}  // namespace vantro_core::json::form
