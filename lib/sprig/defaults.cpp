// Defaults, reflection, type conversion, arithmetic and flow control.

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/format/format.hpp"
#include "lib/sprig/internal.hpp"
#include "lib/template/limits.hpp"

namespace korvatine::sprig::detail {

namespace {

// An exact decimal number: digits × 10^exp, as the arithmetic of the
// floating-point functions needs it (0.1 + 0.2 is 0.3).
class Decimal {
 public:
  // Takes a finite value only, which decimalOp checks first. Working from the shortest text that
  // reads back as f, not from its binary value, is what makes 0.1 exactly 1 × 10^-1.
  static Decimal fromFloat(double f) {
    Decimal d;
    // Both zeros become the default object with no digits, so the sign of -0 is lost.
    if (f == 0) return d;
    std::string e = formatFloat(f, 'e', -1);  // shortest: "-1.2345e-05"
    size_t pos = 0;
    if (e[0] == '-') {
      d.neg_ = true;
      pos = 1;
    }
    size_t epos = e.find('e');
    std::string mant = e.substr(pos, epos - pos);
    int exp = std::stoi(e.substr(epos + 1));
    std::string digits;
    int frac = 0;
    bool afterDot = false;
    for (char c : mant) {
      if (c == '.') {
        afterDot = true;
        continue;
      }
      digits += c;
      if (afterDot) ++frac;
    }
    // Dropping the point multiplies the mantissa by 10 for each fraction digit, and the exponent
    // makes up for it: "1.2345e-05" has four, so it becomes 12345 with exponent -5 - 4 = -9.
    d.exp_ = exp - frac;
    d.digits_ = toVec(digits);
    d.trim();
    return d;
  }

  Decimal add(const Decimal& o) const { return addSigned(o, false); }
  Decimal sub(const Decimal& o) const { return addSigned(o, true); }
  Decimal mul(const Decimal& o) const {
    Decimal r;
    r.digits_ = mulMag(digits_, o.digits_);
    r.exp_ = exp_ + o.exp_;
    r.neg_ = neg_ != o.neg_;
    // A zero factor leaves no digits but may leave a minus sign and an exponent; trim clears both.
    r.trim();
    return r;
  }
  /// Division rounded half away from zero to 16 places.
  Result<Decimal> div(const Decimal& o) const {
    if (o.isZero()) return fail("decimal division by zero");
    constexpr int kPrecision = 16;
    // q = this / o * 10^16 as an integer, rounded.
    std::vector<int> num = digits_, den = o.digits_;
    // Folds both exponents and the 16 places into one power of ten. For 2 / 3 it is 16, so 2 ×
    // 10^16 is divided by 3, giving 6666666666666666 with remainder 2.
    int k = exp_ - o.exp_ + kPrecision;
    // A negative power scales the divisor up instead, which keeps both sides integers and loses no
    // digits.
    if (k >= 0) num = shift(num, k);
    else den = shift(den, -k);
    auto [q, r] = divMag(num, den);
    // Round half away from zero: compare 2r with den.
    if (cmpMag(mulMag(r, {2}), den) >= 0) q = addMag(q, {1});
    Decimal out;
    out.digits_ = q;
    out.exp_ = -kPrecision;
    out.neg_ = neg_ != o.neg_;
    out.trim();
    return out;
  }
  double toDouble() const {
    if (isZero()) return 0;
    std::string s = neg_ ? "-" : "";
    // Digits are stored lowest first, so they are written in reverse. The value 3 × 10^-1 becomes
    // "3e-1", and strtod does the single rounding to binary.
    for (auto it = digits_.rbegin(); it != digits_.rend(); ++it) s += static_cast<char>('0' + *it);
    s += "e" + std::to_string(exp_);
    return std::strtod(s.c_str(), nullptr);
  }

