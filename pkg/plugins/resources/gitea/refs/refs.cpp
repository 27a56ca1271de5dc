#include "pkg/plugins/resources/gitea/refs/refs.hpp"

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::gitea::refs {

namespace forgerefs = utils::forgerefs;
using core::versionfilter::Filter;

namespace {

std::string repoPath(const Spec& s) { return url::PathEscape(s.Owner) + "/" + url::PathEscape(s.Repository); }

template <class S>
Result<std::pair<S, scms::gitea::client::Client>> build(const Value& value, bool tagKind) {
  auto s = record::decodeAs<S>(value);
  if (!s) return fail(s.error());
  auto cs = scms::gitea::client::Spec::SanitizedOf(*s);
  if (!cs) return fail(cs.error());
  if (auto st = forgerefs::requireRepository(*s, cs->Validate(), tagKind, "wrong gitea configuration"); !st)
    return fail(st.error());
  auto c = scms::gitea::client::New(s->URL, s->Username, s->Token);
  if (!c) return fail(c.error());
  return std::pair<S, scms::gitea::client::Client>{std::move(*s), std::move(*c)};
}

}  // namespace

Result<std::vector<std::string>> SearchTags(const scms::gitea::client::Client& c, const Spec& spec) {
  utils::forgeclient::Request req;
  req.Path = "api/v1/repos/" + repoPath(spec) + "/git/refs/tags";
  req.Timeout = std::chrono::seconds(30);
  auto body = c.CallJSON(http::Context::Background(), req);
  if (!body) return fail(body.error());
  std::vector<std::string> names;
  auto add = [&](const Value& ref) {
    std::string name = forgerefs::TextOf(ref, "ref");
    if (name.starts_with("refs/tags/")) name = name.substr(10);
    if (!name.empty()) names.push_back(name);
  };
  if (body->is_array())
    for (const auto& r : *body) add(r);
  else if (body->is_object())
    add(*body);
  return names;
}

Result<std::vector<std::string>> SearchBranches(const scms::gitea::client::Client& c, const Spec& spec) {
  http::Context ctx = http::Context::Background().WithTimeout(std::chrono::seconds(30));
  std::vector<std::string> names;
  for (int page = 1;;) {
    utils::forgeclient::Request req;
    req.Path = "api/v1/repos/" + repoPath(spec) + "/branches";
    req.Query.Set("page", std::to_string(page));
    req.Query.Set("limit", "30");
    auto resp = c.Call(ctx, req);
    if (!resp) return fail(resp.error());
    auto body = resp->JSON();
    if (!body) return fail(body.error());
    if (body->is_array())
      for (const auto& b : *body) names.push_back(forgerefs::TextOf(b, "name"));
    if (resp->LastPage <= page) break;
    ++page;
  }
  return names;
}

Result<std::unique_ptr<Gitea>> Gitea::NewTag(const Value& value) {
  auto built = build<TagSpec>(value, true);
  if (!built) return fail(built.error());
  const Spec& s = built->first;
  forgerefs::Wording w;
  w.scmText = "Condition not supported for the plugin Gitea tag";
  w.conditionSearchError = "looking for Gitea tag: %w";
  w.conditionEmpty = "no Gitea Tags found";
  w.conditionEmptyFails = true;
  w.found = [](const std::string& n) { return format("Gitea tag %q found", n); };
  w.notFound = [tag = s.Tag](const std::string&, const Filter&) { return format("no Gitea tag found matching %q", tag); };
  w.sourceSearchError = [](const Error& e) {
    log::Errorf("%s", e.message());
    return errorf("search gitea tags: %w", e);
  };
  w.sourceEmpty = "no Gitea Tags found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("Gitea tags %q found matching pattern %q of kind %q", v, f.Pattern, f.Kind);
  };
  w.sourceNotFound = [](const Filter& f) { return format("no Gitea tags found matching pattern %q", f.Pattern); };
  w.filterError = [](const Error& e, const Filter& f) {
    return errorf("no Gitea tags found matching pattern %q: %w", f.Pattern, e);
  };
  w.target = "target not supported for the plugin Gitea Tags";
  auto cl = std::make_shared<scms::gitea::client::Client>(std::move(built->second));
  return forgerefs::newRef<Gitea>(
      s, s.Tag, std::move(w), [cl](const Spec& spec, bool) { return SearchTags(*cl, spec); },
      forgerefs::maskedReport<TagSpec>);
}

Result<std::unique_ptr<Gitea>> Gitea::NewBranch(const Value& value) {
  auto built = build<BranchSpec>(value, false);
  if (!built) return fail(built.error());
  const Spec& s = built->first;
  forgerefs::Wording w;
  w.scmText = "scm is not supported for the Gitea branch condition, ignoring";
  w.conditionEmpty = "no Gitea branch found";
  w.conditionEmptyFails = true;
  w.found = [](const std::string& n) { return format("Gitea branch %q found", n); };
  w.notFound = [](const std::string&, const Filter& f) {
    return format("no Gitea branch found matching pattern %q", f.Pattern);
  };
  w.sourceSearchError = [](const Error& e) { return errorf("searching gitea branches: %w", e); };
  w.emptyInfo = format("%s No Gitea branches found", core::result::FAILURE);
  w.sourceEmpty = "no gitea branches found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("Gitea branches %q found matching pattern %q", v, f.Pattern);
  };
  w.sourceNotFound = [](const Filter& f) { return format("no Gitea branches found matching pattern %q", f.Pattern); };
  w.filterError = [](const Error& e, const Filter&) { return errorf("filtering gitea branches: %w", e); };
  w.target = "target not supported for the plugin Gitea branch";
  auto cl = std::make_shared<scms::gitea::client::Client>(std::move(built->second));
  return forgerefs::newRef<Gitea>(
      s, s.Branch, std::move(w), [cl](const Spec& spec, bool) { return SearchBranches(*cl, spec); },
      forgerefs::maskedReport<BranchSpec>);
}

}  // namespace korvatine::plugins::resources::gitea::refs
