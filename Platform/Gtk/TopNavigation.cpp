#include "Platform/Gtk/TopNavigation.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "Platform/Core/Json.hpp"

namespace orv {
namespace {

constexpr const char* kWorld = "orvanta-navigation";
constexpr const char* kChannel = "orvantaTopNavigation";
// The signal of the channel's messages, written out: a string built at run time here makes GCC 12 warn
// of a copy out of bounds that does not happen (-Warray-bounds).
constexpr const char* kChannelSignal = "script-message-received::orvantaTopNavigation";
static_assert(std::string_view(kChannelSignal).ends_with(kChannel));

// Capture listeners on the window, added before any script of the page runs, so they hear a click or a
// submission first. A link with a target of its own opens a new window, and a link to a place in the
// page itself navigates in the document: neither is said.
constexpr const char* kScript = R"((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvantaTopNavigation;
  if (!handler) return;
  function say(url, query) { try { handler.postMessage({url: String(url), query: query}); } catch (e) {} }
  function withoutFragment(url) { var at = url.indexOf('#'); return at < 0 ? url : url.slice(0, at); }
  function ownTarget(target) { target = (target || '').toLowerCase(); return !target || target === '_self' || target === '_top' || target === '_parent'; }
  window.addEventListener('click', function (event) {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey) return;
    var node = event.target;
    var link = node && node.closest ? node.closest('a[href], area[href]') : null;
    if (!link || typeof link.href !== 'string' || !ownTarget(link.getAttribute('target'))) return;
    if (link.hasAttribute('download')) return;
    if (link.hash && withoutFragment(link.href) === withoutFragment(location.href)) return;
    say(link.href, true);
  }, true);
  window.addEventListener('submit', function (event) {
    var form = event.target;
    if (!form || form.tagName !== 'FORM') return;
    var submitter = event.submitter;
    var target = submitter && submitter.hasAttribute('formtarget') ? submitter.formTarget : form.target;
    if (!ownTarget(target)) return;
    var action = submitter && submitter.hasAttribute('formaction') ? submitter.formAction : form.action;
    var method = submitter && submitter.hasAttribute('formmethod') ? submitter.formMethod : form.method;
    if (String(method).toLowerCase() === 'dialog') return;
    say(action, String(method).toLowerCase() === 'post');
  }, true);
})();)";

void onAnnounced(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<TopNavigation*>(data);
    if (value == nullptr || !jsc_value_is_object(value)) {
        return;
    }
    char* json = jsc_value_to_json(value, 0);
    if (json == nullptr) {
        return;
    }
    auto body = parseJsonText(json);
    g_free(json);
    if (!body || !body->is_object() || !body->contains("url") || !(*body)["url"].is_string()) {
        return;
    }
    self->announce(TopNavigation::Announced{(*body)["url"].get<std::string>(), body->value("query", true)});
}

std::string withoutFragment(const std::string& url) {
    return url.substr(0, url.find('#'));
}

std::string withoutQuery(const std::string& url) {
    return url.substr(0, std::min(url.find('?'), url.find('#')));
}

}  // namespace

TopNavigation::TopNavigation(void* contentManager) : contentManager_(contentManager) {
    auto* manager = static_cast<WebKitUserContentManager*>(contentManager_);
    if (!webkit_user_content_manager_register_script_message_handler(manager, kChannel, kWorld)) {
        return;  // nothing is said: only the requested loads are known
    }
    signalId_ = g_signal_connect(manager, kChannelSignal, G_CALLBACK(onAnnounced), this);
    WebKitUserScript* script = webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

TopNavigation::~TopNavigation() {
    if (signalId_ != 0) {
        auto* manager = static_cast<WebKitUserContentManager*>(contentManager_);
        g_signal_handler_disconnect(manager, signalId_);
        webkit_user_content_manager_unregister_script_message_handler(manager, kChannel, kWorld);
    }
}

void TopNavigation::announce(Announced announced) {
    announced_ = std::move(announced);
}

bool TopNavigation::claim(const Url& url) {
    auto announced = std::exchange(announced_, std::nullopt);
    if (!announced) {
        return false;
    }
    const std::string& target = url.absoluteString();
    // The form's fields replace the query of its action; a parsed URL may be written a little
    // differently from the page's text, so both are read the way Url writes them.
    const auto said = Url::parse(announced->url);
    if (!said) {
        return false;
    }
    return announced->query ? withoutFragment(said->absoluteString()) == withoutFragment(target)
                            : withoutQuery(said->absoluteString()) == withoutQuery(target);
}

}  // namespace orv
