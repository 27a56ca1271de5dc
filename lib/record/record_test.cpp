#include "lib/record/record.hpp"

#include <gtest/gtest.h>

#include "lib/json/json.hpp"

namespace korvatine::record {
namespace {

struct Report {
  std::string Name;
  std::map<std::string, std::string> Labels;
  std::string ConsoleOutput;

  static const Fields<Report>& fields() {
    static const Fields<Report> f{
        RECORD_FIELD(Report, Name),
        RECORD_FIELD(Report, Labels),
        RECORD_FIELD(Report, ConsoleOutput).omitEmptyJSON(),
    };
    return f;
  }
};

struct Branch {
  std::string Source;
  std::string Working;
  static const Fields<Branch>& fields() {
    static const Fields<Branch> f{field("Source", &Branch::Source), field("Working", &Branch::Working)};
    return f;
  }
};

struct GitSpec {
  std::string URL;
  std::string Branch;
  int Depth = 1;
  bool Force = false;
  double Ratio = 0;
  std::vector<std::string> Files;
  std::optional<std::uint8_t> Small;
  std::optional<record::Branch> Nested;
  std::map<std::string, int> Counts;
  Value Spec;
  std::shared_ptr<record::Branch> Shared;

  static const Fields<GitSpec>& fields() {
    static const Fields<GitSpec> f{
        field("URL", &GitSpec::URL).doc("repository address").required(),
        field("Branch", &GitSpec::Branch).yaml("branch").omitEmpty(),
        field("Depth", &GitSpec::Depth),
        field("Force", &GitSpec::Force).omitEmpty(),
        field("Ratio", &GitSpec::Ratio).omitEmpty(),
        field("Files", &GitSpec::Files).omitEmpty(),
        field("Small", &GitSpec::Small).omitEmpty(),
        field("Nested", &GitSpec::Nested).omitEmpty(),
        field("Counts", &GitSpec::Counts).omitEmpty(),
        field("Spec", &GitSpec::Spec).omitEmpty().hidden(),
        field("Shared", &GitSpec::Shared).omitEmpty(),
    };
    return f;
  }
};

std::string jsonOf(const Value& v) { return json::Marshal(v, json::KeyOrder::Stored).value(); }

TEST(Record, EncodesJSONInFieldOrderWithSortedMaps) {
  Report r{"a<b", {{"z", "1"}, {"a", "2"}}, ""};
  auto text = toJSON(r);
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, R"({"Name":"a\u003cb","Labels":{"a":"2","z":"1"}})");
  r.ConsoleOutput = "out";
  r.Labels.clear();
  EXPECT_EQ(toJSON(r).value(), R"({"Name":"a\u003cb","Labels":null,"ConsoleOutput":"out"})");
}

TEST(Record, DecodesKeysWithoutRegardToCase) {
  Value in = Value::parse(R"({"URL":"x","BRANCH":"main","other":1})");
  auto spec = decodeAs<GitSpec>(in);
  ASSERT_TRUE(spec.has_value()) << spec.error().message();
  EXPECT_EQ(spec->URL, "x");
  EXPECT_EQ(spec->Branch, "main");
  EXPECT_EQ(spec->Depth, 1);  // default kept
}

TEST(Record, ExactKeyBeatsFoldedOne) {
  Value in = Value::parse(R"({"Branch":"folded","branch":"exact","url":"u"})");
  auto spec = decodeAs<GitSpec>(in).value();
  EXPECT_EQ(spec.Branch, "exact");
  EXPECT_EQ(spec.URL, "u");
}

TEST(Record, ExactKeysOnlyMatchManifestKey) {
  Value in = Value::parse(R"({"URL":"x","branch":"main"})");
  auto spec = decodeAs<GitSpec>(in, DecodeOptions{.exactKeys = true}).value();
  EXPECT_EQ(spec.URL, "");
  EXPECT_EQ(spec.Branch, "main");
}

TEST(Record, DecodesNestedValues) {
  Value in = Value::parse(R"({
    "url": "u", "depth": 3.9, "force": true, "ratio": 2, "files": ["a", "b"], "small": 200,
    "nested": {"SOURCE": "s"}, "counts": {"b": 2, "a": 1}, "spec": {"k": [1, {"z": null}]},
    "shared": {"working": "w"}
  })");
  auto spec = decodeAs<GitSpec>(in);
  ASSERT_TRUE(spec.has_value()) << spec.error().message();
  EXPECT_EQ(spec->Depth, 3);  // truncated, as a Go conversion does
  EXPECT_TRUE(spec->Force);
  EXPECT_EQ(spec->Ratio, 2.0);
  EXPECT_EQ(spec->Files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(spec->Small, 200);
  ASSERT_TRUE(spec->Nested.has_value());
  EXPECT_EQ(spec->Nested->Source, "s");
  EXPECT_EQ(spec->Counts.at("b"), 2);
  EXPECT_EQ(spec->Spec["k"][1], Value::parse(R"({"z":null})"));
  ASSERT_NE(spec->Shared, nullptr);
  EXPECT_EQ(spec->Shared->Working, "w");
}

TEST(Record, NullLeavesFieldsAlone) {
  GitSpec s;
  s.Depth = 7;
  ASSERT_TRUE(decode(Value::parse(R"({"depth":null,"nested":null})"), s).has_value());
  EXPECT_EQ(s.Depth, 7);
  EXPECT_FALSE(s.Nested.has_value());
  ASSERT_TRUE(decode(Value(nullptr), s).has_value());
}

TEST(Record, TypeErrorsNameTheKeyAndAreAllReported) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"url":1})", "1 error(s) decoding:\n\n* 'url' expected type 'string', got unconvertible type 'int', value: '1'"},
      {R"({"Depth":"3"})", "1 error(s) decoding:\n\n* 'Depth' expected type 'int', got unconvertible type 'string', value: '3'"},
      {R"({"force":"yes"})", "1 error(s) decoding:\n\n* 'force' expected type 'bool', got unconvertible type 'string', value: 'yes'"},
      {R"({"files":"a"})", "1 error(s) decoding:\n\n* 'files': source data must be an array or slice, got string"},
      {R"({"files":["a",2]})", "1 error(s) decoding:\n\n* 'files[1]' expected type 'string', got unconvertible type 'int', value: '2'"},
      {R"({"nested":[1]})", "1 error(s) decoding:\n\n* 'nested' expected a map, got 'slice'"},
      {R"({"nested":{"source":{"a":1}}})",
       "1 error(s) decoding:\n\n* 'nested.source' expected type 'string', got unconvertible type 'map[string]interface {}', value: 'map[a:1]'"},
      {R"({"counts":{"x":true}})", "1 error(s) decoding:\n\n* 'counts[x]' expected type 'int', got unconvertible type 'bool', value: 'true'"},
      {R"({"small":300})", "1 error(s) decoding:\n\n* 'small' value 300 is out of range for type 'uint8'"},
      {R"({"url":true,"depth":[]})",
       "2 error(s) decoding:\n\n* 'depth' expected type 'int', got unconvertible type '[]interface {}', value: '[]'\n"
       "* 'url' expected type 'string', got unconvertible type 'bool', value: 'true'"},
      {R"("text")", "1 error(s) decoding:\n\n* '' expected a map, got 'string'"},
  };
  for (const auto& c : cases) {
    auto r = decodeAs<GitSpec>(Value::parse(c.in));
    ASSERT_FALSE(r.has_value()) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_TRUE(r.error().is(ErrDecode));
  }
}

