/*
 * Builds the GitLab tag and branch resources and fetches the names they work on. Each factory
 * decodes and checks its spec, makes a client, fills in the message texts and passes a search
 * function to the shared ref resource, so creating a resource does not itself list anything. When
 * the search runs, it reads all pages of the listing, gives each name a date and lets the shared
 * window code select by age. The two kinds differ in date sources, name order and wording.
 */
#include "pkg/plugins/resources/gitlab/refs/refs.hpp"

#include <algorithm>

#include "lib/format/format.hpp"
#include "lib/http/context.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::resources::gitlab::refs {

namespace forgerefs = utils::forgerefs;
using core::versionfilter::Filter;

namespace {

// Every page of a GitLab listing below the project, under one deadline.
Result<std::vector<Value>> listAll(const scms::gitlab::client::Client& c, const Spec& spec, const std::string& what, int perPage) {
  // The deadline covers the whole listing and not a single page, so a project with many pages has
  // to finish within the same 30 seconds.
  http::Context ctx = http::Context::Background().WithTimeout(std::chrono::seconds(30));
  std::vector<Value> items;
  // Page 0 means that there is nothing more to fetch. A failure on a later page drops the items
  // already collected, so callers get the full list or an error, not a part of it.
  for (int page = 1; page != 0;) {
    utils::forgeclient::Request req;
    req.Path = scms::gitlab::client::ProjectPath(spec.Owner, spec.Repository) + "/repository/" + what;
    req.Query.Set("page", std::to_string(page));
    req.Query.Set("per_page", std::to_string(perPage));
    auto resp = c.Call(ctx, req);
    if (!resp) return fail(resp.error());
    auto body = resp->JSON();
    if (!body) return fail(body.error());
    if (body->is_array())
      for (auto& item : *body) items.push_back(std::move(item));
    // The next page must be higher than the current one. From page 2, a next page of 3 goes on,
    // while 0, 1 or 2 ends the loop; without this a server repeating a page number would keep it
    // running until the deadline.
    page = resp->NextPage > page ? resp->NextPage : 0;
  }
  return items;
}

// S is the concrete spec type, so decoding uses the field table of that kind, while the checks
// work on the members both kinds share.
template <class S>
Result<S> decodeSpec(const Value& value) {
  auto s = record::decodeAs<S>(value);
  if (!s) return fail(s.error());
  // The outcome of the age check is passed along with the repository check, so one call settles
  // both before a client is made.
  if (auto st = forgerefs::requireRepository(*s, s->Age.Validate(), true, "wrong GitLab configuration"); !st)
    return fail(st.error());
  return s;
}

}  // namespace

Result<std::vector<std::string>> SearchTags(const scms::gitlab::client::Client& c, const Spec& spec, const core::age::Spec& window) {
  // The page size changes the number of requests and not the result: 250 tags take three requests
  // here, while 250 branches at 30 a page take nine.
  auto items = listAll(c, spec, "tags", 100);
  if (!items) return fail(items.error());
  std::vector<forgerefs::DatedName> entries;
  for (const auto& t : *items) {
    forgerefs::DatedName e{forgerefs::TextOf(t, "name"), forgerefs::TimeOf(t, "created_at")};
    // GitLab gives lightweight tags no creation date of their own, so the date of the tagged
    // commit stands in. If that is missing too, the date stays zero and the window code decides
    // what becomes of the tag.
    if (e.Date.IsZero() && t.contains("commit")) e.Date = forgerefs::TimeOf(t["commit"], "committed_date");
    entries.push_back(std::move(e));
  }
  auto names = forgerefs::Windowed(entries, window, "tag", "tags", spec.Owner + "/" + spec.Repository);
  if (!names) return fail(names.error());
  // Reverses the listing after the age selection: v3, v2, v1 becomes v1, v2, v3. Code that picks
  // by position depends on this order, and branches keep theirs as listed.
  std::reverse(names->begin(), names->end());
  return names;
}

Result<std::vector<std::string>> SearchBranches(const scms::gitlab::client::Client& c, const Spec& spec,
                                                const core::age::Spec& window) {
  auto items = listAll(c, spec, "branches", 30);
  if (!items) return fail(items.error());
  std::vector<forgerefs::DatedName> entries;
  for (const auto& b : *items) {
    forgerefs::DatedName e{forgerefs::TextOf(b, "name"), {}};
    if (b.contains("commit")) {
      e.Date = forgerefs::TimeOf(b["commit"], "committed_date");
      // The commit date comes first because it tells when the commit took its present form; a
      // rebase, for example, renews it but keeps the author date.
      if (e.Date.IsZero()) e.Date = forgerefs::TimeOf(b["commit"], "authored_date");
    }
    entries.push_back(std::move(e));
  }
  return forgerefs::Windowed(entries, window, "branch", "branches", spec.Owner + "/" + spec.Repository);
}

