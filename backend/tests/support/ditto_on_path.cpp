// Puts the project's ditto stand-in first on PATH before any test runs: the launcher
// finds ditto on PATH, as it does on the Mac.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef TAVON_DITTO_DIR
namespace {

class DittoOnPath : public testing::Environment {
 public:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    // Appended piece by piece: g++ 12 warns falsely on a chain of string concatenations.
    std::string value(TAVON_DITTO_DIR);
    value.append(":").append(path ? path : "/usr/bin:/bin");
    setenv("PATH", value.c_str(), 1);
  }
};

[[maybe_unused]] testing::Environment* const kDittoOnPath =
    testing::AddGlobalTestEnvironment(new DittoOnPath);

}  // namespace
#endif
