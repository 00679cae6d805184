// The program's test mode: the end-to-end tests drive the real program
// through WebKit's automation, and answer its file and folder choosers from a
// queue file instead of a person.
//
// Test mode is on only when the environment has VANTRO_TEST_MODE set to
// exactly "1"; only the tests set it. No argument switches it on (WebDriver
// adds "--automation" when it launches a browser itself: that start stays
// ordinary). An ordinary start allows no automation session and never reads
// a chooser queue.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

inline constexpr const char* test_mode_variable = "VANTRO_TEST_MODE";
inline constexpr const char* chooser_answers_variable = "VANTRO_TEST_CHOOSER_ANSWERS";

struct TestMode {
    // Web automation allowed, the main view controlled by it.
    bool automation = false;
    // The chooser answer queue; set only in test mode, and only when named.
    std::optional<std::filesystem::path> chooser_answers;
};

// The mode for the two variables' values (null: unset).
[[nodiscard]] TestMode test_mode_from(const char* mode_value, const char* chooser_answers_value);
// The same for this process's environment, read once.
[[nodiscard]] const TestMode& test_mode();

// WebKit's remote inspection: with either variable set when WebKit starts, the
// program serves its pages on that address to any local process, which could
// then run script in the page and, through the page's commands, read the
// user's files. Only test mode keeps them (the end-to-end tests attach
// WebDriver through the inspector server).
inline constexpr std::array<const char*, 2> inspector_variables = {"WEBKIT_INSPECTOR_SERVER",
                                                                   "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Outside test mode, removes the inspector variables from this process's
// environment (and so from the web processes it starts); gives the names of
// those that were set. Call before WebKit starts and before other threads
// read the environment.
[[nodiscard]] std::vector<std::string> clear_inspector_variables(const TestMode& mode);

// One answer taken from the queue: the chosen paths (empty for a cancelled
// chooser) and, when the queue could not answer as asked, why (for a Warn
// log line; the chooser then answers as cancelled).
struct ChooserAnswer {
    std::vector<std::filesystem::path> paths;
    std::string warning;
};

// One queue line: a JSON array of absolute paths; "[]" is a cancelled chooser.
[[nodiscard]] ChooserAnswer parse_chooser_answer(std::string_view line);

// Takes the first line of the queue file and rewrites the file without it.
// An empty or missing file answers as cancelled, with a warning. Main thread
// only (the file is the harness's and this program's, one chooser at a time).
[[nodiscard]] ChooserAnswer take_chooser_answer(const std::filesystem::path& queue);

// What a chooser call answers the page: null when cancelled; the list of
// paths for a multiple choice; else the first path.
[[nodiscard]] nlohmann::json chooser_result(std::span<const std::filesystem::path> paths, bool multiple);

}  // namespace app_lib::shell
