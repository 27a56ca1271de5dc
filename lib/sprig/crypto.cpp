// Hashes, bcrypt, AES, keys and certificates, password derivation, UUIDs and random bytes.

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "lib/format/format.hpp"
#include "lib/hash/hash.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/template/limits.hpp"

namespace korvatine::sprig::detail {

namespace {

std::string_view bytesOf(const unsigned char* p, size_t n) { return {reinterpret_cast<const char*>(p), n}; }

std::string digest(const EVP_MD* md, std::string_view in) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(in.data(), in.size(), out, &n, md, nullptr);
  return hash::Hex(bytesOf(out, n));
}

std::uint32_t adler32(std::string_view s) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : s) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// ---------------------------------------------------------------- bcrypt

// Blowfish's initial P-array and S-boxes are the hexadecimal digits of pi
// after the point; they are computed once instead of being spelled out.
struct BlowfishInit {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;
};

const BlowfishInit& blowfishInit() {
  static BlowfishInit init;
  static std::once_flag once;
  std::call_once(once, [] {
    constexpr size_t kWords = 18 + 4 * 256;
    constexpr size_t kLimbs = kWords + 4;  // guard words
    // Fixed point: limb 0 is the integer part, limbs 1.. the fraction, base 2^32.
    using Num = std::vector<std::uint32_t>;
    auto divSmall = [](Num& n, std::uint32_t d) {
      std::uint64_t rem = 0;
      for (auto& limb : n) {
        std::uint64_t cur = (rem << 32) | limb;
        limb = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
      }
    };
    auto isZero = [](const Num& n) {
      for (auto l : n) {
        if (l) return false;
      }
      return true;
    };
    auto addTo = [](Num& a, const Num& b) {
      std::uint64_t carry = 0;
      for (size_t i = a.size(); i-- > 0;) {
        std::uint64_t s = static_cast<std::uint64_t>(a[i]) + b[i] + carry;
        a[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
      }
    };
    auto subFrom = [](Num& a, const Num& b) {
      std::int64_t borrow = 0;
      for (size_t i = a.size(); i-- > 0;) {
        std::int64_t s = static_cast<std::int64_t>(a[i]) - b[i] - borrow;
        borrow = s < 0;
        a[i] = static_cast<std::uint32_t>(s < 0 ? s + (std::int64_t(1) << 32) : s);
      }
    };
    auto mulSmall = [](Num& a, std::uint32_t m) {
      std::uint64_t carry = 0;
      for (size_t i = a.size(); i-- > 0;) {
        std::uint64_t s = static_cast<std::uint64_t>(a[i]) * m + carry;
        a[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
      }
    };
    // atan(1/x) = sum (-1)^k / ((2k+1) x^(2k+1))
    auto arctanInv = [&](std::uint32_t x) {
      Num sum(kLimbs, 0), power(kLimbs, 0);
      power[0] = 1;
      divSmall(power, x);
      for (std::uint32_t k = 0;; ++k) {
        Num term = power;
        divSmall(term, 2 * k + 1);
        if (isZero(term)) break;
        if (k % 2 == 0) addTo(sum, term);
        else subFrom(sum, term);
        divSmall(power, x * x);
      }
      return sum;
    };
    Num a = arctanInv(5), b = arctanInv(239);
    mulSmall(a, 16);
    mulSmall(b, 4);
    subFrom(a, b);
    for (size_t i = 0; i < 18; ++i) init.p[i] = a[1 + i];
    for (size_t box = 0; box < 4; ++box) {
      for (size_t i = 0; i < 256; ++i) init.s[box][i] = a[1 + 18 + box * 256 + i];
    }
  });
  return init;
}

struct Blowfish {
  std::array<std::uint32_t, 18> p;
  std::array<std::array<std::uint32_t, 256>, 4> s;

  std::uint32_t f(std::uint32_t x) const {
    return ((s[0][x >> 24] + s[1][(x >> 16) & 0xFF]) ^ s[2][(x >> 8) & 0xFF]) + s[3][x & 0xFF];
  }
  void encrypt(std::uint32_t& l, std::uint32_t& r) const {
    for (int i = 0; i < 16; i += 2) {
      l ^= p[static_cast<size_t>(i)];
      r ^= f(l);
      r ^= p[static_cast<size_t>(i + 1)];
      l ^= f(r);
    }
    l ^= p[16];
    r ^= p[17];
    std::swap(l, r);
  }
  static std::uint32_t streamWord(std::string_view data, size_t& j) {
    std::uint32_t w = 0;
    for (int i = 0; i < 4; ++i) {
      w = (w << 8) | static_cast<unsigned char>(data[j]);
      j = (j + 1) % data.size();
    }
    return w;
  }
  void expand(std::string_view key, std::string_view salt) {
    size_t j = 0;
    for (auto& x : p) x ^= streamWord(key, j);
    std::uint32_t l = 0, r = 0;
    size_t k = 0;
    auto next = [&](std::uint32_t& a, std::uint32_t& b) {
      if (!salt.empty()) {
        a ^= streamWord(salt, k);
        b ^= streamWord(salt, k);
      }
      encrypt(a, b);
    };
    for (size_t i = 0; i < 18; i += 2) {
      next(l, r);
      p[i] = l;
      p[i + 1] = r;
    }
    for (auto& box : s) {
      for (size_t i = 0; i < 256; i += 2) {
        next(l, r);
        box[i] = l;
        box[i + 1] = r;
      }
    }
  }
};

const char* const kBcryptAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string bcryptBase64(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    unsigned v = p[i] << 16;
    if (i + 1 < n) v |= p[i + 1] << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += kBcryptAlphabet[(v >> 18) & 63];
    out += kBcryptAlphabet[(v >> 12) & 63];
    if (i + 1 < n) out += kBcryptAlphabet[(v >> 6) & 63];
    if (i + 2 < n) out += kBcryptAlphabet[v & 63];
  }
  return out;
}

Result<std::string> bcryptHash(std::string_view password, const unsigned char salt[16], int cost) {
  if (password.size() > 72) return fail("bcrypt: password length exceeds 72 bytes");
  std::string key(password);
  key.push_back('\0');  // the key includes its terminating NUL, as in the C implementations
  std::string_view saltView(reinterpret_cast<const char*>(salt), 16);
  const auto& init = blowfishInit();
  Blowfish bf{init.p, init.s};
  bf.expand(key, saltView);
  for (std::uint64_t i = 0; i < (std::uint64_t(1) << cost); ++i) {
    bf.expand(key, {});
    bf.expand(saltView, {});
  }
  const char magic[] = "OrpheanBeholderScryDoubt";
  std::uint32_t cdata[6];
  for (int i = 0; i < 6; ++i) {
    cdata[i] = (static_cast<std::uint32_t>(static_cast<unsigned char>(magic[4 * i])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(magic[4 * i + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(magic[4 * i + 2])) << 8) |
               static_cast<unsigned char>(magic[4 * i + 3]);
  }
  for (int i = 0; i < 64; ++i) {
    for (int b = 0; b < 6; b += 2) bf.encrypt(cdata[b], cdata[b + 1]);
  }
  unsigned char out[24];
  for (int i = 0; i < 6; ++i) {
    out[4 * i] = static_cast<unsigned char>(cdata[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(cdata[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(cdata[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(cdata[i]);
  }
  return format("$2a$%02d$", cost) + bcryptBase64(salt, 16) + bcryptBase64(out, 23);
}

// ---------------------------------------------------------------- AES

std::string encryptAES(const Host& host, const std::string& password, const std::string& plaintext) {
  if (plaintext.empty()) return "";
  unsigned char key[32] = {};
  std::memcpy(key, password.data(), std::min<size_t>(32, password.size()));
  std::string content = plaintext;
  size_t padding = 16 - content.size() % 16;
  content.append(padding, static_cast<char>(padding));
  std::string out(16 + content.size(), '\0');
  auto* iv = reinterpret_cast<unsigned char*>(out.data());
  host.random(iv, 16);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0;
  EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + 16, &len,
                    reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
  return hash::Base64Encode(out);
}

Result<std::string> decodeStdBase64(const std::string& s) {
  // EVP_DecodeBlock does not reject all malformed input; check the shape first.
  if (s.size() % 4 != 0) return fail(format("illegal base64 data at input byte %d", s.size() / 4 * 4));
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= s.size() && (i + 1 == s.size() || s[i + 1] == '='));
    if (!ok) return fail(format("illegal base64 data at input byte %d", i));
  }
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return fail("illegal base64 data at input byte 0");
  size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<std::string> decryptAES(const std::string& password, const std::string& crypt64) {
  if (crypt64.empty()) return std::string();
  unsigned char key[32] = {};
  std::memcpy(key, password.data(), std::min<size_t>(32, password.size()));
  auto crypt = decodeStdBase64(crypt64);
  if (!crypt) return crypt;
  // Go slices and pads without checking; a short or malformed text is an error here, not a crash.
  if (crypt->size() < 16) return fail("crypto/cipher: ciphertext too short");
  std::string body = crypt->substr(16);
  if (body.size() % 16 != 0) return fail("crypto/cipher: input not full blocks");
  if (body.empty()) return std::string();
  std::string out(body.size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, reinterpret_cast<const unsigned char*>(crypt->data()));
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0;
  EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
  size_t pad = static_cast<unsigned char>(out.back());
  if (pad > out.size()) return fail("crypto/cipher: invalid padding");
  out.resize(out.size() - pad);
  return out;
}

// ---------------------------------------------------------------- keys and certificates

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string opensslError() {
  // The queue holds the reason; the wording is OpenSSL's.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

Result<PKey> generateKey(const std::string& type) {
  EVP_PKEY* raw = nullptr;
  if (type == "rsa2048") raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  else if (type.empty() || type == "rsa") raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(4096));
  else if (type == "ecdsa") raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  else if (type == "ed25519") raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  else if (type == "dsa") {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr),
                                                                     EVP_PKEY_CTX_free);
    EVP_PKEY* params = nullptr;
    if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) <= 0 || EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) <= 0 ||
        EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 256) <= 0 || EVP_PKEY_paramgen(pctx.get(), &params) <= 0) {
      return fail("failed to generate dsa params: " + opensslError());
    }
    PKey p(params, EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> kctx(EVP_PKEY_CTX_new(params, nullptr), EVP_PKEY_CTX_free);
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) <= 0 || EVP_PKEY_keygen(kctx.get(), &raw) <= 0) raw = nullptr;
  }
  if (!raw) return fail("failed to generate private key: " + opensslError());
  return PKey(raw, EVP_PKEY_free);
}

// The PEM block Go writes for a key: PKCS#1/SEC1/DSA for RSA, EC and DSA, PKCS#8 otherwise.
std::string keyPEM(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  int id = EVP_PKEY_get_base_id(key);
  if (id == EVP_PKEY_RSA || id == EVP_PKEY_EC || id == EVP_PKEY_DSA) {
    PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  }
  return bioText(bio.get());
}

Result<PKey> parsePrivateKeyPEM(const std::string& pem) {
  if (pem.find("-----BEGIN ") == std::string::npos) return fail("no PEM data in input");
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return fail("unknown private key type: " + opensslError());
  return PKey(key, EVP_PKEY_free);
}

class CertObject : public tmpl::Object {
 public:
  static constexpr std::string_view kTypeName = "sprig.certificate";
  CertObject(std::string cert, std::string key) : cert_(std::move(cert)), key_(std::move(key)) {}
  std::string typeName() const override { return std::string(kTypeName); }
  std::string string() const override { return "{" + cert_ + " " + key_ + "}"; }
  std::optional<Val> field(std::string_view name) const override {
    if (name == "Cert") return Val(cert_);
    if (name == "Key") return Val(key_);
    return std::nullopt;
  }
  bool equals(const tmpl::Object& o) const override {
    auto c = dynamic_cast<const CertObject*>(&o);
    return c && c->cert_ == cert_ && c->key_ == key_;
  }
  Value toValue() const override { return Value{{"Cert", cert_}, {"Key", key_}}; }
  const std::string& cert() const { return cert_; }
  const std::string& key() const { return key_; }

 private:
  std::string cert_, key_;
};

using CertArg = Obj<CertObject>;

Val certVal(std::string cert, std::string key) {
  return Val::object(std::make_shared<const CertObject>(std::move(cert), std::move(key)));
}

struct CertTemplate {
  std::string cn;
  std::vector<std::string> ips;
  std::vector<std::string> dns;
  int daysValid = 0;
  bool isCA = false;
};

Result<std::vector<std::string>> stringsOf(const Val& list, const std::string& what) {
  std::vector<std::string> out;
  for (const auto& x : list.items()) {
    Val v = x.unboxed();
    if (v.kind() != Val::Kind::String) return fail(what + ": " + tmpl::sprintVal(v) + " is not a string");
    out.push_back(v.str());
  }
  return out;
}

bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

Result<Val> makeCert(const Host& host, const CertTemplate& t, EVP_PKEY* signee, X509* parent, EVP_PKEY* signer) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  // A random 128-bit serial number.
  unsigned char serial[16];
  host.random(serial, sizeof serial);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!t.cn.empty()) {
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(t.cn.c_str()), -1, -1, 0);
  }
  X509_set_issuer_name(cert.get(), parent ? X509_get_subject_name(parent) : name);
  std::int64_t now = host.now().Unix();
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(now));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(now + static_cast<std::int64_t>(t.daysValid) * 86400));
  X509_set_pubkey(cert.get(), signee);
  X509* issuer = parent ? parent : cert.get();
  addExt(cert.get(), issuer, NID_key_usage,
         t.isCA ? "critical,digitalSignature,keyEncipherment,keyCertSign" : "critical,digitalSignature,keyEncipherment");
  addExt(cert.get(), issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  addExt(cert.get(), issuer, NID_basic_constraints, t.isCA ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (t.isCA) addExt(cert.get(), issuer, NID_subject_key_identifier, "hash");
  if (parent && X509_get0_subject_key_id(parent)) addExt(cert.get(), issuer, NID_authority_key_identifier, "keyid");
  std::string san;
  for (const auto& d : t.dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
  for (const auto& ip : t.ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
  if (!san.empty() && !addExt(cert.get(), issuer, NID_subject_alt_name, san)) {
    return fail("error creating certificate: " + opensslError());
  }
  int id = EVP_PKEY_get_base_id(signer);
  const EVP_MD* md = (id == EVP_PKEY_ED25519 || id == EVP_PKEY_ED448) ? nullptr : EVP_sha256();
  if (X509_sign(cert.get(), signer, md) <= 0) return fail("error creating certificate: " + opensslError());
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert.get());
  return certVal(bioText(bio.get()), keyPEM(signee));
}

bool validIP(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

Result<CertTemplate> baseTemplate(const std::string& cn, const Val& ips, const Val& dns, int days) {
  CertTemplate t;
  t.cn = cn;
  t.daysValid = days;
  for (const auto& x : ips.items()) {
    Val v = x.unboxed();
    if (v.kind() != Val::Kind::String) return fail("error parsing ip: " + tmpl::sprintVal(v) + " is not a string");
    if (!validIP(v.str())) return fail("error parsing ip: " + v.str());
    t.ips.push_back(v.str());
  }
  auto names = stringsOf(dns, "error processing alternate dns name");
  if (!names) return fail(names.error());
  t.dns = *names;
  return t;
}

Result<Val> signedCert(const Host& host, const std::string& cn, const Val& ips, const Val& dns, int days,
                       const CertObject& ca, EVP_PKEY* key) {
  Bio cbio(BIO_new_mem_buf(ca.cert().data(), static_cast<int>(ca.cert().size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> parent(PEM_read_bio_X509(cbio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!parent) {
    ERR_clear_error();
    return fail("unable to decode certificate");
  }
  auto signer = parsePrivateKeyPEM(ca.key());
  if (!signer) return fail("error parsing private key: " + signer.error().message());
  auto t = baseTemplate(cn, ips, dns, days);
  if (!t) return fail(t.error());
  return makeCert(host, *t, key, parent.get(), signer->get());
}

// ---------------------------------------------------------------- derivePassword

const std::map<std::string, std::vector<std::string>>& passwordTypes() {
  static const std::map<std::string, std::vector<std::string>> t = {
      {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
      {"long",
       {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv", "CvccCvcvCvcvno",
        "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc", "CvcvCvcvnoCvcc", "CvcvCvcvCvccno",
        "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno", "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno",
        "CvccnoCvcvCvcc", "CvccCvcvnoCvcc", "CvccCvcvCvccno"}},
      {"medium", {"CvcnoCvc", "CvcCvcno"}},
      {"short", {"Cvcn"}},
      {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
      {"pin", {"nnnn"}},
  };
  return t;
}

std::string templateChars(char c) {
  switch (c) {
    case 'V': return "AEIOU";
    case 'C': return "BCDFGHJKLMNPQRSTVWXYZ";
    case 'v': return "aeiou";
    case 'c': return "bcdfghjklmnpqrstvwxyz";
    case 'A': return "AEIOUBCDFGHJKLMNPQRSTVWXYZ";
    case 'a': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
    case 'n': return "0123456789";
    case 'o': return "@&%?,=[]_:-+*$#!'^~;()/.";
    case 'x': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()";
    default: return "";
  }
}

void appendBE32(std::string& b, std::uint32_t v) {
  b += static_cast<char>(v >> 24);
  b += static_cast<char>(v >> 16);
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v);
}

std::string derivePassword(std::uint32_t counter, const std::string& type, const std::string& password,
                           const std::string& user, const std::string& site) {
  auto it = passwordTypes().find(type);
  if (it == passwordTypes().end()) return "cannot find password template " + type;
  const std::string seed = "com.lyndir.masterpassword";
  std::string salt = seed;
  appendBE32(salt, static_cast<std::uint32_t>(user.size()));
  salt += user;
  unsigned char key[64];
  if (EVP_PBE_scrypt(password.data(), password.size(), reinterpret_cast<const unsigned char*>(salt.data()), salt.size(),
                     32768, 8, 2, 128ULL * 1024 * 1024, key, sizeof key) != 1) {
    return "failed to derive password: " + opensslError();
  }
  std::string msg = seed;
  appendBE32(msg, static_cast<std::uint32_t>(site.size()));
  msg += site;
  appendBE32(msg, counter);
  unsigned char mac[32];
  size_t macLen = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key, sizeof key,
            reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac, sizeof mac, &macLen);
  const auto& templates = it->second;
  const std::string& temp = templates[mac[0] % templates.size()];
  std::string out;
  for (size_t i = 0; i < temp.size(); ++i) {
    std::string chars = templateChars(temp[i]);
    out += chars[mac[i + 1] % chars.size()];
  }
  return out;
}

}  // namespace

void addCrypto(FuncMap& m, const HostPtr& host) {
  m["sha1sum"] = fn([](std::string s) { return digest(EVP_sha1(), s); });
  m["sha256sum"] = fn([](std::string s) { return digest(EVP_sha256(), s); });
  m["sha512sum"] = fn([](std::string s) { return digest(EVP_sha512(), s); });
  m["adler32sum"] = fn([](std::string s) { return std::to_string(adler32(s)); });

  auto bcrypt = [host](const std::string& input) {
    unsigned char salt[16];
    host->random(salt, sizeof salt);
    auto h = bcryptHash(input, salt, 10);
    return h ? *h : "failed to encrypt string with bcrypt: " + h.error().message();
  };
  m["bcrypt"] = fn([bcrypt](std::string input) { return bcrypt(input); });
  m["htpasswd"] = fn([bcrypt](std::string user, std::string password) {
    if (user.find(':') != std::string::npos) return "invalid username: " + user;
    return user + ":" + bcrypt(password);
  });

  m["encryptAES"] = fn([host](std::string password, std::string plaintext) -> Result<std::string> {
    return encryptAES(*host, password, plaintext);
  });
  m["decryptAES"] = fn([](std::string password, std::string crypt) { return decryptAES(password, crypt); });

  m["genPrivateKey"] = fn([](std::string type) {
    if (!type.empty() && type != "rsa" && type != "dsa" && type != "ecdsa" && type != "ed25519") {
      return "Unknown type " + type;
    }
    auto key = generateKey(type);
    if (!key) return key.error().message();
    return keyPEM(key->get());
  });
  m["derivePassword"] = fn([](std::uint32_t counter, std::string type, std::string password, std::string user,
                              std::string site) { return derivePassword(counter, type, password, user, site); });

  m["buildCustomCert"] = fn([](std::string b64cert, std::string b64key) -> Result<Val> {
    auto cert = decodeStdBase64(b64cert);
    if (!cert) return fail("unable to decode base64 certificate");
    auto key = decodeStdBase64(b64key);
    if (!key) return fail("unable to decode base64 private key");
    Bio bio(BIO_new_mem_buf(cert->data(), static_cast<int>(cert->size())), BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!x) {
      ERR_clear_error();
      return fail("unable to decode certificate");
    }
    auto k = parsePrivateKeyPEM(*key);
    if (!k) return fail("error parsing private key: " + k.error().message());
    return certVal(*cert, *key);
  });
  m["genCA"] = fn([host](std::string cn, int days) -> Result<Val> {
    auto key = generateKey("rsa2048");
    if (!key) return fail("error generating rsa key: " + key.error().message());
    CertTemplate t{cn, {}, {}, days, true};
    return makeCert(*host, t, key->get(), nullptr, key->get());
  });
  m["genCAWithKey"] = fn([host](std::string cn, int days, std::string keyPem) -> Result<Val> {
    auto key = parsePrivateKeyPEM(keyPem);
    if (!key) return fail("parsing private key: " + key.error().message());
    CertTemplate t{cn, {}, {}, days, true};
    return makeCert(*host, t, key->get(), nullptr, key->get());
  });
  m["genSelfSignedCert"] = fn([host](std::string cn, std::vector<Val> ips, std::vector<Val> dns, int days) -> Result<Val> {
    auto key = generateKey("rsa2048");
    if (!key) return fail("error generating rsa key: " + key.error().message());
    auto t = baseTemplate(cn, Val::list(ips), Val::list(dns), days);
    if (!t) return fail(t.error());
    return makeCert(*host, *t, key->get(), nullptr, key->get());
  });
  m["genSelfSignedCertWithKey"] = fn([host](std::string cn, std::vector<Val> ips, std::vector<Val> dns, int days,
                                            std::string keyPem) -> Result<Val> {
    auto key = parsePrivateKeyPEM(keyPem);
    if (!key) return fail("parsing private key: " + key.error().message());
    auto t = baseTemplate(cn, Val::list(ips), Val::list(dns), days);
    if (!t) return fail(t.error());
    return makeCert(*host, *t, key->get(), nullptr, key->get());
  });
  m["genSignedCert"] = fn([host](std::string cn, std::vector<Val> ips, std::vector<Val> dns, int days,
                                 CertArg ca) -> Result<Val> {
    auto key = generateKey("rsa2048");
    if (!key) return fail("error generating rsa key: " + key.error().message());
    return signedCert(*host, cn, Val::list(ips), Val::list(dns), days, *ca, key->get());
  });
  m["genSignedCertWithKey"] = fn([host](std::string cn, std::vector<Val> ips, std::vector<Val> dns, int days,
                                        CertArg ca, std::string keyPem) -> Result<Val> {
    auto key = parsePrivateKeyPEM(keyPem);
    if (!key) return fail("parsing private key: " + key.error().message());
    return signedCert(*host, cn, Val::list(ips), Val::list(dns), days, *ca, key->get());
  });

  m["uuidv4"] = fn([host]() {
    unsigned char b[16];
    host->random(b, sizeof b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string h = hash::Hex(bytesOf(b, 16));
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
  });
  m["randBytes"] = fn([host](int count) -> Result<std::string> {
    if (count < 0) return fail("runtime error: makeslice: len out of range");
    if (static_cast<size_t>(count) > tmpl::kMaxOutputBytes / 2)
      return fail(format("the result would exceed the limit of %s of text", tmpl::kMaxOutputText));
    std::vector<unsigned char> b(static_cast<size_t>(count));
    host->random(b.data(), b.size());
    return hash::Base64Encode(bytesOf(b.data(), b.size()));
  });
}

}  // namespace korvatine::sprig::detail
