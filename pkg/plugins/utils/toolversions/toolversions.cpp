#include "pkg/plugins/utils/toolversions/toolversions.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/format/format.hpp"
#include "lib/fs/fs.hpp"
#include "lib/url/url.hpp"
#include "pkg/core/log/log.hpp"

namespace korvatine::plugins::utils::toolversions {

namespace log = ::korvatine::core::log;

Status FileContent::ResolvePath(const core::pathresolver::Resolver& resolver) {
  if (OriginalFilePath.empty()) OriginalFilePath = FilePath;
  auto resolved = resolver.Resolve(OriginalFilePath);
  if (!resolved) return fail(resolved.error());
  FilePath = *resolved;
  return {};
}

Status FileContent::Read(const core::pathresolver::Resolver& resolver) {
  if (auto st = ResolvePath(resolver); !st) return st;
  if (!ContentRetriever->FileExists(FilePath)) {
    struct stat st;
    if (::lstat(FilePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(format("file %q is a symbolic link to a missing file", url::RedactText(FilePath)));
    return fail(Error::wrapping(format("file %q does not exist", url::RedactText(FilePath)), {fs::ErrNotExist}));
  }
  auto text = ContentRetriever->ReadAll(FilePath);
  if (!text) return fail(text.error());
  auto entries = Parse(*text);
  if (!entries) return fail(entries.error());
  text_ = std::move(*text);
  Entries = std::move(*entries);
  read_ = true;
  return {};
}

Result<std::string> FileContent::Get(const std::string& key) const {
  if (!read_) return fail(ErrToolVersionsFailedParsingByteFormat);
  for (const auto& e : Entries) {
    if (e.Key != key) continue;
    if (e.Value.empty()) break;
    return e.Value;
  }
  return fail(format("could not find value for key %q from file %q", key, url::RedactText(FilePath)));
}

Status FileContent::Put(const std::string& key, const std::string& value) {
  std::string v = value;
  size_t b = v.find_first_not_of(" \t\r\n");
  v = b == std::string::npos ? "" : v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
  if (v.empty() || v.find_first_of(" \t\r\n\v\f") != std::string::npos)
    return fail(format("version %q of tool %q must be one word", value, key));
  for (size_t i = 0; i < Entries.size(); ++i) {
    Entry& e = Entries[i];
    if (e.Key != key) continue;
    // Only this version changes; the offsets of the later entries shift.
    text_.replace(e.valueBegin, e.valueEnd - e.valueBegin, v);
    long delta = static_cast<long>(v.size()) - static_cast<long>(e.valueEnd - e.valueBegin);
    e.Value = v;
    e.valueEnd = e.valueBegin + v.size();
    for (size_t j = i + 1; j < Entries.size(); ++j) {
      Entries[j].valueBegin = static_cast<size_t>(static_cast<long>(Entries[j].valueBegin) + delta);
      Entries[j].valueEnd = static_cast<size_t>(static_cast<long>(Entries[j].valueEnd) + delta);
    }
    return {};
  }
  if (!text_.empty() && text_.back() != '\n') text_ += '\n';
  Entry e;
  e.Key = key;
  e.Value = v;
  text_ += key + " ";
  e.valueBegin = text_.size();
  text_ += v;
  e.valueEnd = text_.size();
  text_ += '\n';
  Entries.push_back(std::move(e));
  read_ = true;
  return {};
}

Status FileContent::Write() const {
  struct stat st{};
  if (::stat(FilePath.c_str(), &st) != 0)
    return fail(errorf("[%s] unable to get file info: %w", FilePath, fs::PathError("stat", FilePath, errno)));
  log::Debugf("fileInfo for %s mode=%s", FilePath, format("%o", static_cast<unsigned>(st.st_mode & 07777)));
  if (const passwd* pw = ::getpwuid(::getuid())) {
    log::Debugf("user: username=%s, uid=%s, gid=%s", pw->pw_name, std::to_string(pw->pw_uid), std::to_string(pw->pw_gid));
  } else {
    log::Errorf("unable to get user info: %s", fs::ErrnoText(errno));
  }
  if (auto w = fs::WriteFile(FilePath, text_); !w) return fail(errorf("unable to write to file %s: %w", FilePath, w.error()));
  return {};
}

}  // namespace korvatine::plugins::utils::toolversions
