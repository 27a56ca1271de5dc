// The structured-file query helper.

#include "pkg/plugins/utils/filequery/filequery.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/query/selector.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::plugins::utils::filequery {

namespace log = ::korvatine::core::log;

// Names other than the empty one and the bare engine name pass through unchanged, even unknown
// ones; SourceValue and CurrentValues reject those later. The functions here that compare against
// EngineV1, EngineV2 or EngineV3 expect the resolved name, apart from SpecProblems, which resolves
// it itself.
std::string ResolveEngine(const std::string& engine) {
  if (engine.empty()) return EngineV1;
  if (engine == kEngineName) return EngineV3;
  return engine;
}

void WarnIfDeprecated(const std::string& resolved) {
  if (resolved == EngineV1 || resolved == EngineV2)
    log::Warningf("Engine %q is deprecated and will be removed in a future korvatine version. Please use %q instead.",
                  resolved, EngineV3);
}

std::string Mask(std::string_view text) { return url::RedactText(text); }

// Returns the same error when masking changes nothing. Otherwise the new error shows the masked
// text and wraps the original, so a check for a particular cause can still find it.
Error Mask(const Error& err) {
  std::string masked = url::RedactText(err.message());
  if (masked == err.message()) return err;
  return Error::wrapping(masked, {err});
}

// Gathers every problem instead of stopping at the first, so a user can correct a spec in one go.
// The caller supplies the three general texts.
std::vector<std::string> SpecProblems(const std::string& engine, bool hasFile, bool hasFiles, bool hasKey,
                                      bool hasQuery, const Error& fileUndefined, const Error& keyUndefined,
                                      const Error& fileAndFiles) {
  std::vector<std::string> problems;
  if (!hasFile && !hasFiles) problems.push_back(fileUndefined.message());
  if (!hasKey && !hasQuery) problems.push_back(keyUndefined.message());
  if (hasFile && hasFiles) problems.push_back(fileAndFiles.message());
  std::string resolved = ResolveEngine(engine);
  // Only the first engine can work from a query alone. The newer two take their selector from the
  // key, so a query without a key would leave them nothing to select with.
  if ((resolved == EngineV2 || resolved == EngineV3) && hasQuery && !hasKey)
    problems.push_back(format("engine %q requires the parameter \"key\" over \"query\"", resolved));
  return problems;
}

// The details go to the log, one line each, and the caller gets the single wrongSpec error
// whatever the number of problems.
Status ReportProblems(const std::vector<std::string>& problems, const Error& wrongSpec) {
  for (const auto& p : problems) log::Errorf("%s", p);
  if (!problems.empty()) return fail(wrongSpec);
  return {};
}

// Rewrites the caller's settings in place: multiple with key ".a.*" and no query becomes query
// ".a.*", an empty key and multiple false. A second call then does nothing.
void MigrateMultiple(bool& multiple, std::string& key, std::string& query, std::string_view warning) {
  if (!multiple) return;
  log::Warningf("%s", warning);
  // With no key to move, or with a query that would be overwritten, all three settings stay as
  // they are, including multiple.
  if (key.empty() || !query.empty()) return;
  // Must come before the key is cleared, as the message quotes it.
  log::Infof("Instead of using the parameter key %q combined with multiple, we converted your setting to use the "
             "parameter query %q",
             key, key);
  query = key;
  key.clear();
  multiple = false;
}

Status CheckSource(size_t files, const std::string& engine, const std::string& query, const core::versionfilter::Filter& filter,
                   const Error& versionFilterRequiresQuery) {
  if (files > 1) return fail("source only supports one file");
  bool newer = engine == EngineV2 || engine == EngineV3;
  // For the first engine, query and version filter go together: both set or both absent passes,
  // one without the other fails. The newer engines are exempt because SourceValue applies the
  // filter to whatever the key finds.
  if (!newer && query.empty() != filter.IsZero()) return fail(versionFilterRequiresQuery);
  return {};
}

