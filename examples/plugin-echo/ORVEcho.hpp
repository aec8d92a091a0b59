#pragma once
// A plugin in a library of its own: the action "echo" answers the text it was given.

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

class ORVEcho : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVEcho)

  public:
    ORVEcho() { ORV_ACTION(echo); }

    // Answers OK with the first argument, a text; an error when the argument is not one.
    void echo(const ORVInvokedUrlCommand& command);
};