TEST(Record, ScalarsToTextForYAMLDocuments) {
  auto r = decodeAs<GitSpec>(Value::parse(R"({"url":1.5,"branch":true})"), DecodeOptions{.scalarsToText = true});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->URL, "1.5");
  EXPECT_EQ(r->Branch, "true");
}

TEST(Record, YAMLFormUsesManifestKeysAndOmitsEmpty) {
  GitSpec s;
  s.URL = "u";
  s.Depth = 0;
  Value v = toValue(s, Format::YAML);
  EXPECT_EQ(jsonOf(v), R"({"url":"u","depth":0})");
  EXPECT_EQ(jsonOf(toValue(s, Format::YAML, true)), R"({"url":"u"})");
  // A present optional is not empty, even when its record is.
  s.Nested = record::Branch{};
  EXPECT_EQ(jsonOf(toValue(s, Format::YAML)), R"({"url":"u","depth":0,"nested":{"source":"","working":""}})");
}

TEST(Record, NestedRecordEmptyInYAMLWhenAllFieldsAre) {
  struct Outer {
    record::Branch B;
    static const Fields<Outer>& fields() {
      static const Fields<Outer> f{field("B", &Outer::B).omitEmpty()};
      return f;
    }
  };
  Outer o;
  EXPECT_EQ(jsonOf(toValue(o, Format::YAML)), "{}");
  EXPECT_EQ(toJSON(o).value(), R"({"B":{"Source":"","Working":""}})");  // a Go struct is never empty
  o.B.Working = "w";
  EXPECT_EQ(jsonOf(toValue(o, Format::YAML)), R"({"b":{"source":"","working":"w"}})");
}

