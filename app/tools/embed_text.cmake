# Build-time step: writes a C++ source that embeds one text file, defining
# `std::string_view app_lib::platform::<FUNCTION>()` with its bytes.
#   cmake -DINPUT=<file> -DOUTPUT=<source.cpp> -DFUNCTION=<name> -P embed_text.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "char(0x\\1)," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by app/tools/embed_text.cmake; do not edit.\n"
"#include <cstddef>\n#include <string_view>\n\n"
"namespace app_lib::platform {\n\n"
"namespace {\nconstexpr char text[] = {${bytes} char(0)};\n}  // namespace\n\n"
"std::string_view ${FUNCTION}() { return std::string_view(text, ${size}); }\n\n"
"}  // namespace app_lib::platform\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