// Returns the value found together with the selector that found it, which is the query in the
// first engine's multiple case and the key otherwise. The file must have been read before, since
// the single-key path passes EngineNode on without the check that FileContent::Query makes.
Result<std::pair<std::string, std::string>> SourceValue(const FileContent& file, const std::string& engine,
                                                        const std::string& key, const std::string& query,
                                                        const core::versionfilter::Filter& filter, const SourceTexts& texts) {
  const std::string notFound = format("%scannot find value for path %q from file %q",
                                      texts.markNotFound ? core::result::FAILURE + " " : "", key, file.FilePath);
  if (engine == EngineV1) {
    log::Debugf("Using engine %q", engine);
    // A query wins over the key: it may match several nodes, and the filter picks one version
    // among them.
    if (!query.empty()) {
      auto found = file.MultipleQuery(query);
      if (!found) return fail(errorf(texts.multipleError, found.error()));
      auto v = filter.Search(*found);
      if (!v) return fail(errorf(texts.filterError, v.error()));
      return std::pair{v->GetVersion(), query};
    }
    // Goes to query::Select directly, not through file.Query, which rewords the "could not find
    // value:" error that is tested just below.
    auto node = query::Select(file.EngineNode, key);
    if (!node) {
      if (node.error().message().starts_with("could not find value:")) return fail(notFound);
      if (texts.singleError.empty()) return fail(node.error());
      return fail(errorf(texts.singleError, node.error()));
    }
    return std::pair{query::Print(**node), key};
  }
  if (engine == EngineV2 || engine == EngineV3) {
    log::Debugf("Using engine %q", engine);
    bool v2 = engine == EngineV2;
    auto found = v2 ? file.QueryV2(key) : file.QueryV3(key);
    if (!found) {
      // Searches the whole text because QueryV2 and QueryV3 put their own words in front of the
      // engine's error. A selector that matches nothing without an engine error is worded
      // differently and falls to the "running query" error below.
      if (found.error().message().find(v2 ? "property not found" : "map key not found") != std::string::npos)
        return fail(notFound);
      return fail(errorf("running query %q: %w", key, found.error()));
    }
    auto v = filter.Search(*found);
    if (!v) return fail(errorf(texts.filterError, v.error()));
    return std::pair{v->GetVersion(), key};
  }
  return fail(format("engine %q not supported", engine));
}

// Sets firstGeneration for CompareFiles, which adds the file name to errors of the newer engines
// and passes the others on unchanged. An unsupported engine leaves it true, so
// ErrEngineNotSupported arrives without further wrapping.
Result<std::vector<std::string>> CurrentValues(const FileContent& file, const std::string& engine,
                                               const std::string& key, const std::string& query,
                                               bool& firstGeneration) {
  firstGeneration = true;
  if (engine == EngineV1) {
    log::Debugf("Using engine %q", engine);
    if (!query.empty()) return file.MultipleQuery(query);
    auto found = file.Query(key);
    if (!found) return fail(found.error());
    return std::vector<std::string>{*found};
  }
  if (engine == EngineV2 || engine == EngineV3) {
    firstGeneration = false;
    log::Debugf("Using engine %q", engine);
    return engine == EngineV2 ? file.QueryV2(key) : file.QueryV3(key);
  }
  return fail(Error::wrapping(format("engine %q is not supported", engine), {ErrEngineNotSupported}));
}

// Reads each file and compares every value the selector finds with the expected one; a single
// difference makes pass false for the whole run. A failed status ends the loop early, leaving pass
// and message with what was gathered so far, so look at the status first. With no files it passes
// with an empty message.
Status CompareFiles(std::vector<FileContent>& files, const core::pathresolver::Resolver& resolver, const std::string& engine,
                    const std::string& key, const std::string& query, std::string& value, const std::string& source,
                    std::string_view readError, std::string_view keyWord, bool& pass, std::string& message) {
  pass = true;
  message.clear();
  for (auto& file : files) {
    if (auto st = file.Read(resolver); !st) return fail(errorf(readError, st.error()));
    // An empty value is filled from the source and stays filled, both for the remaining files and
    // for the caller.
    if (value.empty()) value = source;
    bool first = true;
    auto values = CurrentValues(file, engine, key, query, first);
    if (!values) return fail(first ? values.error() : errorf("querying file %q: %w", file.FilePath, values.error()));
    for (const auto& v : *values) {
      if (v == value) {
        // Each line is appended after a newline, so the text starts with one, which is removed
        // after the loop.
        message = format("%s\n%s %q, from file %q, is correctly set to %q", message, keyWord, key, file.FilePath, v);
      } else {
        message = format("%s\n%s %q, from file %q, is incorrectly set to %q and should be %q", message, keyWord, key,
                         file.FilePath, v, value);
        pass = false;
      }
    }
  }
  if (message.starts_with("\n")) message.erase(0, 1);
  return {};
}