 private:
  // Little-endian decimal digits.
  static std::vector<int> toVec(const std::string& s) {
    // Index 0 holds the units digit, so "123" becomes {3, 2, 1}. The text must hold decimal digits
    // only.
    std::vector<int> v;
    for (auto it = s.rbegin(); it != s.rend(); ++it) v.push_back(*it - '0');
    return v;
  }
  // Removes zeros at the high end. Zero thus becomes an empty vector, which isZero tests for, and
  // equal numbers get equal lengths, which cmpMag relies on.
  static void norm(std::vector<int>& v) {
    while (!v.empty() && v.back() == 0) v.pop_back();
  }
  // Multiplies by 10^n by putting zeros at the low end: 12 shifted by 2 goes from {2, 1} to {0, 0,
  // 2, 1}. A negative n would turn into a huge size, so callers pass zero or more.
  static std::vector<int> shift(std::vector<int> v, int n) {
    v.insert(v.begin(), static_cast<size_t>(n), 0);
    return v;
  }
  // Takes copies so that it can normalize them. After that the longer number is the larger, and
  // equal lengths are decided by the highest digit that differs.
  static int cmpMag(std::vector<int> a, std::vector<int> b) {
    norm(a);
    norm(b);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
  }
  static std::vector<int> addMag(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> r;
    int carry = 0;
    // The carry keeps the loop going past the longer operand, so 99 + 1 gains its third digit.
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
      int s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
      r.push_back(s % 10);
      carry = s / 10;
    }
    norm(r);
    return r;
  }
  // a - b with a >= b.
  static std::vector<int> subMag(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> r;
    int borrow = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      int s = a[i] - borrow - (i < b.size() ? b[i] : 0);
      // A borrow left after the last digit would be lost, hence the precondition. addSigned
      // compares first, and divMag subtracts only while the remainder is large enough.
      borrow = s < 0;
      r.push_back(s < 0 ? s + 10 : s);
    }
    norm(r);
    return r;
  }
  static std::vector<int> mulMag(const std::vector<int>& a, const std::vector<int>& b) {
    if (a.empty() || b.empty()) return {};
    // A product has at most as many digits as both factors together, so r[i + j] stays in bounds
    // even while the inner loop runs on for a carry.
    std::vector<int> r(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
      int carry = 0;
      for (size_t j = 0; j < b.size() || carry; ++j) {
        int cur = r[i + j] + carry + (j < b.size() ? a[i] * b[j] : 0);
        r[i + j] = cur % 10;
        carry = cur / 10;
      }
    }
    norm(r);
    return r;
  }
  // Schoolbook long division that returns quotient and remainder. The divisor must not be zero, as
  // the subtraction loop would then not end; div refuses that case beforehand.
  static std::pair<std::vector<int>, std::vector<int>> divMag(const std::vector<int>& a, const std::vector<int>& b) {
    std::vector<int> q(a.size(), 0), r;
    for (size_t i = a.size(); i-- > 0;) {
      // Brings down the next digit as the new units digit. The remainder was below b before this,
      // so at most nine subtractions follow and d stays a single digit.
      r.insert(r.begin(), a[i]);
      norm(r);
      int d = 0;
      while (cmpMag(r, b) >= 0) {
        r = subMag(r, b);
        ++d;
      }
      q[i] = d;
    }
    norm(q);
    return {q, r};
  }
  bool isZero() const { return digits_.empty(); }
  // Gives zero one form: no digits, exponent 0, no minus sign. Results pass through here so that
  // zero does not come out as -0.
  void trim() {
    norm(digits_);
    if (digits_.empty()) {
      exp_ = 0;
      neg_ = false;
    }
  }
  Decimal addSigned(const Decimal& o, bool negate) const {
    // Subtraction is addition with the sign of the other operand turned.
    bool oneg = o.neg_ != negate;
    int e = std::min(exp_, o.exp_);
    // Both operands are brought to the smaller exponent so that digits line up: 1 - 0.25 becomes
    // 100 and 25 with exponent -2, giving 75 × 10^-2.
    std::vector<int> a = shift(digits_, exp_ - e), b = shift(o.digits_, o.exp_ - e);
    Decimal r;
    r.exp_ = e;
    if (neg_ == oneg) {
      r.digits_ = addMag(a, b);
      r.neg_ = neg_;
    } else if (cmpMag(a, b) >= 0) {
      r.digits_ = subMag(a, b);
      r.neg_ = neg_;
    } else {
      r.digits_ = subMag(b, a);
      r.neg_ = oneg;
    }
    r.trim();
    return r;
  }

