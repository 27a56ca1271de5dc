/*
 * Lists the tags or branches of a Bitbucket Server repository and puts them behind the shared
 * RefResource behaviour. NewTag and NewBranch both start with build, which decodes and checks the
 * settings and makes the client. They then fill a Wording with their messages and hand newRef a
 * search function built on SearchRefs. That function shares ownership of the client, so the client
 * lives as long as the search function does.
 */
#include "pkg/plugins/resources/stash/refs/refs.hpp"

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/resources/kind.hpp"

namespace korvatine::plugins::resources::stash::refs {

namespace forgerefs = utils::forgerefs;
using core::versionfilter::Filter;

namespace {

// Decodes the settings as S and returns them together with a client made from the same values. The
// address is sanitized before the repository check, and the client is made last, so settings that
// fail a check never reach it.
template <class S>
Result<std::pair<S, scms::stash::client::Client>> build(const Value& value, bool tagKind) {
  auto s = record::decodeAs<S>(value);
  if (!s) return fail(s.error());
  // The values are matched by position, so their order must follow the fields of the client's
  // Spec. They are all strings, so a swapped pair could compile unnoticed.
  scms::stash::client::Spec cs{s->URL, s->Username, s->Token, s->Password, s->Owner, s->Repository};
  if (auto st = cs.Sanitize(); !st) return fail(st.error());
  // Copied back so that the settings carry the same sanitized address as the client.
  s->URL = cs.URL;
  if (auto st = forgerefs::requireRepository(*s, cs.Validate(), tagKind, "wrong bitbucket configuration"); !st)
    return fail(st.error());
  auto c = scms::stash::client::New(cs);
  if (!c) return fail(c.error());
  return std::pair<S, scms::stash::client::Client>{std::move(*s), std::move(*c)};
}

// Neither the address nor the credentials are shown.
template <class S>
record::Any reportOf(const Spec& spec) {
  // Fields are copied one by one into an empty S, so a field added to Spec stays out of the report
  // until it is listed here.
  S out;
  out.Owner = spec.Owner;
  out.Repository = spec.Repository;
  out.VersionFilter = spec.VersionFilter;
  out.Tag = spec.Tag;
  out.Branch = spec.Branch;
  return record::Any::of(out);
}

}  // namespace

Result<std::vector<std::string>> SearchRefs(const scms::stash::client::Client& c, const Spec& spec, const std::string& what) {
  // The same context is passed to the call for each page, while the pull request listing sets a
  // timeout on each request.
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
    // A body that is not a JSON object ends the listing without an error, and the names gathered
    // so far are returned.
    if (!body->is_object()) break;
    if (body->contains("values") && (*body)["values"].is_array())
      for (const auto& v : (*body)["values"]) names.push_back(forgerefs::TextOf(v, "displayId"));
    // A missing or non-boolean isLastPage counts as the last page. With start 0, isLastPage false
    // and nextPageStart 30, the next request starts at 30. If that answer has no integer
    // nextPageStart, next becomes -1, which is below 30, and the loop ends.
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
  const Spec& s = built->first;
  forgerefs::Wording w;
  w.scmText = "scm not supported, ignored";
  w.conditionSearchError = "looking for tag: %w";
  w.conditionEmpty = format("no Bitbucket Tags found for %s/%s", s.Owner, s.Repository);
  w.found = [](const std::string& n) { return format("bitbucket tag %q found", n); };
  w.notFound = [](const std::string& wanted, const Filter&) {
    return format("no Bitbucket Tags found matching %q", wanted);
  };
  // A failed tag search is logged as well as wrapped; the branch wording only wraps it.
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
  // Only the client half of built is moved out. The reference s points to the other half, which
  // must stay intact for the call below.
  auto cl = std::make_shared<scms::stash::client::Client>(std::move(built->second));
  return forgerefs::newRef<Stash>(
      s, s.Tag, std::move(w), [cl](const Spec& spec, bool) { return SearchRefs(*cl, spec, "tags"); },
      reportOf<TagSpec>);
}

Result<std::unique_ptr<Stash>> Stash::NewBranch(const Value& value) {
  auto built = build<BranchSpec>(value, false);
  if (!built) return fail(built.error());
  const Spec& s = built->first;
  forgerefs::Wording w;
  w.scmText = "scm not supported, ignoring";
  w.conditionEmpty = format("no Bitbucket branch found for repository %s/%s", s.Owner, s.Repository);
  // Captures a copy of the settings, because s refers to the local variable built, which is gone
  // once this function returns.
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
  // The search function below holds this pointer, which keeps the client alive after the function
  // returns.
  auto cl = std::make_shared<scms::stash::client::Client>(std::move(built->second));
  // The looked-for branch stays local to each condition: the settings keep their key as written.
  return forgerefs::newRef<Stash>(
      s, s.Branch, std::move(w), [cl](const Spec& spec, bool) { return SearchRefs(*cl, spec, "branches"); },
      reportOf<BranchSpec>);
}

}  // namespace korvatine::plugins::resources::stash::refs
