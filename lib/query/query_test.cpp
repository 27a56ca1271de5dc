/*
 * Runs selectors and puts against small JSON, TOML and CSV documents and checks the result as
 * text. A read test parses a document, selects from its root and compares the printed nodes. An
 * edit test puts values into the tree and then compares the whole output of Write, so a byte that
 * moved elsewhere in the file fails it too. Puts change the tree in place and add up until Write
 * is called, which is why a test parses its own document and the order of its puts and checks
 * matters.
 */
#include <gtest/gtest.h>

#include "lib/query/node.hpp"
#include "lib/query/selector.hpp"

namespace korvatine::query {
namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one.
std::shared_ptr<Document> json(std::string_view text) {
  auto d = ParseJSON(text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return *d;
}

std::shared_ptr<Document> toml(std::string_view text) {
  auto d = ParseTOML(text);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().message());
  return *d;
}

// A failed selection becomes a single "error: ..." element, so a comparison that fails shows the
// message instead of just a count.
std::vector<std::string> texts(const Result<std::vector<NodePtr>>& nodes) {
  std::vector<std::string> out;
  if (!nodes) return {"error: " + nodes.error().message()};
  for (const auto& n : *nodes) out.push_back(Print(*n));
  return out;
}

// The numbers separate print form from file text: 1000000 prints as 1e+06 and 1.50 as 1.5, while
// the 23-digit integer keeps its digits. "socket.io" needs an escaped dot or get(), and "e" is a
// list for wildcards that match nothing.
const char* kDoc = R"({"name":"x","n":1000000,"big":12345678901234567890123,"f":1.50,
 "deps":{"socket.io":"4.0.0","b":"1"},"versions":[{"v":"1"},{"v":"2"},{"v":"3"}],"e":[]})";

TEST(QuerySelect, FirstGeneration) {
  auto d = json(kDoc);
  struct Case {
    const char* selector;
    std::vector<std::string> want;
  } cases[] = {
      {"name", {"x"}},
      {".name", {"x"}},
      {"n", {"1e+06"}},
      {"big", {"12345678901234567890123"}},
      {"f", {"1.5"}},
      {"deps.socket\\.io", {"4.0.0"}},
      {".versions.[1].v", {"2"}},
      {"versions.[*].v", {"1", "2", "3"}},
      {"deps.-", {"socket.io", "b"}},
      {"deps", {"{\"b\":\"1\",\"socket.io\":\"4.0.0\"}"}},
      {"deps.[*]", {"4.0.0", "1"}},
  };
  // The cases also pin two orders: "deps" printed whole has sorted keys (b first), whereas
  // "deps.-" and "deps.[*]" follow the file (socket.io first).
  for (const auto& c : cases) EXPECT_EQ(texts(SelectMultiple(d->root, c.selector)), c.want) << c.selector;
  auto whole = Select(d->root, "");
  ASSERT_TRUE(whole);
  EXPECT_TRUE((*whole)->isMap());
}

TEST(QuerySelect, NotFoundTextsOfEachGeneration) {
  auto d = json(kDoc);
  auto one = Select(d->root, "deps.nope");
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().message().starts_with("could not find value:")) << one.error().message();
  auto many = SelectMultiple(d->root, "deps.nope");
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().message().starts_with("could not find multiple value:")) << many.error().message();
  auto v2 = SelectV2(d->root, "deps.nope");
  ASSERT_FALSE(v2);
  EXPECT_NE(v2.error().message().find("property not found"), std::string::npos);
  auto v3 = QueryV3(d->root, "get(\"deps\").nope");
  ASSERT_FALSE(v3);
  EXPECT_NE(v3.error().message().find("map key not found"), std::string::npos);
  // The first generation skips branches that miss, the others do not.
  auto d2 = json(R"([{"v":"1"},{"w":"2"}])");
  EXPECT_EQ(texts(SelectMultiple(d2->root, ".[*].v")), std::vector<std::string>{"1"});
  EXPECT_FALSE(SelectV2(d2->root, ".[*].v"));
  EXPECT_FALSE(QueryV3(d2->root, "[*].v"));
  // A wildcard over an empty list is no miss, so the strict walk succeeds with no nodes.
  EXPECT_EQ(texts(QueryV3(d->root, "e[*]")), std::vector<std::string>{});
}

