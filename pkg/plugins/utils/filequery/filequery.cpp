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

namespace korvatine::plugins::utils::filequery {

namespace log = ::korvatine::core::log;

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

Error Mask(const Error& err) {
  std::string masked = url::RedactText(err.message());
  if (masked == err.message()) return err;
  return Error::wrapping(masked, {err});
}

Status FileContent::ResolvePath(const pathresolver::Resolver& resolver) {
  if (OriginalFilePath.empty()) OriginalFilePath = FilePath;
  auto resolved = resolver.Resolve(OriginalFilePath);
  if (!resolved) return fail(resolved.error());
  FilePath = *resolved;
  return {};
}

void FileContent::SetDocument(std::shared_ptr<query::Document> doc) {
  Document = std::move(doc);
  EngineNode = EngineV2Node = EngineV3Data = Document ? Document->root : nullptr;
}

Status FileContent::Read(const pathresolver::Resolver& resolver) {
  if (auto st = ResolvePath(resolver); !st) return st;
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
  for (int i = 0; i < 9; ++i) out += (mode & (1 << (8 - i))) ? rwx[i] : '-';
  return out;
}

}  // namespace

Result<std::string> FileContent::Query(const std::string& selector) const {
  if (!EngineNode) return fail(ErrEngineFailedParsingByteFormat);
  auto n = query::Select(EngineNode, selector);
  if (!n) {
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

Result<std::string> FileContent::Render() const {
  if (!Document) return fail(ErrEmptyEngineNode);
  return Document->Write();
}

Status FileContent::Write() const {
  struct stat info {};
  if (::stat(FilePath.c_str(), &info) != 0)
    return fail(errorf("[%s] unable to get file info: %w", FilePath, fs::PathError("stat", FilePath, errno)));
  log::Debugf("fileInfo for %s mode=%s", FilePath, modeString(info.st_mode));
  if (const passwd* pw = ::getpwuid(::getuid()); pw == nullptr)
    log::Errorf("unable to get user info: %s", format("user: unknown userid %d", ::getuid()));
  else
    log::Debugf("user: username=%s, uid=%s, gid=%s", pw->pw_name, std::to_string(pw->pw_uid), std::to_string(pw->pw_gid));
  if (DataType != "json" && DataType != "toml") return fail(format("data type %q no supported", DataType));
  auto text = Render();
  if (!text) return fail(errorf("unable to write to file %s: %w", FilePath, text.error()));
  if (auto st = fs::WriteFile(FilePath, *text); !st) return fail(errorf("unable to write to file %s: %w", FilePath, st.error()));
  return {};
}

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
