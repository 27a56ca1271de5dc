/*
 * Writes record shapes as GraphQL documents, posts them as JSON and splits the answer into data
 * and errors. Query and Mutate differ only in the document they build and in the "input" variable;
 * both end in run, which does the HTTP exchange and the decoding. Variables come from a sorted
 * map, so equal input gives equal text. The client's methods are const and keep nothing between
 * calls.
 */
#include "lib/graphql/graphql.hpp"

#include <cctype>

#include "lib/format/format.hpp"

namespace korvatine::graphql {

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

void writeSelection(const std::vector<record::FieldShape>& fields, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ',';
    first = false;
    if (f.info.embedded && f.info.graphql.empty()) {
      // A record embedded without annotation adds its fields to this level.
      std::string inner;
      // The nested call gives "{a,b}"; without its outer braces "a,b" joins the current list,
      // whose comma is already written.
      writeSelection(f.nested, inner);
      out += inner.substr(1, inner.size() - 2);
      continue;
    }
    out += f.info.graphql.empty() ? LowerCamel(f.info.name) : f.info.graphql;
    // A field without nested fields is a leaf and gets no braces, since GraphQL does not allow an
    // empty selection.
    if (!f.nested.empty()) writeSelection(f.nested, out);
  }
  out += '}';
}

std::string variableList(const Variables& variables) {
  std::string out;
  // No separator is needed: commas mean nothing in GraphQL, and the next "$" starts a new
  // variable.
  for (const auto& [name, v] : variables) out += "$" + name + ":" + v.type;
  return out;
}

std::string trimmed(std::string s, size_t max) {
  if (s.size() > max) s = s.substr(0, max) + "...";
  return s;
}

}  // namespace

std::string LowerCamel(std::string_view name) {
  std::string out(name);
  if (out.empty() || !isUpper(out[0])) return out;
  size_t run = 0;
  while (run < out.size() && isUpper(out[run])) ++run;
  // "URLPath": the last capital begins the next word.
  size_t lowerUpTo = (run > 1 && run < out.size() && isLower(out[run])) ? run - 1 : run;
  // "HeadRefName" has a run of 1 and becomes "headRefName"; "URLPath" has a run of 4, of which 3
  // are lowered, giving "urlPath"; "URL" is lowered whole.
  for (size_t i = 0; i < lowerUpTo; ++i) out[i] = toLower(out[i]);
  return out;
}

std::string Selection(const std::vector<record::FieldShape>& fields) {
  std::string out;
  writeSelection(fields, out);
  return out;
}

std::string QueryDocument(const std::string& selection, const Variables& variables) {
  if (variables.empty()) return selection;
  return "query(" + variableList(variables) + ")" + selection;
}

std::string MutationDocument(const std::string& selection, const Variables& variables) {
  if (variables.empty()) return "mutation" + selection;
  return "mutation(" + variableList(variables) + ")" + selection;
}

Status Client::Query(const http::Context& ctx, const Target& target, const Variables& variables) const {
  return run(ctx, QueryDocument(target.selection, variables), variables, target);
}

Status Client::Mutate(const http::Context& ctx, const Target& target, const Variable& input,
                      Variables variables) const {
  // `variables` is the method's own copy, so the caller's map stays as it was; an entry already
  // named "input" is replaced.
  variables["input"] = input;
  return run(ctx, MutationDocument(target.selection, variables), variables, target);
}

Status Client::run(const http::Context& ctx, const std::string& document, const Variables& variables,
                   const Target& target) const {
  Value vars = Value::object();
  // Only the values travel here; the types are already in the document.
  for (const auto& [name, v] : variables) vars[name] = v.value;
  Value payload = Value::object();
  payload["query"] = document;
  payload["variables"] = std::move(vars);
  http::Request req = http::NewRequest("POST", endpoint_, payload.dump());
  req.header.Set("Content-Type", "application/json");
  req.context = ctx;
  auto resp = http_->Do(req);
  if (!resp) return fail(resp.error());
  auto body = resp->ReadBody();
  if (!body) return fail(body.error());

  // With exceptions turned off, a body that is not JSON gives a discarded value. It is parsed
  // before the status check because an error answer may also carry a JSON "message".
  Value doc = Value::parse(*body, nullptr, false);
  if (resp->statusCode != 200) {
    std::string message;
    if (doc.is_object() && doc.contains("message") && doc["message"].is_string())
      message = doc["message"].get<std::string>();
    // The payload lets callers look at the status without reading the text. Its message stays
    // empty when the server gave none, and the error text then quotes the start of the body.
    Error e = message.empty()
                  ? Error::withPayload(format("non-200 OK status code: %s body: %q", resp->status, trimmed(*body, 1024)),
                                       HTTPError{resp->statusCode, resp->status, ""})
                  : Error::withPayload(format("non-200 OK status code: %s: %s", resp->status, message),
                                       HTTPError{resp->statusCode, resp->status, message});
    return fail(e);
  }
  if (doc.is_discarded() || !doc.is_object())
    return fail(format("decoding GraphQL answer: not a JSON object: %q", trimmed(*body, 1024)));

  // Data goes first, so a partial answer reaches the target even when errors follow. If decoding
  // fails, that error is returned and the listed ones are not read.
  if (doc.contains("data") && !doc["data"].is_null() && target.decode) {
    if (auto st = target.decode(doc["data"]); !st) return fail(errorf("decoding GraphQL data: %w", st.error()));
  }
  // An empty "errors" list counts as success.
  if (doc.contains("errors") && doc["errors"].is_array() && !doc["errors"].empty()) {
    Errors errs;
    std::string text;
    for (const auto& e : doc["errors"]) {
      ErrorEntry entry;
      if (e.is_object() && e.contains("message") && e["message"].is_string()) entry.message = e["message"].get<std::string>();
      if (e.is_object() && e.contains("type") && e["type"].is_string()) entry.type = e["type"].get<std::string>();
      if (!text.empty()) text += "; ";
      text += entry.message;
      errs.entries.push_back(std::move(entry));
    }
    return fail(Error::withPayload(text, std::move(errs)));
  }
  return {};
}

}  // namespace korvatine::graphql
