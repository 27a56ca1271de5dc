// Every test runs with the program's kind tables installed, as the program
// does at start.

#include <gtest/gtest.h>

#include "pkg/kinds/kinds.hpp"

namespace korvatine::kinds {
namespace {

class KindsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Install(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KindsEnvironment);

}  // namespace
}  // namespace korvatine::kinds