TEST(Record, AnyValuesAreSortedLikeGoMaps) {
  GitSpec s;
  s.Spec = Value::parse(R"({"z":1,"a":{"y":2,"b":3}})");
  EXPECT_EQ(toJSON(s).value(), R"({"URL":"","Depth":1,"Spec":{"a":{"b":3,"y":2},"z":1}})");
}

TEST(Record, TemplateValueUsesGoNames) {
  GitSpec s;
  s.URL = "u";
  s.Files = {"f"};
  Value t = toTemplateValue(s);
  EXPECT_EQ(t["URL"], "u");
  EXPECT_EQ(t["Files"], Value::array({"f"}));
  EXPECT_TRUE(t["Nested"].is_null());
  EXPECT_TRUE(t["Counts"].is_object());
  EXPECT_EQ(fieldValue(s, "Depth"), Value(1));
  EXPECT_EQ(fieldValue(s, "Missing"), std::nullopt);
}

struct Resource {
  std::string Name;
  std::string Kind;
  static const Fields<Resource>& fields() {
    static const Fields<Resource> f{RECORD_FIELD(Resource, Name).omitEmpty(), RECORD_FIELD(Resource, Kind)};
    return f;
  }
};

struct SourceConfig {
  record::Resource Resource;
  std::string SourceID;
  static const Fields<SourceConfig>& fields() {
    static const Fields<SourceConfig> f{
        field("ResourceConfig", &SourceConfig::Resource).embed(),
        field("SourceID", &SourceConfig::SourceID).doc("source to read").required(),
    };
    return f;
  }
};

TEST(Record, EmbeddedRecordsAreFlattened) {
  auto c = decodeAs<SourceConfig>(Value::parse(R"({"name":"n","KIND":"file","sourceid":"s"})")).value();
  EXPECT_EQ(c.Resource.Name, "n");
  EXPECT_EQ(c.Resource.Kind, "file");
  EXPECT_EQ(c.SourceID, "s");
  EXPECT_EQ(toJSON(c).value(), R"({"Name":"n","Kind":"file","SourceID":"s"})");
  Value t = toTemplateValue(c);
  EXPECT_EQ(t["Kind"], "file");
  EXPECT_EQ(t["ResourceConfig"]["Name"], "n");
  Value schema = jsonSchema<SourceConfig>();
  EXPECT_EQ(jsonOf(schema),
            R"({"properties":{"name":{"type":"string"},"kind":{"type":"string"},)"
            R"("sourceid":{"type":"string","description":"source to read"}},)"
            R"("additionalProperties":false,"type":"object","required":["sourceid"]})");
}

TEST(Record, SchemaOptions) {
  struct Opts {
    std::string Mode;
    Value Spec;
    std::string Old;
    std::vector<int> List;
    std::map<std::string, bool> Flags;
    static const Fields<Opts>& fields() {
      static const Fields<Opts> f{
          field("Mode", &Opts::Mode).enumeration({"a", "b"}),
          field("Spec", &Opts::Spec).schemaOverride({{"type", "object"}}),
          field("Old", &Opts::Old).hidden(),
          field("List", &Opts::List).json("items"),
          field("Flags", &Opts::Flags).schemaKey("FLAGS"),
      };
      return f;
    }
  };
  EXPECT_EQ(jsonOf(jsonSchema<Opts>()),
            R"({"properties":{"mode":{"type":"string","enum":["a","b"]},"spec":{"type":"object"},)"
            R"("items":{"items":{"type":"integer"},"type":"array"},)"
            R"("FLAGS":{"additionalProperties":{"type":"boolean"},"type":"object"}},)"
            R"("additionalProperties":false,"type":"object"})");
}

// A type with its own conversion: a version written as "major.minor".
struct Version {
  int Major = 0;
  int Minor = 0;
  Status fromValue(const Value& v) {
    if (!v.is_string()) return fail("version must be a text");
    if (std::sscanf(v.get<std::string>().c_str(), "%d.%d", &Major, &Minor) != 2) return fail("bad version");
    return {};
  }
  Value toValue() const { return std::to_string(Major) + "." + std::to_string(Minor); }
  bool isEmpty() const { return Major == 0 && Minor == 0; }
  static Value jsonSchema() { return {{"type", "string"}, {"pattern", "^[0-9]+\\.[0-9]+$"}}; }
};

struct WithVersion {
  Version V;
  Any Config;
  static const Fields<WithVersion>& fields() {
    static const Fields<WithVersion> f{
        field("Version", &WithVersion::V).omitEmpty(),
        field("Config", &WithVersion::Config),
    };
    return f;
  }
};

