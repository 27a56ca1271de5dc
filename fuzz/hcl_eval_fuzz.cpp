// HCL evaluation: a file's locals evaluated with no variables, then every
// attribute evaluated with them as `local`, must never crash; an expression
// that evaluates does so the same way twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "lib/hcl/eval.hpp"

namespace hcl = korvatine::hcl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string src(reinterpret_cast<const char*>(data), size);
  if (auto tree = hcl::ParseExpressionTree(src, "fuzz.hcl"); tree && *tree) {
    auto a = hcl::Evaluate(**tree);
    auto b = hcl::Evaluate(**tree);
    if (a.has_value() != b.has_value() || (a && *a != *b)) std::abort();
  }
  auto file = hcl::ParseWithExpressions(src, "fuzz.hcl");
  if (!file) return 0;
  korvatine::Value local = korvatine::Value::object();
  auto blocks = hcl::PartialContent(file->body, hcl::BodySchema{{{"locals", {}}}}, "fuzz.hcl");
  if (blocks) {
    for (const hcl::Block* b : *blocks) {
      auto attrs = hcl::JustAttributes(b->body, "fuzz.hcl");
      if (!attrs) continue;
      for (const hcl::Attribute* a : *attrs) {
        if (!a->expr) std::abort();
        if (auto v = hcl::Evaluate(*a->expr, {}, "fuzz.hcl")) local[a->name] = *v;
      }
    }
  }
  hcl::EvalContext ctx;
  ctx.variables = std::map<std::string, korvatine::Value>{{"local", local}};
  for (const auto& a : file->body.attributes) {
    if (!a.expr) std::abort();
    if (auto v = hcl::Evaluate(*a.expr, ctx, "fuzz.hcl")) (void)hcl::ValueText(*v);
  }
  for (const auto& b : file->body.blocks)
    for (const auto& a : b.body.attributes) (void)hcl::Evaluate(*a.expr, ctx, "fuzz.hcl");
  return 0;
}
