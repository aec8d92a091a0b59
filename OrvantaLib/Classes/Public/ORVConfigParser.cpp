/*
 * Turns config.xml into the values start-up works from. ORVConfigFilePath settles which file to
 * read, ORVParseConfigFile streams it through a handler, and ORVConfigParser as that handler fills
 * its public fields element by element, so they are complete only once the parse has returned. The
 * name of the open feature is the one piece of state carried between callbacks: it ties each param
 * to its feature. Faults in the file or its location end in ORVFatal.
 */
#include "OrvantaLib/Classes/Public/ORVConfigParser.hpp"

#include <fmt/format.h>

#include "OrvantaLib/Classes/Public/ORVAssert.hpp"

// Starts as an empty JSON object, so a document without preferences still yields an object.
ORVConfigParser::ORVConfigParser() : settings(orv::Json::object()) {}

void ORVConfigParser::didStartElement(const std::string& name, const orv::XmlAttributes& attributes) {
    if (name == "preference") {
        auto prefName = attributes.get("name");
        if (!prefName) {
            return;
        }
        // Only the name is folded: name="Foo" value="Bar" is stored as "foo" -> "Bar". A repeated
        // name overwrites the earlier value.
        const std::string key = orvLowercase(*prefName);
        if (auto value = attributes.get("value")) {
            settings[key] = *value;
        } else {
            // A preference without a value takes back an earlier one of the same name, so the last
            // element decides.
            settings.erase(key);
        }
    } else if (name == "feature") {
        auto featureName = attributes.get("name");
        // A feature without a name leaves no current feature, and its params are then skipped.
        featureName_ = featureName ? std::optional(orvLowercase(*featureName)) : std::nullopt;
    } else if (name == "param") {
        if (!featureName_) {
            return;
        }
        const std::string paramName = orvLowercase(attributes.get("name").value_or(""));
        const auto value = attributes.get("value");
        if (paramName == "ios-package" && value) {
            pluginsDict[*featureName_] = *value;
        }
        // Start-up can be asked for in two ways: a param named "onload" whose value is exactly
        // "true", or an onload attribute on any param of the feature, where "TRUE" counts too.
        const bool onloadParam = paramName == "onload" && value == "true";
        const auto onloadAttribute = attributes.get("onload");
        if (onloadParam || (onloadAttribute && orvLowercase(*onloadAttribute) == "true")) {
            startupPluginNames.push_back(*featureName_);
        }
    } else if (name == "content") {
        if (auto src = attributes.get("src")) {
            startPage = *src;
        }
    }
}

void ORVConfigParser::didEndElement(const std::string& name) {
    if (name == "feature") {
        // Without this, a param after the closing tag would be credited to the feature just ended.
        featureName_.reset();
    }
}

void ORVConfigParser::parseErrorOccurred(const orv::XmlError& error) {
    if (error.line == 0) {
        ORVFatal("-[ORVConfigParser parser:parseErrorOccurred:]", "OrvantaLib/Classes/Public/ORVConfigParser",
                 __LINE__, fmt::format("config.xml could not be read: {}", error.message));
    }
    ORVFatal("-[ORVConfigParser parser:parseErrorOccurred:]", "OrvantaLib/Classes/Public/ORVConfigParser",
             __LINE__, fmt::format("config.xml parse error line {} col {}", error.line, error.column));
}

std::filesystem::path ORVConfigFilePath(const orv::Bundle& bundle,
                                        const std::optional<std::string>& configFile) {
    const std::string name = configFile.value_or("config.xml");
    std::filesystem::path path(name);
    if (!path.is_absolute()) {
        auto found = bundle.pathForResource(name, "");
        if (!found) {
            ORVFatal("-[ORVViewController configFilePath]", "OrvantaLib/Classes/Public/ORVViewController",
                     __LINE__, fmt::format("ERROR: {} not found in the main bundle!", name));
        }
        path = *found;
    }
    // With an error code, exists() answers false instead of throwing, so a failed check ends in
    // the same fatal message as an absent file.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        ORVFatal(
            "-[ORVViewController configFilePath]", "OrvantaLib/Classes/Public/ORVViewController", __LINE__,
            fmt::format("ERROR: {} does not exist. Please run orvanta-ios/bin/orvanta_plist_to_config_xml "
                        "path/to/project.",
                        path.string()));
    }
    return path;
}

void ORVParseConfigFile(const std::filesystem::path& file, orv::XmlElementHandler& handler) {
    // The handler hears of a fault in the document (and decides whether start-up goes on).
    static_cast<void>(orv::parseXmlFile(file, handler));
}
