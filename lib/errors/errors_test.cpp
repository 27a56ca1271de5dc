/*
 * Checks that identity survives copying and wrapping, that a payload is found by its type through
 * a wrapper, and that a join keeps every message and identity.
 */
#include "lib/errors/errors.hpp"

#include <gtest/gtest.h>

namespace korvatine {
namespace {

struct HTTPStatus {
  int code;
};

TEST(Error, IdentityFollowsTheChain) {
  Error sentinel("no version found");
  Error copy = sentinel;
  EXPECT_TRUE(copy.is(sentinel));
  // Equal text is not enough: this second error was built separately, so it has its own identity.
  EXPECT_FALSE(Error("no version found").is(sentinel));
  Error outer = Error::wrapping("outer: no version found", {sentinel});
  EXPECT_TRUE(outer.is(sentinel));
  // Wrapping counts in one direction only.
  EXPECT_FALSE(sentinel.is(outer));
  EXPECT_FALSE(outer.is(Error()));
}

TEST(Error, PayloadsMatchByType) {
  Error e = Error::withPayload("status 404", HTTPStatus{404});
  Error outer = Error::wrapping("get: status 404", {e});
  ASSERT_NE(outer.as<HTTPStatus>(), nullptr);
  EXPECT_EQ(outer.as<HTTPStatus>()->code, 404);
  EXPECT_EQ(Error("x").as<HTTPStatus>(), nullptr);
}

TEST(Error, JoinPutsEachOnItsLine) {
  Error a("a"), b("b");
  Error j = joinErrors({a, b});
  EXPECT_EQ(j.message(), "a\nb");
  EXPECT_TRUE(j.is(a));
  EXPECT_TRUE(j.is(b));
  EXPECT_TRUE(joinErrors({}).empty());
}

}  // namespace
}  // namespace korvatine
