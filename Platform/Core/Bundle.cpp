/*
 * Reads an application folder and answers lookups in its information, images and localized text.
 * load checks Info.plist before it builds the object, so a bundle made that way holds a
 * dictionary; the public constructor makes no such check. Image and string table lookups go
 * through pathForResource, which tests a normalised relative name beneath a root folder opened on
 * first use. The root and the parsed tables are cached, each under its own mutex; localizedString
 * takes the table mutex first and the root mutex inside it, an order that new code must keep.
 */
#include "Platform/Core/Bundle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/Text.hpp"

namespace orv {
namespace {

// A function-local static is built on first use, so main() and setMain() work even when called
// during the static initialisation of another source file.
std::mutex& mainMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<Bundle>& mainSlot() {
    static std::shared_ptr<Bundle> slot;
    return slot;
}

// The first variable that names a real language wins; "C" and "POSIX" are passed over, not taken
// as an answer. With LC_ALL=C and LANG=de_AT.UTF-8 the result is "de".
std::string userLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            const std::string_view text(value);
            // Region, encoding and modifier are cut off: "pt_BR.UTF-8" gives "pt", so its folder
            // is "pt.lproj".
            const std::string_view lang = text.substr(0, std::min(text.size(), text.find_first_of("_.@")));
            if (lang != "C" && lang != "POSIX" && !lang.empty()) {
                return std::string(lang);
            }
        }
    }
    return "en";
}

// Leaves i on the first character that is neither white space nor part of a comment, or at the end
// of the text. A block comment that is never closed swallows the rest.
void skipSpaceAndComments(std::string_view t, std::size_t& i) {
    while (i < t.size()) {
        if (std::isspace(static_cast<unsigned char>(t[i]))) {
            ++i;
        } else if (t.substr(i, 2) == "//") {
            while (i < t.size() && t[i] != '\n') {
                ++i;
            }
        } else if (t.substr(i, 2) == "/*") {
            const auto end = t.find("*/", i + 2);
            i = end == std::string_view::npos ? t.size() : end + 2;
        } else {
            return;
        }
    }
}

// On success i stands just past the closing quote. Without an opening quote i does not move;
// without a closing one it has run to the end of the text.
std::optional<std::string> readQuoted(std::string_view t, std::size_t& i) {
    if (i >= t.size() || t[i] != '"') {
        return std::nullopt;
    }
    std::string out;
    for (++i; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c == '\\' && i + 1 < t.size()) {
            const char e = t[++i];
            switch (e) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                default:
                    out.push_back(e);
            }
        } else {
            out.push_back(c);
        }
    }
    return std::nullopt;
}

