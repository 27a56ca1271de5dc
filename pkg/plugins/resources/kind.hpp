#pragma once
// The names every resource kind uses, declared once in the namespace that
// holds all kinds: a kind's own files see them unqualified and keep only
// what is theirs.

#include "lib/record/record.hpp"
#include "pkg/core/pathresolver/pathresolver.hpp"
#include "pkg/core/pipeline/resource/context.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::core::log {}

namespace korvatine::plugins::resources {

namespace log = ::korvatine::core::log;
using core::pathresolver::Resolver;
using core::pipeline::resource::Context;
using core::pipeline::scm::ScmHandler;
using record::field;

}  // namespace korvatine::plugins::resources
