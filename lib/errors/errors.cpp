/*
 * Gives errors an identity apart from their text: a process-wide atomic counter numbers each one
 * built from a message, and matching searches for the target's number in an error and, depth
 * first, in its causes. Wrapping makes a new identity over the given causes, and joining wraps a
 * list under its messages, one per line.
 */
#include "lib/errors/errors.hpp"

#include <atomic>

namespace korvatine {

namespace {
std::uint64_t nextIdentity() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}
const std::vector<Error>& emptyCauses() {
  static const std::vector<Error> none;
  return none;
}
}  // namespace

Error::Error(std::string message) : message_(std::move(message)), id_(nextIdentity()) {}

bool Error::is(const Error& target) const {
  // nextIdentity counts from 1, so 0 stands for no identity; such a target matches nothing, not
  // even itself.
  if (target.id_ == 0) return false;
  if (id_ == target.id_) return true;
  for (const auto& c : causes()) {
    if (c.is(target)) return true;
  }
  return false;
}

Error Error::wrapping(std::string message, std::vector<Error> causes) {
  Error e(std::move(message));
  if (!causes.empty()) e.causes_ = std::make_shared<const std::vector<Error>>(std::move(causes));
  return e;
}

const std::vector<Error>& Error::causes() const { return causes_ ? *causes_ : emptyCauses(); }

Error joinErrors(const std::vector<Error>& errs) {
  if (errs.empty()) return Error();
  std::string msg;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) msg += "\n";
    msg += errs[i].message();
  }
  return Error::wrapping(std::move(msg), errs);
}

}  // namespace korvatine
