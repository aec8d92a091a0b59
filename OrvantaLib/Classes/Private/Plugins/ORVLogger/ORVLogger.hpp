#pragma once
// The page's console on the native log: the action logLevel writes one line per message and answers
// nothing. The page's text is data, never a format, and its control characters are escaped so that a
// message cannot forge a line of the shell's own.
//
// Threads: main thread, as every action. Ownership: no state.

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

class ORVLogger : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVLogger)
  public:
    ORVLogger();

    // Arguments [level, message]: "LOG" logs the message alone, any other level "<level>: <message>".
    void logLevel(const ORVInvokedUrlCommand& command);
};
