/*
 * Checks the SQL form of each value type against a real in-memory SQLite database. Values go in
 * through a bound parameter or a literal SQL expression, and come out either as the program's type
 * or as SQLite's own description of what it received. Using both directions separately matters: a
 * round trip alone would still pass if writer and reader shared the same mistake. The failure
 * cases pin down the error kind and, for blobs and enumerations, the exact message.
 */
#include "core/db/sqlite/sql_value.hpp"

#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantro_core::db {
namespace {

// Each call opens a new, empty database, so no test depends on another. The helpers use EXPECT
// because the ASSERT macros return without a value and only compile in void functions.
Connection memory_connection() {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// Runs "select <expression>" and reads the one value as T.
template <typename T>
std::expected<T, DbError> read_as(std::string_view expression) {
    auto c = memory_connection();
    // The alias gives the column a fixed name, which conversion errors report back. The expression
    // has no declared column type, so the literal alone decides the storage class the reader sees.
    auto s = c.prepare("select " + std::string(expression) + " as v");
    EXPECT_TRUE(s.has_value()) << expression;
    EXPECT_TRUE(*s->step());
    return Row(*s).get<T>("v");
}

// Binds the value to ?1 and reads it back as T.
template <typename T, typename V>
T round_trip(const V& value) {
    auto c = memory_connection();
    // A bare parameter has no column affinity, so SQLite hands back the storage class that was
    // bound instead of converting it.
    auto s = c.prepare("select ?1");
    EXPECT_TRUE(s->bind_all(value).has_value());
    EXPECT_TRUE(*s->step());
    auto read = Row(*s).get<T>(0);
    EXPECT_TRUE(read.has_value()) << read.error().to_string();
    return *read;
}

// Returns the storage class and the SQL literal of the bound value, such as "integer:42",
// "text:'master'" or "null:NULL". Both uses of ?1 are one parameter, so a single bound value
// satisfies the parameter count.
std::string sql_typeof(const auto& value) {
    auto c = memory_connection();
    auto s = c.prepare("select typeof(?1) || ':' || quote(?1)");
    EXPECT_TRUE(s->bind_all(value).has_value());
    EXPECT_TRUE(*s->step());
    return *Row(*s).get<std::string>(0);
}

TEST(SqlValue, TimestampIsEpochMillisecondsWithFloorDivision) {
    // 2024-01-15T10:20:30.123456789Z
    const Timestamp t{1'705'314'030, 123'456'789};
    // 1705314030 * 1000 + 123; the remaining 456789 nanoseconds are dropped, so the round trip
    // below returns 123'000'000.
    EXPECT_EQ(sql_typeof(t), "integer:1705314030123");
    EXPECT_EQ(round_trip<Timestamp>(t), (Timestamp{1'705'314'030, 123'000'000}));
    // 1969-12-31T23:59:59.5Z
    EXPECT_EQ(sql_typeof(Timestamp{-1, 500'000'000}), "integer:-500");
    EXPECT_EQ(*read_as<Timestamp>("-500"), (Timestamp{-1, 500'000'000}));
    // Floor division puts -1 ms in second -1 with 999 ms left over; truncation would give second 0
    // and a negative remainder.
    EXPECT_EQ(*read_as<Timestamp>("-1"), (Timestamp{-1, 999'000'000}));
    // An optional turns NULL into an empty value, where the plain type reports an invalid type.
    EXPECT_EQ(*read_as<std::optional<Timestamp>>("null"), std::nullopt);
}

TEST(SqlValue, TimestampOutsideTheCalendarRangeIsOutOfRange) {
    auto largest = read_as<Timestamp>("9223372036854775807");
    ASSERT_FALSE(largest.has_value());
    EXPECT_EQ(largest.error().conversion, ConversionKind::OutOfRange);
    // SQLite reads this literal as an integer, the smallest there is. Were it a REAL, the error
    // would be InvalidType.
    EXPECT_EQ(read_as<Timestamp>("-9223372036854775808").error().conversion, ConversionKind::OutOfRange);
    // The last millisecond of year 262142 reads; one more does not.
    EXPECT_TRUE(read_as<Timestamp>("8210266876799999").has_value());
    // This is midnight at the start of year 262143, day 95026237 counted from 1970-01-01.
    EXPECT_EQ(read_as<Timestamp>("8210266876800000").error().conversion, ConversionKind::OutOfRange);
    // No conversion is attempted between storage classes: neither a REAL nor a text made of digits
    // is accepted as a time.
    EXPECT_EQ(read_as<Timestamp>("1.5").error().conversion, ConversionKind::InvalidType);
    EXPECT_EQ(read_as<Timestamp>("'0'").error().conversion, ConversionKind::InvalidType);
}

TEST(SqlValue, FixedLengthBlobsReportTheirLength) {
    struct Case {
        std::string expression;
        std::string message;  // empty: reads fine
        bool type_error = false;
    };
    // The content of the blob plays no part in these cases, since the readers look only at type
    // and length.
    auto blob = [](int n) { return "zeroblob(" + std::to_string(n) + ")"; };

    // One byte short and one byte long surround the valid length. The text has exactly 16
    // characters, so it can fail only on its type.
    const std::vector<Case> fingerprint_cases = {
        {blob(16), ""},
        {blob(15), "uuid blob must be 16 bytes, got 15"},
        {blob(17), "uuid blob must be 16 bytes, got 17"},
        {"'0123456789abcdef'", "invalid column type Text", true},
    };
    for (const auto& c : fingerprint_cases) {
        auto read = read_as<WebContentFingerprint>(c.expression);
        if (c.message.empty()) {
            EXPECT_TRUE(read.has_value()) << c.expression;
        } else {
            ASSERT_FALSE(read.has_value()) << c.expression;
            EXPECT_EQ(read.error().message, c.message);
            // Compares two booleans, so a wrong length must not be reported as a type error
            // either.
            EXPECT_EQ(read.error().conversion == ConversionKind::InvalidType, c.type_error);
        }
    }

    // For an empty blob SQLite returns a null pointer, yet the value keeps its Blob type with an
    // empty span. It therefore fails on its length, with "got 0", and not as a NULL.
    const std::vector<Case> checksum_cases = {
        {blob(32), ""},
        {blob(31), "checksum blob must be 32 bytes, got 31"},
        {blob(0), "checksum blob must be 32 bytes, got 0"},
        {"'" + std::string(32, 'a') + "'", "invalid column type Text", true},
    };
    for (const auto& c : checksum_cases) {
        auto read = read_as<Checksum>(c.expression);
        if (c.message.empty()) {
            EXPECT_TRUE(read.has_value()) << c.expression;
        } else {
            ASSERT_FALSE(read.has_value()) << c.expression;
            EXPECT_EQ(read.error().message, c.message);
            EXPECT_EQ(read.error().conversion == ConversionKind::InvalidType, c.type_error);
        }
    }
    EXPECT_EQ(*read_as<std::optional<Checksum>>("null"), std::nullopt);

    const std::vector<Case> secret_cases = {
        {blob(32), ""},
        {blob(33), "album secret must be 32 bytes, got 33"},
        {"7", "invalid column type Integer", true},
    };
    for (const auto& c : secret_cases) {
        auto read = read_as<crypto::AlbumSecret>(c.expression);
        if (c.message.empty()) {
            EXPECT_TRUE(read.has_value()) << c.expression;
        } else {
            ASSERT_FALSE(read.has_value()) << c.expression;
            EXPECT_EQ(read.error().message, c.message);
            EXPECT_EQ(read.error().conversion == ConversionKind::InvalidType, c.type_error);
        }
    }
    EXPECT_EQ(*read_as<std::optional<crypto::AlbumSecret>>("null"), std::nullopt);
}

TEST(SqlValue, FixedLengthValuesBindAsTheirBytes) {
    const auto f = vantro_test::counting<WebContentFingerprint>(0);
    // The expected literal is written out to fix the byte order as well as the length.
    EXPECT_EQ(sql_typeof(f), "blob:X'000102030405060708090A0B0C0D0E0F'");
    EXPECT_EQ(round_trip<WebContentFingerprint>(f), f);
    const Checksum c = vantro_test::key_of(0xab);
    EXPECT_EQ(round_trip<Checksum>(c), c);
    const crypto::AlbumSecret s = vantro_test::secret_of(0x01);
    EXPECT_EQ(round_trip<crypto::AlbumSecret>(s), s);
    EXPECT_EQ(sql_typeof(FileId{42}), "integer:42");
    EXPECT_EQ(round_trip<FileId>(FileId{42}), FileId{42});
    EXPECT_EQ(sql_typeof(true), "integer:1");
    EXPECT_EQ(sql_typeof(false), "integer:0");
    // An empty optional is bound as NULL, whatever type it would hold.
    EXPECT_EQ(sql_typeof(std::optional<Timestamp>{}), "null:NULL");
}

TEST(SqlValue, EnumerationsAreStoredAsTheirExactTexts) {
    for (auto r : all_values<Resolution>()) {
        // Guards the binder: what reaches SQLite has to equal to_text with nothing added or
        // folded.
        EXPECT_EQ(sql_typeof(r), "text:'" + std::string(to_text(r)) + "'");
        EXPECT_EQ(round_trip<Resolution>(r), r);
    }
    for (auto s : all_values<FileResolutionStatus>()) EXPECT_EQ(round_trip<FileResolutionStatus>(s), s);
    for (auto m : all_values<AlbumMode>()) EXPECT_EQ(round_trip<AlbumMode>(m), m);
    for (auto t : all_values<TransferTicketType>()) EXPECT_EQ(round_trip<TransferTicketType>(t), t);
    // Spelled out instead of taken from to_text, so that changing a stored text, which would leave
    // existing rows unreadable, fails here.
    EXPECT_EQ(sql_typeof(JournalEntryStatus::PushDenied), "text:'push_denied'");
    EXPECT_EQ(sql_typeof(CommandKind::EnableClientSideEncryption), "text:'EnableClientSideEncryption'");
    // Takes the owned SqlValue path, which binds a copied string, and must store the same text as
    // binding the enumeration directly.
    EXPECT_EQ(sql_typeof(to_sql_value(AlbumMode::Filesystem)), "text:'filesystem'");
}

TEST(SqlValue, EnumerationReadersTakeOnlyExactTexts) {
    struct Case {
        std::string expression;
        ConversionKind kind;
        std::string message;
    };
    // Repeated literally, so a change to unknown_enum_text_message does not go unnoticed.
    const std::string unknown = "an error occurred when formatting an argument";
    // The first three differ from a valid text by case, by a trailing space or by being empty.
    // Byte 0xff cannot occur in UTF-8, so it fails at index 0 before the texts are compared. The
    // blob holds the right bytes in the wrong storage class.
    const std::vector<Case> album_mode_cases = {
        {"'Archived'", ConversionKind::Invalid, unknown},
        {"'master '", ConversionKind::Invalid, unknown},
        {"''", ConversionKind::Invalid, unknown},
        {"cast(x'ff' as text)", ConversionKind::Invalid, "invalid utf-8 sequence from index 0"},
        {"cast('master' as blob)", ConversionKind::InvalidType, "invalid column type Blob"},
        {"1", ConversionKind::InvalidType, "invalid column type Integer"},
        {"null", ConversionKind::InvalidType, "invalid column type Null"},
    };
    for (const auto& c : album_mode_cases) {
        auto read = read_as<AlbumMode>(c.expression);
        ASSERT_FALSE(read.has_value()) << c.expression;
        EXPECT_EQ(read.error().conversion, c.kind) << c.expression;
        EXPECT_EQ(read.error().message, c.message) << c.expression;
        // The name comes from the alias in read_as.
        EXPECT_EQ(read.error().column, "v");
    }
    EXPECT_EQ(*read_as<AlbumMode>("'archived'"), AlbumMode::Archived);
    EXPECT_EQ(*read_as<AlbumMode>("'filesystem'"), AlbumMode::Filesystem);
    EXPECT_EQ(*read_as<AlbumMode>("'master'"), AlbumMode::Master);
    EXPECT_EQ(*read_as<Resolution>("'thumbnail'"), Resolution::Thumbnail);
    EXPECT_EQ(read_as<Resolution>("'Thumbnail'").error().message, unknown);
    EXPECT_EQ(read_as<Resolution>("'thumbnail '").error().message, unknown);
    EXPECT_EQ(read_as<FileResolutionStatus>("cast('healthy' as blob)").error().conversion,
              ConversionKind::InvalidType);
    EXPECT_EQ(*read_as<TransferTicketType>("'corrupted_download'"), TransferTicketType::CorruptedDownload);
    // A prefix of a valid text is not enough.
    EXPECT_EQ(read_as<TransferTicketType>("'corrupted'").error().message, unknown);
}

TEST(SqlValue, PairBindersNeedExactlyTwoParameters) {
    auto c = memory_connection();
    {
        auto s = c.prepare("select ?1, ?2");
        ASSERT_TRUE(bind_text_and_status_params(*s, "/photos/a.jpg", FileResolutionStatus::Healthy).has_value());
        ASSERT_TRUE(*s->step());
        EXPECT_EQ(*Row(*s).get<std::string>(0), "/photos/a.jpg");
        EXPECT_EQ(*Row(*s).get<std::string>(1), "healthy");
    }
    {
        // The same SQL text as above, so this may be the cached statement with "healthy" still
        // bound to ?2. Binding the time has to replace it.
        auto s = c.prepare("select ?1, ?2");
        ASSERT_TRUE(bind_text_and_time_params(*s, "/photos/b.jpg", Timestamp{1, 2'000'000}).has_value());
        ASSERT_TRUE(*s->step());
        // 1 * 1000 ms from the seconds plus 2 ms from the 2'000'000 nanoseconds.
        EXPECT_EQ(*Row(*s).get<std::int64_t>(1), 1002);
    }
    // Runs both binders against one parameter too many.
    for (int binder = 0; binder < 2; ++binder) {
        auto s = c.prepare("select ?1, ?2, ?3");
        auto bound = binder == 0 ? bind_text_and_status_params(*s, "/p", FileResolutionStatus::Lost)
                                 : bind_text_and_time_params(*s, "/p", Timestamp{});
        ASSERT_FALSE(bound.has_value());
        EXPECT_EQ(bound.error().kind, DbError::Kind::ParameterCount);
        EXPECT_EQ(bound.error().found, 3);
        EXPECT_EQ(bound.error().expected, 2);
        // The statement remains usable after the refusal. An unbound parameter reads as NULL,
        // which shows that the count was checked before the path was bound.
        ASSERT_TRUE(*s->step());
        EXPECT_EQ(Row(*s).value(0)->type, ValueType::Null);
    }
}

TEST(SqlValue, PathsBindAsTextWithBadBytesReplaced) {
    // Valid UTF-8 passes unchanged, while the stray byte 0xff in the next case becomes U+FFFD, the
    // bytes EF BF BD.
    EXPECT_EQ(sql_typeof(std::filesystem::path("/home/a/\xc3\xa9t\xc3\xa9.jpg")), "text:'/home/a/\xc3\xa9t\xc3\xa9.jpg'");
    EXPECT_EQ(sql_typeof(std::filesystem::path("/home/a/\xff.jpg")), "text:'/home/a/\xef\xbf\xbd.jpg'");
    // A cut sequence is one maximal ill-formed subpart: one U+FFFD, not one per byte.
    EXPECT_EQ(sql_typeof(std::filesystem::path("/home/a/\xe2\x82.jpg")), "text:'/home/a/\xef\xbf\xbd.jpg'");
    // Holds for paths that are valid UTF-8; a replaced byte cannot be recovered from the stored
    // text.
    EXPECT_EQ(round_trip<std::filesystem::path>(std::filesystem::path("/x/y")), std::filesystem::path("/x/y"));
}

// debug_text and the fmt formatter have to agree on one form, with the sign kept for negative ids.
TEST(SqlValue, FileIdDebugForm) {
    EXPECT_EQ(debug_text(FileId{12}), "FileId(12)");
    EXPECT_EQ(fmt::format("{}", FileId{-3}), "FileId(-3)");
}

}  // namespace
}  // namespace vantro_core::db
