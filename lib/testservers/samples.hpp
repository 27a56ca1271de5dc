#pragma once
// Small project files that the crawler tests and the end-to-end tests of
// the same crawlers both start from.

namespace korvatine::testservers::samples {

/// A go.mod with one direct and one indirect requirement.
inline constexpr const char* kGoMod = R"(module example.test/x

go 1.21

require (
	example.test/a/b v1.2.0
	example.test/c/d v0.3.0 // indirect
)
)";

/// A Cargo.toml with a plain and a table dependency.
inline constexpr const char* kCargoToml = R"([package]
name = "demo"

[dependencies]
serde = "1.0.188"
anyhow = { version = "1.0.75" }
)";

/// A uv.lock that pins requests.
inline constexpr const char* kUvLock = R"(version = 1
[[package]]
name = "requests"
version = "2.31.0"
source = { registry = "https://pypi.org/simple" }
)";

}  // namespace korvatine::testservers::samples
