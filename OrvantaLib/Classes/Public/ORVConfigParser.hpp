#pragma once
// Reads config.xml: preferences, features (service name -> class, start-up flag) and the start page.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/XmlParser.hpp"

class ORVConfigParser : public orv::XmlElementHandler {
  public:
    ORVConfigParser();

    void didStartElement(const std::string& name, const orv::XmlAttributes& attributes) override;
    void didEndElement(const std::string& name) override;
    // A malformed document is a fault of the application package: logs and throws orv::StartupError
    // with "config.xml parse error line <l> col <c>".
    void parseErrorOccurred(const orv::XmlError& error) override;

    ORVSettings settings;                            // lower-cased name -> value text
    std::map<std::string, std::string> pluginsDict;  // lower-cased feature name -> class name
    std::vector<std::string> startupPluginNames;     // lower-cased feature names, document order
    std::optional<std::string> startPage;

  private:
    std::optional<std::string> featureName_;
};

// The absolute path of the configuration file: `configFile` (default "config.xml") when absolute,
// otherwise the bundle's resource of that name. A file that is not there stops start-up.
std::filesystem::path ORVConfigFilePath(const orv::Bundle& bundle,
                                        const std::optional<std::string>& configFile);

// Runs a streaming parse of `file` with `handler`, synchronously.
void ORVParseConfigFile(const std::filesystem::path& file, orv::XmlElementHandler& handler);
