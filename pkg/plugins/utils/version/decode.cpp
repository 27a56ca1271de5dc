#include "pkg/plugins/utils/version/decode.hpp"

#include "lib/format/format.hpp"

namespace korvatine::plugins::utils::version {

namespace detail {

namespace {
bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error wrongType(std::string_view where, std::string_view key, std::string_view want, const Value& got) {
  return Error(format("%s: %q expects %s, got %s", where, key, want, got.type_name()));
}
}  // namespace

const Value* findKey(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (equalFold(it.key(), key)) return &it.value();
  return nullptr;
}

Status decodeText(const Value& obj, std::string_view key, std::string& out, std::string_view where) {
  const Value* v = findKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(wrongType(where, key, "a text", *v));
  out = v->get<std::string>();
  return {};
}

Status decodeFlag(const Value& obj, std::string_view key, bool& out, std::string_view where) {
  const Value* v = findKey(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return fail(wrongType(where, key, "true or false", *v));
  out = v->get<bool>();
  return {};
}

}  // namespace detail

Result<Filter> DecodeFilter(const Value& v) {
  Filter f;
  if (v.is_null()) return f;
  if (!v.is_object()) return fail(format("versionfilter: expects a map, got %s", v.type_name()));
  const char* where = "versionfilter";
  for (auto st : {detail::decodeText(v, "kind", f.Kind, where), detail::decodeText(v, "pattern", f.Pattern, where),
                  detail::decodeFlag(v, "strict", f.Strict, where), detail::decodeText(v, "regex", f.Regex, where)})
    if (!st) return fail(st.error());
  if (const Value* r = detail::findKey(v, "replaceall"); r && !r->is_null()) {
    if (!r->is_object()) return fail(format("versionfilter: \"replaceall\" expects a map, got %s", r->type_name()));
    const char* rwhere = "versionfilter.replaceall";
    for (auto st : {detail::decodeText(*r, "pattern", f.ReplaceAll.Pattern, rwhere),
                    detail::decodeText(*r, "replacement", f.ReplaceAll.Replacement, rwhere)})
      if (!st) return fail(st.error());
  }
  return f;
}

Value EncodeFilter(const Filter& f) {
  Value out = Value::object();
  if (!f.Kind.empty()) out["kind"] = f.Kind;
  if (!f.Pattern.empty()) out["pattern"] = f.Pattern;
  if (f.Strict) out["strict"] = true;
  if (!f.Regex.empty()) out["regex"] = f.Regex;
  if (!f.ReplaceAll.Pattern.empty() || !f.ReplaceAll.Replacement.empty()) {
    Value r = Value::object();
    if (!f.ReplaceAll.Pattern.empty()) r["pattern"] = f.ReplaceAll.Pattern;
    if (!f.ReplaceAll.Replacement.empty()) r["replacement"] = f.ReplaceAll.Replacement;
    out["replaceall"] = r;
  }
  return out;
}

}  // namespace korvatine::plugins::utils::version
