#include "core/download_policy/download_policy.hpp"

#include "core/log.hpp"
#include "core/script/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <vector>

namespace vantro_core::download_policy {

namespace {

namespace fs = std::filesystem;
using script::Value;

constexpr std::string_view entry_function = "get_download_location";
constexpr std::array<std::string_view, 4> script_globals{"root_folder", "album", "photo", "author"};
constexpr std::size_t max_component_bytes = 255;
constexpr std::size_t max_file_name_bytes = 200;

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

std::optional<Value> native_is_photo_ext(std::span<const Value> args) {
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
Evaluation read_answer(const Value& answer, std::string_view extension) {
    if (answer.is_unit()) return std::nullopt;
    if (answer.type() != script::Type::String) {
        return std::unexpected(fmt::format("returned a {}, not a string", answer.type_name()));
    }
    const std::string_view text = answer.as_string();
    if (script::utf8::trim(text).empty()) return std::nullopt;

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
    if (components.empty() || components.back() == "..") {
        return std::unexpected(fmt::format("returned {}, which has no file name", debug_form(path)));
    }

    if (extension.find('/') != std::string_view::npos) {
        return std::unexpected(fmt::format("the extension {} contains a path separator", debug_form(extension)));
    }
    // The extension replaces the text from the last dot of the last name on,
    // unless that dot opens the name.
    const std::size_t name_start = path.rfind('/') + 1;
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot > name_start) path.resize(dot);
    if (!extension.empty()) {
        path += '.';
        path += extension;
    }

    if (path.find('\0') != std::string::npos) {
        return std::unexpected(fmt::format("returned {}, which contains a NUL character", debug_form(path)));
    }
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

Value name_map(std::string_view name) {
    script::MapEntries entries;
    entries.emplace("name", Value::string(sanitize_path_part(script::utf8::to_valid_lossy(name))));
    return Value::map(std::move(entries));
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

// The Pictures folder of user-dirs.dirs, read as xdg-user-dir reads it: the
// last line XDG_PICTURES_DIR="$HOME/..." or XDG_PICTURES_DIR="/...". A
// value equal to the home folder means that the folder is disabled.
std::optional<fs::path> xdg_pictures_folder(const fs::path& home) {
    fs::path config = home / ".config";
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
        if (!rest.starts_with('=')) continue;
        rest.remove_prefix(1);
        skip_blanks();
        if (!rest.starts_with('"')) continue;
        rest.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) {
                value += rest[++i];
            } else if (rest[i] == '"') {
                closed = true;
                break;
            } else {
                value += rest[i];
            }
        }
        if (!closed) continue;
        fs::path folder;
        if (value.starts_with("$HOME")) {
            const std::string_view tail = std::string_view(value).substr(5);
            if (!tail.empty() && tail.front() != '/') continue;
            folder = home / fs::path(tail).relative_path();
        } else if (value.starts_with('/')) {
            folder = value;
        } else {
            continue;
        }
        pictures = folder.lexically_normal();
    }
    if (pictures && (*pictures == home.lexically_normal() || *pictures == (home / "").lexically_normal())) {
        return std::nullopt;
    }
    // "/home/u/Pictures/" normalises with an empty last part: drop it.
    if (pictures && pictures->filename().empty() && pictures->has_parent_path() && *pictures != "/") {
        pictures = pictures->parent_path();
    }
    return pictures;
}

bool is_valid_date(const LocalDateTime& d) {
    static constexpr std::array<std::uint32_t, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.hour > 23 || d.minute > 59 || d.second > 59) return false;
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    const std::uint32_t month_days = d.month == 2 && leap ? 29 : days[d.month - 1];
    return d.day <= month_days;
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction of a second.
std::optional<LocalDateTime> parse_local_date_time(std::string_view text) {
    const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<std::uint32_t> {
        if (at + count > text.size()) return std::nullopt;
        std::uint32_t value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        }
        return value;
    };
    const auto at_is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
    const auto year = digits(0, 4);
    const auto month = digits(5, 2);
    const auto day = digits(8, 2);
    const auto hour = digits(11, 2);
    const auto minute = digits(14, 2);
    const auto second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second || !at_is(4, '-') || !at_is(7, '-') ||
        !at_is(10, 'T') || !at_is(13, ':') || !at_is(16, ':')) {
        return std::nullopt;
    }
    LocalDateTime result{static_cast<std::int32_t>(*year), *month, *day, *hour, *minute, *second, 0};
    if (text.size() > 19) {
        if (text[19] != '.' || text.size() == 20) return std::nullopt;
        std::uint32_t scale = 100'000'000;
        for (std::size_t i = 20; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            result.nanos += static_cast<std::uint32_t>(text[i] - '0') * scale;
            scale /= 10;  // digits past the ninth count for nothing
        }
    }
    if (!is_valid_date(result)) return std::nullopt;
    return result;
}

}  // namespace

