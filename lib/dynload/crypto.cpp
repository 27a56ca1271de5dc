// libcrypto (OpenSSL) for all but SHA-256, opened when the first key,
// cipher, signature, HMAC or random bytes are needed. Its tables of pointers
// cost the loader some 85 relocated pages at every start when linked in.
// SHA-256 (pipeline and report identifiers) and OPENSSL_cleanse stay linked
// from the static library: nearly every run hashes, few runs need the rest.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstring>

#include "lib/dynload/dynload.hpp"

namespace {
// One Library serves the forwarders below: whichever runs first opens libcrypto, under call_once,
// and the others reuse the handle. Failure to open it ends the process in cannotLoad, so a null or
// zero result always comes from OpenSSL itself. The error queue lives inside the loaded library,
// which is why ERR_get_error and ERR_clear_error have to be forwarded along with the functions
// that fill it: a copy linked into the program would look at a queue of its own. Likewise, keys
// and contexts made by the loaded library are to be freed by it, through the forwarders.
korvatine::dynload::Library crypto(KORVATINE_SONAME_CRYPTO);
}

// The macro substitutes its arguments in one pass, so a parameter may itself be called ret or
// name, as in BN_bin2bn and EVP_PKEY_CTX_new_from_name, without being replaced. It must not be
// called real, which would clash with the static pointer in the body. The parentheses around a
// parameter list keep its commas from splitting it into more macro arguments. An entry has to name
// a function the library exports, not a header macro: BIO_get_mem_data, for example, is a macro
// over BIO_ctrl, and EVP_PKEY_base_id one for EVP_PKEY_get_base_id, so those two forwarders serve
// such callers as well.
KORVATINE_FORWARD(crypto, ASN1_TIME*, ASN1_TIME_set, (ASN1_TIME * s, time_t t), (s, t))
KORVATINE_FORWARD(crypto, long, BIO_ctrl, (BIO * bp, int cmd, long larg, void* parg), (bp, cmd, larg, parg))
KORVATINE_FORWARD(crypto, int, BIO_free, (BIO * a), (a))
KORVATINE_FORWARD(crypto, BIO*, BIO_new, (const BIO_METHOD* type), (type))
KORVATINE_FORWARD(crypto, BIO*, BIO_new_mem_buf, (const void* buf, int len), (buf, len))
KORVATINE_FORWARD(crypto, const BIO_METHOD*, BIO_s_mem, (void), ())
KORVATINE_FORWARD(crypto, BIGNUM*, BN_bin2bn, (const unsigned char* s, int len, BIGNUM* ret), (s, len, ret))
KORVATINE_FORWARD(crypto, void, BN_free, (BIGNUM * a), (a))
KORVATINE_FORWARD(crypto, ASN1_INTEGER*, BN_to_ASN1_INTEGER, (const BIGNUM* bn, ASN1_INTEGER* ai), (bn, ai))
KORVATINE_FORWARD(crypto, void, ERR_clear_error, (void), ())
KORVATINE_FORWARD(crypto, void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
KORVATINE_FORWARD(crypto, unsigned long, ERR_get_error, (void), ())
KORVATINE_FORWARD(crypto, int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr),
                  (ctx, type, arg, ptr))
