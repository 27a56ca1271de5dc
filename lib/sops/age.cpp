/*
 * Decrypts age v1 files, binary or armored, with X25519 identities. parseIdentities turns key file
 * text into identities through the Bech32 decoder. decrypt removes the armor, parses the header,
 * tries each identity on the X25519 stanzas until one yields the file key, checks the header MAC
 * with that key and then opens the payload chunk by chunk. The parsed header holds views into the
 * file bytes, which must therefore outlive it. Clear text is returned only once the last chunk has
 * authenticated.
 */
#include "lib/sops/age.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>

#include "lib/format/format.hpp"

namespace korvatine::sops::age {

using detail::SecretBytes;

namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
// Lower case because bech32Decode folds its input before the comparison; Identity::parse checks
// the case of the original text itself.
constexpr std::string_view kSecretKeyHrp = "age-secret-key-";
constexpr std::string_view kRecipientHrp = "age";
// Clear-text size of a full payload chunk; sealed, it is 65536 + 16 = 65552 bytes.
constexpr std::size_t kChunkSize = 64 * 1024;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kFileKeySize = 16;
// A full line of 64 base64 characters carries 48 bytes.
constexpr std::size_t kBodyLineColumns = 64;

// ---- Bech32 (BIP 173), as age uses it: no length limit, one case only.

constexpr std::string_view kBech32Charset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Computes the checksum as a polynomial remainder in a 30-bit state. A string with a correct
// checksum leaves 1.
std::uint32_t bech32Polymod(const std::vector<std::uint8_t>& values) {
  constexpr std::array<std::uint32_t, 5> gen = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  std::uint32_t chk = 1;
  for (std::uint8_t v : values) {
    // The five bits about to be shifted out; each one that is set mixes in its generator word.
    std::uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) chk ^= gen[i];
  }
  return chk;
}

// Feeds the prefix into the checksum as the high bits of each character, a zero, then the low five
// bits. "age" becomes 3 3 3 0 1 7 5.
std::vector<std::uint8_t> hrpExpand(std::string_view hrp) {
  std::vector<std::uint8_t> out;
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) >> 5);
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<std::uint8_t>(c) & 31);
  return out;
}

