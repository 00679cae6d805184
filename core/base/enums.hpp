// The program's text enumerations and their stored text forms.
//
// Each value is stored as its exact text (case-sensitive, no trimming); the
// declaration order is the numeric order where one is used (Resolution's
// order is its quality, 0 to 3).
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantro_core {

enum class Resolution { Thumbnail, Screen, Full, Original };
enum class FileResolutionStatus { Healthy, FileMissing, BadChecksum, Lost, Undecodable };
enum class AlbumMode { Archived, Filesystem, Master };
enum class TransferTicketType { Upload, Download, CorruptedDownload };
enum class JournalEntryStatus {
    Executed, DecryptFailed, UnknownCommandType, ExecutionFailed, ExecutionDenied,
    PushDenied, Leeched, CorruptedJson
};
// The kind of a GroupCommand: its variant name.
enum class CommandKind {
    SetTitle, SetCover, SetDescription, SetFileLocal, Delete, EditFile, SetNickname, SetEcoMode,
    SetLost, JoinAlbum, SetAlbumArchived, EnableClientSideEncryption, SetOrganisation,
    SetOrganisationName, SetPermissions
};

// The stored texts of each enumeration, indexed by the value.
template <typename E> struct EnumTexts;

template <> struct EnumTexts<Resolution> {
    static constexpr std::array<std::string_view, 4> texts{"thumbnail", "screen", "full", "original"};
};
template <> struct EnumTexts<FileResolutionStatus> {
    static constexpr std::array<std::string_view, 5> texts{"healthy", "file_missing", "bad_checksum", "lost",
                                                           "undecodable"};
};
template <> struct EnumTexts<AlbumMode> {
    static constexpr std::array<std::string_view, 3> texts{"archived", "filesystem", "master"};
};
template <> struct EnumTexts<TransferTicketType> {
    static constexpr std::array<std::string_view, 3> texts{"upload", "download", "corrupted_download"};
};
template <> struct EnumTexts<JournalEntryStatus> {
    static constexpr std::array<std::string_view, 8> texts{
        "executed", "decrypt_failed", "unknown_command_type", "execution_failed",
        "execution_denied", "push_denied", "leeched", "corrupted_json"};
};
template <> struct EnumTexts<CommandKind> {
    static constexpr std::array<std::string_view, 15> texts{
        "SetTitle", "SetCover", "SetDescription", "SetFileLocal", "Delete", "EditFile", "SetNickname",
        "SetEcoMode", "SetLost", "JoinAlbum", "SetAlbumArchived", "EnableClientSideEncryption",
        "SetOrganisation", "SetOrganisationName", "SetPermissions"};
};

template <typename E>
constexpr std::string_view to_text(E value) {
    return EnumTexts<E>::texts[static_cast<std::size_t>(value)];
}

// The value whose text is exactly `text`, or none.
template <typename E>
[[nodiscard]] constexpr std::optional<E> from_text(std::string_view text) {
    const auto& texts = EnumTexts<E>::texts;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == text) return static_cast<E>(i);
    }
    return std::nullopt;
}

template <typename E>
constexpr auto all_values() {
    std::array<E, EnumTexts<E>::texts.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<E>(i);
    return out;
}

// Resolution in log lines: Thumbnail, Screen, Full, Original.
constexpr std::string_view debug_name(Resolution r) {
    constexpr std::array<std::string_view, 4> names{"Thumbnail", "Screen", "Full", "Original"};
    return names[static_cast<std::size_t>(r)];
}

// JournalEntryStatus in log lines: Executed, DecryptFailed, UnknownCommandType,
// ExecutionFailed, ExecutionDenied, PushDenied, Leeched, CorruptedJson.
constexpr std::string_view debug_name(JournalEntryStatus s) {
    constexpr std::array<std::string_view, 8> names{"Executed",        "DecryptFailed", "UnknownCommandType",
                                                    "ExecutionFailed", "ExecutionDenied", "PushDenied",
                                                    "Leeched",         "CorruptedJson"};
    return names[static_cast<std::size_t>(s)];
}

}  // namespace vantro_core
