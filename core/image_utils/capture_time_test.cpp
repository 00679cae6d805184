// The EXIF capture reading, its offset rules and the local time-zone rules.
#include "core/image_utils/capture_time.hpp"

#include "core/image_utils/exif.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

namespace iu = vantro_core::image_utils;
using iu::CaptureReading;
using vantro_test::Bytes;
using vantro_test::ExifFields;
using vantro_test::exif_ascii;

// These are EXIF tag numbers: DateTimeOriginal, DateTimeDigitized and DateTime, then the
// OffsetTime field paired with each, in the same order.
constexpr std::uint16_t kDto = 0x9003;
constexpr std::uint16_t kDtd = 0x9004;
constexpr std::uint16_t kDt = 0x0132;
constexpr std::uint16_t kOto = 0x9011;
constexpr std::uint16_t kOtd = 0x9012;
constexpr std::uint16_t kOt = 0x9010;

// A TIFF file is its own EXIF block, so the block alone is a complete input.
std::optional<CaptureReading> reading_of(const ExifFields& fields) {
    // The temporary block lives until the end of this statement, so the span over it stays valid
    // for the whole call.
    return iu::exif_capture_datetime(vantro_test::build_exif(fields));
}

// Leaving out the offset expects a reading without one, so a comparison also fails when an offset
// is found that should not be.
CaptureReading at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::uint32_t mi,
                  std::uint32_t s, std::optional<std::int32_t> offset = std::nullopt) {
    return CaptureReading{y, mo, d, h, mi, s, offset};
}

