// Writing a visit's date into a photo that has no capture date, with exiv2.
#include "core/import_folder/import_folder.hpp"

#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/photo_format.hpp"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace vantro_core::import_folder {
namespace fs = std::filesystem;
namespace {

using Step = WriteDateError::Step;

std::unexpected<WriteDateError> fail(Step step, std::string detail) {
    return std::unexpected(WriteDateError{step, std::move(detail)});
}

std::string system_message(int error) { return std::error_code(error, std::generic_category()).message(); }

// exiv2 keeps process-wide state: its XMP toolkit must be set up before two
// threads may use it, and its own messages would go to standard error; every
// failure reaches us as an exception instead.
void prepare_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    });
}

struct ReadPhoto {
    std::vector<std::uint8_t> bytes;
    mode_t mode = 0;  // permission bits
};

// Opened without blocking so that a pipe named like a photo cannot stall the import.
[[nodiscard]] std::expected<ReadPhoto, WriteDateError> read_photo(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail(Step::Read, system_message(errno));
    ReadPhoto photo;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(Step::Read, system_message(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(Step::Read, "not a regular file");
    }
    photo.mode = info.st_mode & 07777;
    photo.bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65'536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return fail(Step::Read, system_message(error));
        }
        if (got == 0) break;
        photo.bytes.insert(photo.bytes.end(), buffer, buffer + got);
    }
    ::close(fd);
    return photo;
}

// The photo's bytes with the three date tags set, every other tag kept.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, WriteDateError> with_date_tags(const std::vector<std::uint8_t>& bytes,
                                                                        const std::string& date_text) {
    // Content in no image format starts from empty EXIF data, which then has
    // nowhere to go.
    if (!image_utils::sniff_format(bytes)) return fail(Step::WriteExif, "the file is in no image format");
    prepare_exiv2();
    Step step = Step::ReadExif;
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Photo.DateTimeOriginal"] = date_text;
        exif["Exif.Photo.DateTimeDigitized"] = date_text;
        exif["Exif.Image.DateTime"] = date_text;
        step = Step::WriteExif;
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0 || io.seek(0, Exiv2::BasicIo::beg) != 0) return fail(step, "cannot read the result back");
        const long size = io.size();
        std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
        if (io.read(out.data(), size) != size) return fail(step, "cannot read the result back");
        io.close();
        return out;
    } catch (const Exiv2::AnyError& error) {
        if (error.code() == Exiv2::kerMemoryContainsUnknownImageType) return fail(Step::WriteExif, error.what());
        return fail(step, error.what());
    } catch (const std::exception& error) {
        return fail(step, error.what());
    }
}

// Writes the whole content to a new file at `path` with these permission
// bits and flushes it to disk.
[[nodiscard]] std::expected<void, WriteDateError> write_temporary(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                                                    mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(Step::WriteTemporary, fmt::format("{}: {}", path.string(), system_message(errno)));
    // Best effort: a file system without Unix permissions keeps its own.
    (void)::fchmod(fd, mode);
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(put);
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(path.c_str());
        return fail(Step::WriteTemporary, fmt::format("{}: {}", path.string(), system_message(error)));
    }
    return {};
}

}  // namespace

std::string WriteDateError::text() const {
    switch (step) {
        case Step::Read: return "cannot read the photo: " + detail;
        case Step::ReadExif: return "cannot read its EXIF data: " + detail;
        case Step::WriteExif: return "cannot write EXIF data: " + detail;
        case Step::WriteTemporary: return "cannot write the temporary copy " + detail;
        case Step::Rename: return "cannot replace the photo: " + detail;
    }
    return detail;
}

[[nodiscard]] std::expected<bool, WriteDateError> write_visit_date(const fs::path& photo, const LocalDateTime& date_time) {
    auto read = read_photo(photo);
    if (!read) return std::unexpected(std::move(read.error()));
    if (image_utils::exif_capture_datetime(read->bytes)) return false;

    const std::string date_text = fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", date_time.year, date_time.month,
                                              date_time.day, date_time.hour, date_time.minute, date_time.second);
    auto dated = with_date_tags(read->bytes, date_text);
    if (!dated) return std::unexpected(std::move(dated.error()));

    const fs::path temporary = photo.parent_path() / (std::string(temporary_prefix) + photo.filename().native());
    if (auto written = write_temporary(temporary, *dated, read->mode); !written) {
        return std::unexpected(std::move(written.error()));
    }
    if (::rename(temporary.c_str(), photo.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return fail(Step::Rename, system_message(error));
    }
    return true;
}

}  // namespace vantro_core::import_folder
