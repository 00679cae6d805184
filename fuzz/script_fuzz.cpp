// libFuzzer entry point: any bytes as a download-policy script.
//
// Each input is compiled and run the way a stored policy is, on a fixed
// photo, and must end in a compile error, a run-time error or a path (or
// none), within the engine's limits. A crash, a sanitizer report, a hang or a
// string answer that is not UTF-8 is a finding.

#include "core/download_policy/download_policy.hpp"
#include "core/script/program.hpp"
#include "core/script/utf8.hpp"
#include "fuzz/harness.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

namespace dp = vantro_core::download_policy;
namespace script = vantro_core::script;
using vantro_fuzz::check;

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::string source(reinterpret_cast<const char*>(data), size);

    // The engine directly, to see the value itself.
    const std::string_view names[] = {"root_folder", "album", "photo", "author"};
    auto program = script::Program::compile(source, names, {}, script::Limits{});
    if (!program) {
        check(!program.error().message.empty(), "a compile error has a message");
        check(program.error().line > 0, "a compile error has a line");
    } else {
        using script::Value;
        const Value globals[] = {
            Value::string("/photos"), Value::map({{"name", Value::string("Holidays")}}),
            Value::map({{"original_file_name", Value::string("IMG_2041")}, {"extension", Value::string("jpg")}}),
            Value::map({{"name", Value::string("Ann")}})};
        for (int run = 0; run < 2; ++run) {
            const auto result = program->call("get_download_location", globals);
            if (!result) {
                check(!result.error().message.empty(), "a run-time error has a message");
            } else if (result->type() == script::Type::String) {
                check(script::utf8::is_valid(result->as_string()), "strings stay UTF-8");
                check(result->as_string().size() <= script::Limits{}.max_string_bytes, "strings stay within the limit");
            }
        }
    }

    // And as a policy, through the reading of its answer.
    const dp::PolicySample sample{"Trip 2024.1/b", "Ann", "IMG_2041", "jpg", dp::LocalDateTime{2024, 7, 14, 18, 5, 9, 0}};
    const auto answer = dp::DownloadPolicy::preview(source, "/photos", sample);
    if (answer && answer->has_value()) {
        const std::string path = (*answer)->string();
        check(path.starts_with('/'), "an answer is absolute");
        check(path.find("//") == std::string::npos, "an answer has no empty component");
        check(path.find('\0') == std::string::npos, "an answer holds no NUL");
    } else if (!answer) {
        check(!answer.error().empty(), "an error has a text");
    }
    return 0;
}