TEST(QuerySelect, ThirdGeneration) {
  auto d = json(kDoc);
  EXPECT_EQ(texts(QueryV3(d->root, "get(\"deps\").get(\"socket.io\")")), std::vector<std::string>{"4.0.0"});
  EXPECT_EQ(texts(QueryV3(d->root, "versions[*].v")), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(texts(QueryV3(d->root, "versions[2].v")), std::vector<std::string>{"3"});
  EXPECT_EQ(texts(QueryV3(d->root, "deps.b")), std::vector<std::string>{"1"});
  // These are parse failures, found without a document: unclosed calls and brackets, an empty
  // step, a non-numeric index, an unknown function, a trailing dot and a blank inside a name.
  for (const char* bad : {"get(", "get(\"a\"", "a..b", "a[", "a[x]", "nope(\"a\")", "a.", "a b"})
    EXPECT_FALSE(ParseV3(bad)) << bad;
  for (const char* bad : {"a..b", "a.", "a.[x]"}) EXPECT_FALSE(ParseV1(bad)) << bad;
}

TEST(QueryJSON, PutSplicesAtTheOldValue) {
  // 1.10 and the 30-digit integer would change if they were written back from a double, so they
  // show that untouched numbers are copied from the source.
  const std::string text = "{\n  \"name\": \"x\",\n  \"n\": 1.10,\n  \"big\": 123456789012345678901234567890,\n"
                           "  \"deps\": {\"socket.io\": \"4.0.0\", \"b\": \"1\"}\n}\n";
  auto d = json(text);
  ASSERT_TRUE(ModifyV3(d->root, "get(\"deps\").get(\"socket.io\")", "4.7.5"));
  auto out = d->Write();
  ASSERT_TRUE(out) << out.error().message();
  std::string want = text;
  want.replace(want.find("4.0.0"), 5, "4.7.5");
  EXPECT_EQ(*out, want);
}

TEST(QueryJSON, PutCreatesMissingKeysInTheLayout) {
  auto d = json("{\n    \"a\": 1,\n    \"b\": {}\n}\n");
  ASSERT_TRUE(Put(d->root, "c.d", "x<&>"));
  ASSERT_TRUE(Put(d->root, "b.e", "y"));
  auto out = d->Write();
  ASSERT_TRUE(out) << out.error().message();
  // The new member "c" takes a line of its own with the four-space indent of its siblings, while
  // "e" goes inline into the empty braces. The characters <, > and & are not escaped.
  EXPECT_EQ(*out, "{\n    \"a\": 1,\n    \"b\": {\"e\": \"y\"},\n    \"c\": {\"d\": \"x<&>\"}\n}\n");
  EXPECT_FALSE(Put(d->root, "a.x", "1"));  // no key inside a number
  EXPECT_FALSE(Put(d->root, "x.y.[*].z", "1"));  // nothing made where nothing would be set
  // The failed put above must not leave an empty "x" behind.
  EXPECT_EQ(d->root->member("x"), nullptr);
  EXPECT_FALSE(Put(d->root, "", "1"));
}

TEST(QueryJSON, BytesThatAreNoUTF8AreReplaced) {
  auto d = json("{}");
  ASSERT_TRUE(Put(d->root, "k\x85", "v\xff"));
  auto out = d->Write();
  ASSERT_TRUE(out) << out.error().message();
  // Each stray byte, in the key as well as in the value, becomes one U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(*out, "{\"k\xEF\xBF\xBD\": \"v\xEF\xBF\xBD\"}");
}

TEST(QueryJSON, ReadErrors) {
  // 1e400 is well-formed JSON but lies beyond the range of a double.
  for (const char* bad : {"", "{", "{\"a\":1,}", "[1 2]", "nul", "{\"a\":1e400}"}) EXPECT_FALSE(ParseJSON(bad)) << bad;
  auto d = json("\xEF\xBB\xBF{\"a\":\"\\u00e9\\ud83d\\ude00\"}");
  EXPECT_EQ(texts(SelectMultiple(d->root, "a")), std::vector<std::string>{"é😀"});
}

const char* kToml = R"(# top
name = "x" # trailing
lit = 'a'
a.b = 1

[package]
version = "0.1.0"
deps = { serde = { version = "1.0" }, x = "éé" }

[srv.sub]
k = 1979-05-27T07:32:00Z

[[bin]]
name = "one"
)";

TEST(QueryTOML, Reads) {
  auto d = toml(kToml);
  EXPECT_EQ(texts(QueryV3(d->root, "get(\"package\").deps.serde.version")), std::vector<std::string>{"1.0"});
  EXPECT_EQ(texts(SelectMultiple(d->root, "srv.sub.k")), std::vector<std::string>{"1979-05-27T07:32:00Z"});
  // "srv" is listed although only [srv.sub] has a header, and names come in order of first
  // appearance.
  EXPECT_EQ(texts(SelectMultiple(d->root, ".-")), (std::vector<std::string>{"name", "lit", "a", "package", "srv", "bin"}));
  EXPECT_EQ(texts(SelectMultiple(d->root, "bin.[0].name")), std::vector<std::string>{"one"});
}

