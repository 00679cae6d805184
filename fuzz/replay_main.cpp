// The replay program: runs the harnesses of fuzz/ over their committed inputs
// without libFuzzer, so that `make test` fails when a harness no longer
// compiles or an input that once crashed crashes again.
//
//   fuzz_replay <fuzz folder> <harness>...
//
// For each named harness, every file of <fuzz folder>/corpus/<harness>/ and
// <fuzz folder>/regressions/<harness>/ is passed to its entry, in name order;
// the file's path is printed before it runs, so a crash names its input.
// Fails, besides, when a harness is not built in, has no corpus file, or when
// a folder under corpus/ or regressions/ names no harness (its inputs would
// silently stop being replayed).
#include "fuzz/harness.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace vantro_fuzz {
namespace {

std::map<std::string, Entry, std::less<>>& entries() {
    static std::map<std::string, Entry, std::less<>> table;
    return table;
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(folder)) return files;
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (item.is_regular_file()) files.push_back(item.path());
    }
    std::ranges::sort(files);
    return files;
}

std::vector<std::uint8_t> contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool register_entry(std::string_view name, Entry entry) {
    entries().emplace(std::string(name), entry);
    return true;
}

}  // namespace vantro_fuzz

int main(int argc, char** argv) {
    using vantro_fuzz::entries;
    namespace fs = std::filesystem;
    if (argc < 3) {
        std::cerr << "usage: fuzz_replay <fuzz folder> <harness>...\n";
        return 2;
    }
    const fs::path root = argv[1];
    int failures = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        if (!fs::is_directory(root / kind)) continue;
        for (const auto& item : fs::directory_iterator(root / kind)) {
            if (item.is_directory() && !entries().contains(item.path().filename().string())) {
                std::cerr << item.path().string() << ": no harness of that name\n";
                ++failures;
            }
        }
    }
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        const auto entry = entries().find(name);
        if (entry == entries().end()) {
            std::cerr << name << ": no such harness in this program\n";
            ++failures;
            continue;
        }
        const auto corpus = vantro_fuzz::files_in(root / "corpus" / name);
        if (corpus.empty()) {
            std::cerr << name << ": no corpus files in " << (root / "corpus" / name).string() << "\n";
            ++failures;
        }
        auto inputs = corpus;
        const auto regressions = vantro_fuzz::files_in(root / "regressions" / name);
        inputs.insert(inputs.end(), regressions.begin(), regressions.end());
        for (const auto& file : inputs) {
            std::cout << name << ": " << file.string() << std::endl;
            const auto bytes = vantro_fuzz::contents(file);
            entry->second(bytes.data(), bytes.size());
        }
        std::cout << name << ": " << inputs.size() << " inputs replayed\n";
    }
    return failures == 0 ? 0 : 1;
}
