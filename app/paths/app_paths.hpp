// The program's per-user folders on Linux: the data folder
// $XDG_DATA_HOME/com.vantro.desktop ($HOME/.local/share when XDG_DATA_HOME is
// unset, empty or relative, as the XDG base-directory rules say) with the
// database and the folder "logs" for the log files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace app_lib::paths {

// Reads the environment; creates nothing. Fails, with a text naming what is
// missing, when neither an absolute XDG_DATA_HOME nor an absolute HOME is set.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_folder();
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder();

// The folder and every missing folder above it, created with mode 0700; the
// folder itself is then set to 0700 even when it existed (its files are the
// user's own). Fails with the system's message and error number.
[[nodiscard]] std::expected<void, std::string> create_private_folder(const std::filesystem::path& folder);

// "<system message> (os error <n>)": how file errors read in the program's answers.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace app_lib::paths
