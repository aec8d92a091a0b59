#pragma once
// Values the application remembers between runs: registered defaults (in memory only) under
// stored values (kept in an XML property list in the data container). Thread-safe.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

class UserDefaults {
  public:
    // Opens the store kept in `file`. A file that cannot be read as a property-list dictionary is
    // reported, kept aside as "<file>.damaged", and replaced by an empty store.
    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();

    // The process's store (set by the application entry, or by tests).
    static std::shared_ptr<UserDefaults> standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    // Registered values answer when nothing is stored under a key; they are never written out.
    void registerDefaults(const Json& dictionary);

    std::optional<Json> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;             // false when absent
    std::int64_t integerForKey(const std::string& key) const;  // 0 when absent
    double doubleForKey(const std::string& key) const;         // 0 when absent

    // Null removes the key.
    void setObject(const std::string& key, Json value);
    void removeObjectForKey(const std::string& key);

    // Writes the stored values if they changed. When the write fails the previous file is intact, the
    // values stay pending and the Error says why.
    Result<void> synchronize();

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json registered_ = Json::object();
    Json stored_ = Json::object();
    bool dirty_ = false;
};

}  // namespace orv
