/*
 * Checks the two-step reading of settings, decoding and then validation, and the choice of a
 * target's value. NamedSpec is the smallest record that DecodeSpec accepts: a field list and a
 * Validate.
 */
#include "pkg/core/pipeline/resource/settings.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "lib/io/writer.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::core::pipeline::resource {
namespace {

const Error ErrWrong("wrong spec content");
const Error ErrNameUndefined("name undefined");

struct NamedSpec {
  std::string Name;
  Status Validate() const {
    return ReportSpecErrors(Name.empty() ? std::vector{ErrNameUndefined} : std::vector<Error>{}, ErrWrong);
  }
  static const record::Fields<NamedSpec>& fields() {
    static const record::Fields<NamedSpec> f{record::field("Name", &NamedSpec::Name)};
    return f;
  }
};

TEST(ResourceSpec, DecodesThenValidates) {
  auto ok = DecodeSpec<NamedSpec>(Value{{"name", "x"}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Name, "x");
  // A number in a string field already fails in decoding, so Validate is not reached.
  EXPECT_FALSE(DecodeSpec<NamedSpec>(Value{{"name", 1}}));

  // An empty object decodes well and fails in Validate: the caller sees ErrWrong, while the cause,
  // "name undefined", appears only in the captured log.
  io::StringWriter logs;
  std::function<void()> stop = log::Capture(&logs);
  auto bad = DecodeSpec<NamedSpec>(Value::object());
  stop();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ErrWrong));
  EXPECT_NE(logs.str().find("name undefined"), std::string::npos) << logs.str();
}

TEST(ResourceSpec, TargetValuePrefersTheSpecsOwn) {
  // An empty own value falls back to the source; a set one wins.
  for (const auto& [own, want] : {std::pair{"", "from-source"}, std::pair{"own", "own"}}) {
    result::Target target;
    EXPECT_EQ(TargetValue(own, "from-source", target), want);
    EXPECT_EQ(target.NewInformation, want);
  }
}

}  // namespace
}  // namespace korvatine::core::pipeline::resource
