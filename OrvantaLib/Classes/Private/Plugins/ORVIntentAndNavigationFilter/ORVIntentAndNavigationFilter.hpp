#pragma once
// Decides, for every navigation of the web view, whether the page may load the URL, whether the URL is
// handed to another application (an intent, such as a telephone or mail link), or whether it is refused.
// The rules are the "href" values of the <allow-navigation> and <allow-intent> elements of config.xml.

#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVWhitelist.hpp"
#include "Platform/Core/XmlParser.hpp"
#include "Platform/Ui/WebView.hpp"

enum ORVFilterDecision : int {
    ORVFilterDecisionIntent = 0,      // hand the URL to another application
    ORVFilterDecisionNavigation = 1,  // load it in the web view
    ORVFilterDecisionNone = 2,        // refuse it
};

class ORVIntentAndNavigationFilter : public ORVPlugin, public orv::XmlElementHandler {
    ORV_PLUGIN_CLASS(ORVIntentAndNavigationFilter)
  public:
    // Reads the allow-lists from the host's configuration file (once).
    void pluginInitialize() override;

    // The parse of config.xml.
    void parserDidStartDocument();
    void didStartElement(const std::string& name, const orv::XmlAttributes& attributes) override;
    void parserDidEndDocument();
    // A malformed configuration file stops start-up ("config.xml parse error line <l> col <c>").
    void parseErrorOccurred(const orv::XmlError& error) override;

    // The decision for `url` under this plugin's allow-lists.
    ORVFilterDecision filterUrl(const orv::Url& url) const;
    // Navigation allow-list first, then the intent allow-list; an absent list allows nothing.
    static ORVFilterDecision filterUrl(const orv::Url& url, const ORVWhitelist* intentsWhitelist,
                                       const ORVWhitelist* navigationsWhitelist);

    // Always decides: whether the web view may load the request.
    std::optional<bool> shouldOverrideLoadWithRequest(const orv::UrlRequest& request,
                                                      orv::NavigationType navigationType) override;
    // The engine's question: as above, but an intent is neither handed over nor loaded when the
    // navigation may not open another application (a frame's navigation the user did not start); that
    // refusal is logged.
    std::optional<bool> shouldOverrideLoadWithNavigationAction(const orv::NavigationAction& action) override;
    // Carries out `filterValue`: intents are handed to another application when shouldOpenURLRequest
    // agrees, refusals are logged. Answers whether the web view may load the request.
    bool shouldOverrideLoadWithRequest(const orv::UrlRequest& request, orv::NavigationType navigationType,
                                       ORVFilterDecision filterValue) const;
    // Whether an intent URL is handed over: for clicked links, and for top-level navigations of type
    // "other" (the request's main-document URL is its URL); never for form submissions, history
    // navigations or reloads.
    static bool shouldOpenURLRequest(const orv::UrlRequest& request, orv::NavigationType navigationType);

    std::vector<std::string> allowNavigations;  // "file://" followed by the <allow-navigation> hrefs
    std::vector<std::string> allowIntents;      // the <allow-intent> hrefs
    // Built at the end of the parse; absent before.
    std::optional<ORVWhitelist> allowNavigationsWhitelist;
    std::optional<ORVWhitelist> allowIntentsWhitelist;
};
