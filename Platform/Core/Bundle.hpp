#pragma once
// An application bundle: its folder, its Info.plist and its resources. Resources are looked up
// beneath the bundle's RootDirectory, so a lookup never leaves the bundle's folder, through ".." or
// through a link.
//
// Threads: every method may be called from any thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace orv {

// An image found by name in a bundle: its file, the scale it was drawn for (2 for "name@2x.png") and
// its size in pixels.
struct BundleImage {
    std::filesystem::path file;
    double scale = 1;
    int pixelWidth = 0;
    int pixelHeight = 0;
    bool operator==(const BundleImage&) const = default;
};

// The URL schemes an Info.plist declares (CFBundleURLTypes, each entry's CFBundleURLSchemes), in lower
// case, in order, each once; an error naming the first that is no URL scheme (a letter, then letters,
// digits, "+", "-" or ".").
Result<std::vector<std::string>> urlSchemesOf(const Json& infoDictionary);

class Bundle {
  public:
    // Reads the bundle at `folder`. A missing, unreadable or malformed Info.plist, or one whose top
    // value is not a dictionary, is an Error (EINVAL; ENOENT when it is missing) whose message names
    // the file (and line and column): a fault of the application that stops start-up.
    static Result<std::shared_ptr<Bundle>> load(const std::filesystem::path& folder);
    // A bundle for a folder with the given information (plugins' resource bundles, tests).
    Bundle(std::filesystem::path folder, Json infoDictionary);

    // The application's bundle, set by the application entry (or tests).
    static std::shared_ptr<Bundle> main();
    static void setMain(std::shared_ptr<Bundle> bundle);

    const std::filesystem::path& bundlePath() const { return path_; }
    // The bundle's folder, opened once (on the first call that finds it); null while it cannot be
    // opened.
    std::shared_ptr<const RootDirectory> rootDirectory() const;
    const Json& infoDictionary() const { return info_; }
    // The value under `key`, or absent.
    std::optional<Json> objectForInfoDictionaryKey(const std::string& key) const;
    // The string under `key`, or absent when missing or not a string.
    std::optional<std::string> stringForInfoDictionaryKey(const std::string& key) const;
    std::string bundleIdentifier() const;
    // The URL schemes the application handles (see urlSchemesOf); none when one of them is no scheme.
    std::vector<std::string> urlSchemes() const;

    // The path of the resource `name` (plus "." + `type` when `type` is not empty) in `directory`
    // (relative to the bundle; empty for the top), or absent when no such file or folder exists
    // beneath the bundle's folder (".." above it and links that lead out find nothing).
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view directory = {}) const;

    // The PNG image named `name` (without extension) in `directory`, for a screen of `screenScale` pixels
    // per point: "<name>@<scale>x.png" for that scale (rounded to a whole number above 1) when the bundle
    // has it, else "<name>.png"; a file that is not a readable PNG is passed over. Absent when none is found.
    std::optional<BundleImage> imageNamed(std::string_view name, double screenScale,
                                          std::string_view directory = {}) const;

    // The language folders searched for localized resources, most preferred first
    // ("<language>.lproj" of the user's locale, then the development region, "Base").
    std::vector<std::string> localizationFolders() const;
    // The localized string for `key` in `table` ("Localizable" when empty), or absent.
    std::optional<std::string> localizedString(const std::string& key, const std::string& table = {}) const;

  private:
    std::filesystem::path path_;
    Json info_;
    mutable std::mutex rootMutex_;  // guards root_
    mutable std::shared_ptr<const RootDirectory> root_;
    mutable std::mutex tablesMutex_;
    mutable std::map<std::string, std::map<std::string, std::string>> tables_;
};

// Parses the text of a ".strings" table ("key" = "value"; lines, comments, escapes); answers the pairs.
// Malformed text yields what was read up to the fault.
std::map<std::string, std::string> parseStringsTable(std::string_view text);

}  // namespace orv
