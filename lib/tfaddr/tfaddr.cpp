/*
 * Parses and prints the addresses of Terraform providers and modules. Both parsers split the
 * address at slashes, normalize the host or fill in the default one, then check the remaining
 * parts; errors quote the address as it was given. Because hosts are normalized on the way in, the
 * ForDisplay methods can compare them as plain strings and leave out the default one. That default
 * is looked up through an environment variable on each call, so changing the variable changes both
 * parsing and display.
 */
#include "lib/tfaddr/tfaddr.hpp"

#include <cstdlib>
#include <vector>

#include "lib/format/format.hpp"
#include "lib/url/loopback.hpp"
#include "lib/url/url.hpp"

namespace korvatine::tfaddr {

namespace {

// Falls back when the variable gives no loopback address, when its host is empty, and when
// NormalizeHost rejects it, so a bad setting is ignored rather than reported.
std::string hostFromVariable(std::string_view variable, std::string_view fallback) {
  // Only a stand-in on this machine counts.
  auto u = url::LoopbackAddressFromEnv(std::string(variable).c_str());
  if (!u || u->host.empty()) return std::string(fallback);
  auto h = NormalizeHost(u->host);
  return h ? *h : std::string(fallback);
}

std::vector<std::string> split(std::string_view s, char sep) {
  // Starting with one empty part means the result is never empty and stray separators show up as
  // empty parts: "a/" gives "a" and "". The callers' checks for empty parts rely on this.
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// Maps ASCII letters only, independent of the locale; other bytes pass unchanged and are left for
// the character checks to refuse.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Expects lower-cased input: capitals count as invalid.
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Letters, digits and inner hyphens (after lower-casing).
Status checkPart(std::string_view what, std::string_view value, std::string_view address) {
  if (value.empty()) return fail(format("invalid address %q: the %s is empty", std::string(address), std::string(what)));
  for (char c : value) {
    if (!alnum(c) && c != '-')
      return fail(format("invalid address %q: the %s %q may contain only letters, digits and dashes", std::string(address),
                         std::string(what), std::string(value)));
  }
  if (value.front() == '-' || value.back() == '-')
    return fail(format("invalid address %q: the %s %q must start and end with a letter or digit", std::string(address),
                       std::string(what), std::string(value)));
  return {};
}

}  // namespace

std::string DefaultRegistryHost() { return hostFromVariable(kTestTerraformRegistryVariable, kPublicTerraformRegistryHost); }

std::string OpenTofuRegistryHost() { return hostFromVariable(kTestOpenTofuRegistryVariable, kPublicOpenTofuRegistryHost); }

Result<std::string> NormalizeHost(std::string_view host) {
  std::string h = lower(host);
  std::string port;
  // The last colon separates the port. IPv6 literals do not get through: "[::1]" fails on the port
  // "1]", and "[::1]:5000" on the characters of its label.
  if (auto colon = h.rfind(':'); colon != std::string::npos) {
    port = h.substr(colon + 1);
    h.resize(colon);
    // Five digits at most keep atoi within range, and the digit check excludes signs and spaces.
    // "host:" fails because its port is empty.
    bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535)
      return fail(format("invalid host name %q: bad port", std::string(host)));
    // 443 is the HTTPS default, so "Registry.Example.Test:443" and "registry.example.test" get the
    // same spelling.
    if (port == "443") port.clear();
  }
  // 253 characters for the name and 63 for a label are the DNS limits. "a..b" and a trailing dot
  // fail below as empty labels.
  if (h.empty() || h.size() > 253) return fail(format("invalid host name %q", std::string(host)));
  for (const auto& label : split(h, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return fail(format("invalid host name %q", std::string(host)));
    for (char c : label)
      if (!alnum(c) && c != '-') return fail(format("invalid host name %q", std::string(host)));
  }
  return port.empty() ? h : h + ":" + port;
}

std::string Provider::String() const { return hostname + "/" + namespace_ + "/" + type; }

std::string Provider::ForDisplay() const {
  if (hostname == DefaultRegistryHost()) return namespace_ + "/" + type;
  return String();
}

Result<Provider> ParseProviderSource(std::string_view address) {
  auto parts = split(address, '/');
  if (parts.size() < 2 || parts.size() > 3)
    return fail(format("invalid provider address %q: expected the form [hostname/]namespace/type", std::string(address)));
  Provider p;
  if (parts.size() == 3) {
    auto h = NormalizeHost(parts[0]);
    if (!h) return fail(errorf("invalid provider address %q: %w", std::string(address), h.error()));
    p.hostname = *h;
  } else {
    p.hostname = DefaultRegistryHost();
  }
  // Counting from the end fits both forms: the namespace is at index 0 of two parts and index 1 of
  // three.
  p.namespace_ = lower(parts[parts.size() - 2]);
  p.type = lower(parts.back());
  if (auto st = checkPart("namespace", p.namespace_, address); !st) return fail(st.error());
  if (auto st = checkPart("type", p.type, address); !st) return fail(st.error());
  // That prefix belongs to the names of provider repositories and binaries; the type of
  // terraform-provider-aws is just "aws".
  if (p.type.starts_with("terraform-provider-"))
    return fail(format("invalid provider address %q: the type must not begin with \"terraform-provider-\"",
                       std::string(address)));
  return p;
}

std::string Module::RegistryPath() const { return namespace_ + "/" + name + "/" + targetSystem; }

std::string Module::String() const {
  std::string s = host + "/" + RegistryPath();
  if (!subdir.empty()) s += "//" + subdir;
  return s;
}

std::string Module::ForDisplay() const {
  if (host != DefaultRegistryHost()) return String();
  std::string s = RegistryPath();
  if (!subdir.empty()) s += "//" + subdir;
  return s;
}

Result<Module> ParseModuleSource(std::string_view address) {
  std::string_view main = address;
  Module m;
  if (auto dbl = address.find("//"); dbl != std::string_view::npos) {
    main = address.substr(0, dbl);
    m.subdir = std::string(address.substr(dbl + 2));
    if (m.subdir.empty()) return fail(format("invalid module address %q: empty sub-directory", std::string(address)));
  }
  auto parts = split(main, '/');
  if (parts.size() < 3 || parts.size() > 4)
    return fail(format("invalid module address %q: expected the form [hostname/]namespace/name/system",
                       std::string(address)));
  if (parts.size() == 4) {
    auto h = NormalizeHost(parts[0]);
    if (!h) return fail(errorf("invalid module address %q: %w", std::string(address), h.error()));
    // "github.com/a/b/c" has four parts and would otherwise pass as a registry address. Comparing
    // the normalized host also catches "GitHub.com".
    if (*h == "github.com" || *h == "bitbucket.org")
      return fail(format("invalid module address %q: %s is not a module registry", std::string(address), *h));
    m.host = *h;
  } else {
    m.host = DefaultRegistryHost();
  }
  // 0 without a host and 1 with one, so the three parts after it are read alike.
  size_t base = parts.size() - 3;
  m.namespace_ = parts[base];
  m.name = parts[base + 1];
  m.targetSystem = lower(parts[base + 2]);
  // Module names keep their case in the registry; only their characters are checked.
  if (auto st = checkPart("namespace", lower(m.namespace_), address); !st) return fail(st.error());
  // Lower-cased only for the check, which knows no capitals; m.name keeps its spelling.
  if (auto st = checkPart("name", lower(m.name), address); !st) return fail(st.error());
  if (auto st = checkPart("target system", m.targetSystem, address); !st) return fail(st.error());
  return m;
}

}  // namespace korvatine::tfaddr
