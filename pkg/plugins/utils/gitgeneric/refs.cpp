// Branch and tag listings, the commit search and reading a file at a
// revision: read-only, one `git cat-file --batch` (or, for the search, one
// `git rev-list --header`) per operation for the objects, never one process
// per commit or tag.

#include <algorithm>
#include <charconv>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "lib/format/format.hpp"
#include "lib/strings/strings.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/plugins/utils/gitgeneric/gitgeneric.hpp"
#include "pkg/plugins/utils/gitgeneric/internal.hpp"

namespace korvatine::plugins::utils::gitgeneric {

namespace log = core::log;

namespace {

// Reads branches, tags, commits and files from a clone, and references from a remote address, by
// parsing the output of git commands. Listings take names and hashes from listRefs(), fetch the
// objects in one go with catFileBatch() and date them with parseCommit(), matching answers to
// requests by index. SearchCommit loads the history below a tip into a map and then walks it in
// memory, newest first. ReadFileFromRevision resolves a revision to an object and reads the path
// below it. Branch and tag lists come back oldest first, while an empty list is reported as an
// error.
const Error ErrObjectNotFound("object not found");

// Splits at newlines and drops empty lines, so "a\n\nb" gives "a" and "b". A last line without a
// newline is kept.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty()) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// One answer of cat-file. When missing is set, the other fields stay empty.
struct Object {
  bool missing = false;
  // The object the request resolved to: for a peeled request this is the commit or tree reached,
  // not the hash asked for.
  std::string hash;
  std::string type;
  std::string content;
};

// Every request in one `git cat-file --batch` run; one answer per request.
Result<std::vector<Object>> catFileBatch(const std::string& directory, const std::vector<std::string>& requests) {
  std::vector<Object> objects;
  // Saves a git run for a repository without matching references.
  if (requests.empty()) return objects;
  std::string input;
  for (const auto& r : requests) {
    // A newline would split one request into two, and each later answer would be matched to the
    // wrong request.
    if (r.find('\n') != std::string::npos) return fail(format("invalid object name %q", r));
    input += r;
    input += '\n';
  }
  RunOptions options;
  options.directory = directory;
  options.input = input;
  auto r = runGit({"cat-file", "--batch"}, options);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  std::string_view out = r->out;
  for (size_t i = 0; i < requests.size(); ++i) {
    size_t nl = out.find('\n');
    if (nl == std::string_view::npos) return fail("git cat-file: short answer");
    std::string_view header = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    Object o;
    // Such an answer is a header line with no content after it. It still takes a slot, so that
    // objects[i] keeps belonging to requests[i].
    if (header.ends_with(" missing") || header.ends_with(" ambiguous")) {
      o.missing = true;
      objects.push_back(std::move(o));
      continue;
    }
    // The header reads hash, type, size. The first and the last space bound the type; if they are
    // the same space, a field is lacking.
    size_t s1 = header.find(' '), s2 = header.rfind(' ');
    if (s1 == std::string_view::npos || s1 == s2) return fail(format("git cat-file: unexpected answer %q", header));
    o.hash = std::string(header.substr(0, s1));
    o.type = std::string(header.substr(s1 + 1, s2 - s1 - 1));
    size_t size = 0;
    std::string_view sz = header.substr(s2 + 1);
    // The content is cut by its size and not by searching for a newline, since files may hold
    // newlines and NUL bytes. The extra byte is the newline git adds after the content.
    if (std::from_chars(sz.data(), sz.data() + sz.size(), size).ec != std::errc() || out.size() < size + 1)
      return fail(format("git cat-file: unexpected answer %q", header));
    o.content = std::string(out.substr(0, size));
    // For size 3 and content "hi\n", four bytes are skipped, which puts the next header at the
    // front.
    out.remove_prefix(size + 1);
    objects.push_back(std::move(o));
  }
  return objects;
}

// Fixed zones by offset: a history shares a handful of them.
using Zones = std::unordered_map<int, timefmt::LocationPtr>;

// The committer time and parents of a raw commit object.
Result<detail::RawCommit> parseCommit(std::string_view hash, std::string_view content, Zones& zones) {
  detail::RawCommit c;
  c.hash = hash;
  std::string_view rest = content;
  bool committer = false;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    // An empty line ends the headers. Stopping here keeps a message line that starts with "parent
    // " or "committer " from being read as one.
    if (line.empty()) break;
    // One line for each parent: none for a root commit, two or more for a merge. Their order is
    // kept.
    if (line.starts_with("parent ")) c.parents.emplace_back(line.substr(7));
    else if (line.starts_with("committer ")) {
      // "committer Name <mail> 1700000000 +0100"
      size_t tzAt = line.rfind(' ');
      // Both fields are searched from the right, because the name before them may hold spaces
      // itself.
      size_t secAt = tzAt == std::string_view::npos ? tzAt : line.rfind(' ', tzAt - 1);
      if (secAt == std::string_view::npos) break;
      std::string_view sec = line.substr(secAt + 1, tzAt - secAt - 1), tz = line.substr(tzAt + 1);
      std::int64_t seconds = 0;
      int zone = 0;
      // An unreadable date leaves committer false, so the commit is reported as an error and not
      // given a made-up time.
      if (std::from_chars(sec.data(), sec.data() + sec.size(), seconds).ec != std::errc() || tz.size() != 5 ||
          (tz[0] != '+' && tz[0] != '-') ||
          std::from_chars(tz.data() + 1, tz.data() + 5, zone).ec != std::errc())
        break;
      // The four digits are read as one number, hours times 100 plus minutes: "+0530" becomes 530,
      // then 5 * 3600 + 30 * 60 = 19800 seconds. For "-0800" it is 28800, and the sign is applied
      // on the next line.
      int offset = (zone / 100) * 3600 + (zone % 100) * 60;
      if (tz[0] == '-') offset = -offset;
      // Indexing adds a null entry for a new offset, which is filled at once; later commits with
      // this offset share the zone.
      auto& where = zones[offset];
      if (!where) where = timefmt::FixedZone("", offset);
      c.committed = timefmt::Time::Unix(seconds, 0, where);
      committer = true;
    }
  }
  if (!committer) return fail(format("commit %q has no readable committer", hash));
  return c;
}

// For a single object; the zone cache lives only for this call.
Result<detail::RawCommit> parseCommit(const Object& o) {
  Zones zones;
  return parseCommit(o.hash, o.content, zones);
}

// Full names only: 40 hex digits for SHA-1 or 64 for SHA-256, in the lower case git prints.
// Abbreviated hashes are rejected.
bool isObjectName(std::string_view s) {
  return (s.size() == 40 || s.size() == 64) && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

struct Ref {
  std::string name;  // full name
  std::string hash;
};

// Lists the references below prefix in git's default order, by name. For an annotated tag the hash
// is that of the tag object, which is why callers peel it.
Result<std::vector<Ref>> listRefs(const std::string& directory, const std::string& prefix) {
  auto r = detail::git(directory, {"for-each-ref", "--format=%(objectname) %(refname)", prefix});
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  std::vector<Ref> refs;
  for (const auto& line : lines(r->out)) {
    size_t sp = line.find(' ');
    // The hash comes first in the format above and reference names cannot hold spaces, so the
    // first space is the right place to split.
    if (sp == std::string::npos) continue;
    refs.push_back({line.substr(sp + 1), line.substr(0, sp)});
  }
  return refs;
}

// Gives "[{when name hash} {when name hash}]" for the log; T needs the members When, Name and
// Hash.
template <class T>
std::string listText(const std::vector<T>& list) {
  std::string s = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) s += " ";
    s += "{" + list[i].When.String() + " " + list[i].Name + " " + list[i].Hash + "}";
  }
  return s + "]";
}