KORVATINE_FORWARD(crypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
KORVATINE_FORWARD(crypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
KORVATINE_FORWARD(crypto, int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
KORVATINE_FORWARD(crypto, int, EVP_DecodeBlock, (unsigned char* t, const unsigned char* f, int n), (t, f, n))
KORVATINE_FORWARD(crypto, int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl),
                  (ctx, outm, outl))
KORVATINE_FORWARD(crypto, int, EVP_DecryptInit_ex,
                  (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                   const unsigned char* iv),
                  (ctx, cipher, impl, key, iv))
KORVATINE_FORWARD(crypto, int, EVP_DecryptUpdate,
                  (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                  (ctx, out, outl, in, inl))
KORVATINE_FORWARD(crypto, int, EVP_Digest,
                  (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                   ENGINE* impl),
                  (data, count, md, size, type, impl))
KORVATINE_FORWARD(crypto, int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
KORVATINE_FORWARD(crypto, int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl),
                  (ctx, type, impl))
KORVATINE_FORWARD(crypto, int, EVP_DigestSign,
                  (EVP_MD_CTX * ctx, unsigned char* sigret, size_t* siglen, const unsigned char* tbs, size_t tbslen),
                  (ctx, sigret, siglen, tbs, tbslen))
KORVATINE_FORWARD(crypto, int, EVP_DigestSignInit,
                  (EVP_MD_CTX * ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* e, EVP_PKEY* pkey),
                  (ctx, pctx, type, e, pkey))
KORVATINE_FORWARD(crypto, int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
KORVATINE_FORWARD(crypto, int, EVP_EncryptInit_ex,
                  (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                   const unsigned char* iv),
                  (ctx, cipher, impl, key, iv))
KORVATINE_FORWARD(crypto, int, EVP_EncryptUpdate,
                  (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
                  (ctx, out, outl, in, inl))
KORVATINE_FORWARD(crypto, void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
KORVATINE_FORWARD(crypto, EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
KORVATINE_FORWARD(crypto, int, EVP_PBE_scrypt,
                  (const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen, uint64_t N, uint64_t r,
                   uint64_t p, uint64_t maxmem, unsigned char* key, size_t keylen),
                  (pass, passlen, salt, saltlen, N, r, p, maxmem, key, keylen))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_add1_hkdf_info,
                  (EVP_PKEY_CTX * ctx, const unsigned char* info, int infolen), (ctx, info, infolen))
KORVATINE_FORWARD(crypto, void, EVP_PKEY_CTX_free, (EVP_PKEY_CTX * ctx), (ctx))
KORVATINE_FORWARD(crypto, EVP_PKEY_CTX*, EVP_PKEY_CTX_new, (EVP_PKEY * pkey, ENGINE* e), (pkey, e))
KORVATINE_FORWARD(crypto, EVP_PKEY_CTX*, EVP_PKEY_CTX_new_from_name,
                  (OSSL_LIB_CTX * libctx, const char* name, const char* propquery), (libctx, name, propquery))
KORVATINE_FORWARD(crypto, EVP_PKEY_CTX*, EVP_PKEY_CTX_new_id, (int id, ENGINE* e), (id, e))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_set1_hkdf_key, (EVP_PKEY_CTX * ctx, const unsigned char* key, int keylen),
                  (ctx, key, keylen))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_set1_hkdf_salt,
                  (EVP_PKEY_CTX * ctx, const unsigned char* salt, int saltlen), (ctx, salt, saltlen))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_set_dsa_paramgen_bits, (EVP_PKEY_CTX * ctx, int nbits), (ctx, nbits))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_set_dsa_paramgen_q_bits, (EVP_PKEY_CTX * ctx, int qbits), (ctx, qbits))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_CTX_set_hkdf_md, (EVP_PKEY_CTX * ctx, const EVP_MD* md), (ctx, md))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_derive, (EVP_PKEY_CTX * ctx, unsigned char* key, size_t* keylen),
                  (ctx, key, keylen))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_derive_init, (EVP_PKEY_CTX * ctx), (ctx))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_derive_set_peer, (EVP_PKEY_CTX * ctx, EVP_PKEY* peer), (ctx, peer))
KORVATINE_FORWARD(crypto, void, EVP_PKEY_free, (EVP_PKEY * pkey), (pkey))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_get_base_id, (const EVP_PKEY* pkey), (pkey))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_get_raw_public_key, (const EVP_PKEY* pkey, unsigned char* pub, size_t* len),
                  (pkey, pub, len))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_keygen, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey), (ctx, ppkey))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_keygen_init, (EVP_PKEY_CTX * ctx), (ctx))
