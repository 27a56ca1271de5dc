#pragma once
// Shared helpers of the function library: Go's conversions as the library
// uses them (spf13/cast semantics), emptiness, runtime error texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/sprig/sprig.hpp"
#include "lib/template/function.hpp"
#include "lib/template/val.hpp"

namespace korvatine::sprig::detail {

using tmpl::Dict;
using tmpl::fn;
using tmpl::FuncMap;
using tmpl::Function;
using tmpl::Obj;
using tmpl::Raw;
using tmpl::Rest;
using tmpl::Type;
using tmpl::Val;
using HostPtr = std::shared_ptr<const Host>;

/// strval: a text as it is, a Stringer by its String, anything else as %v.
std::string strval(const Val& v);
/// cast.ToInt64 / ToInt / ToFloat64 (0 when the value does not convert).
std::int64_t toInt64(const Val& v);
int toInt(const Val& v);
double toFloat64(const Val& v);
/// The library's `empty`: nil, false, 0, "" and empty collections.
bool empty(const Val& v);
/// strslice: a list as texts (nil items dropped), anything else a one-item list.
std::vector<std::string> strslice(const Val& v);
/// reflect.TypeOf(v).Kind().String() for a non-nil value.
std::string kindOf(const Val& v);

/// Go's runtime error for a nil dereference, and for a failed type assertion.
Error nilDereference();
Error interfaceConversion(const Val& got, std::string_view want);

/// strconv.ParseInt(s, base, 64) (base 0: Go literal prefixes and underscores).
bool parseInt(std::string_view s, int base, std::int64_t& out);
/// strconv.ParseFloat(s, 64).
bool parseFloat(std::string_view s, double& out);

/// Go's strings.Split / SplitN.
std::vector<std::string> split(std::string_view s, std::string_view sep, int n = -1);

/// A uniform random number in [0, n) from the host's random source.
std::uint64_t randomBelow(const Host& host, std::uint64_t n);

void addStrings(FuncMap& m, const HostPtr& host);
void addLists(FuncMap& m);
void addDicts(FuncMap& m);
void addDefaults(FuncMap& m, const HostPtr& host);
void addDates(FuncMap& m, const HostPtr& host);
void addEncoding(FuncMap& m);
void addCrypto(FuncMap& m, const HostPtr& host);
void addRegex(FuncMap& m);
void addOS(FuncMap& m, const HostPtr& host);
void addSemver(FuncMap& m);

}  // namespace korvatine::sprig::detail