std::string namesText(const std::vector<std::string>& names) { return "[" + strings::Join(names, " ") + "]"; }

}  // namespace

namespace detail {

// Finds the commit a branch name stands for, or that of HEAD for an empty name. A local branch
// wins over origin's tracking branch of the same name.
Result<std::string> resolveBranchHash(const std::string& directory, const std::string& branch) {
  std::vector<std::string> candidates;
  if (branch.empty()) candidates = {"HEAD"};
  else candidates = {"refs/heads/" + branch, "refs/remotes/origin/" + branch};
  for (const auto& c : candidates) {
    auto r = git(directory, {"rev-parse", "-q", "--verify", "--end-of-options", c + "^{commit}"});
    if (!r) return fail(format(branch.empty() ? "getting HEAD: %s" : "getting branch %q: %s",
                               branch.empty() ? std::string("HEAD") : branch, r.error().message()));
    // Any non-zero exit moves on to the next candidate; after the last one the name counts as not
    // found.
    if (r->exitCode == 0) return strings::TrimSpace(r->out);
  }
  if (branch.empty()) return fail("getting HEAD: reference not found");
  return fail(format("branch %q not found", branch));
}

// Keeps the queue sorted newest first, which it must already be on entry. With times 30, 20, 10, a
// new commit at 20 lands just before 10, behind the one of equal time, so ties keep their order of
// arrival.
void insertByCommitterTime(std::vector<RawCommit>& queue, RawCommit commit) {
  // First position whose time is strictly earlier than the new commit's.
  auto at = std::upper_bound(queue.begin(), queue.end(), commit, [](const RawCommit& a, const RawCommit& b) {
    // upper_bound passes the new commit as a and the queue's element as b, so the test reads "this
    // element is earlier than the new commit".
    return b.committed.UnixNano() < a.committed.UnixNano();
  });
  queue.insert(at, std::move(commit));
}

}  // namespace detail

