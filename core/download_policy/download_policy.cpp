/*
 * Turns the facts of one photo into a save path by running the user's script, and works out the
 * default folder such paths start from. location_for derives extension and date from content and
 * metadata, packs them into a PolicySample and hands it to evaluate, which compiles the script on
 * first use, builds its variables and passes the answer to read_answer for checking. preview takes
 * the same route with a throwaway policy. Failures travel as text inside Evaluation, and
 * location_for turns them into a path in app storage.
 */
#include "core/download_policy/download_policy.hpp"

#include "core/base/log.hpp"
#include "core/file/app_storage.hpp"
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/photo_format.hpp"
#include "core/script/utf8.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantro_core::download_policy {

namespace {

namespace fs = std::filesystem;
using script::Value;

constexpr std::string_view entry_function = "get_download_location";
// The order matters: evaluate passes its values as a plain array without names, so the two lists
// must change together.
constexpr std::array<std::string_view, 4> script_globals{"root_folder", "album", "photo", "author"};
// Both limits count bytes, not characters: a folder name of 100 three-byte characters is 300 bytes
// and is refused.
constexpr std::size_t max_component_bytes = 255;
constexpr std::size_t max_file_name_bytes = 200;

// These go to Program::compile, so they are set once per policy, when evaluate first compiles the
// script.
script::Limits policy_limits() {
    script::Limits limits;
    limits.max_call_depth = 8;
    limits.max_expression_depth = 64;
    limits.max_operations = 100'000;
    limits.max_string_bytes = 10'240;
    limits.max_array_items = 100'000;
    limits.max_map_entries = 100'000;
    return limits;
}

// A call with anything but one string gives no value, which keeps a misuse apart from the false
// that means "not a photo".
[[nodiscard]] std::optional<Value> native_is_photo_ext(std::span<const Value> args) {
    if (args.size() != 1 || args[0].type() != script::Type::String) return std::nullopt;
    return Value::boolean(is_photo_ext(args[0].as_string()));
}

// The path in error texts: quoted, with backslash, quote and control
// characters escaped.
std::string debug_form(std::string_view path) {
    std::string out;
    script::append_quoted(out, path);
    return out;
}

// Reads the script's answer as a path: see the header.
[[nodiscard]] Evaluation read_answer(const Value& answer, std::string_view extension) {
    if (answer.is_unit()) return std::nullopt;
    if (answer.type() != script::Type::String) {
        return std::unexpected(fmt::format("returned a {}, not a string", answer.type_name()));
    }
    const std::string_view text = answer.as_string();
    // A blank text such as "  " counts as the script declining to save, the same as (), and is not
    // an error.
    if (script::utf8::trim(text).empty()) return std::nullopt;

    // Rebuilds the path from its useful parts: "/a//./b/" splits into "", "a", "", ".", "b" and
    // "", keeps "a" and "b", and becomes "/a/b". The parts are views into the answer's text, while
    // path is a separate string that can be edited below.
    std::vector<std::string_view> components;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('/', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(at, end - at);
        if (!part.empty() && part != ".") components.push_back(part);
        at = end + 1;
    }
    const bool absolute = text.starts_with('/');
    std::string path = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) path += '/';
        path += components[i];
    }

    if (!absolute) return std::unexpected(fmt::format("returned {}, which is not an absolute path", debug_form(path)));
    // Must come before the extension is set: "/a/.." with "jpg" would otherwise turn into
    // "/a/..jpg" and pass as a file name.
    if (components.empty() || components.back() == "..") {
        return std::unexpected(fmt::format("returned {}, which has no file name", debug_form(path)));
    }

    // A separator in the extension would add a component after the checks on the components have
    // already run.
    if (extension.find('/') != std::string_view::npos) {
        return std::unexpected(fmt::format("the extension {} contains a path separator", debug_form(extension)));
    }
    // The extension replaces the text from the last dot of the last name on,
    // unless that dot opens the name.
    const std::size_t name_start = path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    // "/r/IMG.old" with "jpg" becomes "/r/IMG.jpg", and "/r/.hidden" becomes "/r/.hidden.jpg". A
    // dot in a folder name lies before name_start and is left alone. With an empty extension the
    // old ending is still cut off.
    if (dot != std::string::npos && dot > name_start) path.resize(dot);
    if (!extension.empty()) {
        path += '.';
        path += extension;
    }

    // Runs after the extension is added, so a NUL from either the script or the extension is
    // caught.
    if (path.find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("returned {}, which contains a NUL character", debug_form(path)));
    }
    // name_start still holds here, because setting the extension changes only text behind it. The
    // loop starts at 1 to step over the leading separator and measures each component, the last
    // one included.
    bool too_long = path.size() - name_start > max_file_name_bytes;
    for (std::size_t at = 1; at < path.size() && !too_long;) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        too_long = end - at > max_component_bytes;
        at = end + 1;
    }
    if (too_long) {
        return std::unexpected(
            fmt::format("returned {}, which has a folder or file name that is too long", debug_form(path)));
    }
    return fs::path(std::move(path));
}