TEST(Record, CustomHooks) {
  auto w = decodeAs<WithVersion>(Value::parse(R"({"version":"1.20"})"));
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->V.Minor, 20);
  EXPECT_EQ(toJSON(*w).value(), R"({"Version":"1.20","Config":null})");
  EXPECT_EQ(jsonOf(jsonSchema<WithVersion>()["properties"]["version"]), R"({"type":"string","pattern":"^[0-9]+\\.[0-9]+$"})");
  auto bad = decodeAs<WithVersion>(Value::parse(R"({"version":"x"})"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "1 error(s) decoding:\n\n* error decoding 'version': bad version");
  EXPECT_EQ(toJSON(WithVersion{}).value(), R"({"Config":null})");
}

TEST(Record, AnyHoldsRecordsOrValues) {
  WithVersion w;
  w.Config = Any::of(Resource{"", "file"});
  EXPECT_EQ(toJSON(w).value(), R"({"Config":{"Kind":"file"}})");
  EXPECT_EQ(jsonOf(toValue(w, Format::YAML)), R"({"config":{"kind":"file"}})");
  ASSERT_NE(w.Config.as<Resource>(), nullptr);
  EXPECT_EQ(w.Config.as<Resource>()->Kind, "file");
  EXPECT_EQ(w.Config.as<Branch>(), nullptr);
  w.Config = Value::parse(R"({"b":1,"a":2})");
  EXPECT_EQ(toJSON(w).value(), R"({"Config":{"a":2,"b":1}})");
}

TEST(Record, RejectUnknownNamesEveryStrayKeyAtEveryDepth) {
  DecodeOptions strict;
  strict.rejectUnknown = true;
  // Known keys in any case, embedded records' keys and nested records.
  EXPECT_TRUE(decodeAs<SourceConfig>(Value::parse(R"({"NAME":"n","kind":"file","SourceId":"s"})"), strict));
  GitSpec spec;
  auto st = decode(Value::parse(R"({"url":"u","zeta":1,"alpha":2,"nested":{"source":"a","extra":0}})"), spec,
                   strict);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "2 error(s) decoding:\n\n* '' has invalid keys: alpha, zeta\n* 'nested' has invalid keys: extra");
  // Off by default: stray keys are ignored.
  EXPECT_TRUE(decodeAs<GitSpec>(Value::parse(R"({"url":"u","zeta":1})")));
}

TEST(Record, AnyShowsTheFieldsOfItsRecord) {
  EXPECT_FALSE(Any(Value::object()).fieldShapes());
  auto shapes = Any::of(SourceConfig{}).fieldShapes();
  ASSERT_TRUE(shapes);
  ASSERT_EQ(shapes->size(), 2u);
  EXPECT_TRUE((*shapes)[0].info.embedded);
  ASSERT_EQ((*shapes)[0].nested.size(), 2u);
  EXPECT_EQ((*shapes)[0].nested[1].info.yamlKey, "kind");
  EXPECT_EQ((*shapes)[1].info.yamlKey, "sourceid");
}

// A record owned elsewhere, described from outside.
struct Foreign {
  std::string A;
};

}  // namespace

template <>
struct Describe<Foreign> {
  static const Fields<Foreign>& fields() {
    static const Fields<Foreign> f{field("A", &Foreign::A).json("a")};
    return f;
  }
};

namespace {

TEST(Record, DescribeFromOutside) {
  auto f = decodeAs<Foreign>(Value::parse(R"({"A":"x"})")).value();
  EXPECT_EQ(f.A, "x");
  EXPECT_EQ(toJSON(f).value(), R"({"a":"x"})");
  std::vector<Foreign> list{f};
  EXPECT_EQ(toJSON(list).value(), R"([{"a":"x"}])");
}

}  // namespace
}  // namespace korvatine::record

namespace korvatine::record {
namespace {

// A field refined after it is made (`f = std::move(f).required()`) is handed
// back to itself: it keeps everything set before.
struct Titled {
  std::string Name;
  static const Fields<Titled>& fields() {
    static const Fields<Titled> f = [] {
      auto name = field("Name", &Titled::Name).doc("the name").alias("title").alias("label");
      name = std::move(name).required();
      return Fields<Titled>{std::move(name)};
    }();
    return f;
  }
};

TEST(Record, AFieldRefinedInPlaceKeepsItsSettings) {
  const auto& name = Titled::fields().list().at(0);
  EXPECT_TRUE(name.info.required);
  EXPECT_EQ(name.info.description, "the name");
  EXPECT_EQ(name.info.aliases, (std::vector<std::string>{"title", "label"}));
  auto t = decodeAs<Titled>(Value::parse(R"({"label":"main"})"));
  ASSERT_TRUE(t) << t.error().message();
  EXPECT_EQ(t->Name, "main");
}

}  // namespace
}  // namespace korvatine::record