// Lists local branches dated by the committer time of their tips, oldest first. One tip that
// cannot be read fails the whole listing.
Result<std::vector<DatedBranch>> GoGit::BranchRefs(const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto refs = listRefs(directory, "refs/heads/");
  if (!refs) return fail(format("listing branches: %s", refs.error().message()));
  std::vector<std::string> requests;
  // One request for each reference in the same order; the loop below relies on equal indexes.
  for (const auto& r : *refs) requests.push_back(r.hash + "^{commit}");
  auto objects = catFileBatch(directory, requests);
  if (!objects) return fail(format("listing branches: %s", objects.error().message()));
  std::vector<DatedBranch> branches;
  for (size_t i = 0; i < refs->size(); ++i) {
    const std::string name = (*refs)[i].name.substr(std::string("refs/heads/").size());
    const Object& o = (*objects)[i];
    if (o.missing)
      return fail(format("listing branches: resolving revision %q: reference not found", (*refs)[i].name));
    auto c = parseCommit(o);
    if (!c) return fail(format("listing branches: getting commit object for %q: %s", name, c.error().message()));
    branches.push_back({c->committed, name, c->hash});
  }
  if (branches.empty()) return fail("no branch found");
  // The stable sort leaves branches of equal time in git's name order, so the result is
  // repeatable.
  std::stable_sort(branches.begin(), branches.end(), [](const DatedBranch& a, const DatedBranch& b) {
    return a.When.UnixNano() < b.When.UnixNano();
  });
  log::Debugf("got branch refs: %s", listText(branches));
  return branches;
}

// Keeps the order of BranchRefs, so the branch with the newest tip comes last.
Result<std::vector<std::string>> GoGit::Branches(const std::string& directory) {
  auto refs = BranchRefs(directory);
  if (!refs) return fail(refs.error());
  std::vector<std::string> names;
  for (const auto& b : *refs) names.push_back(b.Name);
  return names;
}

// Lists tags dated by the commit they lead to, not by when the tag was made, oldest first. An
// unresolvable tag fails the listing, while a tag on a tree or blob is left out.
Result<std::vector<DatedTag>> GoGit::TagRefs(const std::string& directory) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(errorf("opening %q git directory: %w", directory, st.error()));
  auto refs = listRefs(directory, "refs/tags/");
  if (!refs) return fail(errorf("listing tags: %w", refs.error()));
  // "^{}" peels annotated tags (nested ones too) down to what they tag.
  std::vector<std::string> requests;
  for (const auto& r : *refs) requests.push_back(r.hash + "^{}");
  auto objects = catFileBatch(directory, requests);
  if (!objects) return fail(errorf("listing tags: %w", objects.error()));
  std::vector<DatedTag> tags;
  for (size_t i = 0; i < refs->size(); ++i) {
    const std::string name = (*refs)[i].name.substr(std::string("refs/tags/").size());
    const Object& o = (*objects)[i];
    if (o.missing)
      return fail(errorf("listing tags: %w",
                         errorf("getting tag object for %q: %w", name, ErrObjectNotFound)));
    if (o.type != "commit") {
      // One odd tag must not make the repository's tags unusable.
      log::Debugf("ignoring tag %q: it points to a %s, not a commit", name, o.type);
      continue;
    }
    auto c = parseCommit(o);
    if (!c) return fail(errorf("listing tags: %w", errorf("getting commit object for %q: %w", name, c.error())));
    // c->hash is the peeled commit, so an annotated tag is listed with the commit it marks and not
    // with the hash of its tag object.
    tags.push_back({c->committed, name, c->hash});
  }
  // Reached as well when tags exist but each of them was ignored above.
  if (tags.empty()) return fail("no tag found");
  std::stable_sort(tags.begin(), tags.end(),
                   [](const DatedTag& a, const DatedTag& b) { return a.When.UnixNano() < b.When.UnixNano(); });
  return tags;
}

