#pragma once
// Test helper: SOPS files sealed for a fresh age identity, made with the age
// programs and the SOPS test encryptor, and the environment that opens them.

#include <optional>
#include <string>

#include "lib/sops/testing.hpp"
#include "pkg/core/pipeline/config/template.hpp"

namespace korvatine::core::pipeline::config::testing {

class AgeSealer {
 public:
  /// False when the age programs are missing (tests skip then).
  bool ready() const { return ready_; }

  explicit AgeSealer(const sops::testing::TempDir& dir) : keyFile_(dir.file("age-key.txt")) {
    using sops::testing::run;
    if (!sops::testing::haveProgram("age") || !sops::testing::haveProgram("age-keygen")) return;
    if (run({"age-keygen", "-o", keyFile_}) != 0) return;
    if (run({"age-keygen", "-y", keyFile_}, {}, dir.file("age-key.pub")) != 0) return;
    recipient_ = sops::testing::readFile(dir.file("age-key.pub"));
    while (!recipient_.empty() && (recipient_.back() == '\n' || recipient_.back() == '\r')) recipient_.pop_back();
    dataKey_ = sops::testing::randomBytes(32);
    sops::testing::writeFile(dir.file("datakey"), dataKey_);
    if (run({"age", "-a", "-r", recipient_, "-o", dir.file("datakey.age"), dir.file("datakey")}) != 0) return;
    ageEnc_ = sops::testing::readFile(dir.file("datakey.age"));
    ready_ = true;
  }

  /// `plain` as a SOPS file in JSON or YAML form.
  std::string seal(const Value& plain, bool json) const {
    sops::testing::Encryptor enc(dataKey_);
    Value doc = enc.encrypt(plain);
    doc["sops"] = enc.metadata(recipient_, ageEnc_, "2024-01-01T00:00:00Z");
    return json ? doc.dump(2) : sops::testing::toYaml(doc);
  }

  /// An environment whose SOPS_AGE_KEY_FILE names the identity.
  EnvLookup env() const {
    std::string keyFile = keyFile_;
    return [keyFile](const std::string& name) -> std::optional<std::string> {
      if (name == "SOPS_AGE_KEY_FILE") return keyFile;
      return std::nullopt;
    };
  }
  const std::string& keyFile() const { return keyFile_; }

 private:
  bool ready_ = false;
  std::string keyFile_, recipient_, dataKey_, ageEnc_;
};

}  // namespace korvatine::core::pipeline::config::testing