// Sanitising keeps a name to one path component: an album called "2024/07" reaches the script as
// "2024-07" and does not open a second folder level.
Value name_map(std::string_view name) {
    script::MapEntries entries;
    entries.emplace("name", Value::string(sanitize_path_part(script::utf8::to_valid_lossy(name))));
    return Value::map(std::move(entries));
}

// Prefers HOME and falls back to the user's entry in the password database. A relative value from
// either source is ignored, since the result has to serve as the start of an absolute path.
[[nodiscard]] std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
    // sysconf gives -1 when it has no fixed limit, hence the fallback size.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        // pw_dir points into buffer, so it is copied into a path before the buffer goes out of
        // scope.
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

// The Pictures folder of user-dirs.dirs, read as xdg-user-dir reads it: the
// last line XDG_PICTURES_DIR="$HOME/..." or XDG_PICTURES_DIR="/...". A
// value equal to the home folder means that the folder is disabled.
[[nodiscard]] std::optional<fs::path> xdg_pictures_folder(const fs::path& home) {
    fs::path config = home / ".config";
    // A relative XDG_CONFIG_HOME is ignored and ~/.config stays in use.
    if (const char* configured = std::getenv("XDG_CONFIG_HOME"); configured != nullptr && configured[0] == '/') {
        config = configured;
    }
    std::ifstream file(config / "user-dirs.dirs");
    if (!file) return std::nullopt;
    std::optional<fs::path> pictures;
    std::string line;
    while (std::getline(file, line)) {
        std::string_view rest = line;
        const auto skip_blanks = [&] {
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
        };
        skip_blanks();
        constexpr std::string_view key = "XDG_PICTURES_DIR";
        if (!rest.starts_with(key)) continue;
        rest.remove_prefix(key.size());
        skip_blanks();
        // Requiring "=" next also rejects longer names that merely begin with the key, such as
        // XDG_PICTURES_DIR_OLD.
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        skip_blanks();
        if (!rest.starts_with('"')) continue;
        rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            // A backslash is dropped and the character after it taken literally, so an escaped
            // quote does not end the value.
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        // A line without a closing quote is skipped, and a folder found on an earlier line stays
        // in force. Text after the closing quote is not looked at.
        if (!closed) continue;
        fs::path folder;
        if (value.starts_with("$HOME")) {
            const std::string_view tail = std::string_view(value).substr(5);
            // Rejects values like "$HOMEwork", where $HOME is only the start of a longer word.
            if (!tail.empty() && tail.front() != '/') continue;
            // relative_path drops the leading "/" of the tail. Joining "/Pictures" as it stands
            // would replace the home folder, because an absolute right-hand side wins.
            folder = home / fs::path(tail).relative_path();
        } else if (value.starts_with('/')) {
            folder = value;
        } else {
            continue;
        }
        pictures = folder.lexically_normal();
    }
    // A bare "$HOME" is joined to "/home/u/", which as a path differs from "/home/u", so both
    // spellings are compared.
    if (pictures && (*pictures == home.lexically_normal() || *pictures == (home / "").lexically_normal())) {
        return std::nullopt;
    }
    // "/home/u/Pictures/" normalises with an empty last part: drop it.
    if (pictures && pictures->filename().empty() && pictures->has_parent_path() && *pictures != "/") {
        pictures = pictures->parent_path();
    }
    return pictures;
}

// The instant as the computer's local wall-clock time (whole seconds).
LocalDateTime local_wall_clock(Timestamp instant) {
    const std::time_t t = static_cast<std::time_t>(instant.seconds);
    std::tm local{};
    // localtime_r fails when the year does not fit its result; UTC is tried then.
    if (localtime_r(&t, &local) == nullptr) gmtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 6 mean July 2024. A leap second, 60,
    // is lowered to 59.
    return LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec > 59 ? 59 : local.tm_sec};
}

Timestamp now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp{std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count(), 0};
}

}  // namespace

