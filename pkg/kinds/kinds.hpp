#pragma once
// The kind tables: every resource, SCM, action, crawler and search kind the
// program knows, one row each, in the floor above the plug-ins. Core keeps
// the lookups and gets the rows from here at start (Install).

#include <map>
#include <string>

#include "pkg/core/engine/search.hpp"
#include "pkg/core/pipeline/action/action.hpp"
#include "pkg/core/pipeline/autodiscovery/autodiscovery.hpp"
#include "pkg/core/pipeline/resource/resource.hpp"
#include "pkg/core/pipeline/scm/scm.hpp"

namespace korvatine::kinds {

/// The resource kinds (resources.cpp).
std::map<std::string, core::pipeline::resource::Kind> ResourceKinds();
/// The SCM kinds, search kinds included (scms.cpp).
std::map<std::string, core::pipeline::scm::Kind> ScmKinds();
/// The action kinds (actions.cpp).
std::map<std::string, core::pipeline::action::Kind> ActionKinds();
/// The crawler kinds (crawlers.cpp).
std::map<std::string, core::pipeline::autodiscovery::KindEntry> CrawlerKinds();
/// The searchers of the search SCM kinds (searches.cpp).
std::map<std::string, core::engine::SearchKind> SearchKinds();

/// Hands every table, and the local git layer, to core. The program calls it
/// first thing; the tests once, before any test runs. Later calls do nothing.
void Install();

}  // namespace korvatine::kinds
