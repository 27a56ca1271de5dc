/*
 * Turns the text of a SOPS file into its clear-text documents. decryptDocuments parses the text,
 * takes the "sops" mapping out of each document, reads it into a Metadata and recovers the data
 * key through age or PGP. One Decryptor then walks the documents in order, opening values in place
 * while a running SHA-512 collects their clear text. The hash is compared with the stored MAC
 * after the last document, so a caller gets either checked content or an error. Failures travel up
 * as Result or Status values, several of them wrapping a sentinel error that callers test with
 * is().
 */
#include "lib/sops/sops.hpp"

#include <re2/re2.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <tuple>

#include "lib/format/format.hpp"
#include "lib/sops/age.hpp"
#include "lib/sops/crypto.hpp"
#include "lib/sops/document.hpp"
#include "lib/sops/pgp.hpp"

namespace korvatine::sops {

using detail::SecretBytes;

namespace {

constexpr std::string_view kMetadataKey = "sops";
constexpr std::string_view kDefaultUnencryptedSuffix = "_unencrypted";
// AES-256 takes a 32-byte key, so dataKey refuses a recovered key of any other length before it
// can reach the cipher.
constexpr std::size_t kDataKeySize = 32;

// ---- Environment and files

std::optional<std::string> lookup(const Options& options, const std::string& name) {
  // A supplied lookup replaces the process environment completely: a name it does not know is not
  // retried with getenv.
  if (options.lookupEnv) return options.lookupEnv(name);
  if (const char* v = std::getenv(name.c_str())) return std::string(v);
  return std::nullopt;
}

// A variable set to the empty string counts as unset, so an empty SOPS_AGE_KEY falls through to
// the next source instead of being parsed.
std::optional<std::string> lookupNonEmpty(const Options& options, const std::string& name) {
  auto v = lookup(options, name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(format("open %s: %s", path, std::strerror(errno)));
  std::ostringstream out;
  // An empty file gives an empty string: inserting an empty buffer sets failbit on out, not badbit
  // on in, so the check below stays quiet.
  out << in.rdbuf();
  if (in.bad()) return fail(format("read %s: %s", path, std::strerror(errno)));
  return out.str();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw; a path that cannot be examined counts as absent.
  return std::filesystem::exists(path, ec);
}

// The user's default identities file, as SOPS keeps it.
std::optional<std::string> defaultAgeKeyFile(const Options& options) {
  // A relative XDG_CONFIG_HOME is ignored in favour of HOME. An absolute one decides the path even
  // when no keys.txt exists there; HOME is not tried after it.
  if (auto xdg = lookupNonEmpty(options, "XDG_CONFIG_HOME"); xdg && xdg->starts_with("/"))
    return *xdg + "/sops/age/keys.txt";
  if (auto home = lookupNonEmpty(options, "HOME")) return *home + "/.config/sops/age/keys.txt";
  return std::nullopt;
}

// Every identity from SOPS_AGE_KEY, SOPS_AGE_KEY_FILE and the default file.
Result<std::vector<age::Identity>> loadAgeIdentities(const Options& options) {
  std::vector<age::Identity> all;
  // Records that some source was parsed, which separates "nothing configured" from identities that
  // merely do not match the file.
  bool any = false;
  auto add = [&](std::string_view text, std::string_view source) -> Status {
    auto ids = age::parseIdentities(text, source);
    if (!ids) return fail(ids.error());
    for (auto& id : *ids) all.push_back(std::move(id));
    any = true;
    return {};
  };
  if (auto inline_ = lookupNonEmpty(options, "SOPS_AGE_KEY")) {
    SecretBytes text(std::move(*inline_));
    if (auto st = add(text.bytes(), "SOPS_AGE_KEY"); !st) return fail(st.error());
  }
  // A file named explicitly must be readable, and a failure here ends the loading, even if
  // SOPS_AGE_KEY already gave identities.
  if (auto path = lookupNonEmpty(options, "SOPS_AGE_KEY_FILE")) {
    auto text = readWholeFile(*path);
    if (!text) return fail(format("age: reading SOPS_AGE_KEY_FILE: %s", text.error().message()));
    SecretBytes secret(std::move(*text));
    if (auto st = add(secret.bytes(), format("SOPS_AGE_KEY_FILE %s", *path)); !st) return fail(st.error());
  }
  // The default file is optional: when it does not exist it is skipped without an error. It is
  // read in addition to the two variables, not instead of them.
  if (auto path = defaultAgeKeyFile(options); path && fileExists(*path)) {
    auto text = readWholeFile(*path);
    if (!text) return fail(format("age: %s", text.error().message()));
    SecretBytes secret(std::move(*text));
    if (auto st = add(secret.bytes(), *path); !st) return fail(st.error());
  }
  if (!any)
    return fail(errorf("age: %w: set SOPS_AGE_KEY_FILE to a file of identities or SOPS_AGE_KEY to the identities",
                       ErrNoAgeIdentity));
  return all;
}

// Unlike the age sources, these are not merged: when SOPS_PGP_KEY is set, SOPS_PGP_KEY_FILE is not
// read, even if the inline key turns out not to fit.
Result<std::string> loadPgpKeys(const Options& options) {
  if (auto inline_ = lookupNonEmpty(options, "SOPS_PGP_KEY")) return *inline_;
  if (auto path = lookupNonEmpty(options, "SOPS_PGP_KEY_FILE")) {
    auto text = readWholeFile(*path);
    if (!text) return fail(format("PGP: reading SOPS_PGP_KEY_FILE: %s", text.error().message()));
    return *text;
  }
  return fail(errorf("PGP: %w: set SOPS_PGP_KEY_FILE to a file holding the secret key or SOPS_PGP_KEY to the armored key",
                     ErrNoPgpKey));
}

// ---- Metadata

struct MasterKey {
  std::string enc;    // the data key, encrypted for this recipient
  std::string label;  // recipient or fingerprint, for messages
};

// The part of the "sops" mapping that decryption needs. Once readMetadata has succeeded, exactly
// one of the four suffix and regex texts is non-empty, and shouldEncrypt builds on that.
struct Metadata {
  std::vector<MasterKey> age;
  std::vector<MasterKey> pgp;
  std::vector<std::string> services;  // cloud key services the file names
  bool keyGroups = false;
  std::string lastModified;
  std::string mac;
  std::string unencryptedSuffix;
  std::string encryptedSuffix;
  std::string unencryptedRegex;
  std::string encryptedRegex;
  // When set, values that the rules leave in clear stay out of the hash, so editing them does not
  // cause a mismatch.
  bool macOnlyEncrypted = false;
};

// Absent and null both read as an empty text, so callers test with empty(). Any other type than
// text is an error rather than being converted.
Result<std::string> textField(const Value& sops, const char* name) {
  auto it = sops.find(name);
  if (it == sops.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(format("sops: metadata %q must be a text", name));
  return it->get<std::string>();
}

// An absent, null or empty list, or a field that is not a list, counts as not used.
bool nonEmptyList(const Value& sops, const char* name) {
  auto it = sops.find(name);
  return it != sops.end() && it->is_array() && !it->empty();
}

// Reads one recipient list. "enc" is required because it holds the sealed data key; a missing
// label is accepted, since it only serves error messages.
Result<std::vector<MasterKey>> masterKeys(const Value& sops, const char* name, const char* labelField) {
  std::vector<MasterKey> out;
  auto it = sops.find(name);
  if (it == sops.end() || it->is_null()) return out;
  if (!it->is_array()) return fail(format("sops: metadata %q must be a list", name));
  for (const Value& entry : *it) {
    if (!entry.is_object()) return fail(format("sops: metadata %q must be a list of mappings", name));
    auto enc = entry.find("enc");
    if (enc == entry.end() || !enc->is_string()) return fail(format("sops: metadata %q entry without \"enc\"", name));
    MasterKey key{enc->get<std::string>(), ""};
    if (auto label = entry.find(labelField); label != entry.end() && label->is_string()) key.label = *label;
    out.push_back(std::move(key));
  }
  return out;
}

Result<Metadata> readMetadata(const Value& sops) {
  if (!sops.is_object()) return fail("sops: the \"sops\" metadata must be a mapping");
  Metadata md;
  auto age = masterKeys(sops, "age", "recipient");
  if (!age) return fail(age.error());
  md.age = std::move(*age);
  auto pgp = masterKeys(sops, "pgp", "fp");
  if (!pgp) return fail(pgp.error());
  md.pgp = std::move(*pgp);
  const std::pair<const char*, const char*> services[] = {
      {"kms", "AWS KMS"}, {"gcp_kms", "GCP KMS"}, {"azure_kv", "Azure Key Vault"}, {"hc_vault", "HashiCorp Vault"}};
  // Only the service's name is kept. It does not stop decryption when an age or PGP key works;
  // dataKey mentions it if nothing does.
  for (const auto& [key, name] : services)
    if (nonEmptyList(sops, key)) md.services.emplace_back(name);
  md.keyGroups = nonEmptyList(sops, "key_groups");

  struct {
    const char* name;
    std::string* field;
  } texts[] = {{"lastmodified", &md.lastModified},          {"mac", &md.mac},
               {"unencrypted_suffix", &md.unencryptedSuffix}, {"encrypted_suffix", &md.encryptedSuffix},
               {"unencrypted_regex", &md.unencryptedRegex},   {"encrypted_regex", &md.encryptedRegex}};
  for (auto& t : texts) {
    auto v = textField(sops, t.name);
    if (!v) return fail(v.error());
    *t.field = std::move(*v);
  }
  if (auto it = sops.find("mac_only_encrypted"); it != sops.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("sops: metadata \"mac_only_encrypted\" must be true or false");
    md.macOnlyEncrypted = it->get<bool>();
  }
  // Each test adds 0 or 1. A file with unencrypted_suffix and encrypted_regex both filled gives 2
  // and is refused, because the two could disagree about the same value.
  int rules = !md.unencryptedSuffix.empty() + !md.encryptedSuffix.empty() + !md.unencryptedRegex.empty() +
              !md.encryptedRegex.empty();
  if (rules > 1)
    return fail(
        "sops: only one of unencrypted_suffix, encrypted_suffix, unencrypted_regex and encrypted_regex may be set");
  // An empty rule text counts as no rule, so a file whose four rules are all absent or empty gets
  // the "_unencrypted" suffix.
  if (rules == 0) md.unencryptedSuffix = kDefaultUnencryptedSuffix;
  return md;
}

// SOPS binds the MAC to `lastmodified` as Go formats an RFC 3339 time: whole
// seconds, "Z" for UTC, otherwise "+hh:mm".
Result<std::string> normaliseTimestamp(std::string_view s) {
  auto bad = [&] { return fail(format("sops: metadata \"lastmodified\" %q is not an RFC 3339 time", s)); };
  // Also false when the run would go past the end of the text, so it doubles as a length check.
  auto digits = [&](std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // The size test comes before the first s[...] access, and short-circuiting keeps each index in
  // range. The shortest accepted text has 20 characters, such as "2024-05-06T07:08:09Z".
  if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2) ||
      (s[10] != 'T' && s[10] != 't') || !digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' ||
      !digits(17, 2))
    return bad();
  // Index 19 is the first character after the seconds: a fraction or the zone.
  std::size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return bad();
  }
  // The fraction is dropped, not rounded: "2024-05-06t07:08:09.99z" becomes
  // "2024-05-06T07:08:09Z". The result is the additional data of the MAC's seal, so one differing
  // character makes the stored MAC fail to open.
  std::string out(s.substr(0, 19));
  out[10] = 'T';
  std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") return out + "Z";
  // digits takes positions in s, not in zone, hence the pos offsets. For "+02:00" the hours start
  // at pos + 1 and the minutes at pos + 4.
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(pos + 1, 2) || zone[3] != ':' ||
      !digits(pos + 4, 2))
    return bad();
  // A zero offset of either sign is written "Z"; other offsets are kept as they stand, without
  // converting the time to UTC.
  if (zone.substr(1) == "00:00") return out + "Z";
  return out + std::string(zone);
}

// ---- Values

struct EncryptedValue {
  std::string data, iv, tag, type;
};

// Splits "ENC[AES256_GCM,data:...,iv:...,tag:...,type:...]" into decoded fields. The order is
// fixed, and any deviation gives nullopt, leaving the caller to word the error with the key path.
std::optional<EncryptedValue> parseEncrypted(std::string_view s) {
  constexpr std::string_view prefix = "ENC[AES256_GCM,";
  if (!s.starts_with(prefix) || !s.ends_with("]")) return std::nullopt;
  // The prefix ends in a comma and the suffix is "]", so they cannot overlap: the text has at
  // least 16 characters and the length does not underflow.
  s = s.substr(prefix.size(), s.size() - prefix.size() - 1);
  std::string_view fields[4];
  const char* names[4] = {"data:", "iv:", "tag:", "type:"};
  for (int i = 0; i < 4; ++i) {
    // The first three fields end at a comma, which base64 does not use. The last one takes
    // whatever is left.
    std::size_t comma = i < 3 ? s.find(',') : std::string_view::npos;
    if (i < 3 && comma == std::string_view::npos) return std::nullopt;
    std::string_view field = s.substr(0, comma);
    if (!field.starts_with(names[i])) return std::nullopt;
    fields[i] = field.substr(std::strlen(names[i]));
    if (i < 3) s = s.substr(comma + 1);
  }
  auto data = detail::base64Decode(fields[0]);
  auto iv = detail::base64Decode(fields[1]);
  auto tag = detail::base64Decode(fields[2]);
  // A full GCM tag has 16 bytes. Empty data is not refused here, unlike an empty iv or type.
  if (!data || !iv || !tag || iv->empty() || tag->size() != 16 || fields[3].empty()) return std::nullopt;
  return EncryptedValue{std::move(*data), std::move(*iv), std::move(*tag), std::string(fields[3])};
}

// Go's strconv.ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Go's strconv.Atoi on 64 bits: optional sign, decimal digits.
std::optional<std::int64_t> parseInt(std::string_view s) {
  // from_chars accepts "-" but not "+", so the plus is removed first: "+7" reads as 7.
  if (s.starts_with("+")) s.remove_prefix(1);
  if (s.empty() || s == "-") return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Covers both a value outside 64 bits and trailing text: "12a" stops at the "a", short of the
  // end.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Go's strconv.ParseFloat for the decimal and special forms.
std::optional<double> parseFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (body.starts_with("+") || body.starts_with("-")) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  std::string lower;
  for (char c : body) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  // Matched in any letter case, so "-Inf" gives negative infinity.
  if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
  if (lower == "nan") return std::nan("");
  // The sign is already gone, so a second one, as in "--1", is refused here, as are other words
  // that from_chars might read as a number.
  if (body.empty() || !(std::isdigit(static_cast<unsigned char>(body[0])) || body[0] == '.')) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -v : v;
}

// The bytes a value adds to the MAC, as SOPS renders each type.
std::string macBytes(const Value& v) {
  // The typed value is rendered, not the text that was sealed: "+7" of type int adds "7", and 2.50
  // adds "2.5". Booleans are capitalised and floats have no exponent, so 1e3 adds "1000". Any
  // difference from what the writer hashed ends in a MAC mismatch.
  switch (v.type()) {
    case Value::value_t::string:
      return v.get<std::string>();
    case Value::value_t::boolean:
      return v.get<bool>() ? "True" : "False";
    case Value::value_t::number_integer:
      return std::to_string(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return std::to_string(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return formatFloat(v.get<double>(), 'f', -1, 64);
    default:
      return std::string();
  }
}

// Each key is followed by a colon, the last one too: database and password give
// "database:password:". Values are sealed with this exact text as additional data, so its form
// cannot change.
std::string keyPath(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& k : path) out += k + ":";
  return out;
}

// Opens the documents of one file. Call compileRules first, since shouldEncrypt tests the compiled
// expressions, then walk for each document in file order, because mac_ accumulates, and macHex
// once at the end, as it finishes the hash. The metadata and the key are held by reference and
// must outlive the object.
class Decryptor {
 public:
  Decryptor(const Metadata& md, const SecretBytes& key) : md_(md), key_(key) {}

  Status compileRules() {
    for (auto [text, re, name] : {std::tuple{&md_.unencryptedRegex, &unencryptedRe_, "unencrypted_regex"},
                                  std::tuple{&md_.encryptedRegex, &encryptedRe_, "encrypted_regex"}}) {
      if (text->empty()) continue;
      RE2::Options opts;
      // RE2 would otherwise log a bad pattern itself; the error is returned instead.
      opts.set_log_errors(false);
      *re = std::make_unique<RE2>(*text, opts);
      if (!(*re)->ok()) return fail(format("sops: metadata %q is not a valid regular expression: %s", name, (*re)->error()));
    }
    return {};
  }

  Status walk(Value& node, std::vector<std::string>& path, int depth) {
    // Bounds the recursion, so a deeply nested document gives an error instead of exhausting the
    // stack. The top mapping is depth 0, and lists count as levels too.
    if (depth > 256) return fail("sops: document nested too deeply");
    if (node.is_object()) {
      for (auto& [k, v] : node.items()) {
        path.push_back(k);
        if (auto st = walk(v, path, depth + 1); !st) return st;
        path.pop_back();
      }
      return {};
    }
    if (node.is_array()) {
      // Items add nothing to the path: each text in nested.list is sealed for "nested:list:".
      // Their order is covered by the hash, not by the additional data.
      for (auto& item : node)
        if (auto st = walk(item, path, depth + 1); !st) return st;
      return {};
    }
    // Null is neither opened nor hashed, even where the rules ask for encryption.
    if (node.is_null()) return {};
    bool encrypted = shouldEncrypt(path);
    if (encrypted) {
      // The message names the path and type but not the value, which may be a secret left in
      // clear.
      if (!node.is_string())
        return fail(format("sops: the value at %q should be encrypted but is a %s", keyPath(path), node.type_name()));
      auto v = decryptValue(node.get_ref<const std::string&>(), keyPath(path));
      if (!v) return fail(v.error());
      node = std::move(*v);
    }
    // Runs after node was replaced, because the MAC covers clear text, not sealed text.
    if (!md_.macOnlyEncrypted || encrypted) {
      SecretBytes bytes(macBytes(node));
      mac_.update(bytes.bytes());
    }
    return {};
  }

  Result<Value> decryptValue(std::string_view text, const std::string& aad) {
    // An empty text carries no ENC[...] wrapper and is taken as it is.
    if (text.empty()) return Value("");
    auto enc = parseEncrypted(text);
    if (!enc) return fail(format("sops: the value at %q is not in the SOPS encrypted format", aad));
    auto plain = detail::aes256GcmOpen(key_.bytes(), enc->iv, enc->data, enc->tag, aad);
    // GCM reports only that the tag does not fit, so the three possible causes cannot be told
    // apart.
    if (!plain) return fail(errorf("sops: %w at %q: wrong data key, or the value or its key was changed", ErrValueDecryption, aad));
    const std::string& s = plain->bytes();
    if (enc->type == "str" || enc->type == "bytes") return Value(s);
    if (enc->type == "int") {
      // A failed parse falls through to the last return, whose message leaves out the decrypted
      // text.
      if (auto i = parseInt(s)) return Value(*i);
    } else if (enc->type == "float") {
      if (auto f = parseFloat(s)) return Value(*f);
    } else if (enc->type == "bool") {
      if (auto b = parseBool(s)) return Value(*b);
    } else {
      return fail(format("sops: the value at %q has the unknown type %q", aad, enc->type));
    }
    return fail(format("sops: the value at %q does not read as its type %s", aad, enc->type));
  }

  // SHA-512 gives 64 bytes, hence 128 digits. They must be upper case, because the comparison with
  // the stored MAC is byte for byte.
  std::string macHex() {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : mac_.finish()) {
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
    return out;
  }

 private:
  // A match on any key of the path decides for everything below it. The unencrypted rules start
  // from true and a match clears it; the encrypted rules start from false. With encrypted_suffix
  // "_secret", db_secret.port is encrypted although "port" itself does not match.
  bool shouldEncrypt(const std::vector<std::string>& path) const {
    bool encrypted = true;
    if (!md_.unencryptedSuffix.empty())
      for (const auto& k : path)
        if (k.ends_with(md_.unencryptedSuffix)) encrypted = false;
    if (!md_.encryptedSuffix.empty()) {
      encrypted = false;
      for (const auto& k : path)
        if (k.ends_with(md_.encryptedSuffix)) encrypted = true;
    }
    // PartialMatch is unanchored: "public" also matches "public_name".
    if (unencryptedRe_)
      for (const auto& k : path)
        if (RE2::PartialMatch(k, *unencryptedRe_)) encrypted = false;
    if (encryptedRe_) {
      encrypted = false;
      for (const auto& k : path)
        if (RE2::PartialMatch(k, *encryptedRe_)) encrypted = true;
    }
    return encrypted;
  }

  const Metadata& md_;
  const SecretBytes& key_;
  std::unique_ptr<RE2> unencryptedRe_;
  std::unique_ptr<RE2> encryptedRe_;
  detail::Sha512 mac_;
};

// ---- Data key

std::string labels(const std::vector<MasterKey>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (k.label.empty()) continue;
    if (!out.empty()) out += ", ";
    out += k.label;
  }
  return out.empty() ? out : " (" + out + ")";
}

// Tries the age entries, then the PGP entries, and returns the first 32-byte key. A route that
// fails adds its reason to the message and its error to the causes, so is() finds ErrNoDataKey as
// well as the specific error.
Result<SecretBytes> dataKey(const Metadata& md, const Options& options) {
  if (md.keyGroups)
    return fail(errorf("sops: %w: key groups (Shamir secret sharing) are not supported", ErrNoDataKey));
  std::vector<std::string> reasons;
  std::vector<Error> causes{ErrNoDataKey};
  auto usable = [](const SecretBytes& k) { return k.size() == kDataKeySize; };

  if (!md.age.empty()) {
    auto ids = loadAgeIdentities(options);
    // Not final: a file with PGP entries can still be opened.
    if (!ids) {
      reasons.push_back(ids.error().message());
      causes.push_back(ids.error());
    } else {
      // Holds an error that says more than "not my recipient". Mismatches are normal in a file
      // with several recipients and are reported only when nothing else went wrong.
      std::optional<Error> other;
      for (const auto& key : md.age) {
        auto k = age::decrypt(key.enc, *ids);
        if (k && usable(*k)) return std::move(*k);
        if (k) other = Error("age: the decrypted data key has the wrong size");
        else if (!k.error().is(age::ErrNoIdentityMatched) && !other) other = k.error();
      }
      if (other) {
        reasons.push_back(other->message());
        causes.push_back(*other);
      } else {
        reasons.push_back("age: none of the configured identities matches the file's recipients" + labels(md.age));
        causes.push_back(age::ErrNoIdentityMatched);
      }
    }
  }
  if (!md.pgp.empty()) {
    auto keys = loadPgpKeys(options);
    if (!keys) {
      reasons.push_back(keys.error().message());
      causes.push_back(keys.error());
    } else {
      SecretBytes ring(std::move(*keys));
      std::optional<Error> last;
      for (const auto& key : md.pgp) {
        auto k = pgp::decrypt(key.enc, ring.bytes());
        if (k && usable(*k)) return std::move(*k);
        last = k ? Error("PGP: the decrypted data key has the wrong size") : k.error();
      }
      // last is set here: the list is not empty, and each pass either returned or assigned it.
      std::string text = last->message();
      if (last->is(pgp::ErrNoSecretKey)) text += labels(md.pgp);
      reasons.push_back(text);
      causes.push_back(*last);
    }
  }
  for (const auto& service : md.services)
    reasons.push_back(format("%s keys cannot be used here (the service is not reachable)", service));
  if (reasons.empty()) reasons.emplace_back("the file names no key for its data key");

  std::string message = "sops: cannot decrypt the data key: ";
  for (std::size_t i = 0; i < reasons.size(); ++i) message += (i ? "; " : "") + reasons[i];
  return fail(Error::wrapping(message, causes));
}

}  // namespace

