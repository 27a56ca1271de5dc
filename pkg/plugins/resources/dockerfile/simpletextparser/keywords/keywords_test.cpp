/*
 * Checks the line logics on literal Dockerfile lines, from tokens through matching and reading to
 * the rewritten text, and then the keyword table. Error texts are compared word for word, so a
 * changed message fails here too. Most rewrite rules sit in tables whose rows give a line, a
 * matcher, a new value and the line expected back. The tests share no state, and each builds the
 * logics it needs or takes them from the table.
 */
#include "pkg/plugins/resources/dockerfile/simpletextparser/keywords/keywords.hpp"

#include <gtest/gtest.h>

namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords {
namespace {

// Gives a marker for a success, so that an unexpected success shows up as a plain string mismatch
// instead of reading an error that is not there.
std::string err(const auto& r) { return r ? std::string("<no error>") : r.error().message(); }

TEST(FromTokens, ImageTagDigestAliasComment) {
  From from;
  auto t = from.getTokens("FROM alpine");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->Keyword, "FROM");
  EXPECT_EQ(t->Image, "alpine");
  // The tag is filled in although the line has none, which is why a rewrite or a value read from
  // such a line carries one.
  EXPECT_EQ(t->Tag, "latest");
  EXPECT_EQ(t->Digest, "");
  EXPECT_TRUE(t->Args.empty());

  // One line covers several rules: indentation is dropped, "From" and "As" keep their case, the
  // colon of the registry port is not taken for a tag, and the double blank inside the comment
  // shrinks to one.
  t = from.getTokens("  From --platform=linux/arm64 registry:5000/team/app:1.0@sha256:ab As Build # pinned  base ");
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->Keyword, "From");
  EXPECT_EQ(t->Platform, "linux/arm64");
  EXPECT_EQ(t->Image, "registry:5000/team/app");
  EXPECT_EQ(t->Tag, "1.0");
  EXPECT_EQ(t->Digest, "sha256:ab");
  EXPECT_EQ(t->AliasKw, "As");
  EXPECT_EQ(t->Alias, "Build");
  EXPECT_EQ(t->Comment, "# pinned base");
  EXPECT_EQ(t->getImageRef(), "registry:5000/team/app:1.0@sha256:ab");

  t = from.getTokens("FROM alpine # note");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Comment, "# note");
  EXPECT_EQ(t->Alias, "");
  // Only --platform is a flag: any other is taken as the image.
  t = from.getTokens("FROM --pull=true alpine");
  ASSERT_FALSE(t);
  EXPECT_EQ(err(t), "remaining token in line that should be a comment but doesn't start with \"#\"");
  // With no word after it there is nothing left over to reject, so the same flag word passes as an
  // image name.
  EXPECT_EQ(from.getTokens("FROM --pull=true")->Image, "--pull=true");
}

TEST(FromTokens, Errors) {
  From from;
  const struct {
    const char* line;
    const char* error;
  } cases[] = {
      {"", "got an empty or malformed line"},
      {"FROM", "got an empty or malformed line"},
      {"RUN alpine", "not a FROM line: \"RUN\""},
      {"FROM --platform=linux/amd64", "no image in line"},
      {"FROM alpine AS", "malformed FROM line, AS keyword but no value for it"},
      {"FROM alpine extra", "remaining token in line that should be a comment but doesn't start with \"#\""},
      {"FROM alpine AS base extra", "remaining token in line that should be a comment but doesn't start with \"#\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(from.getTokens(c.line)), c.error) << c.line;
    // The empty matcher is tried as well, to show that a line which fails to tokenize is refused
    // before its image is compared.
    for (const char* matcher : {"alpine", "alpine:latest", ""}) EXPECT_FALSE(from.IsLineMatching(c.line, matcher));
    // A rewrite has no way to report an error, so a malformed line must come back exactly as it
    // went in.
    EXPECT_EQ(from.ReplaceLine("3", c.line, "alpine"), c.line);
  }
}

TEST(FromTokens, BuildArgumentReferences) {
  From from;
  auto t = from.getTokens("FROM ${IMAGE}:v${VERSION}-alpine");
  ASSERT_TRUE(t);
  // The size is checked before the reads below, because operator[] on the map would insert an
  // empty entry for a missing key. Platform and digest are empty here and so have no entry.
  ASSERT_EQ(t->Args.size(), 2u);
  EXPECT_EQ(t->Args["image"].Name, "IMAGE");
  EXPECT_EQ(t->Args["image"].Prefix, "");
  EXPECT_EQ(t->Args["image"].Suffix, "");
  EXPECT_EQ(t->Args["tag"].Prefix, "v");
  EXPECT_EQ(t->Args["tag"].Suffix, "-alpine");
  EXPECT_EQ(t->Args["tag"].Name, "VERSION");

  t = from.getTokens("FROM alpine:${A}${B}");
  ASSERT_TRUE(t);
  // Uses count, since operator[] would create the very entry whose absence is tested. The tag text
  // itself is kept although it holds two references.
  EXPECT_EQ(t->Args.count("tag"), 0u);
  EXPECT_EQ(t->Tag, "${A}${B}");

  t = from.getTokens("FROM --platform=${PLATFORM} img@${DIGEST}");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Args["platform"].Name, "PLATFORM");
  EXPECT_EQ(t->Args["digest"].Name, "DIGEST");
}

