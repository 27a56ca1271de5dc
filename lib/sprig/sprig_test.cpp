#include "lib/sprig/sprig.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/template/template.hpp"

namespace korvatine::sprig {
namespace {

// A host with a fixed clock, environment, resolver and a predictable random source.
class FakeHost : public Host {
 public:
  std::map<std::string, std::string> env{{"HOME", "/home/tester"}, {"NAME", "korva"}};
  timefmt::Time clock = timefmt::Time::Unix(1714979289, 123456789);
  mutable unsigned char counter = 0;

  std::string getenv(const std::string& name) const override {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  }
  timefmt::Time now() const override { return clock; }
  timefmt::LocationPtr local() const override { return timefmt::UTCZone(); }
  void random(unsigned char* out, size_t n) const override {
    for (size_t i = 0; i < n; ++i) out[i] = counter++;
  }
  std::vector<std::string> lookupHost(const std::string& name) const override {
    if (name == "example.test") return {"192.0.2.7"};
    return {};
  }
};

std::string render(std::string_view text, const Value& data = Value::object(),
                   std::shared_ptr<const Host> host = std::make_shared<FakeHost>()) {
  auto t = tmpl::parseTemplate("t", text, funcMap(host));
  if (!t) return "PARSE: " + t.error().message();
  auto out = t->execute(tmpl::Val::data(data));
  if (!out) return "ERR: " + out.error().message();
  return *out;
}

struct Case {
  std::string text, want;
};

// A want of "FAIL: msg" matches an execution error whose text ends with "error calling FN: msg".
void check(const std::vector<Case>& cases, const Value& data = Value::object()) {
  for (const auto& c : cases) {
    std::string got = render(c.text, data);
    if (c.want.starts_with("FAIL: ")) {
      EXPECT_TRUE(got.starts_with("ERR: template: t:1:")) << c.text << " gave " << got;
      EXPECT_TRUE(got.ends_with(c.want.substr(6))) << c.text << " gave " << got;
      EXPECT_NE(got.find(": error calling "), std::string::npos) << got;
      continue;
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Sprig, ManifestDefaultsAndQuoting) {
  EXPECT_EQ(render("image: {{ .image | default \"nginx\" }}\ntag: {{ .tag | quote }}", Value{{"tag", "1.0"}}),
            "image: nginx\ntag: \"1.0\"");
}

TEST(SprigStrings, AsGoWritesThem) {
  check({
      {"{{ \"hello world\" | upper }}|{{ lower \"ÀB\" }}", "HELLO WORLD|àb"},
      {"{{ title \"hello world-foo bar_baz\" }}|{{ untitle \"Hello World\" }}", "Hello World-Foo Bar_baz|hello world"},
      {"{{ abbrev 5 \"hello world\" }}|{{ abbrevboth 5 10 \"1234 5678 9123\" }}", "he...|...5678..."},
      {"{{ trunc 5 \"hello world\" }}|{{ trunc -5 \"hello world\" }}|{{ trunc 50 \"hi\" }}", "hello|world|hi"},
      {"{{ substr 0 5 \"hello world\" }}|{{ substr 6 -1 \"hello world\" }}", "hello|world"},
      {"{{ repeat 3 \"ab\" }}|{{ trimAll \"$\" \"$5.00$\" }}|{{ trimSuffix \"-\" \"hello-\" }}|{{ trimPrefix \"-\" \"-hello\" }}",
       "ababab|5.00|hello|hello"},
      {"{{ trim \"  hi \\n\" }}|{{ nospace \"hello w o r l d\" }}|{{ initials \"First Try\" }}", "hi|helloworld|FT"},
      {"{{ swapcase \"This Is A.Test\" }}", "tHIS iS a.tEST"},
      {"{{ snakecase \"FirstName\" }} {{ snakecase \"HTTPServer\" }} {{ snakecase \"NoHTTPS\" }} {{ snakecase \"GO_PATH\" }} "
       "{{ snakecase \"GO PATH\" }} {{ snakecase \"http2xx\" }} {{ snakecase \"HTTP20xOK\" }} {{ snakecase \"Bld4Floor3rd\" }}",
       "first_name http_server no_https go_path go_path http_2xx http_20x_ok bld4_floor_3rd"},
      {"{{ camelcase \"http_server\" }} {{ camelcase \"no_https\" }} {{ camelcase \"_complex__case_\" }} {{ kebabcase \"FirstName\" }}",
       "HttpServer NoHttps _Complex_Case_ first-name"},
      {"{{ wrap 5 \"Hello World\" }}|{{ wrapWith 5 \"\\t\" \"Hello World\" }}|{{ wrap 3 \"abcdefgh ij\" }}",
       "Hello\nWorld|Hello\tWorld|abcdefgh\nij"},
      {"{{ contains \"cat\" \"catch\" }} {{ hasPrefix \"ca\" \"catch\" }} {{ hasSuffix \"ch\" \"catch\" }}", "true true true"},
      {"{{ quote \"a\" 1 .nope }}|{{ squote \"a\" 2 }}|{{ cat \"hello\" \"beautiful\" 3 .nope }}",
       "\"a\" \"1\"|'a' '2'|hello beautiful 3"},
      {"{{ indent 2 \"a\\nb\" }}|{{ nindent 2 \"a\" }}", "  a\n  b|\n  a"},
      {"{{ replace \" \" \"-\" \"I Am Henry VIII\" }}|{{ plural \"one\" \"many\" 2 }}|{{ plural \"one\" \"many\" 1 }}",
       "I-Am-Henry-VIII|many|one"},
      {"{{ splitList \",\" \"a,b,c\" }}|{{ $a := split \"$\" \"foo$bar$baz\" }}{{ $a._0 }}|{{ splitn \"$\" 2 \"foo$bar$baz\" }}",
       "[a b c]|foo|map[_0:foo _1:bar$baz]"},
      {"{{ list 1 2 3 | join \"-\" }}|{{ toStrings (list 1 .nope \"x\") }}|{{ typeOf (toStrings (list 1)) }}", "1-2-3|[1 x]|[]string"},
      {"{{ hello }}", "Hello!"},
      {"{{ substr 2 1 \"abc\" }}", "ERR: template: t:1:3: executing \"t\" at <substr 2 1 \"abc\">: error calling substr: runtime error: slice bounds out of range [2:1]"},
      {"{{ repeat -1 \"x\" }}", "ERR: template: t:1:3: executing \"t\" at <repeat -1 \"x\">: error calling repeat: strings: negative Repeat count"},
  });
}

// Functions that would build a text or list without bound refuse before
// they take the memory.
TEST(SprigStrings, ResultsAreBounded) {
  check({
      {"{{ repeat 2000000000 \"x\" }}", "FAIL: the result would exceed the limit of 64 MiB of text"},
      {"{{ randAlpha 2000000000 }}", "FAIL: the result would exceed the limit of 64 MiB of text"},
      {"{{ randBytes 2000000000 }}", "FAIL: the result would exceed the limit of 64 MiB of text"},
      {"{{ range until 100000000 }}{{ end }}", "FAIL: the list would exceed the limit of 1000000 elements"},
      {"{{ untilStep 0 2000000000 1 }}", "FAIL: the list would exceed the limit of 1000000 elements"},
      {"{{ seq 2000000000 }}", "FAIL: the list would exceed the limit of 1000000 elements"},
      {"{{ len (until 1000) }}|{{ untilStep 10 0 -4 }}|{{ len (repeat 1000 \"ab\") }}", "1000|[10 6 2]|2000"},
  });
}

TEST(SprigDefaults, EmptinessConversionAndReflection) {
  check({
      {"{{ .nope | default \"foo\" }} {{ \"\" | default \"foo\" }} {{ \"bar\" | default \"foo\" }} {{ 0 | default 5 }} {{ list | default \"e\" }}",
       "foo foo bar 5 e"},
      {"{{ empty .nope }} {{ empty 0 }} {{ empty (dict) }} {{ empty \"x\" }} {{ empty now }}", "true true true false false"},
      {"{{ coalesce 0 \"\" \"x\" }} {{ all 1 \"a\" }} {{ all 1 \"\" }} {{ any 0 \"\" 1 }}", "x true false true"},
      {"{{ ternary \"a\" \"b\" true }} {{ false | ternary \"a\" \"b\" }}", "a b"},
      {"{{ typeOf 1 }} {{ typeOf (add 1 2) }} {{ typeOf 1.5 }} {{ typeOf (list) }} {{ typeOf (dict) }} {{ typeOf now }} {{ typeOf .nope }}",
       "int int64 float64 []interface {} map[string]interface {} time.Time <nil>"},
      {"{{ kindOf (list) }} {{ kindOf \"a\" }} {{ kindOf (dict) }} {{ kindIs \"int\" 3 }} {{ kindOf .nope }}", "slice string map true invalid"},
      {"{{ typeIs \"string\" \"x\" }} {{ typeIsLike \"semver.Version\" (semver \"1.0.0\") }}", "true true"},
      {"{{ deepEqual (list 1 2) (list 1 2) }} {{ deepEqual (list 1) (list \"1\") }} {{ deepEqual 1 (int64 1) }}", "true false false"},
      {"{{ atoi \"42\" }} {{ atoi \"x\" }} {{ int64 \"0x10\" }} {{ int \"3.0\" }} {{ int \"3.5\" }} {{ int 3.9 }} {{ float64 \"1.5\" }}",
       "42 0 16 3 0 3 1.5"},
      {"{{ toDecimal \"0777\" }} {{ toString 5 }} {{ toString .nope }} {{ toString now }}",
       "511 5 <nil> 2024-05-06 07:08:09.123456789 +0000 UTC"},
      {"{{ fail \"stop here\" }}", "ERR: template: t:1:3: executing \"t\" at <fail \"stop here\">: error calling fail: stop here"},
  });
}

TEST(SprigMath, IntegerAndDecimalArithmetic) {
  check({
      {"{{ add 1 2 3 }} {{ add1 5 }} {{ sub 5 3 }} {{ div 7 2 }} {{ mod 7 2 }} {{ mul 2 3 4 }}", "6 6 2 3 1 24"},
      {"{{ max 1 5 3 }} {{ biggest 2 9 }} {{ min 4 2 8 }} {{ add \"2\" 1.9 }}", "5 9 2 3"},
      {"{{ addf 0.1 0.2 }} {{ subf 1.5 0.3 }} {{ mulf 1.1 3 }} {{ divf 1 3 }} {{ add1f 1.5 }} {{ divf 10 4 2 }}",
       "0.3 1.2 3.3 0.3333333333333333 2.5 1.25"},
      {"{{ maxf 1 2.5 }} {{ minf 1 2.5 -3 }} {{ ceil 1.2 }} {{ floor 1.8 }} {{ round 123.5555 3 }} {{ round 123.5 0 }}",
       "2.5 -3 2 1 123.556 124"},
      {"{{ until 3 }} {{ untilStep 0 10 3 }} {{ until -2 }}", "[0 1 2] [0 3 6 9] [0 -1]"},
      {"{{ seq 5 }}|{{ seq -3 }}|{{ seq 2 5 }}|{{ seq 0 2 10 }}|{{ seq 10 -2 0 }}|{{ seq 0 2 -3 }}",
       "1 2 3 4 5|1 0 -1 -2 -3|2 3 4 5|0 2 4 6 8 10|10 8 6 4 2 0|"},
      {"{{ div 1 0 }}", "ERR: template: t:1:3: executing \"t\" at <div 1 0>: error calling div: runtime error: integer divide by zero"},
      {"{{ divf 1 0 }}", "ERR: template: t:1:3: executing \"t\" at <divf 1 0>: error calling divf: decimal division by zero"},
      {"{{ randInt 3 4 }} {{ len (randAlphaNum 12) }} {{ len (randNumeric 3) }} {{ regexMatch \"^[a-zA-Z]+$\" (randAlpha 20) }}",
       "3 12 3 true"},
  });
}

TEST(SprigLists, ListFunctions) {
  check({
      {"{{ list 1 2 3 | first }} {{ list 1 2 3 | last }} {{ rest (list 1 2 3) }} {{ initial (list 1 2 3) }} {{ first (list) }}",
       "1 3 [2 3] [1 2] <no value>"},
      {"{{ append (list 1 2) 3 }} {{ push (list) 1 }} {{ prepend (list 1 2) 0 }} {{ reverse (list 1 2 3) }}", "[1 2 3] [1] [0 1 2] [3 2 1]"},
      {"{{ uniq (list 1 1 2 \"a\" \"a\") }} {{ without (list 1 2 3 2) 2 }} {{ has 2 (list 1 2 3) }} {{ has 4 (list 1 2) }} {{ has 1 .nope }}",
       "[1 2 a] [1 3] true false false"},
      {"{{ compact (list 1 \"\" 0 \"a\" .nope) }} {{ slice (list 1 2 3 4) 1 3 }} {{ slice (list 1 2 3) 1 }} {{ slice (list 1 2) }}",
       "[1 a] [2 3] [2 3] [1 2]"},
      {"{{ concat (list 1) (list 2 3) (list) }} {{ chunk 2 (list 1 2 3 4 5) }} {{ chunk 2 (list) }}", "[1 2 3] [[1 2] [3 4] [5]] []"},
      {"{{ sortAlpha (list \"c\" \"a\" \"B\") }} {{ sortAlpha \"x\" }} {{ mustFirst (list 9) }} {{ tuple 1 \"a\" }}", "[B a c] [x] 9 [1 a]"},
      {"{{ first \"x\" }}", "ERR: template: t:1:3: executing \"t\" at <first \"x\">: error calling first: Cannot find first on type string"},
      {"{{ mustPush 3 1 }}", "ERR: template: t:1:3: executing \"t\" at <mustPush 3 1>: error calling mustPush: Cannot push on type int"},
      {"{{ concat (list 1) 2 }}", "ERR: template: t:1:3: executing \"t\" at <concat (list 1) 2>: error calling concat: Cannot concat type int as list"},
      {"{{ slice \"abc\" 1 }}", "ERR: template: t:1:3: executing \"t\" at <slice \"abc\" 1>: error calling slice: list should be type of slice or array but string"},
  });
}

TEST(SprigDicts, DictionaryFunctions) {
  check({
      {"{{ $d := dict \"b\" 2 \"a\" 1 }}{{ $d }} {{ get $d \"a\" }} [{{ get $d \"x\" }}] {{ hasKey $d \"b\" }} {{ hasKey $d \"x\" }}",
       "map[a:1 b:2] 1 [] true false"},
      {"{{ $d := dict \"a\" 1 }}{{ $_ := set $d \"c\" 3 }}{{ $d }} {{ unset $d \"a\" }} {{ $d }}", "map[a:1 c:3] map[c:3] map[c:3]"},
      {"{{ dict \"odd\" }} {{ dict 1 2 }}", "map[odd:] map[1:2]"},
      {"{{ pluck \"a\" (dict \"a\" 1) (dict \"b\" 2) (dict \"a\" 3) }} {{ keys (dict \"b\" 1 \"a\" 2) (dict \"c\" 3) }} {{ values (dict \"b\" 1 \"a\" 2) }}",
       "[1 3] [a b c] [2 1]"},
      {"{{ pick (dict \"a\" 1 \"b\" 2 \"c\" 3) \"a\" \"c\" \"z\" }} {{ omit (dict \"a\" 1 \"b\" 2) \"a\" }}", "map[a:1 c:3] map[b:2]"},
      {"{{ merge (dict \"a\" 1 \"n\" (dict \"x\" 1)) (dict \"a\" 2 \"b\" 3 \"n\" (dict \"y\" 2)) }}", "map[a:1 b:3 n:map[x:1 y:2]]"},
      {"{{ mergeOverwrite (dict \"a\" 1 \"k\" true) (dict \"a\" 2 \"b\" 3 \"k\" false) }}", "map[a:2 b:3 k:false]"},
      {"{{ merge (dict \"a\" \"\" \"l\" (list 1)) (dict \"a\" \"filled\" \"l\" (list 2 3)) }}", "map[a:filled l:[1]]"},
      {"{{ $d := dict \"x\" 1 }}{{ $m := merge $d (dict \"y\" 2) }}{{ $d }}", "map[x:1 y:2]"},
      {"{{ dig \"a\" \"b\" \"def\" (dict \"a\" (dict \"b\" \"x\")) }} {{ dig \"a\" \"z\" \"def\" (dict \"a\" (dict \"b\" \"x\")) }}", "x def"},
      {"{{ dig \"a\" \"b\" \"def\" (dict \"a\" 1) }}",
       "ERR: template: t:1:3: executing \"t\" at <dig \"a\" \"b\" \"def\" (d...>: error calling dig: interface conversion: interface {} is int, not map[string]interface {}"},
      {"{{ $a := dict \"n\" (dict \"v\" 1) }}{{ $b := deepCopy $a }}{{ $_ := set $b.n \"v\" 2 }}{{ $a.n.v }} {{ $b.n.v }}", "1 2"},
      {"{{ .values.app.name }} {{ index .values \"app\" \"port\" }}", "web 80"},
      {"{{ set .nope \"a\" 1 }}", "ERR: template: t:1:3: executing \"t\" at <set .nope \"a\" 1>: error calling set: assignment to entry in nil map"},
  }, Value{{"values", {{"app", {{"name", "web"}, {"port", 80}}}}}});
}

TEST(SprigEncoding, Base64Base32AndJson) {
  check({
      {"{{ b64enc \"hello\" }} {{ b64dec \"aGVsbG8=\" }} {{ b32enc \"hello\" }} {{ b32dec \"NBSWY3DP\" }}", "aGVsbG8= hello NBSWY3DP hello"},
      {"{{ b64dec \"!!\" }}", "illegal base64 data at input byte 0"},
      {"{{ toJson (dict \"b\" 1 \"a\" (list 1 \"x\" true .nope) \"h\" \"<&>\" \"f\" 1.5) }}",
       "{\"a\":[1,\"x\",true,null],\"b\":1,\"f\":1.5,\"h\":\"\\u003c\\u0026\\u003e\"}"},
      {"{{ toRawJson (dict \"h\" \"<&>\") }}", "{\"h\":\"<&>\"}"},
      {"{{ toPrettyJson (dict \"a\" (list 1 2) \"e\" (list) \"m\" (dict)) }}",
       "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"e\": [],\n  \"m\": {}\n}"},
      {"{{ toJson now }} {{ toJson 1e21 }} {{ toJson 0.000001 }} {{ toJson 1e-7 }}",
       "\"2024-05-06T07:08:09.123456789Z\" 1e+21 0.000001 1e-7"},
      {"{{ $j := fromJson \"{\\\"a\\\": 1, \\\"b\\\": [true, null]}\" }}{{ $j.a }} {{ typeOf $j.a }} {{ $j.b }}", "1 float64 [true <nil>]"},
      {"{{ fromJson \"{\" }}", "<no value>"},
      {"{{ mustFromJson \"{\" }}", "ERR: template: t:1:3: executing \"t\" at <mustFromJson \"{\">: error calling mustFromJson: unexpected end of JSON input"},
      {"{{ mustFromJson \"[1,]\" }}", "ERR: template: t:1:3: executing \"t\" at <mustFromJson \"[1,]\">: error calling mustFromJson: invalid character ']' looking for beginning of value"},
  });
}

TEST(SprigHashes, DigestsAndCrypto) {
  check({
      {"{{ sha256sum \"hello\" }}", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
      {"{{ sha1sum \"hello\" }} {{ adler32sum \"hello\" }}", "aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d 103547413"},
      {"{{ encryptAES \"secretkey\" \"plaintext\" | decryptAES \"secretkey\" }}", "plaintext"},
      {"{{ derivePassword 1 \"long\" \"password\" \"user\" \"example.com\" }}", "ZedaFaxcZaso9*"},
      {"{{ genPrivateKey \"bogus\" }}", "Unknown type bogus"},
      {"{{ uuidv4 }}", "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {"{{ randBytes 3 }}", "AAEC"},
  });
}

}  // namespace
}  // namespace korvatine::sprig

namespace korvatine::sprig {
namespace {

TEST(SprigDates, FormattingParsingAndDurations) {
  check({
      {"{{ now | date \"2006-01-02\" }} {{ date \"Mon Jan _2 15:04:05 MST 2006\" now }}", "2024-05-06 Mon May  6 07:08:09 UTC 2024"},
      {"{{ now }}|{{ now | unixEpoch }}|{{ htmlDate now }}|{{ now.Year }} {{ now.Month }} {{ now.Weekday }} {{ now.YearDay }}",
       "2024-05-06 07:08:09.123456789 +0000 UTC|1714979289|2024-05-06|2024 May Monday 127"},
      {"{{ now | date \"Jan 2, 2006 at 3:04pm (MST) .000 ,999999 Z07:00 -0700\" }}", "May 6, 2024 at 7:08am (UTC) .123 ,123456 Z +0000"},
      {"{{ date \"2006\" 0 }} {{ date \"2006-01-02\" (int64 86400) }} {{ date \"2006\" \"junk\" }}", "1970 1970-01-02 2024"},
      {"{{ now | dateModify \"-1h30m\" | date \"15:04\" }} {{ now | dateModify \"bogus\" | date \"15:04\" }}", "05:38 07:08"},
      {"{{ mustDateModify \"bogus\" now }}",
       "FAIL: mustDateModify: time: invalid duration \"bogus\""},
      {"{{ toDate \"2006-01-02\" \"2017-12-31\" | date \"02/01/2006\" }} {{ toDate \"2006-01-02\" \"nope\" }}",
       "31/12/2017 0001-01-01 00:00:00 +0000 UTC"},
      {"{{ mustToDate \"2006-01-02\" \"2017-13-31\" }}",
       "FAIL: mustToDate: parsing time \"2017-13-31\": month out of range"},
      {"{{ mustToDate \"2006-01-02\" \"17-12-31\" }}",
       "FAIL: mustToDate: parsing time \"17-12-31\" as \"2006-01-02\": cannot parse \"17-12-31\" as \"2006\""},
      {"{{ (toDate \"2006-01-02T15:04:05Z07:00\" \"2020-02-29T23:59:58+02:00\").UTC }}", "2020-02-29 21:59:58 +0000 UTC"},
      {"{{ duration \"95\" }} {{ duration 95 }} {{ duration (int64 3700) }} {{ durationRound \"2h10m5s\" }} {{ durationRound \"400h\" }}",
       "1m35s 0s 1h1m40s 2h 16d"},
      {"{{ ago (now | dateModify \"-90m\") }} {{ durationRound (now | dateModify \"-49h\") }}", "1h30m0s 2d"},
  });
}

TEST(SprigDates, ZonesFromTheSystem) {
  if (!timefmt::LoadLocation("Europe/Berlin")) GTEST_SKIP() << "no zoneinfo on this machine";
  check({
      {"{{ dateInZone \"2006-01-02 15:04 MST\" now \"Europe/Berlin\" }}", "2024-05-06 09:08 CEST"},
      {"{{ dateInZone \"15:04 MST\" (toDate \"2006-01-02\" \"2024-01-15\") \"America/New_York\" }}", "19:00 EST"},
      {"{{ dateInZone \"2006 MST\" (toDate \"2006\" \"2090\") \"Europe/Berlin\" }}", "2090 CET"},
      {"{{ dateInZone \"15:04 MST\" (toDate \"2006-01-02 15:04\" \"2090-07-01 12:00\") \"Europe/Berlin\" }}", "14:00 CEST"},
      {"{{ htmlDateInZone now \"Nowhere/Town\" }} {{ dateInZone \"MST\" now \"../../etc/passwd\" }}", "2024-05-06 UTC"},
  });
}

TEST(SprigSemver, VersionsAndConstraints) {
  check({
      {"{{ semverCompare \">=1.2.0\" \"1.3.0\" }} {{ semverCompare \"^1.2\" \"2.0.0\" }} {{ semverCompare \"~1.2.3\" \"1.2.9\" }} "
       "{{ semverCompare \"~1.2.3\" \"1.3.0\" }}",
       "true false true false"},
      {"{{ semverCompare \"1.2 - 1.4\" \"1.3.5\" }} {{ semverCompare \"1.2 - 1.4\" \"1.5.0\" }} {{ semverCompare \">1.0 <2.0 || >3\" \"4.1.0\" }} {{ semverCompare \">3\" \"3.1.0\" }}",
       "true false true false"},
      {"{{ semverCompare \"1.x\" \"1.9.0\" }} {{ semverCompare \"1.x\" \"2.0.0\" }} {{ semverCompare \"*\" \"0.1.0\" }} {{ semverCompare \"!=1.2.3\" \"1.2.3\" }}",
       "true false true false"},
      {"{{ semverCompare \">=1.0.0\" \"1.1.0-alpha\" }} {{ semverCompare \">=1.0.0-0\" \"1.1.0-alpha\" }} {{ semverCompare \"^0.2.3\" \"0.2.9\" }} "
       "{{ semverCompare \"^0.2.3\" \"0.3.0\" }} {{ semverCompare \"<=1.2\" \"1.2.9\" }} {{ semverCompare \">=1.2.3, <1.3\" \"v1.2.5\" }}",
       "false true true false true true"},
      {"{{ $v := semver \"v1.2.3-beta.1+b5\" }}{{ $v.Major }} {{ $v.Minor }} {{ $v.Patch }} {{ $v.Prerelease }} {{ $v.Metadata }} {{ $v.Original }} {{ $v }}",
       "1 2 3 beta.1 b5 v1.2.3-beta.1+b5 1.2.3-beta.1+b5"},
      {"{{ semver \"1.2\" }} {{ (semver \"1.2.3\").Compare (semver \"1.2.4\") }} {{ (semver \"1.0.0-rc.10\").GreaterThan (semver \"1.0.0-rc.9\") }} "
       "{{ (semver \"1.2.3\").IncMinor }} {{ typeOf (semver \"1\") }}",
       "1.2.0 -1 true 1.3.0 *semver.Version"},
      {"{{ semverCompare \"bad\" \"1.0.0\" }}",
       "FAIL: semverCompare: improper constraint: bad"},
      {"{{ semver \"x.y\" }}", "FAIL: semver: Invalid Semantic Version"},
  });
}

TEST(SprigRegex, GoRegexpSemantics) {
  check({
      {"{{ regexMatch \"^[a-z]+$\" \"abc\" }} {{ regexMatch \"(\" \"abc\" }} {{ regexFindAll \"[2,4,6,8]\" \"123456789\" -1 }} {{ regexFindAll \"[2,4,6,8]\" \"123456789\" 2 }}",
       "true false [2 4 6 8] [2 4]"},
      {"{{ regexFind \"[a-zA-Z][1-9]\" \"abcd1234\" }}|{{ regexFind \"z\" \"abc\" }}|{{ regexFindAll \"z\" \"abc\" -1 }}", "d1||[]"},
      {"{{ regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"${1}W\" }} {{ regexReplaceAll \"a(x*)b\" \"-ab-axxb-\" \"$1W\" }} "
       "{{ regexReplaceAll \"(?P<k>\\\\w+)=(?P<v>\\\\w+)\" \"a=1 b=2\" \"$v:$k $$\" }}",
       "-W-xxW- --- 1:a $ 2:b $"},
      {"{{ regexReplaceAllLiteral \"a(x*)b\" \"-ab-axxb-\" \"${1}\" }} {{ regexReplaceAll \"x*\" \"abc\" \"-\" }}", "-${1}-${1}- -a-b-c-"},
      {"{{ regexSplit \"z+\" \"pizza\" -1 }} {{ regexSplit \"\" \"abc\" -1 }} {{ regexSplit \"a\" \"banana\" 2 }} {{ len (regexSplit \"x\" \"\" -1) }}",
       "[pi a] [a b c] [b nana] 1"},
      {"{{ regexQuoteMeta \"1.2.3 (x)\" }}", "1\\.2\\.3 \\(x\\)"},
      {"{{ regexFind \"(\" \"x\" }}",
       "FAIL: regexFind: regexp: Compile(`(`): error parsing regexp: missing closing ): `(`"},
      {"{{ mustRegexFind \"a**\" \"x\" }}",
       "FAIL: mustRegexFind: error parsing regexp: invalid nested repetition operator: `**`"},
  });
}

TEST(SprigOS, EnvironmentPathsNetworkAndUrls) {
  check({
      {"{{ env \"HOME\" }}|{{ env \"UNSET\" }}|{{ expandenv \"hi $NAME, ${HOME}/x $UNSET$\" }}", "/home/tester||hi korva, /home/tester/x $"},
      {"{{ base \"foo/bar/baz.txt\" }} {{ dir \"foo/bar/baz.txt\" }} {{ clean \"foo/../bar//baz/.\" }} {{ ext \"a/b.tar.gz\" }} {{ isAbs \"/x\" }}",
       "baz.txt foo/bar bar/baz .gz true"},
      {"{{ base \"\" }} {{ base \"/\" }} {{ dir \"x\" }} {{ clean \"/../a/../..\" }} {{ clean \"../../a\" }} {{ osBase \"/a/b/\" }} {{ osIsAbs \"a\" }}",
       ". / . / ../../a b false"},
      {"{{ getHostByName \"example.test\" }}", "192.0.2.7"},
      {"{{ $u := urlParse \"https://user:p%40ss@example.com:8080/a%20b/c?q=1&r=2#frag\" }}"
       "{{ $u.scheme }}|{{ $u.host }}|{{ $u.hostname }}|{{ $u.path }}|{{ $u.query }}|{{ $u.fragment }}|{{ $u.userinfo }}|{{ $u.opaque }}",
       "https|example.com:8080|example.com|/a b/c|q=1&r=2|frag|user:p%40ss|"},
      {"{{ (urlParse \"mailto:someone@example.com\").opaque }} {{ (urlParse \"http://[::1]:80/\").hostname }}", "someone@example.com ::1"},
      {"{{ urlJoin (dict \"scheme\" \"https\" \"host\" \"example.com\" \"path\" \"/a b\" \"query\" \"x=1\" \"fragment\" \"top\" \"userinfo\" \"me:pw\") }}",
       "https://me:pw@example.com/a%20b?x=1#top"},
      {"{{ urlParse \"http://[::1/\" }}",
       "FAIL: urlParse: unable to parse url: parse \"http://[::1/\": missing ']' in host"},
      {"{{ urlParse \"http://exa mple.com/\" }}",
       "FAIL: urlParse: unable to parse url: parse \"http://exa mple.com/\": invalid character \" \" in host name"},
  });
  // Credentials in an address that does not parse are not repeated in the error.
  std::string err = render("{{ urlParse \"http://user:secret@[::1/\" }}");
  EXPECT_EQ(err.find("secret"), std::string::npos) << err;
  EXPECT_NE(err.find("missing ']' in host"), std::string::npos) << err;
}

}  // namespace
}  // namespace korvatine::sprig