  // Lowest digit first; empty means zero.
  std::vector<int> digits_;
  int exp_ = 0;
  bool neg_ = false;
};

enum class DecOp { Add, Sub, Mul, Div };

Result<double> decimalOp(const Val& a, const std::vector<Val>& rest, DecOp op) {
  double fa = toFloat64(a);
  // NaN and infinities have no decimal digits, so they end the call with an error before fromFloat
  // would try to parse them.
  if (std::isnan(fa) || std::isinf(fa)) return fail("Cannot create a Decimal from " + formatFloat(fa, 'g', -1));
  Decimal acc = Decimal::fromFloat(fa);
  for (const auto& x : rest) {
    double fx = toFloat64(x);
    if (std::isnan(fx) || std::isinf(fx)) return fail("Cannot create a Decimal from " + formatFloat(fx, 'g', -1));
    Decimal d = Decimal::fromFloat(fx);
    switch (op) {
      case DecOp::Add: acc = acc.add(d); break;
      case DecOp::Sub: acc = acc.sub(d); break;
      case DecOp::Mul: acc = acc.mul(d); break;
      case DecOp::Div: {
        auto q = acc.div(d);
        if (!q) return fail(q.error());
        acc = *q;
        break;
      }
    }
  }
  return acc.toDouble();
}

// Lists start, start + step and so on, with stop left out. A zero step, or one that points away
// from stop, gives an empty list.
Result<std::vector<int>> untilStep(int start, int stop, int step) {
  std::vector<int> v;
  // Measures the list before building it, so an oversized request fails without using the memory.
  // The condition skips zero steps, which could not be divided by, and steps in the wrong
  // direction, which produce nothing.
  if (step != 0 && ((stop < start) == (step < 0))) {
    // Widened to 64 bits because the distance between two ints may not fit in an int.
    const std::int64_t span = static_cast<std::int64_t>(stop) - start;
    if (span / step > static_cast<std::int64_t>(tmpl::kMaxListItems))
      return fail(format("the list would exceed the limit of %d elements", tmpl::kMaxListItems));
  }
  if (stop < start) {
    if (step >= 0) return v;
    for (long i = start; i > stop; i += step) v.push_back(static_cast<int>(i));
    return v;
  }
  if (step <= 0) return v;
  for (long i = start; i < stop; i += step) v.push_back(static_cast<int>(i));
  return v;
}

std::string joinInts(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ' ';
    s += std::to_string(v[i]);
  }
  return s;
}

// One shared error object, built on first use, serves div and mod.
const Error& divideByZero() {
  static const Error e("runtime error: integer divide by zero");
  return e;
}

}  // namespace