Result<std::unique_ptr<Gitlab>> Gitlab::NewTag(const Value& value) {
  auto spec = decodeSpec<TagSpec>(value);
  if (!spec) return fail(spec.error());
  auto c = scms::gitlab::client::New(spec->URL, spec->Username, spec->Token);
  if (!c) return fail(c.error());
  forgerefs::Wording w;
  w.scmText = "scm is not supported for the GitLab tag condition, ignoring";
  // This is a template with a %w placeholder for the cause, unlike the source's search error
  // below, which is a function that builds the error itself.
  w.conditionSearchError = "looking for GitLab tags: %w";
  w.conditionEmpty = "no GitLab tag found";
  w.found = [](const std::string& n) { return format("GitLab tag %q found", n); };
  w.notFound = [](const std::string&, const Filter& f) {
    return format("no GitLab tag found matching pattern %q of kind %q", f.Pattern, f.Kind);
  };
  w.sourceSearchError = [](const Error& e) { return errorf("searching GitLab tags: %w", e); };
  w.ageSkipped = "no GitLab tag matches the age filter yet";
  w.sourceEmpty = "no GitLab Tags found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("GitLab tags %q found matching pattern %q of kind %q", v, f.Pattern, f.Kind);
  };
  w.sourceNotFound = [](const Filter& f) {
    return format("no GitLab tags found matching pattern %q of kind %q", f.Pattern, f.Kind);
  };
  w.filterError = [](const Error& e, const Filter&) { return errorf("filtering tag: %w", e); };
  w.target = "target not supported for the plugin GitLab Tags";
  // The search function is copyable and may outlive this call, so it shares ownership of the
  // client. The local result has been moved from and must not be used after this line.
  auto cl = std::make_shared<scms::gitlab::client::Client>(std::move(*c));
  // The tag goes in separately from the spec as the name to look for. When the search is asked to
  // run without the window, a default age spec takes the place of the configured one.
  return forgerefs::newRef<Gitlab>(
      *spec, spec->Tag, std::move(w),
      [cl](const Spec& s, bool withWindow) { return SearchTags(*cl, s, withWindow ? s.Age : core::age::Spec{}); },
      forgerefs::maskedReport<TagSpec>);
}

Result<std::unique_ptr<Gitlab>> Gitlab::NewBranch(const Value& value) {
  auto spec = decodeSpec<BranchSpec>(value);
  if (!spec) return fail(spec.error());
  auto c = scms::gitlab::client::New(spec->URL, spec->Username, spec->Token);
  if (!c) return fail(c.error());
  forgerefs::Wording w;
  w.scmText = "Condition not supported for the plugin GitLab branch";
  // Set for branches and left at its default for tags, whose text says that the scm is ignored.
  w.scmFails = true;
  w.conditionSearchError = "looking for GitLab branch: %w";
  w.conditionEmpty = "no GitLab branch found";
  w.found = [](const std::string& n) { return format("GitLab branch %q found", n); };
  w.notFound = [](const std::string&, const Filter& f) {
    return format("no GitLab branch found matching pattern %q", f.Pattern);
  };
  // Puts the cause in as quoted text instead of wrapping it, so callers can read its message but
  // cannot test for its kind, as they can with the tag error.
  w.sourceSearchError = [](const Error& e) { return Error(format("searching GitLab branches: %q", e.message())); };
  w.ageSkipped = "no GitLab branch matches the age filter yet";
  w.sourceEmpty = "no GitLab branches found";
  w.success = [](const std::string& v, const Filter& f) {
    return format("GitLab branches %q found matching pattern %q of kind %q", v, f.Pattern, f.Kind);
  };
  w.sourceNotFound = [](const Filter& f) {
    return format("no GitLab branches found matching pattern %q of kind %q", f.Pattern, f.Kind);
  };
  // The underlying error is left out; the message names the pattern and kind that could not be
  // applied.
  w.filterError = [](const Error&, const Filter& f) {
    return Error(format("filtering GitLab branches matching pattern %q of kind %q", f.Pattern, f.Kind));
  };
  w.target = "target not supported for the plugin GitLab branch";
  auto cl = std::make_shared<scms::gitlab::client::Client>(std::move(*c));
  return forgerefs::newRef<Gitlab>(
      *spec, spec->Branch, std::move(w),
      [cl](const Spec& s, bool withWindow) {
        // The spec arrives with each call, while the client is the shared one captured above.
        return SearchBranches(*cl, s, withWindow ? s.Age : core::age::Spec{});
      },
      forgerefs::maskedReport<BranchSpec>);
}

}  // namespace korvatine::plugins::resources::gitlab::refs
