/*
 * Keeps two dictionaries, stored values over registered ones, and looks keys up in that order. The
 * typed getters all go through objectForKey(), which returns a copy made under the lock, and then
 * convert it without holding the lock. Changes to stored values only set a dirty flag;
 * synchronize(), called directly or by the destructor, writes the whole dictionary and clears it.
 */
#include "Platform/Core/UserDefaults.hpp"

#include <system_error>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"

namespace orv {
namespace {

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
// Null until setStandard() runs. Use the reference only while holding standardMutex().
std::shared_ptr<UserDefaults>& standardSlot() {
    static std::shared_ptr<UserDefaults> slot;
    return slot;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        return;
    }
    auto value = readPropertyListFile(file_);
    if (value && value->is_object()) {
        stored_ = std::move(*value);
        return;
    }
    const std::string fault = value ? "the top value is not a dictionary" : value.error().message;
    std::filesystem::path aside = file_;
    // Appends to the file name itself, so "prefs.xml" becomes "prefs.xml.damaged"; the /= operator
    // would start a new path component.
    aside += ".damaged";
    std::filesystem::rename(file_, aside, ec);
    log("User defaults file {} is damaged ({}); kept as {} and starting empty", file_.string(), fault,
        aside.string());
}

UserDefaults::~UserDefaults() {
    if (auto saved = synchronize(); !saved) {
        log("User defaults could not be written: {}", saved.error().message);
    }
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    return standardSlot();
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex());
    // If this releases the last reference to the previous store, its destructor writes pending
    // values while standardMutex() is still held, so nothing on that path may call standard().
    standardSlot() = std::move(defaults);
}

void UserDefaults::registerDefaults(const Json& dictionary) {
    if (!dictionary.is_object()) {
        return;
    }
    std::lock_guard lock(mutex_);
    for (const auto& [key, value] : dictionary.items()) {
        // Merges key by key: a later registration replaces the same key and leaves the others. The
        // dirty flag is untouched, since none of this is saved.
        registered_[key] = value;
    }
}

std::optional<Json> UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = stored_.find(key); it != stored_.end()) {
        return *it;
    }
    if (auto it = registered_.find(key); it != registered_.end()) {
        return *it;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    // Integers are tested before other numbers, because is_number() is true for both. Booleans,
    // arrays and dictionaries have no string form here and count as absent.
    if (value->is_number_integer()) {
        return std::to_string(value->get<std::int64_t>());
    }
    if (value->is_number()) {
        return value->dump();
    }
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        return value->get<double>() != 0;
    }
    if (value->is_string()) {
        const auto& s = value->get_ref<const std::string&>();
        // Besides the four words, a leading digit from 1 to 9 means true: "10" is true, while "0",
        // "07" and "True" are false.
        return s == "YES" || s == "yes" || s == "true" || s == "TRUE" ||
               (!s.empty() && s[0] >= '1' && s[0] <= '9');
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return 0;
    }
    if (value->is_number()) {
        // A fractional number loses its fraction: 3.9 gives 3.
        return value->get<std::int64_t>();
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_string()) {
        try {
            // Reads a leading number and ignores what follows, so "12abc" gives 12. Text without a
            // number, or one out of range, throws and ends as 0.
            return std::stoll(value->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto value = objectForKey(key);
    if (!value) {
        return 0;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_string()) {
        try {
            return std::stod(value->get<std::string>());
        } catch (...) {
            return 0;
        }
    }
    return 0;
}

void UserDefaults::setObject(const std::string& key, Json value) {
    // Handled before locking: removeObjectForKey() takes the same non-recursive mutex.
    if (value.is_null()) {
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(mutex_);
    stored_[key] = std::move(value);
    dirty_ = true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing a key that is not stored leaves nothing to write. A registered value under the key
    // answers again afterwards.
    if (stored_.erase(key) > 0) {
        dirty_ = true;
    }
}

Result<void> UserDefaults::synchronize() {
    // Held during the write as well, so no change can slip in between writing stored_ and clearing
    // dirty_.
    std::lock_guard lock(mutex_);
    if (!dirty_) {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (auto written = writePropertyListFile(file_, stored_); !written) {
        return written.error();
    }
    dirty_ = false;
    return {};
}

}  // namespace orv
