/*
 * Reads the test switches from the environment and answers file choosers from a queue file. An
 * answer passes through take_chooser_answer, which removes the first line from the file, and
 * parse_chooser_answer, which checks it; chooser_result shapes paths as JSON for the page. Trouble
 * with the queue comes back as warning text beside the paths.
 */
#include "app/shell/test_mode.hpp"

#include "app/page_contract/services.hpp"
#include "core/json/bounded.hpp"
#include "core/json/form.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace app_lib::shell {

TestMode test_mode_from(const char* mode_value, const char* chooser_answers_value) {
    TestMode mode;
    if (mode_value == nullptr || std::string_view(mode_value) != "1") return mode;
    mode.automation = true;
    if (chooser_answers_value != nullptr && *chooser_answers_value != '\0') {
        mode.chooser_answers = std::filesystem::path(chooser_answers_value);
    }
    return mode;
}

const TestMode& test_mode() {
    // The environment is read on the first call; later changes to it are not seen.
    static const TestMode mode = test_mode_from(std::getenv(test_mode_variable), std::getenv(chooser_answers_variable));
    return mode;
}

std::vector<std::string> clear_inspector_variables(const TestMode& mode) {
    std::vector<std::string> cleared;
    if (mode.automation) return cleared;
    for (const char* name : inspector_variables) {
        // Null means unset; a variable set to an empty text is still removed and named.
        if (std::getenv(name) == nullptr) continue;
        ::unsetenv(name);
        cleared.emplace_back(name);
    }
    return cleared;
}

ChooserAnswer parse_chooser_answer(std::string_view line) {
    auto value = vantro_core::json::parse_bounded(line);
    if (!value || !value->is_array()) {
        return {{}, "the chooser answer is not a JSON array: " + std::string(line)};
    }
    ChooserAnswer answer;
    for (const auto& item : *value) {
        // One bad item voids the whole line, and paths already gathered are dropped with it.
        if (!item.is_string() || !std::filesystem::path(item.get<std::string>()).is_absolute()) {
            return {{}, "the chooser answer holds something other than an absolute path: " + std::string(line)};
        }
        answer.paths.emplace_back(item.get<std::string>());
    }
    return answer;
}

ChooserAnswer take_chooser_answer(const std::filesystem::path& queue) {
    std::ifstream in(queue, std::ios::binary);
    if (!in) return {{}, "no chooser answer queue at " + queue.string()};
    std::string first;
    std::getline(in, first);
    std::ostringstream rest;
    rest << in.rdbuf();
    in.close();
    if (!first.empty() && first.back() == '\r') first.pop_back();
    // A blank line with more behind it is not an empty queue: it goes on, is used up and gives a
    // warning.
    if (first.empty() && rest.str().empty()) return {{}, "the chooser answer queue is empty"};

    // The rest replaces the file in one rename, so the harness never reads
    // half a queue.
    auto rewritten = queue;
    // A sibling of the queue, so the rename stays within one directory.
    rewritten += ".next";
    {
        std::ofstream out(rewritten, std::ios::binary | std::ios::trunc);
        out << rest.str();
    }
    std::error_code ec;
    std::filesystem::rename(rewritten, queue, ec);
    auto answer = parse_chooser_answer(first);
    // The answer already read still counts when the rename fails; this warning joins the one from
    // parsing, if any.
    if (ec) answer.warning += (answer.warning.empty() ? "" : "; ") + ("the queue was not rewritten: " + ec.message());
    return answer;
}

nlohmann::json chooser_result(std::span<const std::filesystem::path> paths, bool multiple) {
    page_contract::ChosenPaths chosen;
    // With multiple set, a single path still gives an array. With no paths, chosen keeps its
    // default, which is written as null.
    if (!paths.empty() && !multiple) {
        chosen = paths.front().string();
    } else if (!paths.empty()) {
        std::vector<std::string> list;
        for (const auto& path : paths) list.push_back(path.string());
        chosen = std::move(list);
    }
    return nlohmann::json(vantro_core::json::form::write(chosen));
}

}  // namespace app_lib::shell
