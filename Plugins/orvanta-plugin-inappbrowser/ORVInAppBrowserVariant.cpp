/*
 * Carries out the page's in-app browser commands as far as they do not depend on the web engine; a
 * subclass supplies the screen, the wrappers with a callback and the script evaluation. open
 * checks the URL and sends it to the application's web view, to the system or into pendingOpen_,
 * which openPending turns into a browser on a later task, or earlier when show, hide, an injection
 * or loadAfterBeforeload asks for it. Events leave through sendEvent on the callback of the latest
 * open, until the exit event clears it. Between calls, _waitForBeforeload says whether the next
 * load is offered to the page, _previousStatusBarStyle whether the screen is shown, and
 * pendingInjections_ which injections still await an answer.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserVariant.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/Backend.hpp"

// "InAppBrowser.12" and "InAppBrowser12" pass; "InAppBrowser" fails for want of digits,
// "InAppBrowser..1" because only one dot is taken off, and an id with eleven digits by its length.
// The wrappers with a callback depend on this check: an id that passes holds no quote that could
// end the script string it is put into.
bool ORVInAppBrowserVariant::isBrowserCallbackId(std::string_view id) {
    constexpr std::string_view kPrefix = "InAppBrowser";
    if (!id.starts_with(kPrefix)) {
        return false;
    }
    id.remove_prefix(kPrefix.size());
    if (id.starts_with('.')) {
        id.remove_prefix(1);
    }
    return !id.empty() && id.size() <= 10 &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ORVInAppBrowserVariant::isAppStoreScheme(const std::string& scheme) {
    return scheme == "itms-apps" || scheme == "itms-appss" || scheme == "appstream";
}

// Before the first open, and after the event marked `last`, there is no callback and the event is
// dropped without a log line.
void ORVInAppBrowserVariant::sendEvent(ORVCommandStatus status, orv::Json event, bool last) {
    if (!callbackId) {
        return;
    }
    auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(status, std::move(event));
    result.setKeepCallbackAsBool(!last);
    const std::string id = *callbackId;
    if (last) {
        // Cleared before the send, which uses the copy taken above, so that code run by sending
        // the last event already finds the callback gone.
        callbackId.reset();
    }
    sendPluginResult(result, id);
}

// The text "[42]" answers OK with [42], and no text answers OK with an empty array, which is how a
// loaded file or style reports back. Valid JSON that is not an array, such as "42", ends in the
// JSON-error status just as broken text does.
ORVPluginResult ORVInAppBrowserVariant::injectAnswer(const std::optional<std::string>& data) {
    if (!data) {
        return ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, orv::Json::array());
    }
    auto decoded = orv::parseJsonText(*data);
    if (decoded && decoded->is_array()) {
        return ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, std::move(*decoded));
    }
    return ORVPluginResult::resultWithStatus(ORVCommandStatus_JSON_EXCEPTION);
}

// In these wrappers "%@" stands without quotes around it, because wrapSource puts in a string that
// brings its own.
const char* const ORVInAppBrowserVariant::kScriptFileWithoutCallback =
    "(function(d) { var c = d.createElement('script'); c.src = %@; d.body.appendChild(c); })(document)";
const char* const ORVInAppBrowserVariant::kStyleCodeWithoutCallback =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; d.body.appendChild(c); })(document)";
const char* const ORVInAppBrowserVariant::kStyleFileWithoutCallback =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = %@; "
    "d.body.appendChild(c); })(document)";

// Every path through here answers exactly once and keeps the callback, errors included. The steps
// build on each other: the URL is made absolute first, its host may then change the target, and
// only the final target decides whether the URL is refused.
void ORVInAppBrowserVariant::open(const ORVInvokedUrlCommand& command) {
    willOpen();
    const std::optional<std::string> url = command.stringArgument(0);
    const std::string target = command.stringArgument(1).value_or("_self");
    const std::string features = command.stringArgument(2).value_or("");
    // Set before the arguments are checked, so that errors reach this command. If a browser is
    // already open, its later events go to this callback too.
    callbackId = command.callbackId();

    auto answer = [this](ORVPluginResult result) {
        result.setKeepCallbackAsBool(true);
        if (callbackId) {
            sendPluginResult(result, *callbackId);
        }
    };
    if (!url) {
        answer(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                "incorrect number of arguments"));
        return;
    }
    std::optional<orv::Url> absolute;
    auto engine = this->engine();
    // With a page loaded in the application's web view, a relative URL such as "help.html" is
    // resolved against that page. Without one the argument has to parse on its own.
    if (auto base = engine ? engine->URL() : std::nullopt) {
        absolute = orv::Url::resolve(*base, *url);
    } else {
        absolute = orv::Url::parse(*url);
    }
    if (!absolute) {
        answer(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                "not a URL: " + orv::boundedForLog(*url)));
        return;
    }
    std::string where = target;
    if (absolute->host() == kAppStoreWebHost) {
        where = "_system";
    }
    // Tested on `where`, not `target`, so a store page sent to the system is covered as well. For
    // the in-app browser such a URL is let through.
    if ((where == "_self" || where == "_system") && carriesItsOwnContent(*absolute)) {
        // Such a URL would run or show content of the caller's making in the application's own web
        // view (where the bridge is), or hand it to another application as if it were a link.
        const std::string message = fmt::format("a {}: URL does not open in {}", absolute->scheme(), where);
        orv::log("InAppBrowser: {}", message);
        answer(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, message));
        return;
    }
    if (where == "_self") {
        openInOrvantaWebView(*absolute);
    } else if (where == "_system") {
        openInSystem(*absolute);
    } else {
        // The browser opens once the commands of this turn have run: a later open of the same turn
        // replaces this one, and a close drops it, so that a burst of opens builds one browser.
        pendingOpen_ = PendingOpen{*absolute, ORVInAppBrowserOptions::parseOptions(features)};
        // One posted task serves all opens of the turn: the second open only overwrites
        // pendingOpen_. The task holds the plugin weakly and does nothing if the plugin is gone by
        // the time it runs.
        if (!openPosted_) {
            openPosted_ = true;
            auto weak = std::weak_ptr(std::static_pointer_cast<ORVInAppBrowserVariant>(shared_from_this()));
            orv::MainLoop::post([weak] {
                if (auto plugin = weak.lock()) {
                    plugin->openPending();
                }
            });
        }
    }
    // For the in-app browser this OK goes out while the open is still waiting, so the page
    // receives it before the first event of that browser.
    answer(ORVPluginResult::resultWithStatus(ORVCommandStatus_OK));
}

bool ORVInAppBrowserVariant::carriesItsOwnContent(const orv::Url& url) {
    const std::string& scheme = url.scheme();
    return scheme == "javascript" || scheme == "data" || scheme == "blob";
}

// May run early, from a command of the same turn. The task already posted then finds pendingOpen_
// empty and does nothing, and since the flag is cleared here, a later open posts a task of its
// own.
void ORVInAppBrowserVariant::openPending() {
    openPosted_ = false;
    // The waiting open is taken out before the browser is built, so a nested call cannot open it
    // twice.
    if (auto pending = std::exchange(pendingOpen_, std::nullopt)) {
        openInInAppBrowser(pending->url, pending->options);
    }
}

// With a browser already open, only the waiting replacement is dropped and no exit event is sent:
// the callback still serves the open browser, whose own end sends the exit.
bool ORVInAppBrowserVariant::dropPendingOpen() {
    if (!pendingOpen_) {
        return false;
    }
    pendingOpen_.reset();
    if (!browserScreen()) {
        // Closed before it opened: the page's browser ends as a closed one does.
        pendingInjections_.clear();
        sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "exit"}}, true);
    }
    return true;
}

void ORVInAppBrowserVariant::openInOrvantaWebView(const orv::Url& url) {
    // The engine's navigation policy decides whether the application's web view may load it.
    if (auto engine = this->engine()) {
        engine->loadRequest(orv::UrlRequest(url));
    }
}

void ORVInAppBrowserVariant::openInSystem(const orv::Url& url) {
    if (!context().uiBackend().openURLInOtherApplication(url)) {
        orv::log("No application opened {}", orv::boundedForLog(url.absoluteString()));
    }
}

// "yes" covers every method, "get" only GET, compared in upper case. Any other value, "post"
// included, gives false, so those loads are never offered to the page.
bool ORVInAppBrowserVariant::usesBeforeload(const std::string& method) const {
    return _beforeload == "yes" || (_beforeload == "get" && method == "GET");
}

// An offer leaves _waitForBeforeload set: if the page does nothing, the next navigation is offered
// in turn. Only loadAfterBeforeload clears the flag to let one load through.
bool ORVInAppBrowserVariant::offerToBeforeload(const std::string& url, const std::string& method) {
    if (!_waitForBeforeload || !usesBeforeload(method)) {
        return false;
    }
    // The page decides: it resumes the load with loadAfterBeforeload, or does nothing.
    sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "beforeload"}, {"url", url}});
    return true;
}

// Sets the flag again once a load has been let through. With beforeload "yes", link A is offered
// and stopped, loadAfterBeforeload clears the flag, A then starts and is reported here, and the
// following link B is offered again.
void ORVInAppBrowserVariant::reportLoadStart(const std::string& url, const std::string& method) {
    sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "loadstart"}, {"url", url}});
    if (usesBeforeload(method)) {
        _waitForBeforeload = true;  // the next top-level navigation is offered again
    }
}

// One call leads to either the beforeload event or the loadstart event, never both. A true result
// obliges the caller to stop the load, since the page has been asked and may resume it itself.
bool ORVInAppBrowserVariant::announceTopLevelLoad(const std::string& url, const std::string& method) {
    if (offerToBeforeload(url, method)) {
        return true;
    }
    reportLoadStart(url, method);
    return false;
}

// Only reports: it returns nothing, and whether the navigation goes on is left to the caller.
void ORVInAppBrowserVariant::reportBeforeloadPost(const std::string& url) {
    if (_beforeload != "post") {
        return;
    }
    const std::string errorMessage = "beforeload doesn't yet support POST requests";
    orv::log("{}", errorMessage);
    sendEvent(ORVCommandStatus_ERROR,
              orv::Json{{"type", "loaderror"}, {"url", url}, {"code", "-1"}, {"message", errorMessage}});
}

// The text {"a":1} arrives as the event's "data", already decoded. A bare number or string, and
// text that is not JSON, are dropped silently.
void ORVInAppBrowserVariant::receiveMessage(const std::string& text) {
    if (!callbackId) {
        return;
    }
    auto decoded = orv::parseJsonText(text);
    if (decoded && (decoded->is_object() || decoded->is_array())) {
        sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "message"}, {"data", std::move(*decoded)}});
    }
}

// The id is erased before the result is sent, so a second answer for the same id finds nothing and
// is refused. The result also releases the callback, unlike the events of open.
bool ORVInAppBrowserVariant::answerInjection(const std::string& id, ORVPluginResult result) {
    if (!pendingInjections_.erase(id)) {
        return false;
    }
    result.setKeepCallbackAsBool(false);
    sendPluginResult(result, id);
    return true;
}

// An empty result does not stop the injection: inject then runs the source without a callback and
// answers nobody.
std::optional<std::string> ORVInAppBrowserVariant::injectCallbackId(const ORVInvokedUrlCommand& command) {
    const auto& id = command.callbackId();
    if (!id || *id == "INVALID" || !isBrowserCallbackId(*id)) {
        return std::nullopt;
    }
    return id;
}

void ORVInAppBrowserVariant::close(const ORVInvokedUrlCommand& /*command*/) {
    closeBrowser();
}