// Changes the parsed tree in memory; the file on disk stays as it was until Write or WriteV3 is
// called.
Status PutValue(FileContent& file, const std::string& engine, const std::string& key, const std::string& query,
                const std::string& value) {
  if (engine == EngineV3) return file.PutV3(key, value);
  return query.empty() ? file.Put(key, value) : file.PutMultiple(query, value);
}

// Masks the text even when the status is a failure, since a message may already have been built by
// then.
Status Masked(Status st, std::string& text) {
  text = Mask(text);
  if (!st) return fail(Mask(st.error()));
  return {};
}

// Remembers the path as first given and resolves from that each time, so reading the same file
// twice does not resolve an already resolved path. On failure FilePath keeps its old value.
Status FileContent::ResolvePath(const core::pathresolver::Resolver& resolver) {
  if (OriginalFilePath.empty()) OriginalFilePath = FilePath;
  auto resolved = resolver.Resolve(OriginalFilePath);
  if (!resolved) return fail(resolved.error());
  FilePath = *resolved;
  return {};
}

void FileContent::SetDocument(std::shared_ptr<query::Document> doc) {
  Document = std::move(doc);
  // All three engine nodes refer to the one root of the document, so a change made through any of
  // them shows up in Render. A null document clears them, and the query and put methods then fail
  // with their own errors.
  EngineNode = EngineV2Node = EngineV3Data = Document ? Document->root : nullptr;
}

Status FileContent::Read(const core::pathresolver::Resolver& resolver) {
  if (auto st = ResolvePath(resolver); !st) return st;
  // A retriever set beforehand is kept; the default is created just when there is none.
  if (!ContentRetriever) ContentRetriever = std::make_shared<core::text::Text>();
  if (!ContentRetriever->FileExists(FilePath)) return fail(format("file %q does not exist", FilePath));
  auto text = ContentRetriever->ReadAll(FilePath);
  if (!text) return fail(errorf("failed to read file %q: %w", FilePath, text.error()));
  Result<std::shared_ptr<query::Document>> doc;
  if (DataType == "json") {
    doc = query::ParseJSON(*text);
    if (!doc) return fail(errorf("failed to unmarshal json content: %w", doc.error()));
  } else if (DataType == "toml") {
    doc = query::ParseTOML(*text);
    if (!doc) return fail(errorf("failed to unmarshal toml content: %w", doc.error()));
  } else {
    return fail(format("%q datatype not support", DataType));
  }
  SetDocument(*doc);
  // Valid input can still parse to a bare null, for instance a JSON file holding only that word,
  // and there is nothing in it to select.
  if (Document->root->kind == query::Kind::Null) return fail(ErrEngineFailedParsingByteFormat);
  return {};
}

namespace {

std::vector<std::string> printed(const std::vector<query::NodePtr>& nodes) {
  std::vector<std::string> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) out.push_back(query::Print(*n));
  return out;
}

// Go's FileMode.String() of the permission bits of a regular file or directory.
std::string modeString(mode_t mode) {
  std::string out = S_ISDIR(mode) ? "d" : "-";
  const char* rwx = "rwxrwxrwx";
  // Walks from bit 8, the owner's read bit, down to bit 0. Mode 0644 of a regular file gives
  // "-rw-r--r--".
  for (int i = 0; i < 9; ++i) out += (mode & (1 << (8 - i))) ? rwx[i] : '-';
  return out;
}

}  // namespace

Result<std::string> FileContent::Query(const std::string& selector) const {
  if (!EngineNode) return fail(ErrEngineFailedParsingByteFormat);
  auto n = query::Select(EngineNode, selector);
  if (!n) {
    // The selector's own message goes to the debug log, masked, and the caller gets a shorter one
    // that names the file. Other errors are returned unchanged.
    if (n.error().message().starts_with("could not find value:")) {
      log::Debugf("%s", Mask(n.error().message()));
      return fail(format("could not find value for query %q from file %q", selector, FilePath));
    }
    return fail(n.error());
  }
  return query::Print(**n);
}

Result<std::vector<std::string>> FileContent::MultipleQuery(const std::string& selector) const {
  if (!EngineNode) return fail(ErrEngineFailedParsingByteFormat);
  auto n = query::SelectMultiple(EngineNode, selector);
  if (!n) {
    if (n.error().message().starts_with("could not find multiple value:")) {
      log::Debugf("%s", Mask(n.error().message()));
      return fail(format("could not find multiple value for query %q from file %q", selector, FilePath));
    }
    return fail(n.error());
  }
  return printed(*n);
}

