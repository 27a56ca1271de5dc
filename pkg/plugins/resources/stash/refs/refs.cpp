#include "pkg/plugins/resources/stash/refs/refs.hpp"

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/strings/strings.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::stash::refs {

namespace log = core::log;
namespace forgerefs = utils::forgerefs;
using core::versionfilter::Filter;

namespace {

template <class S>
record::Fields<S> specFields(bool tagKind) {
  using record::field;
  return record::Fields<S>(std::vector<record::Field<S>>{
      field<S, std::string>("URL", &S::URL).doc("url is the Bitbucket Server address").required().omitEmpty(),
      field<S, std::string>("Username", &S::Username).doc("username is the Bitbucket Server user name").omitEmpty(),
      field<S, std::string>("Token", &S::Token).doc("token is a Bitbucket Server access token").omitEmpty(),
      field<S, std::string>("Password", &S::Password).doc("password is not used, token is").omitEmpty(),
      field<S, std::string>("Owner", &S::Owner).doc("owner is the project key owning the repository").required().omitEmpty(),
      field<S, std::string>("Repository", &S::Repository).doc("repository is the repository name").required().omitEmpty(),
      field<S, core::versionfilter::Filter>("VersionFilter", &S::VersionFilter).doc("versionfilter picks the name the source returns").omitEmpty(),
      tagKind ? field<S, std::string>("Tag", &S::Tag).doc("tag is the tag a condition looks for; default: the source value").omitEmpty()
              : field<S, std::string>("Branch", &S::Branch)
                    .doc("branch is the branch a condition looks for; default: the source value")
                    .omitEmpty(),
  });
}

template <class S>
Result<std::pair<S, scms::stash::client::Client>> build(const Value& value, bool tagKind) {
  auto s = record::decodeAs<S>(value);
  if (!s) return fail(s.error());
  scms::stash::client::Spec cs{s->URL, s->Username, s->Token, s->Password, s->Owner, s->Repository};
  if (auto st = cs.Sanitize(); !st) return fail(st.error());
  s->URL = cs.URL;
  bool wrong = false;
  if (auto st = cs.Validate(); !st) {
    if (tagKind) log::Errorf("%s", st.error().message());
    wrong = true;
  }
  std::vector<std::string> missing;
  if (s->Owner.empty()) missing.push_back("owner");
  if (s->Repository.empty()) missing.push_back("repository");
  if (!missing.empty()) log::Errorf("missing parameter(s) [%s]", strings::Join(missing, ","));
  if (wrong || !missing.empty()) return fail("wrong bitbucket configuration");
  auto c = scms::stash::client::New(cs);
  if (!c) return fail(c.error());
  return std::pair<S, scms::stash::client::Client>{std::move(*s), std::move(*c)};
}

template <class S>
record::Any reportOf(const Spec& spec, const Filter& filter) {
  S out;
  out.Owner = spec.Owner;
  out.Repository = spec.Repository;
  out.VersionFilter = filter;
  out.Tag = spec.Tag;
  out.Branch = spec.Branch;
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

Result<std::vector<std::string>> SearchRefs(const scms::stash::client::Client& c, const Spec& spec, const std::string& what) {
  http::Context ctx = http::Context::Background().WithTimeout(std::chrono::seconds(30));
  std::vector<std::string> names;
  for (long start = 0;;) {
    utils::forgeclient::Request req;
    req.Path = "rest/api/1.0/projects/" + url::PathEscape(spec.Owner) + "/repos/" + url::PathEscape(spec.Repository) +
               "/" + what;
    req.Query.Set("limit", "30");
    req.Query.Set("start", std::to_string(start));
    auto resp = c.Call(ctx, req);
    if (!resp) return fail(resp.error());
    auto body = resp->JSON();
    if (!body) return fail(body.error());
    if (!body->is_object()) break;
    if (body->contains("values") && (*body)["values"].is_array())
      for (const auto& v : (*body)["values"]) names.push_back(forgerefs::TextOf(v, "displayId"));
    bool last = !body->contains("isLastPage") || !(*body)["isLastPage"].is_boolean() || (*body)["isLastPage"].get<bool>();
    long next = body->contains("nextPageStart") && (*body)["nextPageStart"].is_number_integer()
                    ? (*body)["nextPageStart"].get<long>()
                    : -1;
    // A next start that does not move forward would never end.
    if (last || next <= start) break;
    start = next;
  }
  return names;
}

Result<std::unique_ptr<Stash>> Stash::NewTag(const Value& value) {
  auto built = build<TagSpec>(value, true);
  if (!built) return fail(built.error());
  auto [filter, st] = built->first.VersionFilter.Init();
  if (!st) return fail(st.error());
  Spec s = built->first;
  s.VersionFilter = filter;
  forgerefs::Wording w;
  w.scmText = "scm not supported, ignored";
  w.conditionSearchError = "looking for tag: %w";
  w.conditionEmpty = format("no Bitbucket Tags found for %s/%s", s.Owner, s.Repository);
  w.found = [](const std::string& n) { return format("bitbucket tag %q found", n); };
  w.notFound = [](const std::string& wanted, const Filter&) {
    return format("no Bitbucket Tags found matching %q", wanted);
  };
  w.sourceSearchError = [](const Error& e) {
    log::Errorf("%s", e.message());
    return errorf("searching Bitbucket tags: %w", e);
  };
  w.sourceEmpty = "no Bitbucket tags found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("Bitbucket tag %q found matching pattern %q", v, f.Pattern);
  };
  w.sourceNotFound = [](const Filter& f) { return format("no Bitbucket tags found matching pattern %q", f.Pattern); };
  w.filterError = [](const Error& e, const Filter&) { return errorf("filtering Bitbucket tags: %w", e); };
  w.target = "target not supported for the plugin Stash Tags";
  auto cl = std::make_shared<scms::stash::client::Client>(std::move(built->second));
  return std::make_unique<Stash>(
      std::move(w), filter, [cl, s](bool) { return SearchRefs(*cl, s, "tags"); },
      [s, filter] { return reportOf<TagSpec>(s, filter); },
      [s](const std::string& source) { return s.Tag.empty() ? source : s.Tag; });
}

Result<std::unique_ptr<Stash>> Stash::NewBranch(const Value& value) {
  auto built = build<BranchSpec>(value, false);
  if (!built) return fail(built.error());
  auto [filter, st] = built->first.VersionFilter.Init();
  if (!st) return fail(st.error());
  Spec s = built->first;
  s.VersionFilter = filter;
  forgerefs::Wording w;
  w.scmText = "scm not supported, ignoring";
  w.conditionEmpty = format("no Bitbucket branch found for repository %s/%s", s.Owner, s.Repository);
  w.found = [s](const std::string& n) {
    return format("Bitbucket branch %q found for repository %s/%s", n, s.Owner, s.Repository);
  };
  w.notFound = [s](const std::string& wanted, const Filter&) {
    return format("no Bitbucket branch found matching %q for repository %s/%s", wanted, s.Owner, s.Repository);
  };
  w.sourceSearchError = [](const Error& e) { return errorf("searching Bitbucket branches: %w", e); };
  w.sourceEmpty = "no Bitbucket branch found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("Bitbucket branches %q found matching pattern %q", v, f.Pattern);
  };
  w.sourceNotFound = [](const Filter& f) {
    return format("no Bitbucket branches found matching pattern %q", f.Pattern);
  };
  w.filterError = [](const Error& e, const Filter&) { return errorf("filtering branches: %w", e); };
  w.target = "target not supported for the plugin stash branch";
  auto cl = std::make_shared<scms::stash::client::Client>(std::move(built->second));
  // The looked-for branch stays local to each condition: the settings keep their key as written.
  return std::make_unique<Stash>(
      std::move(w), filter, [cl, s](bool) { return SearchRefs(*cl, s, "branches"); },
      [s, filter] { return reportOf<BranchSpec>(s, filter); },
      [s](const std::string& source) { return s.Branch.empty() ? source : s.Branch; });
}

}  // namespace korvatine::plugins::resources::stash::refs