// Three cases: a waiting open with no browser ends inside dropPendingOpen; with a browser open, a
// waiting replacement is dropped and the screen is closed as well; with neither, only a log line
// is written.
void ORVInAppBrowserVariant::closeBrowser() {
    if (dropPendingOpen() && !browserScreen()) {
        return;
    }
    auto screen = browserScreen();
    if (!screen) {
        orv::log("IAB.close() called but it was already closed.");
        return;
    }
    screen->close();
}

void ORVInAppBrowserVariant::injectScriptCode(const ORVInvokedUrlCommand& command) {
    inject(command, Injection::ScriptCode);
}

void ORVInAppBrowserVariant::injectScriptFile(const ORVInvokedUrlCommand& command) {
    inject(command, Injection::ScriptFile);
}

void ORVInAppBrowserVariant::injectStyleCode(const ORVInvokedUrlCommand& command) {
    inject(command, Injection::StyleCode);
}

void ORVInAppBrowserVariant::injectStyleFile(const ORVInvokedUrlCommand& command) {
    inject(command, Injection::StyleFile);
}

// The four inject commands differ only in the wrapper chosen here. Script code without a callback
// gets no wrapper and is evaluated as it stands; the other three need one to build their element
// in the page.
void ORVInAppBrowserVariant::inject(const ORVInvokedUrlCommand& command, Injection injection) {
    openPending();
    const std::optional<std::string> source = command.stringArgument(0);
    const std::optional<std::string> id = injectCallbackId(command);
    if (!source) {
        if (id) {
            sendPluginResult(
                ORVPluginResult::resultWithStatusMessageAsString(
                    ORVCommandStatus_ERROR, command.methodName() + ": argument 0 must be a string"),
                *id);
        }
        return;
    }
    if (!canInject()) {
        return;  // nothing to inject into
    }
    std::optional<std::string> wrapper;
    if (id) {
        wrapper = wrapperWithCallback(injection, *id);
        // Noted before the script is evaluated, because answerInjection accepts an answer only for
        // an id already in this set.
        pendingInjections_.insert(*id);
    } else if (injection == Injection::ScriptFile) {
        wrapper = kScriptFileWithoutCallback;
    } else if (injection == Injection::StyleCode) {
        wrapper = kStyleCodeWithoutCallback;
    } else if (injection == Injection::StyleFile) {
        wrapper = kStyleFileWithoutCallback;
    }
    injectDeferredObject(*source, wrapper);
}