Result<std::vector<std::string>> GoGit::Tags(const std::string& directory) {
  auto refs = TagRefs(directory);
  if (!refs) return fail(errorf("listing git tags in directory %q: %w", directory, refs.error()));
  std::vector<std::string> names;
  for (const auto& t : *refs) names.push_back(t.Name);
  log::Debugf("got tags: %s", namesText(names));
  return names;
}

// Same order as Tags, so with unchanged tags the i-th hash belongs to the i-th name. Two tags on
// one commit give the same hash twice.
Result<std::vector<std::string>> GoGit::TagHashes(const std::string& directory) {
  auto refs = TagRefs(directory);
  if (!refs) return fail(errorf("listing git tags in directory %q: %w", directory, refs.error()));
  std::vector<std::string> hashes;
  for (const auto& t : *refs) hashes.push_back(t.Hash);
  log::Debugf("got tags: %s", namesText(hashes));
  return hashes;
}

// Finds the newest commit reachable from a branch whose committer time the filter accepts. The
// history is loaded in full before the walk starts, so a commit that cannot be parsed fails the
// search even if it lies beyond the match.
Result<DatedCommit> GoGit::SearchCommit(const std::string& directory, const std::string& branch,
                                        const std::function<bool(const timefmt::Time&)>& filter) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(format("opening %q git directory: %s", directory, st.error().message()));
  auto tip = detail::resolveBranchHash(directory, branch);
  if (!tip) return fail(tip.error());
  // Every commit the clone holds below the tip with its raw header, in one
  // run; a parent that is not among them is missing (the clone is shallow
  // there). The header lines are the object's own, grafts left out.
  auto listed = detail::git(directory, {"rev-list", "--header", "--end-of-options", *tip});
  if (!listed) return fail(format("getting commit %q: %s", *tip, listed.error().message()));
  if (listed->exitCode != 0) return fail(format("getting commit %q: %s", *tip, gitError(*listed).message()));
  // Keyed by views into the listing, which outlives the map.
  std::unordered_map<std::string_view, detail::RawCommit> commits;
  Zones zones;
  std::string_view records = listed->out;
  while (!records.empty()) {
    // "<hash>\n<header lines>\n\n<message, indented>\n" and a NUL.
    size_t end = records.find('\0');
    std::string_view record = records.substr(0, end);
    // A last record without its NUL consumes the rest, which ends the loop.
    records.remove_prefix(end == std::string_view::npos ? records.size() : end + 1);
    size_t nl = record.find('\n');
    std::string_view hash = record.substr(0, nl);
    // git cuts a message at a NUL; should one pass, its tail names no commit.
    if (nl == std::string_view::npos || !isObjectName(hash)) continue;
    // Only the header lines are used: parseCommit stops at the empty line before the message.
    auto c = parseCommit(hash, record.substr(nl + 1), zones);
    if (!c) return fail(format("getting commit %q: %s", hash, c.error().message()));
    commits.emplace(hash, std::move(*c));
  }
  auto first = commits.find(*tip);
  if (first == commits.end()) return fail(format("getting commit %q: %s", *tip, ErrObjectNotFound.message()));
  // Each commit is queued once (`seen`), so it moves out of the map.
  std::vector<detail::RawCommit> queue;
  queue.push_back(std::move(first->second));
  // Holds views, so what it refers to must outlive the walk: tip for the first entry and the
  // listing for the others.
  std::unordered_set<std::string_view> seen{*tip};
  bool truncated = false;
  while (!queue.empty()) {
    // The front is the newest commit queued. If the tip's parents are dated 80 and 90, the second
    // is inserted ahead of the first and visited before it, whichever parent comes first in the
    // commit.
    detail::RawCommit c = std::move(queue.front());
    queue.erase(queue.begin());
    // The filter sees each commit at most once, and the walk stops at the first one it accepts.
    if (filter(c.committed)) return DatedCommit{c.committed, c.hash};
    // Checked here so that the date is not formatted for every rejected commit when debug logging
    // is off.
    if (log::Enabled(log::LevelDebug))
      log::Debugf("ignoring commit %q, dated %s, as rejected by the commit filter", c.hash, c.committed.String());
    for (const auto& p : c.parents) {
      // Branches that were merged share ancestors; without this check a commit would be queued
      // again after it had been moved out of the map.
      if (seen.count(p)) continue;
      auto it = commits.find(p);
      // The walk goes on with the other parents, since a match may still be found there. The gap
      // matters only if nothing matches.
      if (it == commits.end()) {
        log::Debugf("history of %q in %q is truncated at commit %q", branch, directory, c.hash);
        truncated = true;
        continue;
      }
      // Stores the map's key and not p, because p belongs to c, which is gone after this round and
      // would leave the view dangling.
      seen.insert(it->first);
      detail::insertByCommitterTime(queue, std::move(it->second));
    }
  }
  // Both errors wrap ErrNoCommitFound. This one also wraps ErrTruncatedHistory, so callers can
  // tell that older commits may exist outside the clone.
  if (truncated)
    return fail(errorf("%w in the %w of %q", ErrNoCommitFound, ErrTruncatedHistory, branch));
  return fail(errorf("%w in the history of %q", ErrNoCommitFound, branch));
}

