// Regular-expression functions. The plain forms fail as Go's MustCompile
// panics do ("regexp: Compile(...): ..."); the must forms return Compile's error.

#include "lib/sprig/goregex.hpp"
#include "lib/sprig/internal.hpp"

namespace korvatine::sprig::detail {

namespace {


Result<std::shared_ptr<const GoRegexp>> compileFor(const std::string& expr, bool must) {
  auto re = GoRegexp::compile(expr);
  if (!re && !must) return fail(mustCompileMessage(expr, re.error()));
  return re;
}

}  // namespace

void addRegex(FuncMap& m) {
  m["regexMatch"] = fn([](std::string regex, std::string s) {
    auto re = GoRegexp::compile(regex);
    return re && (*re)->matchString(s);
  });
  m["mustRegexMatch"] = fn([](std::string regex, std::string s) -> Result<bool> {
    auto re = GoRegexp::compile(regex);
    if (!re) return fail(re.error());
    return (*re)->matchString(s);
  });
  for (bool must : {false, true}) {
    std::string p = must ? "mustR" : "r";
    m[p + "egexFindAll"] = fn([must](std::string regex, std::string s, int n) -> Result<std::vector<std::string>> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return (*re)->findAllString(s, n);
    });
    m[p + "egexFind"] = fn([must](std::string regex, std::string s) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return (*re)->findString(s);
    });
    m[p + "egexReplaceAll"] = fn([must](std::string regex, std::string s, std::string repl) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return (*re)->replaceAll(s, repl, false);
    });
    m[p + "egexReplaceAllLiteral"] = fn([must](std::string regex, std::string s, std::string repl) -> Result<std::string> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return (*re)->replaceAll(s, repl, true);
    });
    m[p + "egexSplit"] = fn([must](std::string regex, std::string s, int n) -> Result<std::vector<std::string>> {
      auto re = compileFor(regex, must);
      if (!re) return fail(re.error());
      return (*re)->split(s, n);
    });
  }
  m["regexQuoteMeta"] = fn([](std::string s) { return quoteMeta(s); });
}

}  // namespace korvatine::sprig::detail
