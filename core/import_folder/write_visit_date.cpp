// Writing a visit's date into a photo that has no capture date: JPEG files in
// one pass (their EXIF segment made with exiv2), other formats through exiv2's
// own writer.
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/photo_format.hpp"
#include "core/import_folder/import_folder.hpp"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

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

// An open photo: its descriptor and permission bits. Closed when it goes.
struct OpenPhoto {
    int fd = -1;
    mode_t mode = 0;
    std::uint64_t size = 0;
    OpenPhoto() = default;
    OpenPhoto(OpenPhoto&& other) noexcept
        : fd(std::exchange(other.fd, -1)), mode(other.mode), size(other.size) {}
    OpenPhoto& operator=(OpenPhoto&&) = delete;
    ~OpenPhoto() {
        if (fd >= 0) ::close(fd);
    }
};

// Opened without blocking so that a pipe named like a photo cannot stall the import.
[[nodiscard]] std::expected<OpenPhoto, WriteDateError> open_photo(const fs::path& path) {
    OpenPhoto photo;
    photo.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (photo.fd < 0) return fail(Step::Read, system_message(errno));
    struct stat info {};
    if (::fstat(photo.fd, &info) != 0) return fail(Step::Read, system_message(errno));
    if (!S_ISREG(info.st_mode)) return fail(Step::Read, "not a regular file");
    photo.mode = info.st_mode & 07777;
    photo.size = static_cast<std::uint64_t>(info.st_size);
    return photo;
}

// Reads on from the descriptor's position, appending to `bytes`, at most
// `limit` bytes in all; 0 at the end of the file.
[[nodiscard]] std::expected<std::size_t, WriteDateError> read_more(int fd, std::vector<std::uint8_t>& bytes,
                                                                   std::size_t limit) {
    const std::size_t had = bytes.size();
    bytes.resize(had + limit);
    for (;;) {
        const ssize_t got = ::read(fd, bytes.data() + had, limit);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            bytes.resize(had);
            return fail(Step::Read, system_message(error));
        }
        bytes.resize(had + static_cast<std::size_t>(got));
        return static_cast<std::size_t>(got);
    }
}

// The rest of the photo, up to its end.
[[nodiscard]] std::expected<void, WriteDateError> read_to_end(int fd, std::vector<std::uint8_t>& bytes) {
    for (;;) {
        auto got = read_more(fd, bytes, 1 << 20);
        if (!got) return std::unexpected(std::move(got.error()));
        if (*got == 0) return {};
    }
}

// The photo's bytes with the three date tags set, every other tag kept,
// through exiv2's reading and writing of the whole image: for any format it
// knows, and for JPEG files whose head the one-pass writer leaves alone.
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

// ---- One-pass writing of a JPEG ------------------------------------------
//
// A JPEG file is SOI (FF D8), then marker segments (FF xx, a 16-bit
// big-endian length counting itself, the payload), then SOS (FF DA) and the
// image data up to EOI. The EXIF data is an APP1 segment (FF E1) whose
// payload begins "Exif\0\0", followed by a TIFF structure. The dated photo is
// the same file with that one segment replaced (or, when there is none,
// inserted after SOI and any APP0 segments that follow it, where exiv2 puts
// it): the head up to SOS is read and the segment made in memory, the image
// data is copied from file to file by the kernel.

// Where the head of a JPEG file ends and where its EXIF segment lies.
struct JpegHead {
    std::size_t sos = 0;            // offset of the SOS marker
    std::size_t exif_at = 0;        // offset of the EXIF segment, or where a new one goes
    std::size_t exif_length = 0;    // its length with marker and length field; 0 when there is none
};

enum class HeadParse { Found, NeedMore, Unsupported };