// Sets TZ for the life of the object and restores it after.
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, so no other thread may read or change the environment while
    // this object is made or destroyed.
    explicit ScopedTimeZone(const char* zone) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        // The C library takes up a changed TZ for certain only after tzset, here and again in the
        // destructor.
        tzset();
    }
    ~ScopedTimeZone() {
        // A variable that was absent is removed again, because an absent TZ and an empty one are
        // different states.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

// Central European rules, written out so that no time-zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST(CaptureReading, WhichFieldDecides) {
    struct Case {
        std::string name;
        ExifFields fields;
        std::optional<CaptureReading> expected;
    };
    std::vector<Case> cases;
    // Returns a pointer to the new case's fields so that the caller can fill them in. The next
    // call may reallocate the vector and leave the pointer dangling, so each case is filled before
    // another is added.
    auto add = [&](std::string name, std::optional<CaptureReading> expected) {
        cases.push_back({std::move(name), {}, expected});
        return &cases.back().fields;
    };
    add("original with its offset", at(2023, 6, 15, 14, 30, 0, 7200))->ifd0_exif = {
        exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, "+02:00")};
    {
        // Month 0 and day 0 make the original invalid. The valid DateTime must not step in, as the
        // choice of field is made before its value is judged.
        auto* s = add("original of zeros decides even when DateTime is valid", std::nullopt);
        s->ifd0 = {exif_ascii(kDt, "2021:01:01 10:00:00")};
        s->ifd0_exif = {exif_ascii(kDto, "0000:00:00 00:00:00")};
    }
    // Seconds end at 59, so even the notation of a leap second gives no reading.
    add("second 60", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:60")};
    add("hour 24", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:06:15 24:00:00")};
    add("29 February of a common year", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:02:29 10:00:00")};
    // 1900 is divisible by 100 but not by 400 and so is a common year; 2000 is divisible by 400
    // and keeps its 29 February.
    add("29 February 1900", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "1900:02:29 10:00:00")};
    add("29 February 2000", at(2000, 2, 29, 10, 0, 0))->ifd0_exif = {exif_ascii(kDto, "2000:02:29 10:00:00")};
    add("31 April", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:04:31 10:00:00")};
    // The date takes exactly 19 characters; the ".123+99" after them supplies neither a fraction
    // nor an offset.
    add("characters after the 19th ignored", at(2023, 6, 15, 14, 30, 0))->ifd0_exif = {
        exif_ascii(kDto, "2023:06:15 14:30:00.123+99")};
    add("dashes instead of colons", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023-06-15 14:30:00")};
    add("too short", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30")};
    // "+5" keeps the text at 19 characters, so the length is not what rejects it: a number parser
    // that accepts signs would read day 5.
    add("a sign in a field", std::nullopt)->ifd0_exif = {exif_ascii(kDto, "2023:06:+5 14:30:00")};
    {
        auto* s = add("original not of text type decides", std::nullopt);
        s->ifd0 = {exif_ascii(kDt, "2021:01:01 10:00:00")};
        // The field is readable but is not text, so it still decides and gives none. An entry of
        // an unknown type is passed over instead, as the hostile blocks below show.
        s->ifd0_exif = {vantro_test::exif_undefined(kDto, "2023:06:15 14:30:00")};
    }
    // The sign covers the minutes too: -(5 x 3600 + 30 x 60) = -19800.
    add("digitized with its offset", at(2020, 2, 29, 23, 59, 59, -19800))->ifd0_exif = {
        exif_ascii(kDtd, "2020:02:29 23:59:59"), exif_ascii(kOtd, "-05:30")};
    {
        auto* s = add("original before digitized", at(2019, 1, 1, 0, 0, 0));
        // The lower-ranking field is listed first, to show that rank decides and not the order of
        // listing.
        s->ifd0_exif = {exif_ascii(kDtd, "2020:02:29 23:59:59"), exif_ascii(kDto, "2019:01:01 00:00:00")};
    }
    {
        auto* s = add("DateTime in IFD0 with OffsetTime in the EXIF sub-IFD", at(2021, 1, 1, 10, 0, 0, 3600));
        s->ifd0 = {exif_ascii(kDt, "2021:01:01 10:00:00")};
        s->ifd0_exif = {exif_ascii(kOt, "+01:00")};
    }
    {
        auto* s = add("an offset of another field does not count", at(2023, 6, 15, 14, 30, 0));
        // DateTimeOriginal was chosen, so only OffsetTimeOriginal could supply its offset; the
        // other two must leave it empty.
        s->ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOt, "+02:00"),
                        exif_ascii(kOtd, "+03:00")};
    }
    {
        auto* s = add("an invalid offset leaves the date", at(2023, 6, 15, 14, 30, 0));
        // 24 hours are 86,400 seconds, just outside the exclusive limit. Only the offset is
        // dropped.
        s->ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, "+24:00")};
    }
    add("DateTime in the EXIF sub-IFD is not DateTime", std::nullopt)->ifd0_exif = {
        exif_ascii(kDt, "2021:01:01 10:00:00")};
    {
        auto* s = add("thumbnail image as fallback", at(2018, 5, 5, 5, 5, 5, -3600));
        // IFD0 is present but holds no date, which is what sends the search on to IFD1 and that
        // image's own EXIF sub-IFD.
        s->ifd0 = {exif_ascii(0x010F, "maker")};
        s->ifd1 = {exif_ascii(kDt, "2018:05:05 05:05:05")};
        s->ifd1_exif = {exif_ascii(kOt, "-01:00")};
    }
    {
        auto* s = add("primary before thumbnail even for DateTime", at(2017, 1, 1, 1, 1, 1));
        s->ifd0 = {exif_ascii(kDt, "2017:01:01 01:01:01")};
        // The thumbnail holds the higher-ranking field and still loses: the image is chosen first,
        // and the rank of fields counts only within it.
        s->ifd1_exif = {exif_ascii(kDto, "2018:05:05 05:05:05")};
        s->ifd1 = {exif_ascii(0x010F, "maker")};
    }
    {
        auto* s = add("big-endian block", at(2023, 6, 15, 14, 30, 0, 7200));
        s->big_endian = true;
        s->ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, "+02:00")};
    }
    add("no date at all", std::nullopt)->ifd0 = {exif_ascii(0x010F, "maker")};

    for (const auto& c : cases) EXPECT_EQ(reading_of(c.fields), c.expected) << c.name;
}