Result<std::vector<std::string>> FileContent::QueryV2(const std::string& selector) const {
  if (!EngineV2Node) return fail(ErrEngineFailedParsingByteFormat);
  auto n = query::SelectV2(EngineV2Node, selector);
  if (!n) return fail(errorf("querying the sift/v2 document: %w", n.error()));
  // An empty match set is an error here and in QueryV3, so a successful result holds at least one
  // value.
  if (n->empty()) return fail(format("could not find value for query %q from file %q", selector, FilePath));
  return printed(*n);
}

Result<std::vector<std::string>> FileContent::QueryV3(const std::string& selector) const {
  if (!EngineV3Data) return fail(ErrEngineFailedParsingByteFormat);
  auto n = query::QueryV3(EngineV3Data, selector);
  if (!n) return fail(errorf("querying the sift/v3 document: %w", n.error()));
  if (n->empty()) return fail(format("could not find value for query %q from file %q", selector, FilePath));
  return printed(*n);
}

Status FileContent::Put(const std::string& selector, const std::string& value) {
  if (!EngineNode) return fail(ErrEmptyEngineNode);
  return query::Put(EngineNode, selector, value);
}

Status FileContent::PutMultiple(const std::string& selector, const std::string& value) { return Put(selector, value); }

Status FileContent::PutV2(const std::string& selector, const std::string& value) {
  if (!EngineV2Node) return fail(ErrEmptyEngineNode);
  if (auto st = query::PutV2(EngineV2Node, selector, value); !st)
    return fail(errorf("setting value %q with query %q: %w", value, selector, st.error()));
  return {};
}

Status FileContent::PutV3(const std::string& selector, const std::string& value) {
  if (!EngineV3Data) return fail(ErrEmptyEngineNode);
  if (auto st = query::ModifyV3(EngineV3Data, selector, value); !st)
    return fail(errorf("setting value %q with query %q: %w", value, selector, st.error()));
  return {};
}

// Writes from Document, not from the engine nodes; edits made through Put, PutV2 and PutV3 are
// included because those nodes share its root.
Result<std::string> FileContent::Render() const {
  if (!Document) return fail(ErrEmptyEngineNode);
  return Document->Write();
}

Status FileContent::Write() const {
  struct stat info {};
  // The stat makes an existing file a precondition: a missing one fails here instead of being
  // created.
  if (::stat(FilePath.c_str(), &info) != 0)
    return fail(errorf("[%s] unable to get file info: %w", FilePath, fs::PathError("stat", FilePath, errno)));
  log::Debugf("fileInfo for %s mode=%s", FilePath, modeString(info.st_mode));
  // The user, like the mode above, is logged to help explain a later permission error. An unknown
  // user id is logged as an error and does not stop the write.
  if (const passwd* pw = ::getpwuid(::getuid()); pw == nullptr)
    log::Errorf("unable to get user info: %s", format("user: unknown userid %d", ::getuid()));
  else
    log::Debugf("user: username=%s, uid=%s, gid=%s", pw->pw_name, std::to_string(pw->pw_uid), std::to_string(pw->pw_gid));
  // Checked before rendering, so an unsupported type leaves the file untouched.
  if (DataType != "json" && DataType != "toml") return fail(format("data type %q no supported", DataType));
  auto text = Render();
  if (!text) return fail(errorf("unable to write to file %s: %w", FilePath, text.error()));
  if (auto st = fs::WriteFile(FilePath, *text); !st) return fail(errorf("unable to write to file %s: %w", FilePath, st.error()));
  return {};
}

// Unlike Write, this does no stat first, so it does not require the file to exist beforehand, and
// it logs neither mode nor user.
Status FileContent::WriteV3() const {
  if (!EngineV3Data) return fail(ErrEmptyEngineNode);
  if (DataType != "json" && DataType != "toml")
    return fail(format("data type %q is not supported by the sift/v3 writer", DataType));
  auto text = Render();
  if (!text) return fail(errorf("unable to write to file %s: %w", FilePath, text.error()));
  if (auto st = fs::WriteFile(FilePath, *text); !st) return fail(errorf("unable to write to file %s: %w", FilePath, st.error()));
  return {};
}

}  // namespace korvatine::plugins::utils::filequery
