#pragma once
// Release-age windows: hold back versions released too recently (a minimum
// age) or too long ago (a maximum age). Resources that know release dates
// drop candidates outside the window before the version filter chooses;
// crawlers use the window, with the permission to downgrade, to choose how
// a generated pattern is bounded by the current version.

#include <optional>
#include <string>
#include <vector>

#include "lib/errors/errors.hpp"
#include "lib/record/record.hpp"
#include "lib/timefmt/time.hpp"
#include "pkg/core/versionfilter/version.hpp"

namespace korvatine::core::age {

inline const Error ErrNoVersionMatchingAge("no version matching the age filter");

/// An age text: "7d", "2w", "1y", "3mo" (whole numbers of days, weeks,
/// 8760-hour years, 730-hour months) or a Go duration ("36h", "90m").
Result<timefmt::Duration> parseReleaseAge(const std::string& text);

/// The `age` map of a resource.
struct Spec {
  /// Minimum release age; empty means none.
  std::string Minimum;
  /// Maximum release age; empty means none.
  std::string Maximum;

  bool operator==(const Spec&) const = default;

  static const record::Fields<Spec>& fields() {
    using record::field;
    static const record::Fields<Spec> f{
        field("Minimum", &Spec::Minimum)
            .doc("minimum release age, such as 7d, 2w, 1mo, 1y or 36h: newer releases are held back")
            .omitEmpty(),
        field("Maximum", &Spec::Maximum).doc("maximum release age: older releases are left out").omitEmpty(),
    };
    return f;
  }

  /// Each limit that is set must parse.
  Status Validate() const;
  /// True when both limits are empty.
  bool IsZero() const;
  /// True when a minimum is set and the release is younger than it (held
  /// back). `now` defaults to the clock. An invalid limit logs and holds
  /// nothing back.
  bool IsOlderThan(const timefmt::Time& release, std::optional<timefmt::Time> now = std::nullopt) const;
  /// True when a maximum is set and the release is older than it.
  bool IsNewerThan(const timefmt::Time& release, std::optional<timefmt::Time> now = std::nullopt) const;
  /// True when the release lies inside the window, measured from one
  /// reading of the clock (or `now`). An empty window matches everything.
  bool Matches(const timefmt::Time& release, std::optional<timefmt::Time> now = std::nullopt) const;
};

/// The crawler form: the limits plus the permission to downgrade.
struct AutodiscoverySpec : Spec {
  /// Absent, true or false.
  std::optional<bool> AllowDowngrade;

  bool operator==(const AutodiscoverySpec&) const = default;

  static const record::Fields<AutodiscoverySpec>& fields() {
    using S = AutodiscoverySpec;
    static const record::Fields<S> f{
        record::field<S, std::string>("Minimum", &S::Minimum)
            .doc("minimum release age, such as 7d, 2w, 1mo, 1y or 36h: newer releases are held back")
            .omitEmpty(),
        record::field<S, std::string>("Maximum", &S::Maximum)
            .doc("maximum release age: older releases are left out")
            .omitEmpty(),
        record::field("AllowDowngrade", &S::AllowDowngrade)
            .doc("with an age limit, let generated patterns reach below the current version")
            .omitEmpty(),
    };
    return f;
  }

  /// True when both limits are empty and the flag is absent.
  bool IsZero() const;
  /// True when the flag is present and true.
  bool DowngradeAllowed() const;
  /// True when a limit is set and the flag is present and true.
  bool MayDowngrade() const;
  /// False without limits; otherwise true unless the flag is present and true.
  bool NeverDowngrade() const;
  /// The filter's pattern above `current`, in the mode the window calls for.
  Result<std::string> GreaterThanPattern(const versionfilter::Filter& filter, const std::string& current) const;
};

/// The filter's choice among the versions inside the window; when none
/// matches there but one outside would, the error wraps
/// ErrNoVersionMatchingAge.
Result<versionfilter::Version> Search(const versionfilter::Filter& filter, const std::vector<std::string>& all,
                                const std::vector<std::string>& inWindow);
/// True when some version outside the window exists and the filter finds one
/// among them.
bool HeldBack(const versionfilter::Filter& filter, const std::vector<std::string>& all,
              const std::vector<std::string>& inWindow);
/// True when some version carries no release date and the filter finds one
/// among them.
bool MatchesUndated(const versionfilter::Filter& filter, const std::vector<std::string>& all,
                    const std::vector<std::string>& dated);

/// The entries of `all`, in order, that do not occur in `subset`.
std::vector<std::string> missingFrom(const std::vector<std::string>& all, const std::vector<std::string>& subset);

}  // namespace korvatine::core::age