// Reads the segments before SOS. Anything unusual (fill bytes, a segment
// without length, two EXIF segments) is Unsupported: exiv2 writes those.
HeadParse parse_jpeg_head(std::span<const std::uint8_t> b, JpegHead& head) {
    if (b.size() < 2) return HeadParse::NeedMore;
    if (b[0] != 0xFF || b[1] != 0xD8) return HeadParse::Unsupported;
    std::size_t at = 2;
    bool only_app0_so_far = true;
    bool exif_found = false;
    head.exif_at = 2;
    for (;;) {
        if (b.size() - at < 4) return HeadParse::NeedMore;
        if (b[at] != 0xFF) return HeadParse::Unsupported;
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xDA) {
            head.sos = at;
            return HeadParse::Found;
        }
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return HeadParse::Unsupported;
        const std::size_t length = static_cast<std::size_t>((b[at + 2] << 8) | b[at + 3]);
        if (length < 2) return HeadParse::Unsupported;
        if (b.size() - at - 2 < length) return HeadParse::NeedMore;
        const std::size_t end = at + 2 + length;
        const bool is_exif = marker == 0xE1 && length >= 2 + 6 &&
                             std::memcmp(b.data() + at + 4, "Exif\0\0", 6) == 0;
        if (is_exif) {
            if (exif_found) return HeadParse::Unsupported;
            exif_found = true;
            head.exif_at = at;
            head.exif_length = end - at;
        } else if (marker == 0xE0 && only_app0_so_far) {
            if (!exif_found) head.exif_at = end;
        } else {
            only_app0_so_far = false;
        }
        at = end;
    }
}

// The EXIF segment (marker, length, "Exif\0\0", TIFF) of the photo's head
// with the three date tags set, made as exiv2 makes it when it writes a
// JPEG. None when exiv2 had better write the whole file: EXIF data that it
// cannot read, or a segment that would not fit.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, WriteDateError> dated_exif_segment(
    std::span<const std::uint8_t> head_bytes, const JpegHead& head, const std::string& date_text) {
    prepare_exiv2();
    try {
        Exiv2::ExifData exif;
        const Exiv2::byte* raw = nullptr;
        std::size_t raw_size = 0;
        Exiv2::ByteOrder order = Exiv2::littleEndian;
        if (head.exif_length > 0) {
            raw = head_bytes.data() + head.exif_at + 4 + 6;
            raw_size = head.exif_length - 4 - 6;
            order = Exiv2::ExifParser::decode(exif, raw, static_cast<std::uint32_t>(raw_size));
            if (order == Exiv2::invalidByteOrder) return std::nullopt;
        }
        exif["Exif.Photo.DateTimeOriginal"] = date_text;
        exif["Exif.Photo.DateTimeDigitized"] = date_text;
        exif["Exif.Image.DateTime"] = date_text;
        Exiv2::Blob blob;
        const Exiv2::WriteMethod method =
            Exiv2::ExifParser::encode(blob, raw, static_cast<std::uint32_t>(raw_size), order, exif);
        const Exiv2::byte* data = raw;
        std::size_t size = raw_size;
        if (method == Exiv2::wmIntrusive) {
            data = blob.data();
            size = blob.size();
        }
        if (size == 0 || size + 8 > 0xFFFF) return std::nullopt;
        std::vector<std::uint8_t> segment;
        segment.reserve(size + 10);
        const std::size_t length = size + 8;
        segment.insert(segment.end(), {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0});
        segment.insert(segment.end(), data, data + size);
        return segment;
    } catch (const Exiv2::AnyError& error) {
        return fail(Step::WriteExif, error.what());
    } catch (const std::exception& error) {
        return fail(Step::WriteExif, error.what());
    }
}

// exiv2 0.27 copies a JPEG's whole ICC profile again for each of its APP2
// segments, so that a head of hundreds of thousands of them takes it tens of
// seconds. No photo has heads like that: an ICC profile is split into at
// most 255 segments (its chunk count is one byte), and a photo's head holds
// a few dozen segments. A head beyond either count is refused before exiv2
// or the one-pass writer sees it.
constexpr std::size_t kMaxHeadSegments = 1024;
constexpr std::size_t kMaxIccSegments = 255;

