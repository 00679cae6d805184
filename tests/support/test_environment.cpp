// Linked into every test program: the program initialises libsodium once at
// start-up, so every test program does the same before any test runs.
#include <gtest/gtest.h>

#include <sodium.h>

namespace {

class LibsodiumEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new LibsodiumEnvironment);

}  // namespace
