#pragma once
// The work one execution of a template may do. Depth limits keep the stack
// safe; these keep time and memory finite: a template that calls itself
// twice, ranges over a hundred million numbers or repeats a text a billion
// times fails instead of running for minutes or taking gigabytes.

#include <cstddef>
#include <cstdint>

namespace korvatine::tmpl {

/// The most bytes one execution writes, and the largest text a function
/// gives back.
inline constexpr size_t kMaxOutputBytes = size_t{64} << 20;
/// The text naming kMaxOutputBytes in errors.
inline constexpr const char* kMaxOutputText = "64 MiB";
/// The most evaluation steps (nodes walked, commands run, loop iterations)
/// of one execution.
inline constexpr std::uint64_t kMaxSteps = 10'000'000;
/// The most elements a function builds into one list.
inline constexpr size_t kMaxListItems = 1'000'000;

}  // namespace korvatine::tmpl