// The refusal of a JPEG head of more segments than a photo has, or none. The
// segments are walked as exiv2 walks them (fill bytes skipped) up to SOS,
// EOI, the end or anything that is no marker.
[[nodiscard]] std::optional<std::string> head_beyond_a_photo(std::span<const std::uint8_t> b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::size_t segments = 0;
    std::size_t icc = 0;
    std::size_t at = 2;
    while (at < b.size() && b[at] == 0xFF) {
        while (at < b.size() && b[at] == 0xFF) ++at;
        if (at >= b.size()) break;
        const std::uint8_t marker = b[at++];
        if (marker == 0xDA || marker == 0xD9) break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (b.size() - at < 2) break;
        const std::size_t length = static_cast<std::size_t>((b[at] << 8) | b[at + 1]);
        constexpr std::string_view icc_name{"ICC_PROFILE\0", 12};
        if (marker == 0xE2 && length >= 2 + icc_name.size() && b.size() - at >= 2 + icc_name.size() &&
            std::memcmp(b.data() + at + 2, icc_name.data(), icc_name.size()) == 0) {
            ++icc;
        }
        if (++segments > kMaxHeadSegments) return fmt::format("its head holds more than {} segments", kMaxHeadSegments);
        if (icc > kMaxIccSegments) return fmt::format("its ICC profile is split into more than {} segments", kMaxIccSegments);
        if (length < 2) break;
        at += length;
    }
    return std::nullopt;
}

// Creates the temporary copy at `path` (replacing a leftover file of that
// name, never following a link) with the permission bits.
[[nodiscard]] std::expected<int, WriteDateError> create_temporary(const fs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(Step::WriteTemporary, fmt::format("{}: {}", path.string(), system_message(errno)));
    // Best effort: a file system without Unix permissions keeps its own.
    (void)::fchmod(fd, mode);
    return fd;
}

// 0, or the errno of the first failing write.
int write_all(int fd, std::span<const iovec> parts) {
    std::vector<iovec> left(parts.begin(), parts.end());
    std::size_t first = 0;
    while (first < left.size()) {
        if (left[first].iov_len == 0) {
            ++first;
            continue;
        }
        const ssize_t put = ::writev(fd, left.data() + first, static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX)));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno;
        auto done = static_cast<std::size_t>(put);
        while (done > 0 && first < left.size()) {
            const std::size_t here = std::min(done, left[first].iov_len);
            left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + here;
            left[first].iov_len -= here;
            done -= here;
            if (left[first].iov_len == 0) ++first;
        }
    }
    return 0;
}

