/*
 * Makes a uniquely named folder and removes it again, without throwing from the destructor.
 */
#include "tests/support/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantro_test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantro-test-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in pattern.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A folder its owner cannot write to could not be emptied.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantro_test
