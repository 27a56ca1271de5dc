/*
 * Encryptor walks a plain Value tree, replaces the chosen scalars with ENC[...] strings and feeds
 * the clear texts into one running SHA-512. metadata() closes that hash and seals it, so it comes
 * after encrypt() and addToMac(), and once per Encryptor. toYaml() turns a tree into text. run()
 * starts an outside program with its output sent to a file, for which TempDir can supply a path.
 */
#pragma once
// Test helpers for lib/sops: a temporary directory, a way to run the age and
// gpg programs, and an encryptor that writes SOPS files the way SOPS does
// (value format, key-path additional data, MAC), written apart from the
// library so that a round trip checks one against the other.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/fs/testing.hpp"
#include "lib/value/value.hpp"

// POSIX leaves it to the program to declare this variable; run() copies it for the child.
extern char** environ;

namespace korvatine::sops::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sops-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the writable buffer of tmpl. On failure
    // it returns null and path_ stays empty.
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~TempDir() {
    // With an error_code, remove_all reports a file system failure here instead of throwing out of
    // the destructor.
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Only joins the names; nothing is created on disk.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using fs::testing::readFile;
using fs::testing::writeFile;

inline bool haveProgram(const std::string& name) {
  // Looks in these three directories only, while run() searches PATH, so a program installed
  // elsewhere counts as absent here.
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"})
    if (::access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  return false;
}

/// Runs `argv` with the extra environment `env` (added to the process's), its
/// standard output into `stdoutPath` when given; returns the exit status.
inline int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& stdoutPath = "") {
  // These pointers borrow the strings of argv, which must hold at least the program name because
  // args[0] is what gets started.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // All strings are stored before the first pointer is taken: a later push_back could move them
  // and leave envp dangling. Entries have the form NAME=value.
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
  for (const auto& e : env) envStore.push_back(e);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input meets end of file at once instead of waiting on the terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself; there is then no child to wait for.
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) < 0) return -1;
  // Death by a signal gives -1, the same result as a failed start, so it can't be mistaken for an
  // exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string randomBytes(std::size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

inline std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each three bytes begun, plus a NUL. For 32 bytes
  // that is 4 * 11 + 1 = 45; it returns 44, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

/// AES-256-GCM with a 32-byte nonce, written as SOPS writes a value.
inline std::string encryptValue(const std::string& key, const std::string& plain, const std::string& type,
                                const std::string& aad) {
  std::string iv = randomBytes(32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  // GCM expects a 12-byte nonce by default, so the length has to be set after the cipher is chosen
  // and before the nonce is handed over. That is why the init is split in two.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 32, nullptr);
  // OpenSSL reads 32 bytes from the key whatever the string's size, so the key must be that long.
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     reinterpret_cast<const unsigned char*>(iv.data()));
  int len = 0;
  // A null output buffer marks the input as additional data, which must go in before the plain
  // text.
  EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size()));
  std::string ct(plain.size() + 16, '\0');
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ct.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  int fin = 0;
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(ct.data()) + len, &fin);
  ct.resize(static_cast<std::size_t>(len + fin));
  std::string tag(16, '\0');
  // The tag exists only once EVP_EncryptFinal_ex has run.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  EVP_CIPHER_CTX_free(ctx);
  return "ENC[AES256_GCM,data:" + base64(ct) + ",iv:" + base64(iv) + ",tag:" + base64(tag) + ",type:" + type + "]";
}

/// Encrypts a document as SOPS does and gathers its MAC on the way.
class Encryptor {
 public:
  explicit Encryptor(std::string dataKey) : key_(std::move(dataKey)) { EVP_DigestInit_ex(md_, EVP_sha512(), nullptr); }
  ~Encryptor() { EVP_MD_CTX_free(md_); }

  /// Which keys stay in clear: exactly one rule, as in the metadata.
  std::string unencryptedSuffix = "_unencrypted";
  // encrypted() applies the first non-empty rule in the order declared here. Since
  // unencryptedSuffix has a default, it must be cleared before another rule can take effect.
  std::string encryptedSuffix;
  std::string unencryptedRegex;  // a plain substring here (the tests use literal patterns)
  std::string encryptedRegex;    // likewise
  bool macOnlyEncrypted = false;