// The width and height a PNG file's header gives; absent when the file does not start like a PNG.
std::optional<std::pair<int, int>> pngPixelSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type
    // at offset 12, the width at 16 and the height at 20. A shorter file fails the read.
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) {
        return std::nullopt;
    }
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(std::begin(kSignature), std::end(kSignature), header) ||
        std::string_view(reinterpret_cast<const char*>(header + 12), 4) != "IHDR") {
        return std::nullopt;
    }
    // Each byte is widened to 32 unsigned bits before the shift, so a top byte of 0x80 or more
    // does not overflow an int. The bytes 00 00 01 2C give 300.
    auto bigEndian = [&](int at) {
        return (std::uint32_t{header[at]} << 24) | (std::uint32_t{header[at + 1]} << 16) |
               (std::uint32_t{header[at + 2]} << 8) | std::uint32_t{header[at + 3]};
    };
    const std::uint32_t width = bigEndian(16);
    const std::uint32_t height = bigEndian(20);
    // The format allows at most 2^31 - 1 in each direction, and never 0.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu) {
        return std::nullopt;
    }
    return std::pair{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

std::map<std::string, std::string> parseStringsTable(std::string_view text) {
    std::map<std::string, std::string> table;
    std::size_t i = 0;
    for (;;) {
        skipSpaceAndComments(text, i);
        auto key = readQuoted(text, i);
        if (!key) {
            break;
        }
        skipSpaceAndComments(text, i);
        if (i >= text.size() || text[i] != '=') {
            break;
        }
        ++i;
        skipSpaceAndComments(text, i);
        auto value = readQuoted(text, i);
        if (!value) {
            break;
        }
        skipSpaceAndComments(text, i);
        // The semicolon is optional: a pair without one is still stored and reading goes on.
        if (i < text.size() && text[i] == ';') {
            ++i;
        }
        // A key that appears twice keeps its last value.
        table[*key] = *value;
    }
    return table;
}

Result<std::shared_ptr<Bundle>> Bundle::load(const std::filesystem::path& folder) {
    const std::filesystem::path plist = folder / "Info.plist";
    std::error_code ec;
    // The error_code form does not throw: a folder of that name, or a path that cannot be
    // examined, also ends up in the ENOENT branch.
    if (!std::filesystem::is_regular_file(plist, ec)) {
        return Error{ENOENT, fmt::format("ERROR: {} not found: the application bundle needs an Info.plist",
                                         plist.string())};
    }
    auto read = readPropertyListFile(plist);
    if (!read) {
        return Error{EINVAL, fmt::format("ERROR: {} is not a valid property list: {}", plist.string(),
                                         read.error().message)};
    }
    Json info = std::move(*read);
    if (!info.is_object()) {
        return Error{EINVAL, fmt::format("ERROR: {} must hold a dictionary at the top", plist.string())};
    }
    // Made absolute here, so a later change of the working directory does not move the bundle.
    return std::make_shared<Bundle>(std::filesystem::absolute(folder).lexically_normal(), std::move(info));
}

Bundle::Bundle(std::filesystem::path folder, Json infoDictionary)
    : path_(std::move(folder)), info_(std::move(infoDictionary)) {}

// The caller gets its own share, so a bundle already handed out stays usable after setMain
// replaces it.
std::shared_ptr<Bundle> Bundle::main() {
    std::lock_guard lock(mainMutex());
    return mainSlot();
}

void Bundle::setMain(std::shared_ptr<Bundle> bundle) {
    std::lock_guard lock(mainMutex());
    mainSlot() = std::move(bundle);
}

std::optional<Json> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
    if (auto it = info_.find(key); it != info_.end()) {
        return *it;
    }
    return std::nullopt;
}

std::optional<std::string> Bundle::stringForInfoDictionaryKey(const std::string& key) const {
    auto value = objectForInfoDictionaryKey(key);
    if (value && value->is_string()) {
        return value->get<std::string>();
    }
    return std::nullopt;
}

std::string Bundle::bundleIdentifier() const {
    return stringForInfoDictionaryKey("CFBundleIdentifier").value_or("");
}

// Wrong structure and wrong names are treated differently: a missing or misshapen list is passed
// over and the result is still a success, while a single bad name in a proper list fails the whole
// call.
Result<std::vector<std::string>> urlSchemesOf(const Json& infoDictionary) {
    std::vector<std::string> schemes;
    const auto types = infoDictionary.find("CFBundleURLTypes");
    if (!infoDictionary.is_object() || types == infoDictionary.end() || !types->is_array())
        return schemes;
    for (const Json& type : *types) {
        // find runs only on an object; for another type the end iterator stands in, and the test
        // below leaves before it is dereferenced.
        const auto names = type.is_object() ? type.find("CFBundleURLSchemes") : type.end();
        if (!type.is_object() || names == type.end() || !names->is_array())
            continue;
        for (const Json& name : *names) {
            // A name that is not a string is written out as JSON so that the error can show it:
            // the number 42 appears as '42'.
            const std::string text = name.is_string() ? name.get<std::string>() : name.dump();
            const bool valid =
                name.is_string() && !text.empty() && std::isalpha(static_cast<unsigned char>(text.front())) &&
                std::all_of(text.begin(), text.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                });
            if (!valid)
                return Error{EINVAL, "Info.plist: '" + escapedForLog(text) +
                                         "' (CFBundleURLSchemes) is no URL scheme: a letter, then letters, "
                                         "digits, '+', '-' or '.'"};
            // Lower-casing comes before the search for duplicates, so "Foo" and "foo" yield one
            // "foo", at the place of the first.
            std::string lower = asciiLowercase(text);
            if (std::find(schemes.begin(), schemes.end(), lower) == schemes.end())
                schemes.push_back(std::move(lower));
        }
    }
    return schemes;
}

