/*
 * Checks that a Manifest holding only GraphOutput counts as zero, while a single entry in one of
 * four other fields does not.
 */
#include "pkg/core/manifest/manifest.hpp"

#include <gtest/gtest.h>

namespace korvatine::core::manifest {
namespace {

TEST(ManifestSet, IsZeroIgnoresGraphOutput) {
  Manifest m;
  EXPECT_TRUE(m.IsZero());
  m.GraphOutput = "dot";
  EXPECT_TRUE(m.IsZero());
  // Unary plus makes each lambda a function pointer, giving the list one element type.
  for (auto set : {+[](Manifest& x) { x.Manifests = {"a.yaml"}; }, +[](Manifest& x) { x.Values = {"v.yaml"}; },
                   +[](Manifest& x) { x.ValuesInline = {"a: 1"}; }, +[](Manifest& x) { x.Secrets = {"s.yaml"}; }}) {
    Manifest n;
    set(n);
    EXPECT_FALSE(n.IsZero());
  }
}

}  // namespace
}  // namespace korvatine::core::manifest