  Value encrypt(const Value& plain) {
    // Works on a copy, so the caller's tree stays in clear. The hash carries on from one call to
    // the next.
    Value out = plain;
    std::vector<std::string> path;
    walk(out, path);
    return out;
  }

  /// Adds `text` to the MAC by hand (for documents written by the test itself).
  void addToMac(const std::string& text) { EVP_DigestUpdate(md_, text.data(), text.size()); }

  /// Encrypts one value with the data key.
  std::string seal(const std::string& plain, const std::string& type, const std::string& aad) const {
    return encryptValue(key_, plain, type, aad);
  }

  /// The MAC over everything encrypted so far, upper-case hex of SHA-512.
  std::string macHex() {
    unsigned char digest[64];
    unsigned int n = 0;
    // This ends the digest: no more text can be added and a second call has no valid state to
    // finish. metadata() calls this method itself.
    EVP_DigestFinal_ex(md_, digest, &n);
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned i = 0; i < n; ++i) {
      // High half first: byte 0xA7 becomes "A7".
      out.push_back(hex[digest[i] >> 4]);
      out.push_back(hex[digest[i] & 15]);
    }
    return out;
  }

  /// The "sops" metadata for the age-encrypted data key `ageEnc`.
  Value metadata(const std::string& ageRecipient, const std::string& ageEnc, const std::string& lastModified,
                 const std::string& macAad = "") {
    Value md = Value::object();
    md["kms"] = Value::array();
    md["gcp_kms"] = Value::array();
    md["azure_kv"] = Value::array();
    md["hc_vault"] = Value::array();
    if (!ageEnc.empty()) md["age"] = Value::array({Value{{"recipient", ageRecipient}, {"enc", ageEnc}}});
    md["lastmodified"] = lastModified;
    // The time stamp serves as additional data unless macAad is given, so the MAC won't decrypt
    // beside a different lastmodified.
    md["mac"] = encryptValue(key_, macHex(), "str", macAad.empty() ? lastModified : macAad);
    md["pgp"] = nullptr;
    if (!unencryptedSuffix.empty()) md["unencrypted_suffix"] = unencryptedSuffix;
    if (!encryptedSuffix.empty()) md["encrypted_suffix"] = encryptedSuffix;
    if (!unencryptedRegex.empty()) md["unencrypted_regex"] = unencryptedRegex;
    if (!encryptedRegex.empty()) md["encrypted_regex"] = encryptedRegex;
    if (macOnlyEncrypted) md["mac_only_encrypted"] = true;
    md["version"] = "3.8.1";
    return md;
  }

 private:
  static std::string clearText(const Value& v, std::string& type) {
    switch (v.type()) {
      case Value::value_t::string:
        type = "str";
        return v.get<std::string>();
      case Value::value_t::boolean:
        type = "bool";
        return v.get<bool>() ? "True" : "False";
      case Value::value_t::number_integer:
      case Value::value_t::number_unsigned:
        type = "int";
        return v.dump();
      // walk() has already dealt with objects, arrays and nulls, which leaves floats for this
      // case.
      default:
        type = "float";
        return formatFloat(v.get<double>(), 'f', -1, 64);
    }
  }

  bool encrypted(const std::vector<std::string>& path) const {
    // A match on any key of the path counts, so a rule that hits a parent covers everything below
    // it: with the default suffix, "host" under "db_unencrypted" stays in clear.
    auto any = [&](auto pred) {
      for (const auto& k : path)
        if (pred(k)) return true;
      return false;
    };
    if (!unencryptedSuffix.empty()) return !any([&](const std::string& k) { return k.ends_with(unencryptedSuffix); });
    if (!encryptedSuffix.empty()) return any([&](const std::string& k) { return k.ends_with(encryptedSuffix); });
    if (!unencryptedRegex.empty())
      return !any([&](const std::string& k) { return k.find(unencryptedRegex) != std::string::npos; });
    if (!encryptedRegex.empty())
      return any([&](const std::string& k) { return k.find(encryptedRegex) != std::string::npos; });
    return true;
  }

  void walk(Value& v, std::vector<std::string>& path) {
    if (v.is_object()) {
      // The order of items() is the order in which texts enter the MAC, so a reader has to visit
      // the values in the same order.
      for (auto& [k, child] : v.items()) {
        path.push_back(k);
        walk(child, path);
        path.pop_back();
      }
    } else if (v.is_array()) {
      // Items add nothing to the path, so all items of a list share the same additional data.
      for (auto& item : v) walk(item, path);
    } else if (!v.is_null()) {
      std::string type;
      std::string text = clearText(v, type);
      bool enc = encrypted(path);
      // Hashes the clear text, not the ENC[...] string. With macOnlyEncrypted, values left in
      // clear are skipped.
      if (!macOnlyEncrypted || enc) EVP_DigestUpdate(md_, text.data(), text.size());
      // Empty strings stay as they are, even under a key that is to be encrypted.
      if (enc && !(v.is_string() && text.empty())) {
        std::string aad;
        // Each key is followed by a colon, the last one too: path a, b gives "a:b:".
        for (const auto& k : path) aad += k + ":";
        v = encryptValue(key_, text, type, aad);
      }
    }
  }

  std::string key_;
  // Created before the constructor body runs, which needs it for the digest init; the destructor
  // frees it.
  EVP_MD_CTX* md_ = EVP_MD_CTX_new();
};