// The JSON form of the source serves as the script string: a"b in "c.src = %@;" gives c.src =
// "a\"b";. Bytes that are not valid UTF-8 are replaced instead of making dump throw. Only the
// first marker is filled, and the + 2 skips its two characters.
std::string ORVInAppBrowserVariant::wrapSource(const std::string& wrapper, const std::string& source) {
    const std::string quoted = orv::Json(source).dump(-1, ' ', false, orv::Json::error_handler_t::replace);
    const auto at = wrapper.find("%@");
    if (at == std::string::npos) {
        return wrapper;
    }
    return wrapper.substr(0, at) + quoted + wrapper.substr(at + 2);
}

// ---- The browser's screen ----

void ORVInAppBrowserVariant::applyScreenOptions(ORVInAppBrowserScreen& browser,
                                                const ORVInAppBrowserOptions& options) {
    browser.showLocationBar(options.location);
    browser.showToolBar(options.toolbar, options.toolbarposition);
    if (options.closebuttoncaption || options.closebuttoncolor) {
        // The index is 0 unless the layout is left to right; there it is 1 with the navigation
        // buttons hidden and 4 with them present. It is worked out only when a caption or a colour
        // is given, as the button is otherwise left alone.
        const std::size_t index = !options.lefttoright ? 0 : options.hidenavigationbuttons ? 1 : 4;
        browser.setCloseButtonTitle(options.closebuttoncaption, options.closebuttoncolor, index);
    }
    // Both style names are matched without regard to case, and a missing or unknown one falls back
    // to full screen and cover vertical. The result waits in presentation_ until showBrowser
    // copies it, so it has to be set before the screen is shown.
    const std::string style = orv::asciiLowercase(options.presentationstyle.value_or(""));
    presentation_.style = style == "pagesheet"   ? orv::PresentationStyle::PageSheet
                          : style == "formsheet" ? orv::PresentationStyle::FormSheet
                                                 : orv::PresentationStyle::FullScreen;
    const std::string transition = orv::asciiLowercase(options.transitionstyle.value_or(""));
    presentation_.transition = transition == "fliphorizontal"  ? orv::TransitionStyle::FlipHorizontal
                               : transition == "crossdissolve" ? orv::TransitionStyle::CrossDissolve
                                                               : orv::TransitionStyle::CoverVertical;
}

