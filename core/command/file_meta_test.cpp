#include "core/command/file_meta.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using vantro_core::Timestamp;
using vantro_core::command::FileMeta;
using vantro_core::command::Location;

// 2024-05-01T10:00:00Z
constexpr std::int64_t may1 = 1'714'557'600;

TEST(FileMetaWrite, MembersInOrderAndOnlyWhenPresent) {
    EXPECT_EQ((FileMeta{"IMG_1.jpg", {}, {}}.to_json_text()), R"({"original_file_name":"IMG_1.jpg"})");
    FileMeta full{"a\"b.JPG", Timestamp{may1, 123'000'000}, Location{52.370216, -4.5}};
    EXPECT_EQ(full.to_json_text(),
              R"({"original_file_name":"a\"b.JPG","capture_time":"2024-05-01T10:00:00.123+00:00",)"
              R"("location":{"latitude":52.370216,"longitude":-4.5}})");
    EXPECT_EQ((FileMeta{"x", Timestamp{may1, 120'500'000}, {}}.to_json_text()),
              R"({"original_file_name":"x","capture_time":"2024-05-01T10:00:00.120500+00:00"})");
    EXPECT_EQ((FileMeta{"x", {}, Location{std::numeric_limits<double>::infinity(), 0}}.to_json_text()),
              R"({"original_file_name":"x","location":{"latitude":null,"longitude":0.0}})");
}

TEST(FileMetaRead, RoundTripsAndTreatsNullLikeAbsent) {
    FileMeta full{"IMG_2041.jpg", Timestamp{may1, 1}, Location{0.1, 13.404954}};
    EXPECT_EQ(FileMeta::parse_json(full.to_json_text()), full);
    FileMeta bare{"", {}, {}};
    EXPECT_EQ(FileMeta::parse_json(R"({"original_file_name":""})"), bare);
    EXPECT_EQ(FileMeta::parse_json(R"( {"capture_time":null,"location":null,"original_file_name":"","x":[{}]} )"
                                   "\n"),
              bare);
    auto integers = FileMeta::parse_json(R"({"original_file_name":"a","location":{"longitude":5,"latitude":-1}})");
    ASSERT_TRUE(integers);
    EXPECT_EQ(integers->location, (Location{-1.0, 5.0}));
}

TEST(FileMetaRead, CaptureTimeFormsConvertToUtc) {
    for (const char* time : {"2024-05-01T10:00:00Z", "2024-05-01t10:00:00z", "2024-05-01 12:00:00+02:00",
                             "2024-05-01T12:00:00+0200", "2024-05-01T08:30:00-01:30"}) {
        auto meta = FileMeta::parse_json(std::string(R"({"original_file_name":"a","capture_time":")") + time + "\"}");
        ASSERT_TRUE(meta) << time << ": " << meta.error().text();
        EXPECT_EQ(meta->capture_time, (Timestamp{may1, 0})) << time;
        EXPECT_EQ(meta->to_json_text(), R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00+00:00"})");
    }
}

TEST(FileMetaRead, Faults) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {R"({"original_file_name":"a","original_file_name":"b"})",
         "duplicate field `original_file_name` at line 1 column 46"},
        {R"({"capture_time":null})", "missing field `original_file_name` at line 1 column 21"},
        {R"({"original_file_name":"a"}x)", "trailing characters at line 1 column 27"},
        {R"({"original_file_name":"a","capture_time":"2024-05-01T10:00:00"})",
         "premature end of input at line 1 column 62"},
        {R"({"original_file_name":"a","location":{"latitude":1}})", "missing field `longitude` at line 1 column 51"},
        {R"({"original_file_name":"a","location":{"latitude":null,"longitude":1}})",
         "invalid type: null, expected f64 at line 1 column 53"},
        {R"({"original_file_name":null})", "invalid type: null, expected a string at line 1 column 26"},
        {"[]", "invalid length 0, expected struct FileMeta with 3 elements at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto meta = FileMeta::parse_json(c.text);
        ASSERT_FALSE(meta) << c.text;
        EXPECT_EQ(meta.error().text(), c.message) << c.text;
    }
}

TEST(FileMetaExtension, LastDotLowerCasedAscii) {
    struct Case {
        const char* name;
        std::optional<std::string> extension;
    };
    const Case cases[] = {
        {"IMG_1.JPG", "jpg"},       {"archive.tar.GZ", "gz"},  {"noext", std::nullopt},
        {".hidden", std::nullopt},  {"trailing.", ""},         {"dir.d/file", "d/file"},
        {"photo.HÉIC", "h\xc3\x89ic"}, {"..twice", "twice"},
    };
    for (const auto& c : cases) EXPECT_EQ((FileMeta{c.name, {}, {}}.extension()), c.extension) << c.name;
}

}  // namespace
