// Outside text as it goes into a log line: a link from another process's
// command line, a service's answer, a file name or a path. The log file is
// read back line by line (the page's log viewer shows each line with its
// level), so such text must not start a line of its own, and a line must stay
// short enough to read.
//
// The form:
// - a line break or other control character is written escaped, as a debug
//   form writes it: "\n", "\r", "\t", "\0", and "\u{1b}" for the rest of
//   U+0000-U+001F, U+007F, the C1 controls U+0080-U+009F (U+0085 ends a line
//   for some readers) and the line and paragraph separators U+2028, U+2029;
// - bytes that are not UTF-8 become U+FFFD (text::utf8::to_valid_lossy), so
//   the log file stays text;
// - text longer than log_safe_limit bytes is cut at a character boundary
//   after at most that many bytes of it and ends in "... (<n> bytes)", n being
//   the whole text's length;
// - everything else (backslashes and quotes too) is kept as it is, so
//   ordinary text reads as before.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantro_core::text {

// How much of an outside text one log line shows: a long path or a service's
// error answer whole, not a flood.
inline constexpr std::size_t log_safe_limit = 1024;

[[nodiscard]] std::string log_safe(std::string_view text);
// A path by its bytes (a file name need not be UTF-8).
[[nodiscard]] std::string log_safe(const std::filesystem::path& path);
// Text that would convert to both of the above.
[[nodiscard]] inline std::string log_safe(const std::string& text) { return log_safe(std::string_view(text)); }
[[nodiscard]] inline std::string log_safe(const char* text) { return log_safe(std::string_view(text)); }

// The same for text whose line breaks are the program's own layout (an
// answer written out as indented JSON): "\n" is kept, everything else is as
// log_safe has it.
[[nodiscard]] std::string log_safe_lines(std::string_view text);

}  // namespace vantro_core::text