TEST(CaptureReading, OffsetForms) {
    // A sign and two digits each for hours and minutes are required. White space around the text,
    // colons and spaces between the two numbers, and text after the minutes are ignored, so "+02::
    // :30 and more" gives 2 x 3600 + 30 x 60 = 9000. "-00:00" is a stated offset of 0, not a
    // missing one. A byte that is not valid UTF-8 spoils the whole text, even after a readable
    // offset.
    const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases{
        {"+02:00", 7200},
        {"-05:30", -19800},
        {"\xE2\x88\x92" "01:00", -3600},  // U+2212 minus sign
        {"  +0200  ", 7200},
        {"\t-00:00\n", 0},
        {"+02 : 30", 9000},
        {"+02:: :30 and more", 9000},
        {"+23:59", 86340},
        {"+24:00", std::nullopt},
        {"+02:60", std::nullopt},
        {"02:00", std::nullopt},
        {"+2:00", std::nullopt},
        {"+02", std::nullopt},
        {"+02-30", std::nullopt},
        {"+02:00\xFF", std::nullopt},  // not valid UTF-8
        {"", std::nullopt},
    };
    for (const auto& [text, offset] : cases) {
        ExifFields fields;
        fields.ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, text)};
        const auto reading = reading_of(fields);
        // This must be an ASSERT because the next check dereferences the reading. It also proves
        // that no bad offset costs the date.
        ASSERT_TRUE(reading.has_value()) << text;
        EXPECT_EQ(reading->offset_seconds, offset) << "offset text '" << text << "'";
    }
}

TEST(CaptureReading, FoundInEveryContainer) {
    ExifFields fields;
    fields.ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, "+02:00")};
    const Bytes exif = vantro_test::build_exif(fields);
    const auto image = vantro_test::quadrant_image(16, 16);
    std::vector<std::pair<std::string, Bytes>> files{
        {"jpeg", vantro_test::jpeg_file(image, exif)},
        {"png", vantro_test::png_file(image, exif)},
        {"webp", vantro_test::webp_file(image, exif)},
    };
    // The HEIF kinds are added only when the fixture can make them; otherwise the test runs on the
    // remaining containers.
    if (auto heic = vantro_test::heif_file(image, vantro_test::HeifKind::Heic, 1, exif)) {
        files.emplace_back("heic", std::move(*heic));
    }
    if (auto avif = vantro_test::heif_file(image, vantro_test::HeifKind::Avif, 1, exif)) {
        files.emplace_back("avif", std::move(*avif));
    }
    for (const auto& [name, file] : files) {
        EXPECT_EQ(iu::exif_capture_datetime(file), at(2023, 6, 15, 14, 30, 0, 7200)) << name;
        // 14:30 at +02:00 is 12:30 UTC, or 1686832200. The stated offset makes the result
        // independent of the machine's zone, so none is set here.
        EXPECT_EQ(iu::capture_time_utc(file), (vantro_core::Timestamp{1686832200, 0})) << name;
    }
    EXPECT_EQ(iu::exif_capture_datetime(vantro_test::jpeg_file(image)), std::nullopt);
    EXPECT_EQ(iu::capture_time_utc(vantro_test::png_file(image)), std::nullopt);
}