TEST(QueryTOML, EditsChangeOnlyTheValueBytes) {
  auto d = toml(kToml);
  ASSERT_TRUE(ModifyV3(d->root, "package.version", "0.2.0"));
  ASSERT_TRUE(ModifyV3(d->root, "package.deps.x", "ü"));
  ASSERT_TRUE(ModifyV3(d->root, "lit", "b"));
  auto out = d->Write();
  ASSERT_TRUE(out) << out.error().message();
  std::string want = kToml;
  want.replace(want.find("\"0.1.0\""), 7, "\"0.2.0\"");
  want.replace(want.find("\"éé\""), std::string("\"éé\"").size(), "\"ü\"");
  // A value keeps its quote style: the literal string 'a' becomes 'b', not "b".
  want.replace(want.find("'a'"), 3, "'b'");
  EXPECT_EQ(*out, want);
}

TEST(QueryTOML, CreatedKeysGoAtTheEndOfTheirTable) {
  auto d = toml(kToml);
  ASSERT_TRUE(Put(d->root, "package.edition", "2021"));
  ASSERT_TRUE(Put(d->root, "top", "t"));
  ASSERT_TRUE(Put(d->root, "a.c", "2"));
  ASSERT_TRUE(Put(d->root, "package.deps.y", "1"));
  ASSERT_TRUE(Put(d->root, "new.table.key", "v"));
  ASSERT_TRUE(Put(d->root, "srv.other", "o"));
  auto out = d->Write();
  ASSERT_TRUE(out) << out.error().message();
  // New keys follow the last line of their table: a.c after a.b, and top before the first header.
  // "y" goes inside the inline table. [srv] had no header, so one is added at the end, and
  // new.table gets a single header without a separate [new].
  EXPECT_EQ(*out, R"(# top
name = "x" # trailing
lit = 'a'
a.b = 1
a.c = "2"
top = "t"

[package]
version = "0.1.0"
deps = { serde = { version = "1.0" }, x = "éé", y = "1" }
edition = "2021"

[srv.sub]
k = 1979-05-27T07:32:00Z

[[bin]]
name = "one"

[srv]
other = "o"

[new.table]
key = "v"
)");
}

TEST(QueryTOML, CreatedLinesTakeTheFilesLineEnding) {
  auto d = toml("[a]\r\nx = 1\r\n");
  ASSERT_TRUE(Put(d->root, "a.y", "2"));
  ASSERT_TRUE(Put(d->root, "b.z", "3"));
  // The blank line before the added [b] header ends in CRLF as well.
  EXPECT_EQ(*d->Write(), "[a]\r\nx = 1\r\ny = \"2\"\r\n\r\n[b]\r\nz = \"3\"\r\n");
}

TEST(QueryCSV, RewritesOnlyChangedRecords) {
  const std::string text = "name;version\n# comment\nx;1.0\n;\n\"y;z\";2.0\r\n";
  auto d = ParseCSV(text, ';', '#');
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(texts(SelectMultiple((*d)->root, ".[*].name")), (std::vector<std::string>{"x", "y;z"}));
  // The record ";" has only empty cells and is no row, so index 1 is the "y;z" record. Its first
  // cell must stay quoted because it contains the separator.
  ASSERT_TRUE(Put((*d)->root, ".[1].version", "3 0"));
  auto out = (*d)->Write();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "name;version\n# comment\nx;1.0\n;\n\"y;z\";3 0\r\n");
  // The put succeeds on the tree, but the header has no column "extra", so the failure shows up
  // only in Write.
  ASSERT_TRUE(Put((*d)->root, ".[0].extra", "1"));
  EXPECT_FALSE((*d)->Write());
}

TEST(QueryCSV, DuplicateHeadersKeepTheirColumns) {
  // A put changes the last column of a name, as a lookup reads it; the writer keeps each cell in its column.
  auto d = ParseCSV("a,a\n1,2\n");
  ASSERT_TRUE(d);
  ASSERT_TRUE(Put((*d)->root, ".[0].a", "#3"));
  EXPECT_EQ(*(*d)->Write(), "a,a\n1,#3\n");
  auto first = ParseCSV("a,b\n1,2\n");
  ASSERT_TRUE(Put((*first)->root, ".[0].a", "#3"));
  // Unquoted, a leading #3 would make the record a comment. In the second column, as above, it
  // needs no quotes.
  EXPECT_EQ(*(*first)->Write(), "a,b\n\"#3\",2\n");  // never a comment line
}

TEST(QueryCSV, ReadErrors) {
  EXPECT_TRUE(ParseCSV("a,b\n1\n").error().message() == "record on line 2: wrong number of fields");
  // Columns count from 1: in 1,x"y the quote is the fourth character.
  EXPECT_EQ(ParseCSV("a,b\n1,x\"y\n").error().message(), "parse error on line 2, column 4: bare \" in non-quoted field");
  EXPECT_TRUE(ParseCSV("# only\n\n").error().is(ErrNoCSVRecord));
  auto d = ParseCSV("a,b\n\"multi\nline\",2\n");
  ASSERT_TRUE(d);
  EXPECT_EQ(texts(SelectMultiple((*d)->root, ".[0].a")), std::vector<std::string>{"multi\nline"});
}

}  // namespace
}  // namespace korvatine::query