// Regroups bits; `pad` adds a final partial group (encoding), otherwise
// leftover bits must be fewer than `from` and zero (decoding).
std::optional<std::vector<std::uint8_t>> convertBits(const std::vector<std::uint8_t>& in, int from, int to, bool pad) {
  // acc may lose its high bits to unsigned wrap-around, which is harmless since only the lowest,
  // not yet written bits are read. Going from 8 to 5 bits, the byte 0xFF gives 31 and leaves three
  // one bits, which padding turns into 28.
  std::uint32_t acc = 0;
  int bits = 0;
  std::vector<std::uint8_t> out;
  const std::uint32_t maxv = (1u << to) - 1;
  for (std::uint8_t v : in) {
    // The input value must fit in its group size.
    if (v >> from) return std::nullopt;
    acc = (acc << from) | v;
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    // When decoding, 32 bytes arrive as 52 groups of five bits, 260 in all. The 4 bits left over
    // must be zero, or several strings would decode to the same key.
    if (bits > 0) out.push_back(static_cast<std::uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
    return std::nullopt;
  }
  return out;
}

// Returns the human-readable part (lower case) and the payload bytes.
std::optional<std::pair<std::string, std::string>> bech32Decode(std::string_view text) {
  bool lower = false, upper = false;
  std::string s;
  for (char c : text) {
    // Bytes above 126 are refused whether char is signed or not, because as signed values they are
    // negative and fall below 33.
    if (c < 33 || c > 126) return std::nullopt;
    if (std::islower(static_cast<unsigned char>(c))) lower = true;
    if (std::isupper(static_cast<unsigned char>(c))) upper = true;
    s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  // Case is checked over the whole string, prefix included, while the checksum is computed on the
  // folded copy.
  if (lower && upper) return std::nullopt;
  // The last 1 is the separator: the prefix may contain that digit, but the data alphabet does
  // not. At least six characters must follow it for the checksum, which also keeps the resize
  // below from underflowing.
  std::size_t sep = s.rfind('1');
  if (sep == std::string::npos || sep == 0 || sep + 7 > s.size()) return std::nullopt;
  std::string hrp = s.substr(0, sep);
  std::vector<std::uint8_t> data;
  for (char c : std::string_view(s).substr(sep + 1)) {
    std::size_t v = kBech32Charset.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(v));
  }
  std::vector<std::uint8_t> check = hrpExpand(hrp);
  check.insert(check.end(), data.begin(), data.end());
  if (bech32Polymod(check) != 1) return std::nullopt;
  data.resize(data.size() - 6);
  auto bytes = convertBits(data, 5, 8, false);
  if (!bytes) return std::nullopt;
  return std::make_pair(hrp, std::string(bytes->begin(), bytes->end()));
}

std::string bech32Encode(std::string_view hrp, std::string_view bytes) {
  std::vector<std::uint8_t> in(bytes.begin(), bytes.end());
  // Cannot be empty: every byte fits in 8 bits, and padding mode has no other failure.
  std::vector<std::uint8_t> data = *convertBits(in, 8, 5, true);
  std::vector<std::uint8_t> check = hrpExpand(hrp);
  check.insert(check.end(), data.begin(), data.end());
  // Six zero groups hold the place of the checksum. Flipping the lowest bit of the remainder makes
  // the finished string leave 1 when decoded.
  check.insert(check.end(), 6, 0);
  std::uint32_t mod = bech32Polymod(check) ^ 1;
  std::string out(hrp);
  out.push_back('1');
  for (std::uint8_t v : data) out.push_back(kBech32Charset[v]);
  for (int i = 0; i < 6; ++i) out.push_back(kBech32Charset[(mod >> (5 * (5 - i))) & 31]);
  return out;
}

// ---- Header

struct Stanza {
  // Holds at least one non-empty entry after parsing, so decrypt can read the type without a
  // check.
  std::vector<std::string> args;  // args[0] is the type
  std::string body;
};

// macInput and payload point into the buffer passed to parseHeader, while the stanzas and the MAC
// are copies.
struct Header {
  std::vector<Stanza> stanzas;
  std::string_view macInput;  // from the start through "---"
  std::string mac;
  std::string_view payload;
};

Error malformed(std::string_view what) { return errorf("%w: %s", ErrMalformed, what); }

// Reads one "\n"-terminated line at `pos`; none at the end of the data.
std::optional<std::string_view> readLine(std::string_view data, std::size_t& pos) {
  // A last line without its newline counts as missing, and pos then stays where it was.
  std::size_t nl = data.find('\n', pos);
  if (nl == std::string_view::npos) return std::nullopt;
  std::string_view line = data.substr(pos, nl - pos);
  pos = nl + 1;
  return line;
}

bool isArgument(std::string_view s) {
  // Refusing empty arguments also rules out doubled and trailing blanks in a stanza line.
  if (s.empty()) return false;
  for (char c : s)
    if (c < 33 || c > 126) return false;
  return true;
}

Result<Header> parseHeader(std::string_view data) {
  std::size_t pos = 0;
  auto first = readLine(data, pos);
  if (!first || *first != kVersionLine) return fail(malformed("not an age v1 file"));
  Header h;
  for (;;) {
    std::size_t lineStart = pos;
    auto line = readLine(data, pos);
    if (!line) return fail(malformed("header ends early"));
    if (line->starts_with("---")) {
      if (!line->starts_with("--- ")) return fail(malformed("bad header MAC line"));
      auto mac = detail::base64DecodeRaw(line->substr(4));
      if (!mac || mac->size() != 32) return fail(malformed("bad header MAC"));
      // The MAC covers the three dashes but not the blank and the MAC text after them.
      h.macInput = data.substr(0, lineStart + 3);
      h.mac = *mac;
      // Everything after the newline of the MAC line is binary, so no more lines are read.
      h.payload = data.substr(pos);
      return h;
    }
    if (!line->starts_with("-> ")) return fail(malformed("bad stanza line"));
    Stanza st;
    std::string_view rest = line->substr(3);
    for (;;) {
      std::size_t sp = rest.find(' ');
      std::string_view arg = rest.substr(0, sp);
      if (!isArgument(arg)) return fail(malformed("bad stanza argument"));
      st.args.emplace_back(arg);
      if (sp == std::string_view::npos) break;
      rest = rest.substr(sp + 1);
    }
    // The body runs to the first line shorter than a full line (it may be empty).
    std::string encoded;
    // A body whose text fills its last line exactly needs an empty line to end it: 48 bytes take
    // one full line plus an empty one, while the 32 bytes of an X25519 body take one line of 43
    // characters.
    for (;;) {
      auto bodyLine = readLine(data, pos);
      if (!bodyLine) return fail(malformed("stanza body ends early"));
      if (bodyLine->size() > kBodyLineColumns) return fail(malformed("stanza body line too long"));
      encoded.append(*bodyLine);
      if (bodyLine->size() < kBodyLineColumns) break;
    }
    auto body = detail::base64DecodeRaw(encoded);
    if (!body) return fail(malformed("bad stanza body"));
    st.body = std::move(*body);
    h.stanzas.push_back(std::move(st));
  }
}

// Tries one identity on one X25519 stanza: the file key, none when it is not
// this identity's stanza, or an error for a stanza that cannot be valid.
Result<std::optional<SecretBytes>> unwrapX25519(const Stanza& st, const Identity& id) {
  if (st.args.size() != 2) return fail(malformed("bad X25519 stanza"));
  auto share = detail::base64DecodeRaw(st.args[1]);
  if (!share || share->size() != 32) return fail(malformed("bad X25519 ephemeral share"));
  // The file key plus its tag, 16 + 16 bytes. The fixed size is checked before any key is derived.
  if (st.body.size() != kFileKeySize + kTagSize) return fail(malformed("bad X25519 stanza body"));
  auto shared = detail::x25519(id.secret().bytes(), *share);
  if (!shared) return fail(malformed("invalid X25519 ephemeral share"));
  // The order is part of the format: ephemeral share first, then the recipient's public key.
  std::string salt = *share + id.publicKey();
  SecretBytes wrapKey = detail::hkdfSha256(shared->bytes(), salt, kX25519Label, 32);
  static const std::string zeroNonce(12, '\0');
  auto fileKey = detail::chacha20Poly1305Open(wrapKey.bytes(), zeroNonce, st.body);
  // A stanza for another recipient and a damaged body look the same here, so the caller moves on
  // to the next attempt.
  if (!fileKey) return std::optional<SecretBytes>();
  return std::optional<SecretBytes>(std::move(*fileKey));
}

Result<SecretBytes> decryptPayload(const SecretBytes& fileKey, std::string_view payload) {
  if (payload.size() < 16) return fail(errorf("%w: payload missing", ErrAuthentication));
  // The first 16 payload bytes are the salt for the payload key, and the sealed chunks follow
  // them.
  SecretBytes key = detail::hkdfSha256(fileKey.bytes(), payload.substr(0, 16), "payload", 32);
  std::string_view data = payload.substr(16);
  // Even an empty clear text has one sealed chunk, made up of its 16-byte tag.
  if (data.empty()) return fail(errorf("%w: payload missing", ErrAuthentication));
  const std::size_t sealedChunk = kChunkSize + kTagSize;
  std::string out;
  out.reserve(data.size());  // no reallocation: no stray copies of clear text
  SecretBytes result;
  std::uint64_t counter = 0;
  std::size_t pos = 0;
  for (;;) {
    std::size_t remaining = data.size() - pos;
    // A remainder of exactly one full sealed chunk is the last one. For 70000 bytes the chunks are
    // 65552 and 4448 bytes long.
    bool last = remaining <= sealedChunk;
    std::string_view chunk = data.substr(pos, last ? remaining : sealedChunk);
    std::string nonce(12, '\0');
    // Bytes 0 to 10 hold the chunk counter in big-endian order. Counter 258 sets byte 9 to 1 and
    // byte 10 to 2.
    for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<char>((counter >> (8 * i)) & 0xFF);
    // The final flag detects truncation: when a file is cut at a chunk boundary, its new last
    // chunk was sealed with 0 but is opened with 1, and fails.
    nonce[11] = last ? 1 : 0;
    auto plain = detail::chacha20Poly1305Open(key.bytes(), nonce, chunk);
    if (!plain) {
      // Chunks already decrypted move into a SecretBytes instead of being dropped as a plain
      // string.
      detail::SecretBytes wipe(std::move(out));
      return fail(ErrAuthentication);
    }
    // Only an empty file may end in an empty chunk; otherwise the same clear text could be encoded
    // in two ways.
    if (last && plain->size() == 0 && counter > 0) {
      detail::SecretBytes wipe(std::move(out));
      return fail(errorf("%w: empty final chunk", ErrAuthentication));
    }
    out.append(plain->bytes());
    if (last) break;
    pos += sealedChunk;
    ++counter;
  }
  return SecretBytes(std::move(out));
}

}  // namespace

