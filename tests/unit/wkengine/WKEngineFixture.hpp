#pragma once
// A complete headless application whose host runs the WK engine.

#include <memory>
#include <string>

#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewEngine.hpp"
#include "tests/support/HostFixture.hpp"

namespace orv::test {

// The bytes of a file range the asset server answered, read from its open descriptor as text;
// "<unreadable>" when the file can no longer be read whole.
std::string readRange(const FileRange& range);

class WKEngineFixture : public HostFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes config.xml (the WK engine with its page actions, plus `elements`) and starts a host.
    void start(const std::string& elements = "");
    // Drops the host (and with it the engine), freeing the user-agent lock.
    void stop();

    // The last request the web view was asked to load.
    std::string lastLoad() const;
    // Posts one command on the "orvanta" channel and lets the run loop work it off.
    void postCommand(const Json& command);
    // Evaluations of the page that hold `part`.
    std::vector<std::string> evaluationsWith(const std::string& part) const;

    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<ORVWKWebViewEngine> engine;
    std::shared_ptr<HeadlessWebView> web;
};

}  // namespace orv::test
