/*
 * Checks the exact text of the log forms against expected strings, most of them in one table and
 * the I/O error in a test of its own. A shared sample fingerprint and its written-out uuid feed
 * the fingerprint, piece and list cases, so a changed fingerprint form fails all of those rows
 * together.
 */
#include "core/sync/log_forms.hpp"

#include <gtest/gtest.h>

#include <system_error>

namespace vantro_core::sync {
namespace {

WebContentFingerprint sample_fingerprint() {
    WebContentFingerprint f;
    // 17 is 0x11, so byte i shows its own hex digit twice: byte 10 is 170, or aa, and byte 15 is
    // 255, or ff, the largest value that fits.
    for (std::size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = static_cast<std::uint8_t>(i * 17);
    return f;
}

// Every byte differs, so bytes written in the wrong order would change this text.
constexpr std::string_view sample_uuid = "00112233-4455-6677-8899-aabbccddeeff";

TEST(LogForms, EveryValueKindHasItsTextForm) {
    const client::FilePieceDto piece0{sample_fingerprint(), 0};
    const client::FilePieceDto piece9{sample_fingerprint(), 9};
    const std::vector<client::FilePieceDto> two{piece0, piece9};
    const std::string fp = fmt::format("WebContentFingerprint({})", sample_uuid);
    // Both sides are owned strings, which is why the forms returning a string_view are wrapped in
    // std::string below.
    struct Case {
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {log_forms::album_id(7), "AlbumId(7)"},
        {log_forms::album_id(0), "AlbumId(0)"},
        {log_forms::album_id(-3), "AlbumId(-3)"},
        {log_forms::file_id(FileId{42}), "FileId(42)"},
        {log_forms::piece_index(3), "PieceIndex(3)"},
        {log_forms::piece_index(65535), "PieceIndex(65535)"},
        {std::string(log_forms::resolution(Resolution::Thumbnail)), "Thumbnail"},
        {std::string(log_forms::resolution(Resolution::Original)), "Original"},
        {log_forms::fingerprint(sample_fingerprint()), fp},
        {log_forms::file_piece(piece0),
         "FilePieceDto { content_fingerprint: " + fp + ", piece_index: PieceIndex(0) }"},
        {log_forms::file_pieces(two), "[FilePieceDto { content_fingerprint: " + fp +
                                          ", piece_index: PieceIndex(0) }, FilePieceDto { content_fingerprint: " + fp +
                                          ", piece_index: PieceIndex(9) }]"},
        {log_forms::file_pieces({}), "[]"},
        {std::string(log_forms::foreign_key_violation(ForeignKeyViolation{})), "ForeignKeyViolation"},
        {log_forms::derive_error(db::derive::NoSource{}), "NoSource"},
        {log_forms::derive_error(db::derive::DeriveFailure{"decode image: bad \"marker\""}),
         R"(DeriveFailure("decode image: bad \"marker\""))"},
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports every differing row.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The expectation is built from io.text() because the system's message for an error code varies by
// platform; only the wrapping in Io(...) is checked here.
TEST(LogForms, IoDeriveErrorCarriesTheIoErrorText) {
    file::IoError io{file::IoError::Operation::Write, "/tmp/x.jpg", std::make_error_code(std::errc::no_space_on_device)};
    EXPECT_EQ(log_forms::derive_error(db::derive::Io{io}), "Io(" + io.text() + ")");
}

}  // namespace
}  // namespace vantro_core::sync
