#pragma once
// Test helper shared by the resource kinds' tests.

#include <gtest/gtest.h>

#include <memory>

#include "lib/value/value.hpp"

namespace korvatine::plugins::resources::testing {

/// The kind `T` built by its `New` from `spec`; a refusal fails the test
/// with the error's text and gives null.
template <class T>
std::unique_ptr<T> New(const Value& spec) {
  auto built = T::New(spec);
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

}  // namespace korvatine::plugins::resources::testing