// Copies `from` from offset `at` to its end onto the end of `to`, in the
// kernel where the file systems allow; 0 or the errno of the failure.
int copy_rest(int from, std::uint64_t at, int to) {
    auto offset = static_cast<off_t>(at);
    bool in_kernel = true;
    std::vector<std::uint8_t> buffer;
    for (;;) {
        if (in_kernel) {
            const ssize_t copied = ::copy_file_range(from, &offset, to, nullptr, 1 << 30, 0);
            if (copied > 0) continue;
            if (copied == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
            in_kernel = false;
            buffer.resize(1 << 20);
        }
        const ssize_t got = ::pread(from, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return 0;
        const iovec part{buffer.data(), static_cast<std::size_t>(got)};
        if (const int error = write_all(to, std::span(&part, 1)); error != 0) return error;
        offset += got;
    }
}

void close_and_remove(int fd, const fs::path& path) {
    ::close(fd);
    ::unlink(path.c_str());
}

[[nodiscard]] std::unexpected<WriteDateError> temporary_failure(const fs::path& path, int error) {
    return fail(Step::WriteTemporary, fmt::format("{}: {}", path.string(), system_message(error)));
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

DatedCopies::~DatedCopies() {
    for (const Copy& copy : copies_) close_and_remove(copy.fd, copy.temporary);
}

std::expected<bool, WriteDateError> DatedCopies::add(const fs::path& photo, const LocalDateTime& date_time) {
    auto opened = open_photo(photo);
    if (!opened) return std::unexpected(std::move(opened.error()));

    // The head, up to the image data; the whole file when it is no JPEG
    // that the one-pass writer takes.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(opened->size, 1 << 20) + 1));
    JpegHead head;
    HeadParse parsed = HeadParse::NeedMore;
    constexpr std::size_t head_limit = 4 << 20;
    while (parsed == HeadParse::NeedMore) {
        auto got = read_more(opened->fd, bytes, bytes.empty() ? 256 << 10 : 1 << 20);
        if (!got) return std::unexpected(std::move(got.error()));
        parsed = parse_jpeg_head(bytes, head);
        if (*got == 0 && parsed == HeadParse::NeedMore) parsed = HeadParse::Unsupported;
        if (parsed == HeadParse::NeedMore && bytes.size() > head_limit) parsed = HeadParse::Unsupported;
    }
    if (parsed == HeadParse::Unsupported) {
        if (auto read = read_to_end(opened->fd, bytes); !read) return std::unexpected(std::move(read.error()));
    }
    // The capture date lies in the head (nothing of it follows SOS).
    const std::span<const std::uint8_t> head_bytes =
        parsed == HeadParse::Found ? std::span<const std::uint8_t>(bytes).first(head.sos) : std::span<const std::uint8_t>(bytes);
    if (image_utils::exif_capture_datetime(head_bytes)) return false;
    if (auto refusal = head_beyond_a_photo(bytes)) return fail(Step::ReadExif, std::move(*refusal));

    const std::string date_text = fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", date_time.year, date_time.month,
                                              date_time.day, date_time.hour, date_time.minute, date_time.second);
    std::optional<std::vector<std::uint8_t>> segment;
    if (parsed == HeadParse::Found) {
        auto made = dated_exif_segment(head_bytes, head, date_text);
        if (!made) return std::unexpected(std::move(made.error()));
        segment = std::move(*made);
        if (!segment) {  // exiv2 writes this one whole
            if (auto read = read_to_end(opened->fd, bytes); !read) return std::unexpected(std::move(read.error()));
        }
    }
    std::vector<std::uint8_t> whole;
    if (!segment) {
        auto dated = with_date_tags(bytes, date_text);
        if (!dated) return std::unexpected(std::move(dated.error()));
        whole = std::move(*dated);
    }

    const fs::path temporary = photo.parent_path() / (std::string(temporary_prefix) + photo.filename().native());
    auto created = create_temporary(temporary, opened->mode);
    if (!created) return std::unexpected(std::move(created.error()));
    const int fd = *created;
    int error = 0;
    if (segment) {
        const std::size_t kept_from = head.exif_at + head.exif_length;
        const iovec parts[] = {
            {bytes.data(), head.exif_at},
            {segment->data(), segment->size()},
            {bytes.data() + kept_from, bytes.size() - kept_from},
        };
        error = write_all(fd, parts);
        if (error == 0) error = copy_rest(opened->fd, bytes.size(), fd);
    } else {
        const iovec part{whole.data(), whole.size()};
        error = write_all(fd, std::span(&part, 1));
    }
    if (error != 0) {
        close_and_remove(fd, temporary);
        return temporary_failure(temporary, error);
    }
    copies_.push_back(Copy{photo, temporary, fd});
    return true;
}

std::vector<std::expected<void, WriteDateError>> DatedCopies::commit() {
    std::vector<Copy> copies = std::move(copies_);
    copies_.clear();
    std::vector<std::expected<void, WriteDateError>> results(copies.size());
    // Every copy on disk first: the photo a rename replaces is never traded
    // for a copy that a power cut could leave empty.
    for (std::size_t i = 0; i < copies.size(); ++i) {
        int error = ::fdatasync(copies[i].fd) != 0 ? errno : 0;
        if (::close(copies[i].fd) != 0 && error == 0) error = errno;
        if (error != 0) {
            ::unlink(copies[i].temporary.c_str());
            results[i] = temporary_failure(copies[i].temporary, error);
        }
    }
    std::set<fs::path> folders;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        if (!results[i]) continue;
        if (::rename(copies[i].temporary.c_str(), copies[i].photo.c_str()) != 0) {
            const int error = errno;
            ::unlink(copies[i].temporary.c_str());
            results[i] = fail(Step::Rename, system_message(error));
            continue;
        }
        folders.insert(copies[i].photo.parent_path());
    }
    // The renames on disk too; a folder that cannot be flushed leaves them
    // to the file system's own time, and the photos are whole either way.
    for (const fs::path& folder : folders) {
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        (void)::fsync(fd);
        ::close(fd);
    }
    return results;
}

std::expected<bool, WriteDateError> write_visit_date(const fs::path& photo, const LocalDateTime& date_time) {
    DatedCopies copies;
    auto added = copies.add(photo, date_time);
    if (!added || !*added) return added;
    auto committed = copies.commit();
    if (!committed.front()) return std::unexpected(std::move(committed.front().error()));
    return true;
}

}  // namespace vantro_core::import_folder
