#pragma once
// The bridge's one way to the page: evaluates a script in the page shown. Results, events and the pull
// of the page's pending commands all leave through it; nothing else of the engine that implements it is
// seen by the bridge.
//
// Threads: main thread; the completion is called on the main thread.
// Ownership: the engine implements it; the bridge holds it weakly.

#include <string>

#include "Platform/Ui/WebView.hpp"

class ORVPagePort {
  public:
    virtual ~ORVPagePort() = default;
    // Evaluates `script` in the page; `completion` (may be empty) gets its value or the error.
    virtual void evaluateScript(const std::string& script, orv::ScriptCompletion completion) = 0;
};