std::expected<PolicySample, std::string> PolicySample::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a PolicySample object"));
    PolicySample sample;
    std::string date;
    // Ties each JSON key to the place its text goes. The date lands in a local string because it
    // still has to be parsed. Members are checked in this order, so the error names the first one
    // at fault.
    const std::array<std::pair<std::string_view, std::string*>, 5> members{{
        {"albumName", &sample.album_name},
        {"authorName", &sample.author_name},
        {"originalFileName", &sample.original_file_name},
        {"extension", &sample.extension},
        {"date", &date},
    }};
    for (const auto& [key, target] : members) {
        const auto found = value.find(key);
        if (found == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
        if (!found->is_string()) return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
        *target = found->get<std::string>();
    }
    const auto parsed = codec::rfc3339::parse_local(date);
    if (!parsed) {
        return std::unexpected(
            fmt::format("invalid value for `date`: expected a date and time like 2024-07-14T18:05:09, found {}",
                        debug_form(date)));
    }
    sample.date = *parsed;
    return sample;
}

DownloadPolicy::DownloadPolicy(std::string script) : script_(std::move(script)) {}

// Only the encoding is checked here. A script that does not compile is accepted, and its error
// appears at the first evaluate.
std::expected<DownloadPolicy, std::string> DownloadPolicy::from_sql_value(std::string_view text) {
    if (!script::utf8::is_valid(text)) return std::unexpected(std::string("download_policy column must be valid UTF-8"));
    return DownloadPolicy(std::string(text));
}

void DownloadPolicy::set_root_folder(std::optional<fs::path> folder) {
    // Clears an earlier refusal, so a later call with an existing folder, or with none, makes the
    // policy usable again.
    root_refused_ = false;
    if (folder) {
        std::error_code error;
        // The error_code overload reports a failed check without throwing. A path that names a
        // regular file is refused too.
        if (!fs::is_directory(*folder, error) || error) {
            log::error(log_target, "{}", root_not_found_text);
            // The flag is needed beside the emptied folder: without it evaluate would take the
            // policy for one with no configured root and use the default folder.
            root_refused_ = true;
            folder.reset();
        }
    }
    root_folder_ = std::move(folder);
}

Evaluation DownloadPolicy::evaluate(const PolicySample& sample) {
    if (root_refused_) return std::unexpected(std::string(root_not_found_text));
    // monostate means that no compile was tried yet. Either outcome replaces it, so a script is
    // compiled once per policy, even when it fails.
    if (std::holds_alternative<std::monostate>(compiled_)) {
        auto program = script::Program::compile(script_, script_globals,
                                                 {script::NativeFunction{"is_photo_ext", 1, native_is_photo_ext}},
                                                 policy_limits());
        if (program) {
            compiled_.emplace<script::Program>(std::move(*program));
        } else {
            compiled_.emplace<std::string>(program.error().text());
        }
    }
    if (const auto* error = std::get_if<std::string>(&compiled_)) return std::unexpected(*error);

    // With no configured root the default is looked up again at each evaluation and is not stored
    // in the policy.
    const std::string root = script::utf8::to_valid_lossy((root_folder_ ? *root_folder_ : default_root_folder()).string());
    script::MapEntries date;
    date.emplace("year", Value::integer(sample.date.year));
    date.emplace("month", Value::integer(sample.date.month));
    date.emplace("day", Value::integer(sample.date.day));
    date.emplace("hour", Value::integer(sample.date.hour));
    date.emplace("minute", Value::integer(sample.date.minute));
    date.emplace("second", Value::integer(sample.date.second));
    script::MapEntries photo;
    // Sanitising also turns dots into "-": a stem "IMG.1" becomes "IMG-1", so read_answer does not
    // take ".1" for an ending to replace.
    photo.emplace("original_file_name",
                  Value::string(sanitize_path_part(script::utf8::to_valid_lossy(sample.original_file_name))));
    // The script and read_answer get the same text. It is not sanitised, which is why read_answer
    // looks for a separator in it.
    const std::string extension = script::utf8::to_valid_lossy(sample.extension);
    photo.emplace("extension", Value::string(extension));
    photo.emplace("date", Value::map(std::move(date)));
    const std::array<Value, 4> globals{Value::string(root), name_map(sample.album_name), Value::map(std::move(photo)),
                                       name_map(sample.author_name)};

    // compiled_ holds a Program at this point, as the uncompiled and failed states were dealt with
    // above.
    auto answer = std::get<script::Program>(compiled_).call(entry_function, globals);
    if (!answer) return std::unexpected(answer.error().text());
    return read_answer(*answer, extension);
}

