// Protected credential storage (a password kept for the next run). Never a
// plain file: a store that cannot protect a value does not keep it.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace platform::engine {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> load(const std::string& key) = 0;      // absent: nothing kept
  virtual bool save(const std::string& key, const std::string& value) = 0;  // false: not kept
  virtual void remove(const std::string& key) = 0;
};

// Remembers nothing: load is always absent, save reports false.
class NullCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> load(const std::string&) override { return std::nullopt; }
  bool save(const std::string&, const std::string&) override { return false; }
  void remove(const std::string&) override {}
};

}  // namespace platform::engine