KORVATINE_FORWARD(crypto, EVP_PKEY*, EVP_PKEY_new_raw_private_key,
                  (int type, ENGINE* e, const unsigned char* priv, size_t len), (type, e, priv, len))
KORVATINE_FORWARD(crypto, EVP_PKEY*, EVP_PKEY_new_raw_public_key,
                  (int type, ENGINE* e, const unsigned char* pub, size_t len), (type, e, pub, len))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_paramgen, (EVP_PKEY_CTX * ctx, EVP_PKEY** ppkey), (ctx, ppkey))
KORVATINE_FORWARD(crypto, int, EVP_PKEY_paramgen_init, (EVP_PKEY_CTX * ctx), (ctx))
KORVATINE_FORWARD(crypto, unsigned char*, EVP_Q_mac,
                  (OSSL_LIB_CTX * libctx, const char* name, const char* propq, const char* subalg,
                   const OSSL_PARAM* params, const void* key, size_t keylen, const unsigned char* data, size_t datalen,
                   unsigned char* out, size_t outsize, size_t* outlen),
                  (libctx, name, propq, subalg, params, key, keylen, data, datalen, out, outsize, outlen))
KORVATINE_FORWARD(crypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
KORVATINE_FORWARD(crypto, const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
KORVATINE_FORWARD(crypto, const EVP_CIPHER*, EVP_chacha20_poly1305, (void), ())
KORVATINE_FORWARD(crypto, const EVP_MD*, EVP_sha1, (void), ())
KORVATINE_FORWARD(crypto, const EVP_MD*, EVP_sha256, (void), ())
KORVATINE_FORWARD(crypto, const EVP_MD*, EVP_sha512, (void), ())
KORVATINE_FORWARD(crypto, unsigned char*, HMAC,
                  (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                   unsigned char* md, unsigned int* md_len),
                  (evp_md, key, key_len, data, data_len, md, md_len))
KORVATINE_FORWARD(crypto, EVP_PKEY*, PEM_read_bio_PrivateKey, (BIO * out, EVP_PKEY** x, pem_password_cb* cb, void* u),
                  (out, x, cb, u))
KORVATINE_FORWARD(crypto, X509*, PEM_read_bio_X509, (BIO * out, X509** x, pem_password_cb* cb, void* u),
                  (out, x, cb, u))
KORVATINE_FORWARD(crypto, int, PEM_write_bio_PrivateKey,
                  (BIO * out, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                   pem_password_cb* cb, void* u),
                  (out, x, enc, kstr, klen, cb, u))
KORVATINE_FORWARD(crypto, int, PEM_write_bio_PrivateKey_traditional,
                  (BIO * bp, const EVP_PKEY* x, const EVP_CIPHER* enc, const unsigned char* kstr, int klen,
                   pem_password_cb* cb, void* u),
                  (bp, x, enc, kstr, klen, cb, u))
KORVATINE_FORWARD(crypto, int, PEM_write_bio_X509, (BIO * out, const X509* x), (out, x))
KORVATINE_FORWARD(crypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
KORVATINE_FORWARD(crypto, X509_EXTENSION*, X509V3_EXT_conf_nid,
                  (struct lhash_st_CONF_VALUE * conf, X509V3_CTX* ctx, int ext_nid, const char* value),
                  (conf, ctx, ext_nid, value))
KORVATINE_FORWARD(crypto, void, X509V3_set_ctx,
                  (X509V3_CTX * ctx, X509* issuer, X509* subject, X509_REQ* req, X509_CRL* crl, int flags),
                  (ctx, issuer, subject, req, crl, flags))
KORVATINE_FORWARD(crypto, void, X509_EXTENSION_free, (X509_EXTENSION * a), (a))
KORVATINE_FORWARD(crypto, int, X509_NAME_add_entry_by_txt,
                  (X509_NAME * name, const char* field, int type, const unsigned char* bytes, int len, int loc,
                   int set),
                  (name, field, type, bytes, len, loc, set))
KORVATINE_FORWARD(crypto, int, X509_add_ext, (X509 * x, X509_EXTENSION* ex, int loc), (x, ex, loc))
KORVATINE_FORWARD(crypto, void, X509_free, (X509 * a), (a))
KORVATINE_FORWARD(crypto, const ASN1_OCTET_STRING*, X509_get0_subject_key_id, (X509 * x), (x))
KORVATINE_FORWARD(crypto, ASN1_INTEGER*, X509_get_serialNumber, (X509 * x), (x))
KORVATINE_FORWARD(crypto, X509_NAME*, X509_get_subject_name, (const X509* a), (a))
KORVATINE_FORWARD(crypto, ASN1_TIME*, X509_getm_notAfter, (const X509* x), (x))
KORVATINE_FORWARD(crypto, ASN1_TIME*, X509_getm_notBefore, (const X509* x), (x))
KORVATINE_FORWARD(crypto, X509*, X509_new, (void), ())
KORVATINE_FORWARD(crypto, int, X509_set_issuer_name, (X509 * x, const X509_NAME* name), (x, name))
KORVATINE_FORWARD(crypto, int, X509_set_pubkey, (X509 * x, EVP_PKEY* pkey), (x, pkey))
KORVATINE_FORWARD(crypto, int, X509_set_version, (X509 * x, long version), (x, version))
KORVATINE_FORWARD(crypto, int, X509_sign, (X509 * x, EVP_PKEY* pkey, const EVP_MD* md), (x, pkey, md))

// The key type tells what the one variadic argument is: the bits of an RSA
// key, the curve of an EC key, none for the others.
extern "C" EVP_PKEY* EVP_PKEY_Q_keygen(OSSL_LIB_CTX* libctx, const char* propq, const char* type, ...) {
  // KORVATINE_FORWARD cannot define this one, because it passes arguments on by name and the one
  // behind the ellipsis has none. The lookup is the same: the static is set on the first call,
  // thread-safely, and later calls use the stored address. Since decltype keeps the ellipsis in
  // the pointer's type, real is called as a variadic function, which a calling convention may
  // treat differently from one with fixed arguments. dlsym searches from the library's handle, so
  // it finds libcrypto's function and not this forwarder of the same name, which would call itself
  // without end.
  static const auto real = crypto.function<decltype(&::EVP_PKEY_Q_keygen)>("EVP_PKEY_Q_keygen");
  va_list ap;
  // type is the last named parameter, the one va_start has to be given. A va_list cannot stand in
  // for the ellipsis of real, so the argument is read out here with its exact type and passed
  // again.
  va_start(ap, type);
  // Left without a value because each of the three branches below assigns it. A new branch must do
  // so too, and must not return directly, or va_end would be skipped.
  EVP_PKEY* key;
  // strcmp needs a non-null type. For "RSA" and a size_t of 2048 the first test holds, va_arg
  // reads 2048 and real gets it as a size_t. For "EC" and "P-256" the first test fails, the second
  // holds, and the curve's name is read as a pointer. For "ED25519" both fail and va_arg is not
  // used, since reading an argument that was not passed is undefined. So is reading one with the
  // wrong type: callers must pass the RSA bits as a size_t, as OpenSSL's EVP_RSA_gen macro does
  // with its cast, not as a plain int.
  if (std::strcmp(type, "RSA") == 0)
    key = real(libctx, propq, type, va_arg(ap, size_t));
  else if (std::strcmp(type, "EC") == 0)
    key = real(libctx, propq, type, va_arg(ap, const char*));
  else
    key = real(libctx, propq, type);
  // A va_start needs its va_end in the same function before that returns, so the branches meet
  // here. The argument has already been passed on by value, and key does not depend on ap.
  va_end(ap);
  // Null means that OpenSSL could not make the key; the reason is then in its error queue, to be
  // read through ERR_get_error. Otherwise the caller owns the key and releases it with
  // EVP_PKEY_free.
  return key;
}
