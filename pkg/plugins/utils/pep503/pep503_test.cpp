#include "pkg/plugins/utils/pep503/pep503.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::utils::pep503 {
namespace {

TEST(Pep503, NormalizeName) {
  const std::pair<std::string, std::string> cases[] = {
      {"Django_REST.framework", "django-rest-framework"},
      {"Foo.Bar__baz", "foo-bar-baz"},
      {"foo-bar-baz", "foo-bar-baz"},
      {"-Pkg_", "-pkg-"},
      {"A..B", "a-b"},
      {"a-_.-b", "a-b"},
      {"ÄPFEL_Ωmega", "äpfel-ωmega"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeName(in), want) << in;
}

}  // namespace
}  // namespace korvatine::plugins::utils::pep503