// Returns a file's content as stored at a revision, without touching the working tree. The bytes
// are not trimmed.
Result<std::string> ReadFileFromRevision(const std::string& directory, const std::string& revision,
                                         const std::string& path) {
  if (auto st = detail::openRepository(directory); !st)
    return fail(errorf("open git repository at %q: %w", directory, st.error()));
  auto r = detail::git(directory, {"rev-parse", "-q", "--verify", "--end-of-options", revision});
  if (!r) return fail(errorf("resolve revision %q: %w", revision, r.error()));
  if (r->exitCode != 0) return fail(format("revision not found: %s", revision));
  const std::string hash = strings::TrimSpace(r->out);
  // A tag peels to what it tags, a commit reads from its tree, a blob is the file.
  auto peeled = catFileBatch(directory, {hash + "^{}"});
  if (!peeled) return fail(errorf("get object %q: %w", hash, peeled.error()));
  if ((*peeled)[0].missing) return fail(errorf("get object %q: %w", hash, ErrObjectNotFound));
  // A revision such as "main:README.md" names a file already, so path is not used.
  if ((*peeled)[0].type == "blob") return (*peeled)[0].content;
  if ((*peeled)[0].type != "commit" && (*peeled)[0].type != "tree")
    return fail(errorf("resolve %q: %w", path, Error("unsupported object type")));
  // A hash, a colon and a path name an entry counted from the root of that tree, for example
  // "1a2b:docs/a.md".
  auto file = catFileBatch(directory, {(*peeled)[0].hash + ":" + path});
  if (!file) return fail(errorf("resolve %q: %w", path, file.error()));
  const Object& o = (*file)[0];
  // A directory resolves to a tree, so it is reported as not found just like a path that does not
  // exist.
  if (o.missing || o.type != "blob")
    return fail(errorf("resolve %q: %w", path, errorf("get file %q: %w", path, Error("file not found"))));
  return o.content;
}

// Lists the references of any address without needing a clone, limited to full names that start
// with prefix and sorted by name. An empty prefix keeps them all.
Result<std::vector<RemoteRef>> LsRemote(const std::string& url, const std::string& username,
                                        const std::string& password, const std::string& prefix) {
  std::string user, pass;
  std::string address = SplitURLCredentials(url, user, pass);
  RunOptions options;
  // A complete pair from the arguments wins over one in the address. Half a pair is ignored, so a
  // lone username falls back to the address and then to no credentials.
  if (!username.empty() && !password.empty()) options.credentials = {address, username, password};
  else if (!user.empty() && !pass.empty()) options.credentials = {address, user, pass};
  // The "--" keeps an address that starts with a dash from being read as an option.
  auto r = runGit({"ls-remote", "--", address}, options);
  if (!r) return fail(r.error());
  if (r->exitCode != 0) return fail(gitError(*r));
  std::vector<RemoteRef> refs;
  for (const auto& line : lines(r->out)) {
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string name = line.substr(tab + 1);
    // The match is on the plain start of the name: "refs/tags/v1" also keeps "refs/tags/v10" and
    // the peeled entry "refs/tags/v1^{}".
    if (!name.starts_with(prefix)) continue;
    refs.push_back({std::move(name), line.substr(0, tab)});
  }
  std::sort(refs.begin(), refs.end(), [](const RemoteRef& a, const RemoteRef& b) { return a.Name < b.Name; });
  return refs;
}

}  // namespace korvatine::plugins::utils::gitgeneric
