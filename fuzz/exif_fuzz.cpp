// The EXIF reader on any bytes: as a whole image file (the block found by the
// container's structure, then parsed) and as a TIFF structure on its own.
//
// A block found inside the file lies inside it (HEIF blocks are copies);
// every field's value lies inside its block; element reads stay within the
// field; the capture-time readers give a reading or none.

#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/exif.hpp"
#include "fuzz/harness.hpp"

namespace {

namespace exif = vantro_core::image_utils::exif;
using vantro_fuzz::check;

void fields_inside(const exif::ExifData& data, std::span<const std::uint8_t> tiff) {
    for (const exif::Ifd* ifd : {&data.primary.main, &data.primary.exif, &data.thumbnail.main, &data.thumbnail.exif}) {
        for (const exif::Field& field : ifd->fields) {
            check(field.value.data() >= tiff.data() &&
                      field.value.data() + field.value.size() <= tiff.data() + tiff.size(),
                  "a field's value lies inside its block");
            for (std::size_t i = 0; i < 3; ++i) (void)data.unsigned_value(field, i);
            (void)data.unsigned_value(field, field.count);
            if (auto strings = exif::ascii_strings(field)) (void)strings->size();
        }
    }
}

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::span<const std::uint8_t> file(data, size);
    if (auto block = exif::ExifBlock::find(file)) {
        const auto tiff = block->tiff();
        const bool inside = tiff.data() >= file.data() && tiff.data() + tiff.size() <= file.data() + file.size();
        const bool copy = tiff.data() + tiff.size() <= file.data() || tiff.data() >= file.data() + file.size();
        check(inside || copy || tiff.empty(), "a block lies inside the file or is a copy of its own");
        if (auto parsed = exif::parse(tiff)) fields_inside(*parsed, tiff);
    }
    if (auto parsed = exif::parse(file)) fields_inside(*parsed, file);
    (void)exif::orientation(file);
    if (auto reading = vantro_core::image_utils::exif_capture_datetime(file)) {
        check(reading->month >= 1 && reading->month <= 12, "a capture month is a month");
    }
    (void)vantro_core::image_utils::capture_time_utc(file);
    return 0;
}