Result<Identity> Identity::parse(std::string_view text) {
  auto decoded = bech32Decode(text);
  // bech32Decode also accepts the lower-case form, so the original text is searched for lower-case
  // letters here.
  if (!decoded || decoded->first != kSecretKeyHrp || decoded->second.size() != 32 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return !std::islower(static_cast<unsigned char>(c)); }))
    return fail("malformed age secret key");
  Identity id;
  id.secret_ = SecretBytes(std::move(decoded->second));
  // Derived once and kept, as it goes into the salt of each unwrap and into recipient().
  auto pub = detail::x25519PublicKey(id.secret_.bytes());
  if (!pub) return fail("malformed age secret key");
  id.publicKey_ = *pub;
  return id;
}

std::string Identity::recipient() const { return bech32Encode(kRecipientHrp, publicKey_); }

Result<std::vector<Identity>> parseIdentities(std::string_view text, std::string_view source) {
  std::vector<Identity> out;
  std::size_t lineNo = 0;
  std::size_t pos = 0;
  // The <= lets an empty last line through, and pos = size + 1 ends the loop. For "a\n" the second
  // round starts at 2, finds an empty line and sets pos to 3.
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++lineNo;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (line.empty() || line.starts_with("#")) continue;
    auto id = Identity::parse(line);
    // Names the source and the line number but leaves out the line itself, which may contain a
    // secret.
    if (!id) return fail(format("age: %s line %d: not an age X25519 secret key (AGE-SECRET-KEY-1...)", source, lineNo));
    out.push_back(std::move(*id));
  }
  if (out.empty()) return fail(format("age: %s holds no age secret key", source));
  return out;
}

