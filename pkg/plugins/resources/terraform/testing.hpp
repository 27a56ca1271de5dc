#pragma once
// Test helper shared by the terraform kinds' tests: a suite on the fake TLS
// registry, started once per suite, whose CA SSL_CERT_FILE trusts while a
// test runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lib/testservers/terraform/registry.hpp"

namespace korvatine::plugins::resources::terraform::testing {

class FakeRegistrySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { registry = new testservers::FakeTerraformRegistry(); }
  static void TearDownTestSuite() {
    delete registry;
    registry = nullptr;
  }
  void SetUp() override { ::setenv("SSL_CERT_FILE", registry->env().at("SSL_CERT_FILE").c_str(), 1); }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  static inline testservers::FakeTerraformRegistry* registry = nullptr;
};

}  // namespace korvatine::plugins::resources::terraform::testing