/// A block-style YAML rendering of `v` as SOPS writes it: encrypted values
/// plain, other texts double-quoted, the age data key as a literal block, and
/// a comment line before every top-level key.
inline void emitYaml(std::ostringstream& out, const Value& v, int indent) {
  std::string pad(static_cast<std::size_t>(indent), ' ');
  auto scalar = [](const Value& s) -> std::string {
    if (s.is_null()) return "null";
    if (s.is_string()) {
      const std::string& t = s.get_ref<const std::string&>();
      if (t.starts_with("ENC[")) return t;
      // The JSON quotes keep a text such as "12" or "true" a string when the YAML is read.
      return s.dump();
    }
    if (s.is_number_float()) {
      std::string f = formatFloat(s.get<double>(), 'g', -1, 64);
      // "3" becomes "3.0"; "2.5" is left alone.
      if (f.find_first_of(".eIN") == std::string::npos) f += ".0";  // stays a float when read back
      return f;
    }
    return s.dump();
  };
  if (v.is_object()) {
    for (const auto& [k, child] : v.items()) {
      if (indent == 0) out << "# about " << k << "\n";
      // Applies to any string with a line break under a key. The "|" style keeps one final
      // newline, so it suits texts that end in exactly one.
      if (child.is_string() && child.get_ref<const std::string&>().find('\n') != std::string::npos) {
        out << pad << k << ": |\n";
        std::istringstream lines(child.get<std::string>());
        for (std::string line; std::getline(lines, line);) out << pad << "    " << line << "\n";
      } else if (child.is_object() && !child.empty()) {
        out << pad << k << ":\n";
        emitYaml(out, child, indent + 4);
      } else if (child.is_array() && !child.empty()) {
        out << pad << k << ":\n";
        emitYaml(out, child, indent + 4);
      } else if (child.is_array()) {
        out << pad << k << ": []\n";
      } else {
        // Empty objects also land here and come out as {}.
        out << pad << k << ": " << scalar(child) << "\n";
      }
    }
  } else if (v.is_array()) {
    for (const auto& item : v) {
      if (item.is_object() && !item.empty()) {
        std::ostringstream inner;
        emitYaml(inner, item, indent + 2);
        std::string text = inner.str();
        // The item is rendered two columns deeper, then its first indent is cut off so that the
        // first key follows the dash. At indent 4, six spaces give way to four spaces and "- ",
        // and later keys line up with the first.
        out << pad << "- " << text.substr(static_cast<std::size_t>(indent + 2));
      } else {
        // A list inside a list is written on one line in JSON form.
        out << pad << "- " << scalar(item) << "\n";
      }
    }
  }
}

// The top must be an object or array; a lone scalar yields an empty text.
inline std::string toYaml(const Value& v) {
  std::ostringstream out;
  emitYaml(out, v, 0);
  return out.str();
}

}  // namespace korvatine::sops::testing
