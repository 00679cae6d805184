// Where a downloaded photo goes on the user's disk: the download policy.
//
// The policy is a user-editable script (the default one is in
// default_script.hpp). Each evaluation hands the script the facts of one
// photo and the root folder of the user's photo tree, calls its function
// `get_download_location` and reads its answer: an absolute path without
// extension (the photo's extension is set on it here), or `()` when the
// photo is not to be saved. Variables the script sees:
//
//   root_folder  string  the root folder (configured, else the default one)
//   album        map     name: the album's name, sanitised
//   photo        map     original_file_name: sanitised; extension: as given;
//                        date: map of year, month, day, hour, minute, second
//   author       map     name: the author's nickname, sanitised
//
// plus the function is_photo_ext(string). Paths are POSIX paths: the
// answer is normalised ("/" separates, repeated and trailing separators and
// "." components drop, ".." stays), must be absolute (a leading "/") and end
// in a file name, and no component may reach 256 bytes, nor the last one
// pass 200 bytes once the extension is set.
//
// A DownloadPolicy belongs to the one thread of the operation that made it.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/codec/rfc3339.hpp"
#include "core/command/file_meta.hpp"
#include "core/script/program.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantro_core::db::common {

// The album-side inputs of the download policy for one album file. Defined
// here, with the policy that reads them; the database fills them
// (db::common::policy_album_inputs), whose name they keep.
struct PolicyAlbumInputs {
    std::string caption;                         // the album's caption
    std::optional<std::string> author_nickname;  // see db::common::policy_album_inputs
    std::optional<Timestamp> added_time;
    friend bool operator==(const PolicyAlbumInputs&, const PolicyAlbumInputs&) = default;
};

}  // namespace vantro_core::db::common

namespace vantro_core::download_policy {

// A moment as local wall-clock time, without time zone.
using LocalDateTime = codec::rfc3339::LocalDateTime;

// The facts of one photo that the script decides on.
struct PolicySample {
    std::string album_name;
    std::string author_name;         // empty when the author has no nickname
    std::string original_file_name;  // without its extension
    std::string extension;           // without the dot
    LocalDateTime date;

    // Reads the JSON form: an object with the strings `albumName`,
    // `authorName`, `originalFileName`, `extension` and `date`
    // ("2024-07-14T18:05:09", a fraction of a second allowed, no offset);
    // all five required, other members ignored. The error names the fault.
    [[nodiscard]] static std::expected<PolicySample, std::string> from_json(const nlohmann::json& value);
    friend bool operator==(const PolicySample&, const PolicySample&) = default;
};

// A path; none when the photo is not to be saved; or the error text shown
// to the user.
using Evaluation = std::expected<std::optional<std::filesystem::path>, std::string>;

inline constexpr std::string_view log_target = "vantro_core::download_policy";
inline constexpr std::string_view root_not_found_text =
    "Vantro root folder not found: won't use a non existing folder as vantro root";

class DownloadPolicy {
public:
    // A policy with this script, no configured root folder, not yet compiled.
    explicit DownloadPolicy(std::string script);

    // From the TEXT value of the column download_policy of config, as its
    // bytes. Fails with "download_policy column must be valid UTF-8". (A value
    // of another SQL type never gets here: reading it as text is the SQL
    // layer's type-mismatch error.)
    [[nodiscard]] static std::expected<DownloadPolicy, std::string> from_sql_value(std::string_view text);

    // Sets the configured root folder; none means the default root folder.
    // A folder that does not exist (or cannot be checked) is refused: the
    // refusal is logged at Error, and every evaluation of this policy then
    // fails with that text, so that photos stay in app storage.
    void set_root_folder(std::optional<std::filesystem::path> folder);

    // The app storage folder where content the policy does not place stays;
    // unless set, the environment's (file::app_storage_dir).
    void set_app_storage_dir(std::filesystem::path folder) { app_storage_ = std::move(folder); }

    // Runs the script on one photo. Compiles it at the first call; a compile
    // error is kept and answered by every later call.
    [[nodiscard]] Evaluation evaluate(const PolicySample& sample);

    // Where the policy puts the content of one album file, or none when it
    // is not to be saved there:
    // - content of no recognised image format (first bytes) has no place;
    // - the extension is the original file name's, as written, when it names
    //   the content's format; the format's own name ("jpeg", "png", ...) when
    //   the name has none or names another format; a name whose extension
    //   names no format (".mp4", ".tif", a trailing ".") has no place;
    // - the date is the content's EXIF capture date and time as written (its
    //   offset ignored), else the meta's capture time, else the time the
    //   album file was added, else now, the last three in local time;
    // - album and author come from `inputs` (no nickname: the empty text).
    // An evaluation error is logged at Error ("Download policy error,
    // keeping the file in app storage: {}") and answered with a fresh path in
    // the app storage folder, so the content stays there.
    [[nodiscard]] std::optional<std::filesystem::path> location_for(std::span<const std::uint8_t> content,
                                                      const command::FileMeta& meta,
                                                      db::common::PolicyAlbumInputs inputs);

    // Runs a script once with this root folder, used as given (it need not
    // exist). An extension holding "/" gives an error text.
    [[nodiscard]] static Evaluation preview(std::string script, std::filesystem::path root, const PolicySample& sample);

    const std::string& script() const { return script_; }

private:
    std::string script_;
    std::optional<std::filesystem::path> root_folder_;
    bool root_refused_ = false;
    std::optional<std::filesystem::path> app_storage_;
    // Not yet compiled; the compiled script; or the compile error's text.
    std::variant<std::monostate, script::Program, std::string> compiled_;
};

// The folder of downloaded photos when none is configured: the XDG Pictures
// folder joined with "Vantro Downloads"; else ~/Pictures/Vantro Downloads;
// else the current folder joined with "vantro_downloads" ("/tmp" when even
// that cannot be read). Only named, never created.
std::filesystem::path default_root_folder();

// The configured root as given, else the default root folder as text (bytes
// that are not UTF-8 replaced by U+FFFD), as the user settings show it.
std::string root_folder_or_default(const std::optional<std::string>& configured);

struct SplitFileName {
    std::string stem;
    std::optional<std::string> extension;  // the text after the last dot, possibly empty
    friend bool operator==(const SplitFileName&, const SplitFileName&) = default;
};

// Splits at the last ".". A name without one, or whose last "." is its first
// character, has no extension.
SplitFileName split_file_name(std::string_view file_name);

// Replaces each of \ / . : * ? " < > | and NUL by "-", so that the text is
// one file name that can never be ".." nor carry an extension.
std::string sanitize_path_part(std::string_view text);

// True for png, jpg, bmp, gif, dng, jpeg, webp and heic in any ASCII case.
bool is_photo_ext(std::string_view extension);

}  // namespace vantro_core::download_policy
