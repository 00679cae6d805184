/*
 * Gives dragged photos readable names in a new folder, sharing the stored file's data through a
 * hard link where the file system allows it. A preparation first clears expired folders, then
 * makes its own, then places the photos one after another and stops at the first failure. Names
 * are chosen by looking at what is already on disk, so each photo must be placed before the next
 * name is picked; that is how two photos with the same name end up apart. Nothing is remembered
 * between calls except the files themselves.
 */
#include "core/drag_out/drag_out.hpp"

#include "core/base/log.hpp"
#include "core/crypto/sodium.hpp"
#include "core/download_policy/download_policy.hpp"
#include "core/file/app_storage.hpp"
#include "core/script/utf8.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace vantro_core::drag_out {
namespace fs = std::filesystem;
namespace {

std::string random_folder_name() {
    std::uint64_t number = 0;
    crypto::random_bytes({reinterpret_cast<std::uint8_t*>(&number), sizeof number});
    // Zero padding keeps the name at 16 digits for small numbers too: 1 becomes
    // "0000000000000001".
    return fmt::format("{:016x}", number);
}

// The file name's extension as text, by the same rule as the original name's.
[[nodiscard]] std::optional<std::string> path_extension(const fs::path& path) {
    return download_policy::split_file_name(script::utf8::to_valid_lossy(path.filename().native())).extension;
}

bool nothing_at(const fs::path& path) {
    // lstat examines a link itself; stat would follow it and report a dangling one as absent.
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0;
}

}  // namespace

std::string DragError::text() const {
    switch (step) {
        case Step::CreateFolder: return fmt::format("cannot create drag folder {}: {}", path.string(), code.message());
        case Step::Copy: return fmt::format("cannot copy {}: {}", path.string(), code.message());
    }
    // Reached only if step holds a value outside the enumeration.
    return code.message();
}

fs::path drag_folder() { return drag_folder(file::app_storage_dir()); }

fs::path drag_folder(const fs::path& app_storage) { return app_storage / "drag_out"; }

void expire_old_drags(const fs::path& folder, std::chrono::system_clock::time_point now) {
    std::error_code error;
    // The error code form does not throw when the folder is missing, which is normal before the
    // first drag.
    fs::directory_iterator entries(folder, error);
    if (error) return;
    // A failed increment turns the iterator into the end iterator, so the loop stops and needs no
    // check of its own.
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path path = entries->path();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // Seconds and nanoseconds are added before the conversion, so a folder one millisecond
        // past the limit already counts as expired.
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        if (written > now) continue;
        if (now - written <= drag_lifetime) continue;
        std::error_code removal;
        // For a symbolic link this removes the link and leaves its target alone.
        fs::remove_all(path, removal);
        if (removal) {
            log::warn(log_target, "Cannot remove expired drag {}: {}", text::log_safe(path), removal.message());
        }
    }
}

fs::path unique_drag_destination(const fs::path& folder, const fs::path& stored_copy,
                                 std::string_view original_file_name) {
    const download_policy::SplitFileName original = download_policy::split_file_name(original_file_name);
    std::string stem = download_policy::sanitize_path_part(original.stem);
    // The limit is converted to a byte offset, so a character of several bytes is not cut in half:
    // 100 times "é" keeps 200 bytes. The counter is added later and does not count towards the
    // limit.
    stem.resize(script::utf8::byte_offset_of_character(stem, max_stem_characters));

    std::optional<std::string> extension = path_extension(stored_copy);
    if (!extension) extension = original.extension;
    // An extension that is present but empty still adds its dot; a missing one adds nothing.
    const std::string suffix = extension ? "." + download_policy::sanitize_path_part(*extension) : std::string();

    fs::path candidate = folder / (stem + suffix);
    for (std::uint64_t n = 2; !nothing_at(candidate); ++n) {
        // Built from the stem each time, so the third name is "IMG (3).jpg" and not "IMG (2)
        // (3).jpg".
        candidate = folder / fmt::format("{} ({}){}", stem, n, suffix);
    }
    return candidate;
}

[[nodiscard]] std::expected<fs::path, DragError> link_or_copy(const fs::path& folder, const DragPhoto& photo) {
    fs::path destination = unique_drag_destination(folder, photo.stored_copy, photo.original_file_name);
    std::error_code error;
    fs::create_hard_link(photo.stored_copy, destination, error);
    if (!error) return destination;
    error.clear();
    // Without options copy_file refuses to overwrite, so a name taken in the meantime gives an
    // error and the existing file stays.
    fs::copy_file(photo.stored_copy, destination, error);
    if (error) return std::unexpected(DragError{DragError::Step::Copy, photo.stored_copy, error});
    return destination;
}

[[nodiscard]] std::expected<std::vector<fs::path>, DragError> prepare_drag_copies(std::span<const DragPhoto> photos) {
    return prepare_drag_copies(file::app_storage_dir(), photos);
}

[[nodiscard]] std::expected<std::vector<fs::path>, DragError> prepare_drag_copies(const fs::path& app_storage,
                                                                    std::span<const DragPhoto> photos) {
    const fs::path drags = drag_folder(app_storage);
    expire_old_drags(drags, std::chrono::system_clock::now());

    const fs::path folder = drags / random_folder_name();
    if (const std::error_code error = file::create_private_folders(folder)) {
        return std::unexpected(DragError{DragError::Step::CreateFolder, folder, error});
    }
    std::vector<fs::path> prepared;
    prepared.reserve(photos.size());
    for (const DragPhoto& photo : photos) {
        auto destination = link_or_copy(folder, photo);
        if (!destination) return std::unexpected(std::move(destination.error()));
        prepared.push_back(std::move(*destination));
    }
    return prepared;
}

}  // namespace vantro_core::drag_out