std::vector<std::string> Bundle::urlSchemes() const {
    auto schemes = urlSchemesOf(info_);
    return schemes ? std::move(*schemes) : std::vector<std::string>{};
}

std::shared_ptr<const RootDirectory> Bundle::rootDirectory() const {
    std::lock_guard lock(rootMutex_);
    if (!root_) {
        // Only a successful open is kept; after a failure root_ stays null and the next call tries
        // again. The lock is held across the open, so simultaneous first calls share one root.
        if (auto opened = RootDirectory::open(path_)) {
            root_ = std::make_shared<const RootDirectory>(std::move(*opened));
        }
    }
    return root_;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view directory) const {
    if (name.empty()) {
        return std::nullopt;
    }
    std::string relative(directory);
    if (!relative.empty()) {
        relative += '/';
    }
    relative += name;
    if (!type.empty()) {
        relative += '.';
        relative += type;
    }
    // The joined name is normalised as a whole, so ".." may leave the directory but not the
    // bundle: "www" with "../img/a" and "png" gives "www/../img/a.png", then "img/a.png".
    auto normal = RootDirectory::normalize(relative);
    auto root = rootDirectory();
    if (!normal || !root || !root->status(*normal).ok()) {
        return std::nullopt;
    }
    // An empty normal path is the bundle's folder itself; appending it to path_ would add a
    // trailing slash.
    return normal->empty() ? path_ : path_ / *normal;
}

std::optional<BundleImage> Bundle::imageNamed(std::string_view name, double screenScale,
                                              std::string_view directory) const {
    if (name.empty()) {
        return std::nullopt;
    }
    const long scale = std::lround(screenScale);
    std::vector<std::pair<std::string, double>> candidates;
    if (scale > 1) {
        candidates.emplace_back(fmt::format("{}@{}x", name, scale), static_cast<double>(scale));
    }
    candidates.emplace_back(std::string(name), 1.0);
    for (const auto& [candidate, candidateScale] : candidates) {
        auto file = pathForResource(candidate, "png", directory);
        if (!file) {
            continue;
        }
        auto size = pngPixelSize(*file);
        if (!size) {
            continue;  // not a picture we can show: the next candidate may be
        }
        return BundleImage{*file, candidateScale, size->first, size->second};
    }
    return std::nullopt;
}

// A folder may appear twice, as when the user's language is already "en"; localizedString then
// finds the repeat in its cache and reads no file again.
std::vector<std::string> Bundle::localizationFolders() const {
    std::vector<std::string> folders{userLanguage() + ".lproj"};
    if (auto region = stringForInfoDictionaryKey("CFBundleDevelopmentRegion")) {
        folders.push_back(*region + ".lproj");
    }
    folders.push_back("en.lproj");
    folders.push_back("Base.lproj");
    return folders;
}

std::optional<std::string> Bundle::localizedString(const std::string& key, const std::string& table) const {
    const std::string tableName = table.empty() ? "Localizable" : table;
    // Held for the whole search, file reading included, so a table is parsed once even when
    // several threads ask for it together.
    std::lock_guard lock(tablesMutex_);
    for (const std::string& folder : localizationFolders()) {
        const std::string cacheKey = folder + "/" + tableName;
        auto cached = tables_.find(cacheKey);
        if (cached == tables_.end()) {
            std::map<std::string, std::string> pairs;
            if (auto file = pathForResource(tableName, "strings", folder)) {
                std::ifstream in(*file, std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                pairs = parseStringsTable(text.str());
            }
            // A table with no file is cached as an empty one, so later calls do not look for it
            // again, and a file added afterwards is not noticed by this object.
            cached = tables_.emplace(cacheKey, std::move(pairs)).first;
        }
        // The fallback works key by key: a key absent from "de.lproj" is still found in
        // "en.lproj", even though the German table exists.
        if (auto it = cached->second.find(key); it != cached->second.end()) {
            return it->second;
        }
    }
    return std::nullopt;
}

}  // namespace orv
