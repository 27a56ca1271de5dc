// The Cargo crawler through the built program, with fake `cargo` programs on
// PATH (never a real upgrade): the manifests of a crate by which tools answer,
// and a diff and an apply against a sparse registry index served by Python's
// http.server.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/harness.hpp"
#include "lib/testservers/samples.hpp"
#include "lib/testservers/staticserver.hpp"

namespace korvatine::e2e {
namespace {

// Runs the built program on small crates and checks the targets it generates, the edits it makes
// and the calls it sends to cargo. Exit statuses given to fakeCargo decide which tools seem to be
// installed, and that choice together with a Cargo.lock selects the kind of update. The first
// fixture inspects generated manifests with "manifest show"; the derived one adds a crate tied to
// a local registry and runs diff and apply. Calls are appended to cargo-calls, so a test that
// compares two runs removes the file in between.
constexpr const char* kDemo = testservers::samples::kCargoToml;

class CargoDiscovery : public CommandFixture {
 protected:
  // A `cargo` whose `--version` exits `cargo` and `upgrade --version` exits
  // `upgrade`; any other call is noted in cargo-calls.
  void fakeCargo(int cargo, int upgrade) {
    // Both version probes exit before the echo and so leave no trace in cargo-calls. Any other
    // call is logged and ends with the status of echo. The shell has already removed the quotes by
    // then, so 'serde' in a generated command is logged as serde.
    s.writeProgram("bin/cargo", "#!/bin/sh\n"
                                "if [ \"$1\" = \"--version\" ]; then exit " + std::to_string(cargo) + "; fi\n"
                                "if [ \"$1\" = \"upgrade\" ] && [ \"$2\" = \"--version\" ]; then exit " +
                                    std::to_string(upgrade) + "; fi\n"
                                "echo \"$@\" >> \"" + s.dir() + "/cargo-calls\"\n");
  }
  // Hides the base fixture's run, so these tests cannot start the program with the caller's PATH
  // by accident. The system directories stay because the fake is itself a shell script.
  RunResult run(const std::vector<std::string>& args) {
    // Only the fake cargo: the system directories hold none.
    return CommandFixture::run(args, {{"PATH", s.dir() + "/bin:/usr/bin:/bin"}});
  }
  // A missing file reads as empty, which makes an empty cargo-calls mean that cargo was not called
  // beyond the version probes.
  std::string read(const std::string& rel) {
    return std::filesystem::exists(s.dir() + "/" + rel) ? s.read(rel) : std::string();
  }
};

TEST_F(CargoDiscovery, TomlTargetsWithoutCargoUpgrade) {
  s.write("Cargo.toml", kDemo);
  fakeCargo(0, 1);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // The two keys differ in form: the one for anyhow ends in .version, while the one for serde
  // addresses the entry itself. The newline after serde's key is what rules out a .version there.
  for (const char* part : {"CARGO", "name: 'deps(cargo): bump dependency \"anyhow\" for \"demo\" crate'",
                           "name: 'deps(cargo): bump dependency \"serde\" for \"demo\" crate'",
                           "key: get(\"dependencies\").get(\"anyhow\").version",
                           "key: get(\"dependencies\").get(\"serde\")\n", "kind: cargopackage", "engine: sift",
                           "command: 'test {{ source \"serde-current-version\" | shellquote }} != '",
                           "korvatine.io/autodiscovery: cargo"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  // Two dependencies, anyhow and serde, with one toml source and one toml target each, make 4.
  EXPECT_EQ(count(output, "kind: toml"), 4u) << "a current-version source and a target each\n" << output;
  EXPECT_FALSE(contains(output, "lockfile")) << output;
  // Without a Cargo.lock there is nothing for a shell target to refresh. The text spans lines, so
  // it has to follow the indentation of the output; with other spacing this check would pass
  // without testing anything.
  EXPECT_FALSE(contains(output, "kind: shell\n        spec:\n            changedif")) << output;
}

// Takes the same crate and lock file through three sets of tools: cargo alone, cargo with upgrade,
// and neither.
TEST_F(CargoDiscovery, LockFileByTool) {
  s.write("Cargo.toml", kDemo);
  s.write("Cargo.lock", "version = 3\n");
  fakeCargo(0, 1);
  auto r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // With cargo alone the toml targets stay, and the lock update of a crate refers to its toml
  // target once.
  EXPECT_EQ(count(output, "- target#serde"), 1u) << output;
  EXPECT_EQ(count(output, "- target#anyhow"), 1u) << output;
  EXPECT_TRUE(contains(output, "cargo update $ARGS --manifest-path 'Cargo.toml' 'serde' --precise {{ source \"serde\" "
                               "| shellquote }}"))
      << output;

  fakeCargo(0, 0);
  r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  // ARGS starts empty and becomes --dry-run when DRY_RUN is "true". The script uses it unquoted,
  // so an empty value adds no argument. The && keeps the lock update from running after a failed
  // upgrade.
  for (const char* part : {"ARGS=\"\"\n", "if [ \"$DRY_RUN\" = \"true\" ]; then ARGS=\"--dry-run\"; fi\n",
                           "cargo upgrade $ARGS --manifest-path 'Cargo.toml' --package 'serde'@{{ source \"serde\" | "
                           "shellquote }} &&\n",
                           "- Cargo.toml\n", "- Cargo.lock\n", "kind: file/checksum"})
    EXPECT_TRUE(contains(output, part)) << part << "\n" << output;
  // The text runs on to sourceid so that it rules out a toml target that writes serde, not a toml
  // source that reads the same key.
  EXPECT_FALSE(contains(output, "kind: toml\n        spec:\n            engine: sift\n            file: Cargo.toml\n   "
                                "         key: get(\"dependencies\").get(\"serde\")\n        sourceid"))
      << output;
  EXPECT_FALSE(contains(output, "target#")) << output;

  // With a lock file but no tool to update it, the crate is left out altogether rather than edited
  // out of step with its lock. That is a logged skip, so the status is still 0.
  fakeCargo(1, 1);
  r = run({"manifest", "show"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(output, "skipping, Cargo lock file detected but Korvatine couldn't detect nor the `cargo` "
                               "command neither the `cargo upgrade` to update it in case of a Cargo.lock update"))
      << output;
  EXPECT_FALSE(contains(output, "deps(cargo)")) << output;
}

// Adds a crate in code/ whose one dependency names the registry "local", and the index files from
// which that registry answers. Tests start the server themselves, since its URL has to go into the
// manifest.
class CargoRegistry : public CargoDiscovery {
 protected:
  void SetUp() override {
    s.write("index/config.json", "{\"dl\": \"http://127.0.0.1:9/dl\", \"api\": null}\n");
    // A sparse index files a name of four or more letters under its first two and next two
    // letters, hence se/rd/serde, with one JSON object per line. The crate starts at 1.0.188;
    // 1.0.201 is the highest but yanked, so 1.0.200 is the expected answer.
    s.write("index/se/rd/serde", "{\"name\":\"serde\",\"vers\":\"1.0.188\",\"deps\":[],\"cksum\":\"00\",\"yanked\":false}\n"
                                 "{\"name\":\"serde\",\"vers\":\"1.0.200\",\"deps\":[],\"cksum\":\"00\",\"yanked\":false}\n"
                                 "{\"name\":\"serde\",\"vers\":\"1.0.201\",\"deps\":[],\"cksum\":\"00\",\"yanked\":true}\n");
    s.write("code/Cargo.toml", kCrate);
  }
  // The registry key "local" must match the registry named in kCrate. The url is pasted unchanged,
  // so callers choose whether it ends in a slash.
  void manifest(const std::string& url) {
    s.write("manifest.yaml", "name: Rust\nautodiscovery:\n  crawlers:\n    cargo:\n      rootdir: code\n"
                             "      registries:\n        local:\n          url: " + url + "\n");
  }
  // The comment and the inline table are there to show that an edit changes the version and leaves
  // the rest of the text alone.
  static constexpr const char* kCrate =
      "[package]\nname = \"demo\"\n\n[dependencies]\n# pinned\nserde = { version = \"1.0.188\", registry = \"local\" }\n";
};

TEST_F(CargoRegistry, DiffAndApplyAgainstASparseIndex) {
  testservers::StaticServer index(s.dir() + "/index");
  // Here the index URL ends in a slash, in the other tests it does not; the request below must
  // still have a single slash before "se".
  manifest("sparse+" + index.URL() + "/");
  // There is no Cargo.lock in this test, so the crate is updated even though neither tool answers.
  fakeCargo(1, 1);
  auto r = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_TRUE(contains(index.log(), "GET /se/rd/serde")) << index.log();
  EXPECT_TRUE(contains(output, "version \"1.0.200\" found for cargo package name \"serde\"")) << output;
  EXPECT_TRUE(contains(output, "⚠ [serde] deps(cargo): bump crate dependency \"serde\" to 1.0.200")) << output;
  // A diff reports the new version but must leave the file as it was.
  EXPECT_EQ(s.read("code/Cargo.toml"), kCrate);

  r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(s.read("code/Cargo.toml"),
            "[package]\nname = \"demo\"\n\n[dependencies]\n# pinned\nserde = { version = \"1.0.200\", registry = "
            "\"local\" }\n");
  EXPECT_EQ(read("cargo-calls"), "");
}

TEST_F(CargoRegistry, LockUpdateRunsCargo) {
  testservers::StaticServer index(s.dir() + "/index");
  manifest("sparse+" + index.URL());
  s.write("code/Cargo.lock", "version = 3\n");
  fakeCargo(0, 1);
  // A dry run passes --dry-run to cargo.
  auto r = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // The arguments come from the generated script after templating: the source's version fills
  // --precise, and the dry run puts --dry-run right after the subcommand.
  EXPECT_EQ(read("cargo-calls"), "update --dry-run --manifest-path code/Cargo.toml serde --precise 1.0.200\n") << output;
  // The fake appends, so without this the line of the dry run would still stand before that of the
  // apply.
  std::filesystem::remove(s.dir() + "/cargo-calls");

  r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  EXPECT_EQ(read("cargo-calls"), "update --manifest-path code/Cargo.toml serde --precise 1.0.200\n") << output;
  EXPECT_TRUE(contains(s.read("code/Cargo.toml"), "version = \"1.0.200\"")) << output;
}

TEST_F(CargoRegistry, CargoUpgradeScript) {
  testservers::StaticServer index(s.dir() + "/index");
  manifest("sparse+" + index.URL());
  s.write("code/Cargo.lock", "version = 3\n");
  fakeCargo(0, 0);
  auto r = run({"pipeline", "diff", "--config", "manifest.yaml"});
  EXPECT_EQ(r.status, 0) << output;
  // With both tools a single script makes both calls, and their order matters: the manifest is
  // upgraded first, then the lock file is set to the same version.
  EXPECT_EQ(read("cargo-calls"),
            "upgrade --dry-run --manifest-path code/Cargo.toml --package serde@1.0.200\n"
            "update --dry-run --manifest-path code/Cargo.toml serde --precise 1.0.200\n")
      << output;
  EXPECT_EQ(s.read("code/Cargo.toml"), kCrate) << "the upgrade script edits, not the crawler's own target";

  // A failed upgrade fails the target: the lock is not updated after it.
  std::filesystem::remove(s.dir() + "/cargo-calls");
  // The added line comes after the echo, so the real call is logged and then fails. The version
  // probes have exited before that point, so both tools still seem to be installed.
  s.write("bin/cargo", std::string(s.read("bin/cargo")) + "exit 1\n");
  r = run({"pipeline", "apply", "--config", "manifest.yaml"});
  EXPECT_NE(r.status, 0) << output;
  EXPECT_EQ(read("cargo-calls"), "upgrade --manifest-path code/Cargo.toml --package serde@1.0.200\n") << output;
}

}  // namespace
}  // namespace korvatine::e2e
