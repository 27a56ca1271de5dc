// Parses the input as a template with the full function library and runs it
// on a small fixed data set. Any outcome is fine except a crash, a sanitizer
// report or an escaping exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/sprig/sprig.hpp"
#include "lib/template/template.hpp"

using namespace korvatine;

namespace {
// No clock, environment, randomness or name lookups from the machine.
class FixedHost : public sprig::Host {
 public:
  std::string getenv(const std::string& name) const override { return name == "HOME" ? "/home/fuzz" : ""; }
  timefmt::Time now() const override { return timefmt::Time::Unix(1714979289, 123456789); }
  timefmt::LocationPtr local() const override { return timefmt::UTCZone(); }
  void random(unsigned char* out, size_t n) const override {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(i * 7);
  }
  std::vector<std::string> lookupHost(const std::string&) const override { return {}; }
};

const Value& data() {
  static const Value d = Value::parse(R"({"name":"korva","version":"1.2.3","n":42,"f":1.5,"ok":true,
    "list":[1,"two",3.5,null,{"k":"v"}],"map":{"a":"x","b":[1,2],"c":{"d":null}},"empty":""})");
  return d;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  static const tmpl::FuncMap funcs = sprig::funcMap(std::make_shared<FixedHost>());
  auto t = tmpl::parseTemplate("fuzz", text, funcs);
  if (!t) return 0;
  (void)t->execute(tmpl::Val::data(data()));
  (void)t->option("missingkey=error");
  (void)t->execute(tmpl::Val::data(data()));
  return 0;
}