void addDefaults(FuncMap& m, const HostPtr& host) {
  // Defaults.
  m["default"] = fn([](Val d, Rest<Val> given) {
    // The value to test may be absent altogether, which counts as empty. Arguments after the first
    // given one are ignored.
    if (given.empty() || empty(given[0])) return d;
    return given[0];
  });
  m["empty"] = fn([](Val v) { return empty(v); });
  m["coalesce"] = fn([](Rest<Val> v) {
    for (const auto& x : v) {
      if (!empty(x)) return x;
    }
    return Val::nil();
  });
  // With no arguments this is true, whereas any is false.
  m["all"] = fn([](Rest<Val> v) {
    return std::all_of(v.begin(), v.end(), [](const Val& x) { return !empty(x); });
  });
  m["any"] = fn([](Rest<Val> v) {
    return std::any_of(v.begin(), v.end(), [](const Val& x) { return !empty(x); });
  });
  m["ternary"] = fn([](Val vt, Val vf, bool v) { return v ? vt : vf; });

  // Reflection.
  m["typeOf"] = fn([](Val v) { return v.typeName(); });
  m["typeIs"] = fn([](std::string target, Val v) { return target == v.typeName(); });
  m["typeIsLike"] = fn([](std::string target, Val v) {
    std::string t = v.typeName();
    // Also accepts the pointer form: the target "Foo" matches a value whose type name is "*Foo".
    return target == t || "*" + target == t;
  });
  m["kindOf"] = fn([](Val v) { return v.kindName(); });
  m["kindIs"] = fn([](std::string target, Val v) { return target == v.kindName(); });
  m["deepEqual"] = fn([](Val a, Val b) { return tmpl::deepEqual(a, b); });

  // Type conversion.
  m["atoi"] = fn([](std::string a) {
    // strconv.Atoi with its error dropped: 0 for bad syntax, the nearest limit when out of range.
    std::int64_t i = 0;
    if (!parseInt(a, 10, i)) {
      std::string_view d = a;
      bool neg = !d.empty() && d[0] == '-';
      if (!d.empty() && (d[0] == '-' || d[0] == '+')) d = d.substr(1);
      // Tells a number that is too large from bad syntax: twenty nines are digits only and give
      // the upper limit, while "12x", "" and a lone "-" give 0.
      bool digits = !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
      i = !digits ? 0 : neg ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return Val::integer(i);
  });
  m["int64"] = fn([](Val v) { return toInt64(v); });
  m["int"] = fn([](Val v) { return Val::integer(toInt64(v)); });
  m["float64"] = fn([](Val v) { return toFloat64(v); });
  m["toDecimal"] = fn([](Val v) {
    std::int64_t out = 0;
    // Reads the printed value as an octal number, so 777 gives 7 × 64 + 7 × 8 + 7 = 511. Text with
    // an 8 or 9 in it does not parse and gives 0.
    if (!parseInt(tmpl::sprintVal(v), 8, out)) out = 0;
    return out;
  });

  // Sequences.
  m["until"] = fn([](int count) { return untilStep(0, count, count < 0 ? -1 : 1); });
  m["untilStep"] = fn([](int start, int stop, int step) { return untilStep(start, stop, step); });
  m["seq"] = fn([](Rest<int> p) -> Result<std::string> {
    auto joined = [](Result<std::vector<int>> v) -> Result<std::string> {
      if (!v) return fail(v.error());
      return joinInts(*v);
    };
    switch (p.size()) {
      case 1: {
        int start = 1, end = p[0];
        int inc = end < start ? -1 : 1;
        // seq includes its end but untilStep does not, so the stop moves one further: 3 becomes
        // untilStep(1, 4, 1), and 0 becomes untilStep(1, -1, -1), which gives "1 0".
        return joined(untilStep(start, end + inc, inc));
      }
      case 2: {
        int start = p[0], end = p[1];
        int step = end < start ? -1 : 1;
        return joined(untilStep(start, end + step, step));
      }
      // The middle argument is the step. The stop moves by one, not by a whole step, so 1 2 6
      // calls untilStep(1, 7, 2) and gives "1 3 5" without passing the end.
      case 3: {
        int start = p[0], step = p[1], end = p[2];
        int inc = 1;
        if (end < start) {
          inc = -1;
          if (step > 0) return std::string();
        }
        return joined(untilStep(start, end + inc, step));
      }
      // No arguments, or more than three, give empty text.
      default: return std::string();
    }
  });

  // Integer arithmetic (int64, as cast converts the operands).
  m["add1"] = fn([](Val i) { return toInt64(i) + 1; });
  m["add"] = fn([](Rest<Val> v) {
    std::int64_t a = 0;
    for (const auto& b : v) a += toInt64(b);
    return a;
  });
  m["sub"] = fn([](Val a, Val b) { return toInt64(a) - toInt64(b); });
  m["div"] = fn([](Val a, Val b) -> Result<std::int64_t> {
    std::int64_t d = toInt64(b);
    if (d == 0) return fail(divideByZero());
    std::int64_t n = toInt64(a);
    // The lowest int64 divided by -1 does not fit and can trap on the processor; negating in
    // unsigned arithmetic wraps back to the lowest int64.
    if (d == -1) return static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(n));
    return n / d;
  });
  m["mod"] = fn([](Val a, Val b) -> Result<std::int64_t> {
    std::int64_t d = toInt64(b);
    if (d == 0) return fail(divideByZero());
    // The remainder by -1 is zero for any number, and answering directly avoids the same overflow
    // inside the % operator.
    if (d == -1) return std::int64_t{0};
    return toInt64(a) % d;
  });
  m["mul"] = fn([](Val a, Rest<Val> v) {
    // Multiplies as unsigned so that an overflowing product wraps modulo 2^64.
    std::uint64_t val = static_cast<std::uint64_t>(toInt64(a));
    for (const auto& b : v) val *= static_cast<std::uint64_t>(toInt64(b));
    return static_cast<std::int64_t>(val);
  });
  m["randInt"] = fn([host](int min, int max) -> Result<int> {
    // Refuses an empty or reversed range before the cast below, which would turn a negative width
    // into a huge unsigned one.
    if (max - min <= 0) return fail("invalid argument to Intn");
    return static_cast<int>(randomBelow(*host, static_cast<std::uint64_t>(max - min))) + min;
  });
  auto maxFn = fn([](Val a, Rest<Val> i) {
    std::int64_t aa = toInt64(a);
    for (const auto& b : i) aa = std::max(aa, toInt64(b));
    return aa;
  });
  m["biggest"] = maxFn;
  m["max"] = maxFn;
  m["min"] = fn([](Val a, Rest<Val> i) {
    std::int64_t aa = toInt64(a);
    for (const auto& b : i) aa = std::min(aa, toInt64(b));
    return aa;
  });

  // Floating-point arithmetic, through exact decimals.
  m["add1f"] = fn([](Val i) { return decimalOp(i, {Val(1)}, DecOp::Add); });
  // Starts from zero, so a call without arguments gives 0.
  m["addf"] = fn([](Rest<Val> i) { return decimalOp(Val(0.0), i, DecOp::Add); });
  m["subf"] = fn([](Val a, Rest<Val> v) { return decimalOp(a, v, DecOp::Sub); });
  m["divf"] = fn([](Val a, Rest<Val> v) { return decimalOp(a, v, DecOp::Div); });
  m["mulf"] = fn([](Val a, Rest<Val> v) { return decimalOp(a, v, DecOp::Mul); });
  m["maxf"] = fn([](Val a, Rest<Val> i) {
    double aa = toFloat64(a);
    for (const auto& b : i) {
      double bb = toFloat64(b);
      // math.Max: NaN wins, +0 beats -0.
      if (std::isnan(aa) || std::isnan(bb)) aa = std::nan("");
      else if (aa == 0 && bb == 0) aa = std::signbit(aa) ? bb : aa;
      else aa = std::max(aa, bb);
    }
    return aa;
  });
  m["minf"] = fn([](Val a, Rest<Val> i) {
    double aa = toFloat64(a);
    for (const auto& b : i) {
      double bb = toFloat64(b);
      if (std::isnan(aa) || std::isnan(bb)) aa = std::nan("");
      else if (aa == 0 && bb == 0) aa = std::signbit(aa) ? aa : bb;
      else aa = std::min(aa, bb);
    }
    return aa;
  });
  m["ceil"] = fn([](Val a) { return std::ceil(toFloat64(a)); });
  m["floor"] = fn([](Val a) { return std::floor(toFloat64(a)); });
  m["round"] = fn([](Val a, int p, Rest<double> rOpt) {
    double roundOn = rOpt.empty() ? .5 : rOpt[0];
    double val = toFloat64(a);
    double pow = std::pow(10.0, static_cast<double>(p));
    double digit = pow * val;
    double intPart;
    // The fraction left after scaling decides the direction. For 3.14159 at 2 places, digit is
    // 314.159 and the fraction 0.159 is below the default 0.5, so 314 is kept and divided back to
    // 3.14.
    double div = std::modf(digit, &intPart);
    double r = div >= roundOn ? std::ceil(digit) : std::floor(digit);
    return r / pow;
  });

  // Flow control.
  m["fail"] = fn([](std::string msg) -> Result<std::string> { return fail(msg); });
}

}  // namespace korvatine::sprig::detail
