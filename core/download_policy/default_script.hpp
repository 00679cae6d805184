// The default download-policy script: 665 bytes, LF line breaks, an empty
// first line. A new database stores it, and so does any database whose stored
// policy is empty, so users start from this text and edit it.
#pragma once

#include <string_view>

namespace vantro_core::download_policy {

inline constexpr std::string_view default_script =
    "\n"
    "fn pad2(n) {\n"
    "    let s = n.to_string();\n"
    "    if s.len() < 2 { return \"0\" + s; }\n"
    "    s\n"
    "}\n"
    "\n"
    "fn get_download_location() {\n"
    "    // Anything that isn't a photo gets its own folder. Return () to not save a file at all.\n"
    "    if !is_photo_ext(photo.extension) {\n"
    "        return root_folder + \"/Other/\" + photo.original_file_name;\n"
    "    }\n"
    "\n"
    "    let date = photo.date;\n"
    "    let day = date.year + \"-\" + pad2(date.month) + \"-\" + pad2(date.day);\n"
    "    let time = pad2(date.hour) + \"h\" + pad2(date.minute) + \"m\" + pad2(date.second);\n"
    "\n"
    "    // e.g. Vantro Downloads/2024/Holidays/2024-07-14 18h05m09.jpg\n"
    "    return root_folder + \"/\" + date.year + \"/\" + album.name + \"/\" + day + \" \" + time;\n"
    "}\n";

static_assert(default_script.size() == 665);

}  // namespace vantro_core::download_policy
