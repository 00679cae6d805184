/*
 * Pins each enum's stored text against tables written out by hand, so that a change in the
 * header's texts shows up as a failure. One test walks a full table per enum through a shared
 * helper, which checks the count, the order and both directions of the conversion. The other feeds
 * near misses to from_text, which must give an empty result rather than the closest value.
 */
#include "core/base/enums.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

using namespace vantro_core;

// The stored texts written out here, not taken from the header: a wrong or
// renamed text in the header fails, and so does a value without its row.
template <typename E>
void expect_stored_texts(std::initializer_list<std::pair<E, std::string_view>> expected) {
    // A count that differs ends this call of the helper only: ASSERT returns from the function it
    // stands in, so the tables of the other enums are still checked.
    ASSERT_EQ(expected.size(), all_values<E>().size()) << "every value has its row";
    std::size_t index = 0;
    // The rows are walked in the order given, with index counting along from 0.
    for (const auto& [value, text] : expected) {
        // Adds the row's text to any failure below, since the checks are the same lines for every
        // enum and row.
        SCOPED_TRACE(text);
        // Ties the numeric value to the row's position: Filesystem, the second AlbumMode row, must
        // be 1. Together with the equal count, this means a row given twice cannot hide a missing
        // one, as the second copy would have the wrong number.
        EXPECT_EQ(static_cast<std::size_t>(value), index++) << "rows in declaration order";
        EXPECT_EQ(to_text(value), text);
        // The way back must give the very value; an empty result compares unequal to it and fails
        // too.
        EXPECT_EQ(from_text<E>(text), value);
    }
}

TEST(Enums, EveryTextReadsBackAsItsValue) {
    expect_stored_texts<Resolution>({{Resolution::Thumbnail, "thumbnail"},
                                     {Resolution::Screen, "screen"},
                                     {Resolution::Full, "full"},
                                     {Resolution::Original, "original"}});
    expect_stored_texts<FileResolutionStatus>({{FileResolutionStatus::Healthy, "healthy"},
                                               {FileResolutionStatus::FileMissing, "file_missing"},
                                               {FileResolutionStatus::BadChecksum, "bad_checksum"},
                                               {FileResolutionStatus::Lost, "lost"},
                                               {FileResolutionStatus::Undecodable, "undecodable"}});
    expect_stored_texts<AlbumMode>(
        {{AlbumMode::Archived, "archived"}, {AlbumMode::Filesystem, "filesystem"}, {AlbumMode::Master, "master"}});
    expect_stored_texts<TransferTicketType>({{TransferTicketType::Upload, "upload"},
                                             {TransferTicketType::Download, "download"},
                                             {TransferTicketType::CorruptedDownload, "corrupted_download"}});
    expect_stored_texts<JournalEntryStatus>({{JournalEntryStatus::Executed, "executed"},
                                             {JournalEntryStatus::DecryptFailed, "decrypt_failed"},
                                             {JournalEntryStatus::UnknownCommandType, "unknown_command_type"},
                                             {JournalEntryStatus::ExecutionFailed, "execution_failed"},
                                             {JournalEntryStatus::ExecutionDenied, "execution_denied"},
                                             {JournalEntryStatus::PushDenied, "push_denied"},
                                             {JournalEntryStatus::Leeched, "leeched"},
                                             {JournalEntryStatus::CorruptedJson, "corrupted_json"}});
    // These texts keep the spelling of the enumerators, capitals included, unlike the lower-case
    // texts with underscores in the tables above.
    expect_stored_texts<CommandKind>({{CommandKind::SetTitle, "SetTitle"},
                                      {CommandKind::SetCover, "SetCover"},
                                      {CommandKind::SetDescription, "SetDescription"},
                                      {CommandKind::SetFileLocal, "SetFileLocal"},
                                      {CommandKind::Delete, "Delete"},
                                      {CommandKind::EditFile, "EditFile"},
                                      {CommandKind::SetNickname, "SetNickname"},
                                      {CommandKind::SetEcoMode, "SetEcoMode"},
                                      {CommandKind::SetLost, "SetLost"},
                                      {CommandKind::JoinAlbum, "JoinAlbum"},
                                      {CommandKind::SetAlbumArchived, "SetAlbumArchived"},
                                      {CommandKind::EnableClientSideEncryption, "EnableClientSideEncryption"},
                                      {CommandKind::SetOrganisation, "SetOrganisation"},
                                      {CommandKind::SetOrganisationName, "SetOrganisationName"},
                                      {CommandKind::SetPermissions, "SetPermissions"}});
}

TEST(Enums, OnlyExactTextsAreAccepted) {
    EXPECT_EQ(from_text<Resolution>("thumbnail"), Resolution::Thumbnail);
    // Case counts: a lookup that ignored it would accept this text.
    EXPECT_FALSE(from_text<Resolution>("Thumbnail"));
    // Nothing is trimmed, so one trailing space is enough to refuse the text.
    EXPECT_FALSE(from_text<Resolution>("thumbnail "));
    EXPECT_FALSE(from_text<AlbumMode>("Archived"));
    // An empty text is refused and does not fall back to the first value.
    EXPECT_FALSE(from_text<AlbumMode>(""));
    EXPECT_EQ(from_text<TransferTicketType>("corrupted_download"), TransferTicketType::CorruptedDownload);
    // The beginning of a valid text is not a match; the whole of "corrupted_download" is needed.
    EXPECT_FALSE(from_text<TransferTicketType>("corrupted"));
    EXPECT_EQ(to_text(CommandKind::EnableClientSideEncryption), "EnableClientSideEncryption");
    // debug_name gives the enumerator's own spelling, while to_text gives "original" for the same
    // value.
    EXPECT_EQ(debug_name(Resolution::Original), "Original");
}

}  // namespace
