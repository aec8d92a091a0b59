#pragma once
// Plugins of the bridge tests.

#include <functional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

namespace orv::test {

// Answers its first argument; records what it ran; can be told to run code inside an action.
class EchoPlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(EchoPlugin)
  public:
    EchoPlugin();
    void echo(const ORVInvokedUrlCommand& command);
    void record(const ORVInvokedUrlCommand& command);
    void run(const ORVInvokedUrlCommand& command);
    void fail(const ORVInvokedUrlCommand& command);
    void onReset() override { ++resets; }
    void pluginInitialize() override { ++initializations; }

    std::vector<std::string> ran;  // the first argument of every `record` call
    std::function<void()> inside;  // what `run` does
    int resets = 0;
    int initializations = 0;
};

}  // namespace orv::test
