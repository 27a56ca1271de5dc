#pragma once
// Publishing the run's reports to the pelmo dashboard.

#include "pkg/core/engine/engine.hpp"

namespace korvatine::core::engine {

/// "publishing reports to Pelmo failed": the head of the step's failures.
inline const Error ErrPelmoPublish("publishing reports to Pelmo failed");

/// Uploads the report of every pipeline of `e` (only with --experimental);
/// plugged in as the engine's PublishReports.
Status publishToPelmo(Engine& e, const pipeline::resource::Context& ctx);

}  // namespace korvatine::core::engine