Result<Format> formatForPath(std::string_view path) {
  // Only the part after the last slash counts, so the dot in "dir.json/secrets" is not taken for
  // an extension.
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (ext == ".yaml" || ext == ".yml") return Format::Yaml;
  if (ext == ".json") return Format::Json;
  return fail(format("sops: cannot tell the format of %q: the extension must be .yaml, .yml or .json", name));
}

Result<std::vector<Value>> decryptDocuments(std::string_view data, Format form, const Options& options) {
  std::vector<Value> docs;
  if (form == Format::Json) {
    auto doc = detail::readJson(data);
    if (!doc) return fail(doc.error());
    docs.push_back(std::move(*doc));
  } else {
    auto read = detail::readYaml(data);
    if (!read) return fail(read.error());
    docs = std::move(*read);
  }

  // Every document carries the same metadata; the first one found is used.
  std::optional<Value> sopsMeta;
  for (auto& doc : docs) {
    // An empty document becomes an empty mapping, so the result keeps one entry per document.
    if (doc.is_null()) doc = Value::object();
    if (!doc.is_object()) return fail("sops: the document must be a mapping at the top");
    if (auto it = doc.find(kMetadataKey); it != doc.end()) {
      // Copied before erase invalidates the iterator. The metadata must leave each document before
      // the walk, or its fields would be treated as values.
      if (!sopsMeta) sopsMeta = *it;
      doc.erase(it);
    }
  }
  if (!sopsMeta) return fail(errorf("sops: %w", ErrNotEncrypted));
  auto md = readMetadata(*sopsMeta);
  if (!md) return fail(md.error());
  // Has to be caught here, since decryptValue passes an empty text through as an ordinary value.
  if (md->mac.empty()) return fail("sops: metadata \"mac\" is missing");
  auto lastModified = normaliseTimestamp(md->lastModified);
  if (!lastModified) return fail(lastModified.error());

  auto key = dataKey(*md, options);
  if (!key) return fail(key.error());

  Decryptor decryptor(*md, *key);
  if (auto st = decryptor.compileRules(); !st) return fail(st.error());
  // One decryptor serves the whole stream, because the hash runs on from one document to the next.
  for (auto& doc : docs) {
    std::vector<std::string> path;
    if (auto st = decryptor.walk(doc, path, 0); !st) return fail(st.error());
  }
  std::string computed = decryptor.macHex();
  auto stored = decryptor.decryptValue(md->mac, *lastModified);
  if (!stored) {
    // The MAC is sealed with lastmodified as additional data, so an edited time or a foreign key
    // shows up as a failed seal and is reported as a mismatch.
    if (stored.error().is(ErrValueDecryption)) return fail(ErrMacMismatch);
    return fail("sops: metadata \"mac\" is not a valid encrypted MAC");
  }
  // The type test comes first because get_ref needs a string. The comparison's duration does not
  // tell how many leading characters agree.
  if (!stored->is_string() || !detail::constantTimeEqual(stored->get_ref<const std::string&>(), computed))
    return fail(ErrMacMismatch);
  return docs;
}

Result<Value> decrypt(std::string_view data, Format form, const Options& options) {
  auto docs = decryptDocuments(data, form, options);
  if (!docs) return fail(docs.error());
  // Keeps front() valid; decryptDocuments already fails when no document holds metadata.
  if (docs->empty()) return fail(errorf("sops: %w", ErrNotEncrypted));
  return std::move(docs->front());
}

}  // namespace korvatine::sops
