/*
 * Builds the text of git commit objects and signs it with the RNP OpenPGP library.
 * GetCommitSignKey imports an armored key, selects the key that signs, unlocks it and returns an
 * Entity that owns the RNP handles. The text from createCommitDataForSigning goes through
 * SignCommit, and encodeCommit then places the signature in the gpgsig header. Both text builders
 * share one header function, so the signed text and the final object differ only by that header.
 */
#include "lib/sign/sign.hpp"

#include <fcntl.h>
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "lib/format/format.hpp"

namespace korvatine::sign {

namespace {

Error rnpError(const char* what, rnp_result_t rc) { return Error(format("%s: %s", what, rnp_result_to_string(rc))); }

// Names and e-mails go into a header line: nothing may end it early.
std::string identityText(std::string s) {
  // The angle brackets delimit the e-mail in the header, so they are removed together with line
  // ends and NUL. Text is dropped, not refused: "A <b>" becomes "A b".
  std::erase_if(s, [](char c) { return c == '\n' || c == '\r' || c == '<' || c == '>' || c == '\0'; });
  return s;
}

// Gives git's +hhmm form. The sign is taken off first because division and remainder of a negative
// number would both be negative: -330 gives m = 330 and "-0530".
std::string zone(int offsetMinutes) {
  char sign = offsetMinutes < 0 ? '-' : '+';
  int m = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  return format("%c%02d%02d", sign, m / 60, m % 60);
}

// Ends after the committer line without the blank line, so that encodeCommit can still add a
// header. A root commit simply has no parent lines.
std::string headers(const CommitData& c) {
  std::string out = format("tree %s\n", c.Tree);
  for (const auto& p : c.Parents) out += format("parent %s\n", p);
  out += format("author %s <%s> %d %s\n", identityText(c.AuthorName), identityText(c.AuthorEmail), c.AuthorTime,
                zone(c.AuthorOffsetMinutes));
  out += format("committer %s <%s> %d %s\n", identityText(c.CommitterName), identityText(c.CommitterEmail),
                c.CommitterTime, zone(c.CommitterOffsetMinutes));
  return out;
}

}  // namespace

const record::Fields<GPGSpec>& GPGSpec::fields() {
  using record::field;
  // Built on the first call and shared by later ones; C++ makes this initialization thread-safe.
  static const record::Fields<GPGSpec> f{
      field("SigningKey", &GPGSpec::SigningKey)
          .doc("signingkey is the ASCII-armored OpenPGP key block holding the private key that signs commits")
          .omitEmpty(),
      field("Passphrase", &GPGSpec::Passphrase).doc("passphrase unlocks the private key of signingkey").omitEmpty(),
  };
  return f;
}

// The key handle refers to the keyring in ffi_, so it is released first. Either pointer may still
// be null when GetCommitSignKey gave up halfway.
Entity::~Entity() {
  if (key_) rnp_key_handle_destroy(static_cast<rnp_key_handle_t>(key_));
  if (ffi_) rnp_ffi_destroy(static_cast<rnp_ffi_t>(ffi_));
}

Result<std::shared_ptr<Entity>> GetCommitSignKey(const std::string& armoredKey, const std::string& passphrase) {
  // The constructor is private and open to this friend function only, which is why make_shared
  // cannot be used.
  std::shared_ptr<Entity> entity(new Entity());
  rnp_ffi_t ffi = nullptr;
  if (auto rc = rnp_ffi_create(&ffi, "GPG", "GPG"); rc != RNP_SUCCESS) return fail(rnpError("creating keyring", rc));
  // Stored at once, so that each later return frees the keyring through the destructor.
  entity->ffi_ = ffi;
  // The library's own diagnostics go nowhere: they are not ours to show.
  int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) {
    rnp_ffi_set_log_fd(ffi, devnull);
    ::close(devnull);
  }

