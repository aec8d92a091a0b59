/*
 * Decides for each navigation whether the page may load it, another application gets it, or it is
 * refused. At initialization the config.xml parser calls back into this class, which collects the
 * patterns in two lists and then builds a whitelist from each. Later requests are sorted by
 * filterUrl into navigation, intent or none, and the shouldOverrideLoad methods act on the result:
 * true lets the web view load the URL, false stops it.
 */
#include "OrvantaLib/Classes/Private/Plugins/ORVIntentAndNavigationFilter/ORVIntentAndNavigationFilter.hpp"

#include <fmt/format.h>

#include "OrvantaLib/Classes/Public/ORVAssert.hpp"
#include "OrvantaLib/Classes/Public/ORVConfigParser.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Ui/Backend.hpp"

void ORVIntentAndNavigationFilter::pluginInitialize() {
    auto host = this->host();
    auto bundle = context().bundle();
    // Without these no whitelist is built, and filterUrl then answers none for each URL, so
    // everything is refused.
    if (!host || !bundle) {
        return;
    }
    // Called by hand around the parse, so that the server's pattern can be added after config.xml
    // is read but before the whitelists are built from the lists.
    parserDidStartDocument();
    ORVParseConfigFile(ORVConfigFilePath(*bundle, host->configFile()), *this);
    // The development server of this run may be navigated to, whatever config.xml allows.
    if (const auto& origin = host->developmentServerOrigin()) {
        allowNavigations.push_back(*origin + "/*");
    }
    parserDidEndDocument();
}

void ORVIntentAndNavigationFilter::parserDidStartDocument() {
    // Local files may be navigated to without any entry in config.xml. Assigning and clearing also
    // drop the patterns of an earlier parse.
    allowNavigations = {"file://"};
    allowIntents.clear();
}

void ORVIntentAndNavigationFilter::didStartElement(const std::string& name,
                                                   const orv::XmlAttributes& attributes) {
    // An element without "href" names nothing and is passed over.
    if (name == "allow-navigation") {
        if (auto href = attributes.get("href")) {
            allowNavigations.push_back(*href);
        }
    } else if (name == "allow-intent") {
        if (auto href = attributes.get("href")) {
            allowIntents.push_back(*href);
        }
    }
}

void ORVIntentAndNavigationFilter::parserDidEndDocument() {
    // Built from the lists as they are now; a pattern added later has no effect until this runs
    // again.
    allowNavigationsWhitelist.emplace(allowNavigations);
    allowIntentsWhitelist.emplace(allowIntents);
}

void ORVIntentAndNavigationFilter::parseErrorOccurred(const orv::XmlError& error) {
    ORVFatal("-[ORVIntentAndNavigationFilter parser:parseErrorOccurred:]",
             "OrvantaLib/Classes/Private/Plugins/ORVIntentAndNavigationFilter/ORVIntentAndNavigationFilter",
             __LINE__, fmt::format("config.xml parse error line {} col {}", error.line, error.column));
}

ORVFilterDecision ORVIntentAndNavigationFilter::filterUrl(const orv::Url& url) const {
    // An absent whitelist is passed as null, which the static overload treats as allowing nothing.
    return filterUrl(url, allowIntentsWhitelist ? &*allowIntentsWhitelist : nullptr,
                     allowNavigationsWhitelist ? &*allowNavigationsWhitelist : nullptr);
}

ORVFilterDecision ORVIntentAndNavigationFilter::filterUrl(const orv::Url& url,
                                                          const ORVWhitelist* intentsWhitelist,
                                                          const ORVWhitelist* navigationsWhitelist) {
    // Navigation is asked first, so a URL matching both lists loads in the web view and is not
    // handed to another application.
    if (navigationsWhitelist != nullptr && navigationsWhitelist->URLIsAllowed(url, false)) {
        return ORVFilterDecisionNavigation;
    }
    if (intentsWhitelist != nullptr && intentsWhitelist->URLIsAllowed(url, false)) {
        return ORVFilterDecisionIntent;
    }
    return ORVFilterDecisionNone;
}

std::optional<bool> ORVIntentAndNavigationFilter::shouldOverrideLoadWithRequest(
    const orv::UrlRequest& request, orv::NavigationType navigationType) {
    return shouldOverrideLoadWithRequest(request, navigationType, filterUrl(request.url));
}

std::optional<bool> ORVIntentAndNavigationFilter::shouldOverrideLoadWithNavigationAction(
    const orv::NavigationAction& action) {
    const ORVFilterDecision decision = filterUrl(action.request.url);
    // The stricter rules below concern only URLs meant for other applications; the other decisions
    // go straight to the common method.
    if (decision == ORVFilterDecisionIntent) {
        if (!action.mayOpenOtherApplication()) {
            orv::log("ERROR External navigation rejected - a frame may open url='{}' only when the user asks",
                     orv::boundedForLog(action.request.url.absoluteString()));
            return false;
        }
        // A script navigating while it handles the user's click is handed over as the clicked link is,
        // whether or not the engine knows the frame.
        if (action.userGesture && action.type == orv::NavigationType::Other) {
            // Handed over here because the common method would accept type Other only for a
            // top-level request. The load is stopped, as the URL now belongs to the other
            // application.
            context().uiBackend().openURLInOtherApplication(action.request.url);
            return false;
        }
    }
    return shouldOverrideLoadWithRequest(action.request, action.type, decision);
}

bool ORVIntentAndNavigationFilter::shouldOverrideLoadWithRequest(const orv::UrlRequest& request,
                                                                 orv::NavigationType navigationType,
                                                                 ORVFilterDecision filterValue) const {
    switch (filterValue) {
        case ORVFilterDecisionNavigation:
            return true;
        case ORVFilterDecisionIntent:
            // The load is stopped even when the URL is not handed over, for instance for a
            // subframe's own load of an allow-intent URL.
            if (shouldOpenURLRequest(request, navigationType)) {
                context().uiBackend().openURLInOtherApplication(request.url);
            }
            return false;
        case ORVFilterDecisionNone:
            break;
    }
    orv::log("ERROR Internal navigation rejected - <allow-navigation> not set for url='{}'",
             orv::boundedForLog(request.url.absoluteString()));
    // A clicked link could also have gone to another application, so the missing allow-intent
    // entry is named too.
    if (navigationType == orv::NavigationType::LinkActivated) {
        orv::log("ERROR External navigation rejected - <allow-intent> not set for url='{}'",
                 orv::boundedForLog(request.url.absoluteString()));
    }
    return false;
}

bool ORVIntentAndNavigationFilter::shouldOpenURLRequest(const orv::UrlRequest& request,
                                                        orv::NavigationType navigationType) {
    // A clicked link qualifies as it is. Type Other does only if the request's URL equals that of
    // its main document, and a request without a main document does not.
    switch (navigationType) {
        case orv::NavigationType::LinkActivated:
            return true;
        case orv::NavigationType::Other:
            // Only a top-level navigation (a script setting the window's location), not a frame's load.
            return request.mainDocumentURL &&
                   request.mainDocumentURL->absoluteString() == request.url.absoluteString();
        // Remaining types, such as a reload or a form, do not open another application.
        default:
            return false;
    }
}

ORV_REGISTER_PLUGIN(ORVIntentAndNavigationFilter)
