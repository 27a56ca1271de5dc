#include "pkg/plugins/resources/gitea/refs/refs.hpp"

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/redact/redact.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::resources::gitea::refs {

namespace log = core::log;
namespace forgerefs = utils::forgerefs;
using core::versionfilter::Filter;

namespace {

template <class S>
record::Fields<S> specFields(bool tagKind) {
  using record::field;
  return record::Fields<S>(std::vector<record::Field<S>>{
      field<S, std::string>("URL", &S::URL).doc("url is the Gitea server address").required().omitEmpty(),
      field<S, std::string>("Username", &S::Username).doc("username is the Gitea user name").omitEmpty(),
      field<S, std::string>("Token", &S::Token).doc("token is a Gitea access token").omitEmpty(),
      field<S, std::string>("Owner", &S::Owner).doc("owner is the user or organisation owning the repository").required().omitEmpty(),
      field<S, std::string>("Repository", &S::Repository).doc("repository is the repository name").required().omitEmpty(),
      field<S, core::versionfilter::Filter>("VersionFilter", &S::VersionFilter).doc("versionfilter picks the name the source returns").omitEmpty(),
      tagKind ? field<S, std::string>("Tag", &S::Tag).doc("tag is the tag a condition looks for; default: the source value").omitEmpty()
              : field<S, std::string>("Branch", &S::Branch)
                    .doc("branch is the branch a condition looks for; default: the source value")
                    .omitEmpty(),
  });
}

std::string repoPath(const Spec& s) { return url::PathEscape(s.Owner) + "/" + url::PathEscape(s.Repository); }

template <class S>
Result<std::pair<S, scms::gitea::client::Client>> build(const Value& value, bool tagKind) {
  auto s = record::decodeAs<S>(value);
  if (!s) return fail(s.error());
  scms::gitea::client::Spec cs{s->URL, s->Username, s->Token};
  if (auto st = cs.Sanitize(); !st) return fail(st.error());
  s->URL = cs.URL;
  s->Username = cs.Username;
  s->Token = cs.Token;
  bool wrong = false;
  if (auto st = cs.Validate(); !st) {
    if (tagKind) log::Errorf("%s", st.error().message());
    wrong = true;
  }
  std::vector<std::string> missing;
  if (s->Owner.empty()) missing.push_back("owner");
  if (s->Repository.empty()) missing.push_back("repository");
  if (!missing.empty()) log::Errorf("missing parameter(s) [%s]", strings::Join(missing, ","));
  if (wrong || !missing.empty()) return fail("wrong gitea configuration");
  auto c = scms::gitea::client::New(s->URL, s->Username, s->Token);
  if (!c) return fail(c.error());
  return std::pair<S, scms::gitea::client::Client>{std::move(*s), std::move(*c)};
}

template <class S>
record::Any reportOf(const Spec& spec, const Filter& filter) {
  S out;
  static_cast<Spec&>(out) = spec;
  out.URL = redact::URL(spec.URL);
  out.Username.clear();
  out.Token.clear();
  out.VersionFilter = filter;
  return record::Any::of(out);
}

}  // namespace

const record::Fields<TagSpec>& TagSpec::fields() {
  static const auto f = specFields<TagSpec>(true);
  return f;
}
const record::Fields<BranchSpec>& BranchSpec::fields() {
  static const auto f = specFields<BranchSpec>(false);
  return f;
}

Result<std::vector<std::string>> SearchTags(const scms::gitea::client::Client& c, const Spec& spec) {
  utils::forgeclient::Request req;
  req.Path = "api/v1/repos/" + repoPath(spec) + "/git/refs/tags";
  req.Timeout = std::chrono::seconds(30);
  auto resp = c.Call(http::Context::Background(), req);
  if (!resp) return fail(resp.error());
  auto body = resp->JSON();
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
  auto [filter, st] = built->first.VersionFilter.Init();
  if (!st) return fail(st.error());
  Spec s = built->first;
  s.VersionFilter = filter;
  forgerefs::Wording w;
  w.scmText = "Condition not supported for the plugin Gitea tag";
  w.conditionSearchError = "looking for Gitea tag: %w";
  w.conditionEmpty = "no Gitea Tags found";
  w.conditionEmptyFails = true;
  w.found = [](const std::string& n) { return format("Gitea tag %q found", n); };
  w.notFound = [s](const std::string&, const Filter&) { return format("no Gitea tag found matching %q", s.Tag); };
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
  return std::make_unique<Gitea>(
      std::move(w), filter, [cl, s](bool) { return SearchTags(*cl, s); },
      [s, filter] { return reportOf<TagSpec>(s, filter); },
      [s](const std::string& source) { return s.Tag.empty() ? source : s.Tag; });
}

Result<std::unique_ptr<Gitea>> Gitea::NewBranch(const Value& value) {
  auto built = build<BranchSpec>(value, false);
  if (!built) return fail(built.error());
  auto [filter, st] = built->first.VersionFilter.Init();
  if (!st) return fail(st.error());
  Spec s = built->first;
  s.VersionFilter = filter;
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
  return std::make_unique<Gitea>(
      std::move(w), filter, [cl, s](bool) { return SearchBranches(*cl, s); },
      [s, filter] { return reportOf<BranchSpec>(s, filter); },
      [s](const std::string& source) { return s.Branch.empty() ? source : s.Branch; });
}

}  // namespace korvatine::plugins::resources::gitea::refs