  rnp_input_t input = nullptr;
  // The false argument means RNP reads the caller's buffer in place; armoredKey must stay
  // unchanged until the input is destroyed.
  if (auto rc = rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(armoredKey.data()), armoredKey.size(),
                                      false);
      rc != RNP_SUCCESS)
    return fail(rnpError("reading key", rc));
  char* results = nullptr;
  // RNP_LOAD_SAVE_SINGLE stops after the first key with its subkeys; further keys in the block are
  // not imported.
  auto rc = rnp_import_keys(ffi, input, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS | RNP_LOAD_SAVE_SINGLE,
                            &results);
  rnp_input_destroy(input);
  if (rc != RNP_SUCCESS) return fail(rnpError("openpgp: reading armored key ring", rc));
  std::string primaryFingerprint;
  // A parse error leaves the fingerprint empty, which is reported below as a missing key. Catching
  // it here also lets the results buffer be released.
  try {
    auto parsed = nlohmann::json::parse(results ? results : "{}");
    for (const auto& k : parsed.value("keys", nlohmann::json::array())) {
      if (k.contains("fingerprint")) {
        primaryFingerprint = k["fingerprint"].get<std::string>();
        break;
      }
    }
  } catch (const std::exception&) {
  }
  rnp_buffer_destroy(results);
  if (primaryFingerprint.empty()) return fail("openpgp: the key ring holds no key");

  rnp_key_handle_t primary = nullptr;
  if (auto r = rnp_locate_key(ffi, "fingerprint", primaryFingerprint.c_str(), &primary); r != RNP_SUCCESS || !primary)
    return fail("openpgp: the key ring holds no key");
  // A valid signing subkey signs when there is one; the primary otherwise.
  rnp_key_handle_t signer = nullptr;
  if (rnp_key_get_default_key(primary, "sign", RNP_KEY_SUBKEYS_ONLY, &signer) != RNP_SUCCESS || !signer) {
    // Hands the handle over to signer. Clearing primary keeps the next line from destroying a
    // handle that is still in use.
    signer = primary;
    primary = nullptr;
  }
  if (primary) rnp_key_handle_destroy(primary);
  // From here on the entity owns the handle, so the failure returns below need no cleanup.
  entity->key_ = signer;

  bool secret = false;
  // A block with only public keys imports without error, so it has to be caught here.
  if (rnp_key_have_secret(signer, &secret) != RNP_SUCCESS || !secret)
    return fail("openpgp: the key block holds no private key");
  bool canSign = false;
  // Matters for the fallback above, since a primary key may be limited to certifying.
  if (rnp_key_allows_usage(signer, "sign", &canSign) != RNP_SUCCESS || !canSign)
    return fail("openpgp: the key cannot sign");
  bool locked = false;
  rnp_key_is_locked(signer, &locked);
  bool protectedKey = false;
  rnp_key_is_protected(signer, &protectedKey);
  // An unprotected key never touches the passphrase. A wrong passphrase fails here and not at the
  // first commit.
  if (protectedKey || locked) {
    if (auto r = rnp_key_unlock(signer, passphrase.c_str()); r != RNP_SUCCESS)
      return fail(format("openpgp: unlocking the private key: %s", rnp_result_to_string(r)));
  }
  char* fpr = nullptr;
  // Failing to read the fingerprint is not fatal; the entity then reports an empty one.
  if (rnp_key_get_fprint(signer, &fpr) == RNP_SUCCESS && fpr) {
    entity->fingerprint_ = fpr;
    rnp_buffer_destroy(fpr);
  }
  return entity;
}

Result<std::string> SignCommit(const std::string& data, const Entity& entity) {
  auto failed = [](const Error& e) { return fail(errorf("failed to create GPG signature: %w", e)); };
  auto* ffi = static_cast<rnp_ffi_t>(entity.ffi_);
  rnp_input_t input = nullptr;
  rnp_output_t output = nullptr;
  rnp_op_sign_t op = nullptr;
  // Can run at any stage, because handles not yet created are null. The operation goes first, as
  // it uses the input and the output.
  auto cleanup = [&] {
    if (op) rnp_op_sign_destroy(op);
    if (output) rnp_output_destroy(output);
    if (input) rnp_input_destroy(input);
  };
  if (auto rc = rnp_input_from_memory(&input, reinterpret_cast<const uint8_t*>(data.data()), data.size(), false);
      rc != RNP_SUCCESS) {
    cleanup();
    return failed(rnpError("reading data", rc));
  }
  if (auto rc = rnp_output_to_memory(&output, 0); rc != RNP_SUCCESS) {
    cleanup();
    return failed(rnpError("making output", rc));
  }
  // Each step runs only if the one before succeeded, so rc keeps the first failure and one exit
  // handles them all.
  rnp_result_t rc = rnp_op_sign_detached_create(&op, ffi, input, output);
  if (rc == RNP_SUCCESS) rc = rnp_op_sign_add_signature(op, static_cast<rnp_key_handle_t>(entity.key_), nullptr);
  if (rc == RNP_SUCCESS) rc = rnp_op_sign_set_armor(op, true);
  if (rc == RNP_SUCCESS) rc = rnp_op_sign_set_hash(op, "SHA256");
  if (rc == RNP_SUCCESS) rc = rnp_op_sign_execute(op);
  if (rc != RNP_SUCCESS) {
    cleanup();
    return failed(rnpError("signing", rc));
  }
  uint8_t* buf = nullptr;
  size_t len = 0;
  // Without a copy the buffer still belongs to output, so the signature is copied into a string
  // before cleanup.
  if (auto r = rnp_output_memory_get_buf(output, &buf, &len, false); r != RNP_SUCCESS) {
    cleanup();
    return failed(rnpError("reading signature", r));
  }
  std::string signature(reinterpret_cast<const char*>(buf), len);
  cleanup();
  return signature;
}

// The message is appended byte for byte, as the signature covers it.
std::string createCommitDataForSigning(const CommitData& commit) { return headers(commit) + "\n" + commit.Message; }

// Trailing line ends are stripped first, or the header would end in a stray continuation line. The
// signature "A\nB\n" becomes "gpgsig A\n B". An empty line inside the armor becomes a single
// blank, so it does not end the headers early.
std::string encodeCommit(const CommitData& commit, const std::string& signature) {
  if (signature.empty()) return createCommitDataForSigning(commit);
  std::string sig = signature;
  while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
  std::string header = "gpgsig ";
  for (char c : sig) {
    if (c == '\r') continue;
    header += c;
    // Continuation lines of a header start with one blank.
    if (c == '\n') header += ' ';
  }
  return headers(commit) + header + "\n\n" + commit.Message;
}

}  // namespace korvatine::sign