void ORVInAppBrowserVariant::loadAfterBeforeload(const ORVInvokedUrlCommand& command) {
    openPending();
    const std::optional<std::string> text = command.stringArgument(0);
    // Only logged: the load still goes ahead in a browser opened without beforeload.
    if (_beforeload.empty()) {
        orv::log("{}", loadAfterBeforeloadWithoutBeforeloadText());
    }
    auto browser = browserScreen();
    if (!browser) {
        orv::log("Tried to invoke loadAfterBeforeload on IAB after it was closed.");
        return;
    }
    std::optional<orv::Url> url = text ? orv::Url::parse(*text) : std::nullopt;
    if (!url) {
        orv::log("loadAfterBeforeload called with nil argument, ignoring.");
        return;
    }
    // Cleared before navigating, or the resumed load would be offered to the page again instead of
    // starting.
    _waitForBeforeload = false;
    browser->navigateTo(*url);
}

void ORVInAppBrowserVariant::show(const ORVInvokedUrlCommand& /*command*/) {
    openPending();
    showBrowser(true);
}

void ORVInAppBrowserVariant::showBrowser(bool animated) {
    if (!browserScreen()) {
        orv::log("Tried to show IAB after it was closed.");
        return;
    }
    // -1 marks a browser that is not shown; any other value is the style to give back. It is
    // stored at once, before the posted presentation runs, so a second show in the same turn ends
    // here.
    if (_previousStatusBarStyle != -1) {
        orv::log("Tried to show IAB while already shown");
        return;
    }
    auto& backend = context().uiBackend();
    _previousStatusBarStyle = static_cast<int>(backend.statusBarStyle());
    // Each show wraps the same screen in a new container. The posted task compares containers, so
    // a hide or another show in between makes this presentation void.
    auto container = std::make_shared<ORVInAppBrowserNavigationController>(browserScreen(), sharedContext());
    navigationController_ = container;
    orv::PresentationOptions options = presentation_;
    options.animated = animated;
    auto weak = std::weak_ptr(std::static_pointer_cast<ORVInAppBrowserVariant>(shared_from_this()));
    orv::MainLoop::post([weak, container, options] {
        auto plugin = weak.lock();
        // Closed, or shown again, in the meantime: this container is not the browser's any more.
        if (!plugin || !plugin->browserScreen() || plugin->navigationController_ != container) {
            return;
        }
        plugin->context().uiBackend().presentViewController(container, options);
    });
}