// The accepted names include "${}", as the class may match zero characters. The blank, "|", "~"
// and "{" lie outside the range from "+" to "_", and "$A" has no braces.
TEST(FromTokens, VariableNameClassIsARangeFromPlusToUnderscore) {
  const struct {
    const char* token;
    bool reference;
  } cases[] = {
      {"${lower.Upper}", true}, {"${A_1}", true},  {"${a/b:c;d<e=f>g?h@i[j\\k]l^m,n-o}", true}, {"${}", true},
      {"${a b}", false},        {"${a|b}", false}, {"${a~b}", false},  {"${a{b}", false},      {"$A", false},
  };
  for (const auto& c : cases) {
    auto a = parseArg(c.token);
    // A token without a reference is still a success; has_value() then tells the two outcomes
    // apart. Only the two-reference token below gives an error.
    ASSERT_TRUE(a) << c.token;
    EXPECT_EQ(a->has_value(), c.reference) << c.token;
  }
  EXPECT_EQ(err(parseArg("${A}${B}")), "too many arguments");
}

TEST(FromLogic, MatchValueAndReplace) {
  From from;
  // The rows cover both matcher forms, blanks reduced to one, platform, alias and comment carried
  // over, and a digest set, dropped or left inside the tag. In the last two rows the matcher
  // differs by version or by case, so the line comes back unchanged.
  const struct {
    const char* line;
    const char* matcher;
    const char* value;
    const char* want;
  } cases[] = {
      {"FROM alpine", "alpine", "3.18", "FROM alpine:3.18"},
      {"FROM alpine", "alpine:latest", "3.18", "FROM alpine:3.18"},
      {"from   alpine:3.17   as   base", "alpine", "3.18", "from alpine:3.18 as base"},
      {"FROM --platform=linux/amd64 node:20 AS build # builder", "node", "22",
       "FROM --platform=linux/amd64 node:22 AS build # builder"},
      {"FROM node:20", "node:20", "22@sha256:abc", "FROM node:22@sha256:abc"},
      {"FROM node:20@sha256:old", "node", "22", "FROM node:22"},
      {"FROM node:20", "node", "a@b@c", "FROM node:a@b@c"},
      {"FROM alpine:3.18", "alpine:3.19", "3.20", "FROM alpine:3.18"},
      {"FROM alpine:3.18", "Alpine", "3.20", "FROM alpine:3.18"},
  };
  for (const auto& c : cases) EXPECT_EQ(from.ReplaceLine(c.value, c.line, c.matcher), c.want) << c.line;

  EXPECT_EQ(from.GetValue("FROM alpine", "alpine").value(), "alpine:latest");
  EXPECT_TRUE(from.IsLineMatching("FROM alpine:3.18", "alpine:3.18"));
  EXPECT_FALSE(from.IsLineMatching("FROM alpine:3.18", "alpine:3.19"));
  // The two errors are kept apart: this line is a good FROM line for another image, while the next
  // one cannot be tokenized at all.
  EXPECT_EQ(err(from.GetValue("FROM alpine:3.18", "alpine:3.19")), "FROM line not matching");
  EXPECT_EQ(err(from.GetValue("FROM", "alpine")), "got an empty or malformed line");
  EXPECT_EQ(from.GetStageName("FROM a AS b").value(), "b");
  EXPECT_EQ(from.GetStageName("FROM a").value(), "");
  // An ARG line must give an error and not "", or it would be counted as an unnamed stage.
  EXPECT_FALSE(from.GetStageName("ARG a"));
}

