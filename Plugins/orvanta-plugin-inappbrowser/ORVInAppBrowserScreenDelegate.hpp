#pragma once
// What the in-app browser's screen tells the browser plugin of its own life: that it has ended, and,
// for a screen that leaves with an animation, that it is to be taken off the screen. The screens of
// the two engines extend it with the page's events (ORVWKInAppBrowserScreenDelegate,
// ORVUIInAppBrowserScreenDelegate).
//
// Threads: main thread only. Ownership: the screen holds its delegate weakly.

class ORVInAppBrowserScreen;

class ORVInAppBrowserScreenDelegate {
  public:
    virtual ~ORVInAppBrowserScreenDelegate() = default;
    // The screen has closed and left the window: the browser ends.
    virtual void browserExit() = 0;
    // The screen closes: it is to be taken off the window (it ends once gone).
    virtual void dismissBrowser(ORVInAppBrowserScreen& screen) { (void)screen; }
};