std::optional<fs::path> DownloadPolicy::location_for(std::span<const std::uint8_t> content,
                                                    const command::FileMeta& meta,
                                                    db::common::PolicyAlbumInputs inputs) {
    const SplitFileName name = split_file_name(meta.original_file_name);
    const auto format = image_utils::sniff_format(content);
    if (!format) return std::nullopt;

    std::string extension;
    if (!name.extension) {
        extension = image_utils::extension_of(*format);
    } else {
        const auto named = image_utils::format_from_extension(*name.extension);
        if (!named) return std::nullopt;
        // A PNG named "a.jpg" gets "png", while a JPEG of that name keeps "jpg".
        extension = *named == *format ? *name.extension : std::string(image_utils::extension_of(*format));
    }

    LocalDateTime date;
    if (const auto reading = image_utils::exif_capture_datetime(content)) {
        date = LocalDateTime{reading->year,
                             static_cast<int>(reading->month),
                             static_cast<int>(reading->day),
                             static_cast<int>(reading->hour),
                             static_cast<int>(reading->minute),
                             static_cast<int>(reading->second)};
    } else {
        // These are instants and need converting to local time, unlike the EXIF reading above,
        // which is already wall-clock time and must not be shifted.
        const Timestamp instant = meta.capture_time ? *meta.capture_time : inputs.added_time ? *inputs.added_time : now();
        date = local_wall_clock(instant);
    }

    // Moves the texts out of inputs and extension, so neither may be read for them afterwards.
    const PolicySample sample{
        .album_name = std::move(inputs.caption),
        .author_name = std::move(inputs.author_nickname).value_or(std::string()),
        .original_file_name = name.stem,
        .extension = std::move(extension),
        .date = date,
    };
    auto evaluated = evaluate(sample);
    // A successful evaluation may hold no path, when the script chose not to save the photo. That
    // answer is passed on as it is, and only an error leads to app storage.
    if (evaluated) return std::move(*evaluated);
    // The error text can quote what the script returned, so it goes through log_safe before it
    // reaches the log.
    log::error(log_target, "Download policy error, keeping the file in app storage: {}",
               text::log_safe(evaluated.error()));
    return app_storage_ ? file::new_app_storage_path(*app_storage_, content) : file::new_app_storage_path(content);
}

Evaluation DownloadPolicy::preview(std::string script, fs::path root, const PolicySample& sample) {
    // The policy lives for this call alone, so the script is compiled on each preview and an error
    // in it does not touch any other policy.
    DownloadPolicy policy(std::move(script));
    policy.root_folder_ = std::move(root);  // used as given: the preview does not check it
    return policy.evaluate(sample);
}

fs::path default_root_folder() {
    const std::optional<fs::path> home = home_folder();
    if (home) {
        if (auto pictures = xdg_pictures_folder(*home)) return *pictures / "Vantro Downloads";
        return *home / "Pictures" / "Vantro Downloads";
    }
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error || current.empty()) current = "/tmp";
    return current / "vantro_downloads";
}

std::string root_folder_or_default(const std::optional<std::string>& configured) {
    // An empty configured text still counts as configured and is returned unchanged.
    if (configured) return *configured;
    return script::utf8::to_valid_lossy(default_root_folder().string());
}

// "a.tar.gz" gives "a.tar" and "gz"; "a." gives "a" and an extension that is present but empty;
// ".profile" stays whole with none.
SplitFileName split_file_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), std::nullopt};
    return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1))};
}

// Works byte by byte, yet keeps valid UTF-8 valid: the replaced characters are all ASCII, and
// ASCII bytes never occur inside a multi-byte sequence. The length stays the same.
std::string sanitize_path_part(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        switch (c) {
            case '\\': case '/': case '.': case ':': case '*': case '?': case '"':
            case '<': case '>': case '|': case '\0':
                c = '-';
                break;
            default: break;
        }
    }
    return out;
}

bool is_photo_ext(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> photo_extensions{"png", "jpg", "bmp", "gif",
                                                                      "dng", "jpeg", "webp", "heic"};
    if (extension.size() > 4) return false;  // longer than any of them
    // Sized for the longest known extension, and the length check above keeps the loop within it.
    // A longer entry in the list would need both raised.
    std::array<char, 4> lower{};
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The view takes the input's own length, so "PNG" is compared as "png" without the unused
    // fourth byte.
    const std::string_view lowered(lower.data(), extension.size());
    for (std::string_view known : photo_extensions) {
        if (lowered == known) return true;
    }
    return false;
}

}  // namespace vantro_core::download_policy