std::expected<PolicySample, std::string> PolicySample::from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: expected a PolicySample object"));
    PolicySample sample;
    std::string date;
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
    const auto parsed = parse_local_date_time(date);
    if (!parsed) {
        return std::unexpected(
            fmt::format("invalid value for `date`: expected a date and time like 2024-07-14T18:05:09, found {}",
                        debug_form(date)));
    }
    sample.date = *parsed;
    return sample;
}

DownloadPolicy::DownloadPolicy(std::string script) : script_(std::move(script)) {}

std::expected<DownloadPolicy, std::string> DownloadPolicy::from_sql_value(std::string_view text) {
    if (!script::utf8::is_valid(text)) return std::unexpected(std::string("download_policy column must be valid UTF-8"));
    return DownloadPolicy(std::string(text));
}

void DownloadPolicy::set_root_folder(std::optional<fs::path> folder) {
    root_refused_ = false;
    if (folder) {
        std::error_code error;
        if (!fs::is_directory(*folder, error) || error) {
            log::error(log_target, "{}", root_not_found_text);
            root_refused_ = true;
            folder.reset();
        }
    }
    root_folder_ = std::move(folder);
}

Evaluation DownloadPolicy::evaluate(const PolicySample& sample) {
    if (root_refused_) return std::unexpected(std::string(root_not_found_text));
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

    const std::string root = script::utf8::to_valid_lossy((root_folder_ ? *root_folder_ : default_root_folder()).string());
    script::MapEntries date;
    date.emplace("year", Value::integer(sample.date.year));
    date.emplace("month", Value::integer(sample.date.month));
    date.emplace("day", Value::integer(sample.date.day));
    date.emplace("hour", Value::integer(sample.date.hour));
    date.emplace("minute", Value::integer(sample.date.minute));
    date.emplace("second", Value::integer(sample.date.second));
    script::MapEntries photo;
    photo.emplace("original_file_name",
                  Value::string(sanitize_path_part(script::utf8::to_valid_lossy(sample.original_file_name))));
    const std::string extension = script::utf8::to_valid_lossy(sample.extension);
    photo.emplace("extension", Value::string(extension));
    photo.emplace("date", Value::map(std::move(date)));
    const std::array<Value, 4> globals{Value::string(root), name_map(sample.album_name), Value::map(std::move(photo)),
                                       name_map(sample.author_name)};

    auto answer = std::get<script::Program>(compiled_).call(entry_function, globals);
    if (!answer) return std::unexpected(answer.error().text());
    return read_answer(*answer, extension);
}

Evaluation DownloadPolicy::preview(std::string script, fs::path root, const PolicySample& sample) {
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
    if (configured) return *configured;
    return script::utf8::to_valid_lossy(default_root_folder().string());
}

SplitFileName split_file_name(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(file_name), std::nullopt};
    return {std::string(file_name.substr(0, dot)), std::string(file_name.substr(dot + 1))};
}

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
    std::array<char, 4> lower{};
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string_view lowered(lower.data(), extension.size());
    for (std::string_view known : photo_extensions) {
        if (lowered == known) return true;
    }
    return false;
}

}  // namespace vantro_core::download_policy
