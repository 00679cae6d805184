#include "core/base/enums.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vantro_core;

template <typename E>
void expect_round_trip() {
    for (E v : all_values<E>()) {
        auto back = from_text<E>(to_text(v));
        ASSERT_TRUE(back.has_value()) << to_text(v);
        EXPECT_EQ(*back, v);
    }
}

TEST(Enums, EveryTextReadsBackAsItsValue) {
    expect_round_trip<Resolution>();
    expect_round_trip<FileResolutionStatus>();
    expect_round_trip<AlbumMode>();
    expect_round_trip<TransferTicketType>();
    expect_round_trip<JournalEntryStatus>();
    expect_round_trip<CommandKind>();
}

TEST(Enums, OnlyExactTextsAreAccepted) {
    EXPECT_EQ(from_text<Resolution>("thumbnail"), Resolution::Thumbnail);
    EXPECT_FALSE(from_text<Resolution>("Thumbnail"));
    EXPECT_FALSE(from_text<Resolution>("thumbnail "));
    EXPECT_FALSE(from_text<AlbumMode>("Archived"));
    EXPECT_FALSE(from_text<AlbumMode>(""));
    EXPECT_EQ(from_text<TransferTicketType>("corrupted_download"), TransferTicketType::CorruptedDownload);
    EXPECT_FALSE(from_text<TransferTicketType>("corrupted"));
    EXPECT_EQ(to_text(CommandKind::EnableClientSideEncryption), "EnableClientSideEncryption");
    EXPECT_EQ(debug_name(Resolution::Original), "Original");
}

}  // namespace
