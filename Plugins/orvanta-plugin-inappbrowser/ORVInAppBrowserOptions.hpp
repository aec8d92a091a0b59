#pragma once
// The options of one in-app browser: the page's feature string ("location=no,toolbarposition=top,...")
// turned into typed settings with their defaults. Plain data, made once per open and not changed after.
//
// Threads: any (a value). Ownership: a value.

#include <optional>
#include <string>

class ORVInAppBrowserOptions {
  public:
    // Defaults, then each recognised "name=value" setting of `features` in order; a later setting of an
    // option overrides an earlier one. Never fails: malformed settings and unknown names are skipped.
    // The string is split at every "," and each setting at every "=" (exactly two parts), nothing
    // trimmed; names are compared lower-cased. A boolean option reads a number (true unless zero),
    // yes/no in any letter case, or text (true when it starts with Y, y, T, t or 1 to 9 after white
    // space, a sign and zeros). A text option keeps the value as written. `beforeload` becomes "yes"
    // for a number or yes/no and keeps any other value as written.
    static ORVInAppBrowserOptions parseOptions(const std::string& features);

    bool usewkwebview = false;
    bool location = true;
    bool toolbar = true;
    std::optional<std::string> closebuttoncaption;
    std::optional<std::string> closebuttoncolor;
    bool lefttoright = false;
    std::string toolbarposition = "bottom";
    std::optional<std::string> toolbarcolor;
    bool toolbartranslucent = true;
    bool hidenavigationbuttons = false;
    std::optional<std::string> navigationbuttoncolor;
    bool cleardata = false;
    bool clearcache = false;
    bool clearsessioncache = false;
    bool hidespinner = false;
    std::optional<std::string> presentationstyle;
    std::optional<std::string> transitionstyle;
    bool enableviewportscale = false;
    bool mediaplaybackrequiresuseraction = false;
    bool allowinlinemediaplayback = false;
    bool keyboarddisplayrequiresuseraction = true;
    bool suppressesincrementalrendering = false;
    bool hidden = false;
    bool disallowoverscroll = false;
    // "" (off), "yes", "get", "post", or any other text (which matches no mode).
    std::string beforeload;
};
