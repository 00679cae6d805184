/*
 * Turns photo files into what the page or other programs can take: raw image bytes, a list of file
 * copies, or pixels on the clipboard. The two readers go through the page's file scope with a size
 * cap, then look at the content before anything leaves. The drag path starts from album rows in
 * the database instead and answers a JSON array of paths. Failures come back as text in the
 * unexpected side of the result, and most are logged first.
 */
#include "app/commands/photo_files.hpp"

#include "app/base_commands/collect_photo_files.hpp"
#include "core/base/log.hpp"
#include "core/drag_out/drag_out.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

namespace app_lib::commands {
namespace {

namespace iu = vantro_core::image_utils;
using base_commands::log_target;

// A path as a log line shows it.
std::string shown(const std::filesystem::path& path) { return vantro_core::text::log_safe(path); }

// 8-bit RGBA, rows from the top without padding: grey is spread to the three
// colours, a missing alpha is opaque, 16-bit samples are scaled down.
std::vector<std::uint8_t> rgba_pixels(iu::Image image) {
    // Reducing to 8 bits first makes one sample one byte, which the strides of 1, 2 and 3 below
    // rely on.
    image = iu::to_eight_bit(std::move(image));
    if (image.layout == iu::PixelLayout::Rgba) return std::move(image.samples);
    // The cast comes before the multiplication so that the product is computed in size_t.
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> rgba(count * 4);
    const std::uint8_t* in = image.samples.data();
    std::uint8_t* out = rgba.data();
    switch (image.layout) {
        case iu::PixelLayout::Gray:
            for (std::size_t i = 0; i < count; ++i, in += 1, out += 4) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = 255;
            }
            break;
        case iu::PixelLayout::GrayAlpha:
            // Grey 200 with alpha 128 becomes 200, 200, 200, 128.
            for (std::size_t i = 0; i < count; ++i, in += 2, out += 4) {
                out[0] = out[1] = out[2] = in[0];
                out[3] = in[1];
            }
            break;
        case iu::PixelLayout::Rgb:
            for (std::size_t i = 0; i < count; ++i, in += 3, out += 4) {
                std::memcpy(out, in, 3);
                out[3] = 255;
            }
            break;
        // Already returned above; the case keeps the switch complete over the layouts.
        case iu::PixelLayout::Rgba: break;
    }
    return rgba;
}

}  // namespace

RawResult read_thumbnail(const AppHandle& app, const std::filesystem::path& path) {
    // Logs the reason before moving it into the answer, so both carry the same text.
    const auto fail = [&](std::string reason) -> RawResult {
        vantro_core::log::error(log_target, "Cannot read thumbnail {}: {}", shown(path), reason);
        return std::unexpected(std::move(reason));
    };
    auto bytes = app.page_file_scope().read(path, max_thumbnail_bytes);
    if (!bytes) return fail(std::move(bytes.error().text));
    // The download root is the user's choice and may hold anything: only
    // images leave through here. An empty file tells nothing and stays empty.
    if (!bytes->empty() && !iu::sniff_format(*bytes)) return fail("this file is no image");
    return std::move(*bytes);
}

CommandResult prepare_photos_for_drag(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                                      const std::vector<std::int64_t>& file_ids) {
    // The set drops repeated ids, and walking the album rather than the ids keeps its order: ids
    // 7, 3, 7 against an album 3, 5, 7 give 3, 7.
    const std::set<std::int64_t> wanted(file_ids.begin(), file_ids.end());
    auto photos = dao.get_album_content(album);
    if (!photos) return std::unexpected(std::move(photos).error().text);
    std::vector<vantro_core::drag_out::DragPhoto> items;
    for (auto& photo : *photos) {
        if (!wanted.contains(photo.id)) continue;
        // Path and name are moved out of the row, so the row must not be used after this.
        items.push_back({std::filesystem::path(std::move(photo.path)), std::move(photo.file_name)});
    }
    auto copies = vantro_core::drag_out::prepare_drag_copies(dao.app_storage_dir(), items);
    if (!copies) {
        std::string reason = copies.error().text();
        vantro_core::log::error(log_target, "Cannot prepare photos of album {} for a drag: {}", album,
                                vantro_core::text::log_safe(reason));
        return std::unexpected(std::move(reason));
    }
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& copy : *copies) answer.push_back(copy.string());
    // File names need not be valid UTF-8, while JSON text must be. The check runs after the copies
    // are made, so a refusal here does not undo them.
    if (!utf8_throughout(answer)) return std::unexpected(std::string(invalid_utf8_text));
    return answer;
}

CommandResult copy_photo_to_clipboard(AppHandle& app, const std::filesystem::path& path) {
    const auto unreadable = [](std::string_view reason) {
        return std::unexpected(fmt::format("This photo could not be read: {}", reason));
    };
    auto bytes = app.page_file_scope().read(path, max_clipboard_photo_bytes);
    if (!bytes) {
        vantro_core::log::error(log_target, "Cannot read {} for the clipboard: {}", shown(path), bytes.error().text);
        return unreadable(bytes.error().text);
    }
    auto image = iu::load_for_clipboard(*bytes);
    if (!image) {
        vantro_core::log::error(log_target, "Cannot decode {} for the clipboard: {}", shown(path),
                                image.error().message);
        return unreadable(image.error().message);
    }
    // Frees the encoded file, up to 256 MiB, before the pixels are expanded to four bytes each.
    // Clearing alone would keep the capacity.
    bytes->clear();
    bytes->shrink_to_fit();
    // Read before the call below, because the image is moved from among its arguments and their
    // evaluation order is not fixed.
    const auto width = static_cast<int>(image->width);
    const auto height = static_cast<int>(image->height);
    if (!app.write_clipboard_image(width, height, rgba_pixels(std::move(*image)))) {
        return std::unexpected(std::string("The clipboard refused the image: the clipboard service did not take it"));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_lib::commands