TEST(CaptureTimeUtc, LocalRulesForSkippedAndRepeatedHours) {
    // In a POSIX zone string "CET-1" means one hour east of UTC. Summer time runs from the last
    // Sunday of March at 02:00, the default hour, to the last Sunday of October at 03:00.
    ScopedTimeZone zone(kCentralEurope);
    // The skipped 02:30 less one hour is 01:30 UTC, which local clocks show as 03:30. The repeated
    // 02:30 less two hours is 00:30 UTC; the later reading would be 3600 seconds more.
    const std::vector<std::pair<std::string, std::int64_t>> cases{
        {"2023:06:15 14:30:00", 1686832200},  // summer time, UTC+2
        {"2023:01:15 14:30:00", 1673789400},  // winter time, UTC+1
        {"2023:03:26 02:30:00", 1679794200},  // skipped: the offset of the day before (+1)
        {"2023:10:29 02:30:00", 1698539400},  // repeated: the earlier instant (+2)
    };
    for (const auto& [text, epoch] : cases) {
        ExifFields fields;
        fields.ifd0_exif = {exif_ascii(kDto, text)};
        EXPECT_EQ(iu::capture_time_utc(vantro_test::build_exif(fields)), (vantro_core::Timestamp{epoch, 0})) << text;
    }
}

TEST(CaptureTimeUtc, StatedOffsetWinsOverLocalRules) {
    ScopedTimeZone zone(kCentralEurope);
    ExifFields fields;
    fields.ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00"), exif_ascii(kOto, "+01:00")};
    // 14:30 less one hour is 13:30 UTC. The local summer rule would give 1686832200, an hour
    // earlier, so the two sources cannot be confused.
    EXPECT_EQ(iu::capture_time_utc(vantro_test::build_exif(fields)), (vantro_core::Timestamp{1686835800, 0}));
}

// --- hostile blocks ---------------------------------------------------------

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    // Overwrites four bytes in place, lowest first; the block must already reach to at + 3.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_le16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// The offset of the entry with this tag in the IFD at `ifd`.
std::size_t entry_of(const Bytes& b, std::size_t ifd, std::uint16_t tag) {
    // An IFD is a two-byte count followed by entries of 12 bytes, each starting with its tag. The
    // bytes are read as little-endian, so the block must be built that way.
    const std::size_t count = b[ifd] | (b[ifd + 1] << 8);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if ((b[e] | (b[e + 1] << 8)) == tag) return e;
    }
    // This failure does not stop the test: the caller goes on with offset 0, which lies in the
    // header, so later failures may only be its consequence.
    ADD_FAILURE() << "no entry " << tag;
    return 0;
}