// Undoes showBrowser: the status bar style goes back at once, the dismissal follows on a later
// task. The screen itself stays with the subclass, ready for the next show.
void ORVInAppBrowserVariant::hide(const ORVInvokedUrlCommand& /*command*/) {
    openPending();
    if (!browserScreen()) {
        orv::log("Tried to hide IAB after it was closed.");
        return;
    }
    if (_previousStatusBarStyle == -1) {
        orv::log("Tried to hide IAB while already hidden");
        return;
    }
    // The application gets back the status bar style it had before the browser was shown.
    context().uiBackend().setStatusBarStyle(static_cast<orv::StatusBarStyle>(_previousStatusBarStyle));
    _previousStatusBarStyle = -1;
    // Letting go of the container here also cancels a presentation still waiting in the main loop,
    // since its container no longer matches.
    auto container = std::exchange(navigationController_, nullptr);
    auto weak = std::weak_ptr(std::static_pointer_cast<ORVInAppBrowserVariant>(shared_from_this()));
    orv::MainLoop::post([weak, container] {
        auto plugin = weak.lock();
        if (!plugin || !plugin->browserScreen() || !container) {
            return;
        }
        // The browser keeps its page; show brings it back.
        plugin->context().uiBackend().dismissViewController(container, true);
    });
}

// The appended text follows directly, with no space added: "A/1" and " B/2" give "A/1 B/2".
// Settings that are not strings are ignored, and without a command delegate the original agent is
// used and `previous` stays empty.
ORVInAppBrowserVariant::BrowserUserAgents ORVInAppBrowserVariant::browserUserAgents() const {
    BrowserUserAgents agents{ORVUserAgentUtil::originalUserAgent(context()), {}};
    if (auto delegate = commandDelegate()) {
        const ORVSettings& settings = delegate->settings();
        if (const auto* override_ = orvantaSettingForKey(settings, "OverrideUserAgent");
            override_ && override_->is_string()) {
            agents.browser = override_->get<std::string>();
        }
        if (const auto* append = orvantaSettingForKey(settings, "AppendUserAgent");
            append && append->is_string()) {
            agents.browser += append->get<std::string>();
        }
        agents.previous = delegate->userAgent();
    }
    return agents;
}