// Skips leading white space exactly as dearmor does, so the two agree on where the armor starts.
bool isArmored(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && std::isspace(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i).starts_with(kArmorBegin);
}

Result<std::string> dearmor(std::string_view armored) {
  std::size_t i = 0;
  while (i < armored.size() && std::isspace(static_cast<unsigned char>(armored[i]))) ++i;
  std::string_view rest = armored.substr(i);
  if (!rest.starts_with(kArmorBegin)) return fail(malformed("armor begin line missing"));
  rest.remove_prefix(kArmorBegin.size());
  std::size_t end = rest.find(kArmorEnd);
  if (end == std::string_view::npos) return fail(malformed("armor end line missing"));
  // Only white space may follow the end marker.
  for (char c : rest.substr(end + kArmorEnd.size()))
    if (!std::isspace(static_cast<unsigned char>(c))) return fail(malformed("data after the armor end line"));
  std::string encoded;
  for (char c : rest.substr(0, end)) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    encoded.push_back(c);
  }
  auto decoded = detail::base64Decode(encoded);
  if (!decoded || decoded->empty()) return fail(malformed("bad armor base64"));
  return *decoded;
}

Result<SecretBytes> decrypt(std::string_view file, const std::vector<Identity>& identities) {
  // Declared outside the block because file, and through it the header views, point into this
  // string until the function returns.
  std::string dearmored;
  if (isArmored(file)) {
    auto d = dearmor(file);
    if (!d) return fail(d.error());
    dearmored = std::move(*d);
    file = dearmored;
  }
  auto header = parseHeader(file);
  if (!header) return fail(header.error());

  std::optional<SecretBytes> fileKey;
  for (const Identity& id : identities) {
    for (const Stanza& st : header->stanzas) {
      // Stanzas of other types are skipped, so a file that also has other kinds of recipients can
      // still be opened.
      if (st.args[0] != "X25519") continue;
      auto key = unwrapX25519(st, id);
      // A malformed X25519 stanza fails the whole file, even if a later one would match.
      if (!key) return fail(key.error());
      if (*key) {
        fileKey = std::move(**key);
        break;
      }
    }
    if (fileKey) break;
  }
  if (!fileKey) return fail(ErrNoIdentityMatched);

  // The MAC key comes from the file key, so the header can be checked only after a stanza was
  // opened. It is done before any payload is decrypted.
  SecretBytes macKey = detail::hkdfSha256(fileKey->bytes(), "", "header", 32);
  if (!detail::constantTimeEqual(detail::hmacSha256(macKey.bytes(), header->macInput), header->mac))
    return fail(errorf("%w: header MAC mismatch", ErrAuthentication));
  return decryptPayload(*fileKey, header->payload);
}

}  // namespace korvatine::sops::age