TEST(SimpleKeywordLogic, Tokens) {
  SimpleKeyword env("env"), arg("arg");
  auto t = env.getTokens("ENV GREETING \"hello\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Name, "GREETING");
  EXPECT_EQ(t->Value, "hello");
  // Three quotes before the x and two after it: trimming does not look for pairs.
  t = env.getTokens("env A=\"\"\"x\"\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Keyword, "env");
  EXPECT_EQ(t->Value, "x");
  EXPECT_EQ(env.GetValue("ENV A=b=c", "A").value(), "");
  EXPECT_EQ(arg.GetValue("ARG V", "V").value(), "");
  EXPECT_EQ(arg.GetValue("ARG V=1 # c", "V").value(), "1");
  // A well-formed line with another name and a line that fails to tokenize share this one message
  // in GetValue.
  EXPECT_EQ(err(arg.GetValue("ARG W=1", "V")), "value not found in line");
  // "#" is read as the value of the KEY value form, so "note" is left over.
  EXPECT_EQ(err(arg.getTokens("ARG VERSION # note")),
            "remaining token in line that should be a comment but doesn't start with \"#\"");
  EXPECT_EQ(err(arg.getTokens("ENV A=1")), "expected \"arg\" keyword: \"ENV\"");
  EXPECT_EQ(err(arg.getTokens("ARG")), "got an empty or malformed line");
  // The matcher is a prefix, so a longer name is selected too; the two lines below show the empty
  // prefix and the case-sensitive comparison.
  EXPECT_TRUE(arg.IsLineMatching("ARG VERSION_MAJOR=1", "VERSION"));
  EXPECT_TRUE(arg.IsLineMatching("ARG X=1", ""));
  EXPECT_FALSE(arg.IsLineMatching("ARG version=1", "VERSION"));
}

TEST(SimpleKeywordLogic, Replace) {
  SimpleKeyword env("env"), arg("arg"), label("label");
  // Each row points to one of the logics declared above, which lets the three keywords share a
  // table. The rows cover the change from the blank form to "=", lost quotes, an empty value that
  // leaves just keyword and name, and lines returned unchanged because the name differs or the
  // tokens fail.
  const struct {
    const SimpleKeyword* logic;
    const char* line;
    const char* matcher;
    const char* value;
    const char* want;
  } cases[] = {
      {&env, "ENV GREETING hello", "GREETING", "hi", "ENV GREETING=hi"},
      {&arg, "ARG VERSION=1.0 # pinned", "VERSION", "1.1", "ARG VERSION=1.1 # pinned"},
      {&env, "ENV V 1.0 # pinned", "V", "1.1", "ENV V=1.1 # pinned"},
      {&arg, "ARG VERSION=1.0 # note", "VERSION", "", "ARG VERSION"},
      {&arg, "arg   V=\"1\"", "V", "2", "arg V=2"},
      {&label, "LABEL version=1", "version", "2", "LABEL version=2"},
      {&arg, "ARG OTHER=1", "V", "2", "ARG OTHER=1"},
      {&arg, "ARG V # a b", "V", "2", "ARG V # a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.logic->ReplaceLine(c.value, c.line, c.matcher), c.want) << c.line;
}

TEST(KeywordTable, EighteenRowsFourHandled) {
  const auto& table = supportedKeywordsInitializers();
  // The 4 handled and 14 unhandled names below add up to 18, so together with the size they rule
  // out any further row.
  EXPECT_EQ(table.size(), 18u);
  // at() throws for a missing key, so a row that was removed is not mistaken for one that holds
  // null.
  for (const char* k : {"from", "arg", "env", "label"}) EXPECT_NE(table.at(k), nullptr) << k;
  for (const char* k : {"run", "cmd", "maintainer", "expose", "add", "copy", "entrypoint", "volume", "user", "workdir",
                        "onbuild", "stopsignal", "healthcheck", "shell"})
    EXPECT_EQ(table.at(k), nullptr) << k;
  EXPECT_NE(dynamic_cast<const From*>(table.at("from")), nullptr);
  // arg, env and label share one class, so the type alone would not reveal swapped rows; the
  // stored keyword does.
  EXPECT_EQ(dynamic_cast<const SimpleKeyword*>(table.at("label"))->Keyword, "label");
}

}  // namespace
}  // namespace korvatine::plugins::resources::dockerfile::simpletextparser::keywords