TEST(ExifReader, HostileBlocksGiveNothingOrWhatIsReadable) {
    ExifFields fields;
    fields.ifd0 = {exif_ascii(kDt, "2021:01:01 10:00:00"), vantro_test::exif_short(0x0112, 6)};
    fields.ifd0_exif = {exif_ascii(kDtd, "2020:02:02 20:20:20"), exif_ascii(kDto, "2019:09:09 09:09:09")};
    const Bytes good = vantro_test::build_exif(fields);
    // The first IFD follows the 8-byte TIFF header directly.
    const std::size_t ifd0 = 8;
    const std::size_t exif_pointer = entry_of(good, ifd0, 0x8769);
    // An entry's value field starts at its byte 8. Two of its four bytes are enough while the
    // block stays below 64 KiB.
    const std::size_t exif_ifd = good[exif_pointer + 8] | (good[exif_pointer + 9] << 8);
    // IFD0 has three entries: DateTime, orientation and the pointer to the EXIF sub-IFD. The
    // offset of the next IFD follows them, at 8 + 2 + 36 = 46.
    const std::size_t ifd0_next = ifd0 + 2 + 12 * 3;

    struct Case {
        std::string name;
        Bytes block;
        std::optional<CaptureReading> expected;
    };
    std::vector<Case> cases;
    // Each case starts as a copy of the good block, so it carries one kind of damage. The returned
    // pointer holds only until the next call.
    auto variant = [&](std::string name, std::optional<CaptureReading> expected) {
        cases.push_back({std::move(name), good, expected});
        return &cases.back().block;
    };
    variant("unchanged", at(2019, 9, 9, 9, 9, 9));
    // Bytes 4 to 7 of the header hold the offset of IFD0.
    put_le32(*variant("IFD0 offset past the end", std::nullopt), 4, 0xFFFFFFF0u);
    // 65,535 entries of 12 bytes cannot fit, and the whole IFD is refused rather than read as far
    // as it goes.
    put_le16(*variant("IFD0 claims 65535 entries", std::nullopt), ifd0, 0xFFFF);
    put_le32(*variant("IFD1 is IFD0 again", at(2019, 9, 9, 9, 9, 9)), ifd0_next, ifd0);
    put_le32(*variant("IFD1 far away", at(2019, 9, 9, 9, 9, 9)), ifd0_next, 0x7FFFFFFF);
    // The loop costs only the sub-IFD's fields; DateTime in IFD0 remains readable and decides.
    put_le32(*variant("EXIF sub-IFD is IFD0: loop ignored", at(2021, 1, 1, 10, 0, 0)), exif_pointer + 8, ifd0);
    put_le32(*variant("EXIF sub-IFD past the end", at(2021, 1, 1, 10, 0, 0)), exif_pointer + 8, 0xFFFFFF00u);
    {
        // DateTimeOriginal's value points outside the block: that entry is
        // skipped and DateTimeDigitized decides.
        Bytes* b = variant("a value outside the block", at(2020, 2, 2, 20, 20, 20));
        put_le32(*b, entry_of(*b, exif_ifd, kDto) + 8, 0xFFFFFFF0u);
    }
    {
        Bytes* b = variant("a count of four billion", at(2020, 2, 2, 20, 20, 20));
        // Bytes 4 to 7 of an entry hold its count. A value this long cannot lie within the block,
        // so the entry is skipped.
        put_le32(*b, entry_of(*b, exif_ifd, kDto) + 4, 0xFFFFFFFFu);
    }
    {
        Bytes* b = variant("an unknown field type", at(2020, 2, 2, 20, 20, 20));
        put_le16(*b, entry_of(*b, exif_ifd, kDto) + 2, 99);
    }
    // 20 bytes leave the header, the count and 10 of the first entry's 12 bytes.
    variant("cut inside IFD0", std::nullopt)->resize(20);
    variant("header only", std::nullopt)->resize(8);
    variant("wrong byte-order mark", std::nullopt)->at(0) = 'X';

    for (const auto& c : cases) EXPECT_EQ(iu::exif_capture_datetime(c.block), c.expected) << c.name;
}

TEST(ExifReader, DamagedContainersGiveNoBlock) {
    ExifFields fields;
    fields.ifd0_exif = {exif_ascii(kDto, "2023:06:15 14:30:00")};
    const Bytes exif = vantro_test::build_exif(fields);
    const auto image = vantro_test::quadrant_image(16, 16);

    Bytes jpeg = vantro_test::jpeg_file(image, exif);
    // Both length bytes at 0xFF make the segment claim 65,535 bytes, while only 40 bytes of file
    // are left.
    jpeg[4] = 0xFF;  // APP1 length beyond the file
    jpeg[5] = 0xFF;
    jpeg.resize(40);
    EXPECT_FALSE(iu::exif::ExifBlock::find(jpeg).has_value());

    Bytes png = vantro_test::png_file(image, exif);
    // The length after the 8-byte signature is big-endian, so its top byte turns 13 into
    // 2,130,706,445. A search for the EXIF chunk must not step past the end with it.
    png[8] = 0x7F;  // IHDR length of two billion
    EXPECT_FALSE(iu::exif::ExifBlock::find(png).has_value());

    Bytes webp = vantro_test::webp_file(image, exif);
    webp.resize(webp.size() - 10);  // the EXIF chunk cut short
    EXPECT_FALSE(iu::exif::ExifBlock::find(webp).has_value());

    // A bare JPEG start marker and an empty input are the shortest cases: there is no segment to
    // read after the first and no byte at all in the second.
    EXPECT_FALSE(iu::exif::ExifBlock::find(Bytes{0xFF, 0xD8}).has_value());
    EXPECT_FALSE(iu::exif::ExifBlock::find(Bytes{}).has_value());
}

}  // namespace
