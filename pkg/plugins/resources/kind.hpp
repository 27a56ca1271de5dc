#pragma once
// What every resource kind shares, declared once: the names it uses (in the
// namespace that holds all kinds, so a kind's files see them unqualified)
// and the copy of the settings it reports. A kind's own files keep only what
// is theirs.

#include "lib/record/record.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"
#include "pkg/core/result/result.hpp"

namespace korvatine::core::log {}

namespace korvatine::plugins::resources {

namespace log = ::korvatine::core::log;
using core::pathresolver::Resolver;
using core::pipeline::resource::Context;
using core::pipeline::scm::ScmHandler;
using record::field;

/// What a kind reports of its settings `spec`: a copy with only the `keys`
/// (pointers to members of S or of its bases) set, every other key left at
/// its default.
template <class S, class... M>
S OnlyKeys(const S& spec, M... keys) {
  S shown;
  ((shown.*keys = spec.*keys), ...);
  return shown;
}

}  // namespace korvatine::plugins::resources
