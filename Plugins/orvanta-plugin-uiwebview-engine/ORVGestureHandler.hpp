#pragma once
// Started with the application: suppresses the web view's long press (text selection, link menus) when
// the preferences ask for it. On this platform that press opens the page's context menu (a right click
// does too), so the fix suppresses that menu; the press duration the preferences choose is kept for a
// long-press recognizer on touch screens.
//
// The scroll views of a touch device's web view shift the page under its status bar unless told not to;
// a desktop web view has no such inset adjustment, so there is nothing to fix for it here.

#include <optional>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

class ORVGestureHandler : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVGestureHandler)
  public:
    // The long-press recognizer the fix installs.
    struct LongPressRecognizer {
        double minimumPressDuration = 0;  // seconds
        double allowableMovement = 0;     // points
    };

    void pluginInitialize() override;
    void applyLongPressFix();
    // The recognizer's action: the press is taken and nothing happens.
    void handleLongPressGestures() {}

    std::optional<LongPressRecognizer> lpgr;
};
