// The page's script and ours: the script message channels (guarded so that only the top-level document
// speaks through them), the user scripts of the configuration, and the evaluations of scripts with their
// completions. Values of the page become ours through WebKit's JSON text, the one bounded way.
//
// Threads: main thread only. Ownership: the view's Impl owns its channels, each connected to the content
// manager until closeChannels(); an evaluation under way owns its completion and shares the view's count
// of evaluations, so it may end after the view has gone.

#include <glib.h>
#include <jsc/jsc.h>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Gtk/GtkWebViewImpl.hpp"

namespace orv {

namespace {

// A value of the page's as ours, converted through WebKit's JSON text the one bounded way
// (parseJsonText). Absent when the value has no JSON form (undefined, a function).
std::optional<ScriptMessage> messageOf(JSCValue* value) {
    if (value == nullptr || jsc_value_is_undefined(value)) {
        return std::nullopt;
    }
    char* json = jsc_value_to_json(value, 0);
    if (json == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(json);
    ScriptMessage message;
    if (auto parsed = parseJsonText(text)) {
        message.body = std::move(*parsed);
    } else {
        message.refusal = parsed.error().message;
        if (jsonTextNestedDeeperThan(text)) {
            message.body = jsonOutline(text).value_or(Json(nullptr));
        }
    }
    g_free(json);
    return message;
}

// ---- Script message channels: only the top-level document's script speaks through them. ----
//
// WebKit opens a channel to every frame of the page and does not say which frame posted a message. So
// the top-level document, and only it, gets a script at document start, before any script of the page,
// that replaces the postMessage of its channels by one that wraps every message as [secret, message].
// The secret stays in that script's closure: it is never stored on an object the page can reach, the
// function and Reflect.apply it calls are taken before the page runs, and the envelope is an array
// literal, so no accessor of the page sees it. A frame's own channel posts bare messages, which are
// dropped. A frame of the same origin as the top-level document reaches the top-level document's
// objects (parent.orvanta) and so its bridge, as its own script could anyway.

// Every channel shares its prototype's postMessage; the guard reaches it through the one it names.
std::string channelGuardScript(const std::string& channel, const std::string& secret) {
    return "(function () {\n"
           "  'use strict';\n"
           "  var secret = '" +
           secret +
           "';\n"
           "  var apply = Reflect.apply;\n"
           "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  var handler = handlers && handlers[" +
           Json(channel).dump() +
           "];\n"
           "  if (!handler) return;\n"
           "  var prototype = Object.getPrototypeOf(handler);\n"
           "  var post = prototype.postMessage;\n"
           "  if (typeof post !== 'function') return;\n"
           "  Object.defineProperty(prototype, 'postMessage', {\n"
           "    value: function postMessage(message) { return apply(post, this, [[secret, message]]); },\n"
           "    writable: true, enumerable: true, configurable: true\n"
           "  });\n"
           "})();\n";
}

// ---- Messages and evaluations. ----

// Dropped messages logged per view; a frame posting in a loop must not flood the log.
constexpr std::size_t kDroppedMessagesLogged = 5;

// The body of a message posted through the channel guard of the top-level document ([secret, body]), or
// absent when the message does not carry this view's secret.
std::optional<JSCValue*> guardedBody(JSCValue* value, const std::string& secret) {
    if (value == nullptr || !jsc_value_is_array(value)) {
        return std::nullopt;
    }
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    bool matches = false;
    if (first != nullptr && jsc_value_is_string(first)) {
        char* text = jsc_value_to_string(first);
        matches = text != nullptr && secret == text;
        g_free(text);
    }
    if (first != nullptr) {
        g_object_unref(first);
    }
    if (!matches) {
        return std::nullopt;
    }
    return jsc_value_object_get_property_at_index(value, 1);
}

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* channel = static_cast<GtkWebView::Impl::Channel*>(data);
    GtkWebView::Impl* impl = channel->impl;
    auto keep = impl->keepAlive();
    auto body = guardedBody(value, impl->channelSecret);
    if (!body) {
        const std::size_t dropped = ++impl->droppedMessages;
        if (dropped <= kDroppedMessagesLogged) {
            log("Dropped a message on the script message channel {}: it did not come from the top-level "
                "document{}",
                channel->name,
                dropped == kDroppedMessagesLogged ? " (further ones are dropped silently)" : "");
        }
        return;
    }
    ScriptMessageHandler handler = channel->handler;  // the handler may replace the channel
    const ScriptMessage message = messageOf(*body).value_or(ScriptMessage{});
    if (*body != nullptr) {
        g_object_unref(*body);
    }
    if (handler) {
        handler(message);
    }
}

struct EvaluationCall {
    ScriptCompletion completion;
    std::shared_ptr<EvaluationsInFlight> inFlight;
};

void evaluationDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluationCall> call(static_cast<EvaluationCall*>(data));
    --call->inFlight->count;
    if (auto ended = call->inFlight->ended)  // a copy: the handler may replace itself
        ended();
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!call->completion) {
        if (value != nullptr)
            g_object_unref(value);
        g_clear_error(&error);
        return;
    }
    if (value == nullptr) {
        const std::string message = error != nullptr ? error->message : "the script could not run";
        g_clear_error(&error);
        call->completion(Error{EINVAL, message});
        return;
    }
    std::optional<ScriptMessage> converted = messageOf(value);
    g_object_unref(value);
    if (converted && converted->refusal) {
        call->completion(Error{EINVAL, "the result cannot be taken over: " + *converted->refusal});
        return;
    }
    call->completion(converted ? std::optional<Json>(std::move(converted->body)) : std::nullopt);
}

}  // namespace

std::string GtkWebView::Impl::newChannelSecret() {
    if (auto token = randomHexToken(16)) {
        return *token;
    }
    // No kernel randomness: GLib's UUIDs still come from a random source.
    char* uuid = g_uuid_string_random();
    std::string text = uuid;
    g_free(uuid);
    return text;
}

void GtkWebView::Impl::addChannelGuard(const std::string& channel) {
    if (channelGuardAdded) {
        return;
    }
    const std::string source = channelGuardScript(channel, channelSecret);
    WebKitUserScript* guard =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, guard);
    webkit_user_script_unref(guard);
    channelGuardAdded = true;
}

void GtkWebView::Impl::addUserScripts(const std::vector<UserScript>& scripts) {
    for (const UserScript& script : scripts) {
        WebKitUserScript* userScript =
            webkit_user_script_new(script.source.c_str(),
                                   script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                        : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                   nullptr, nullptr);
        webkit_user_content_manager_add_script(contentManager, userScript);
        webkit_user_script_unref(userScript);
    }
}

void GtkWebView::Impl::closeChannels() {
    for (auto& [name, channel] : channels) {
        g_signal_handler_disconnect(contentManager, channel->signalId);
        webkit_user_content_manager_unregister_script_message_handler(contentManager, name.c_str(), nullptr);
    }
}

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    ++impl_->evaluationsInFlight->count;
    webkit_web_view_evaluate_javascript(
        impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        evaluationDone, new EvaluationCall{std::move(completion), impl_->evaluationsInFlight});
}

std::size_t GtkWebView::evaluationsInFlight() const {
    return impl_->evaluationsInFlight->count;
}

void GtkWebView::setEvaluationEndedHandler(std::function<void()> handler) {
    impl_->evaluationsInFlight->ended = std::move(handler);
}

Result<void> GtkWebView::addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
    Impl& impl = *impl_;
    if (auto it = impl.channels.find(name); it != impl.channels.end()) {
        it->second->handler = std::move(handler);
        return {};
    }
    if (!webkit_user_content_manager_register_script_message_handler(impl.contentManager, name.c_str(),
                                                                     nullptr)) {
        return Error{EEXIST, "open the script message channel " + name + ": WebKit refused it"};
    }
    auto channel = std::make_unique<Impl::Channel>(Impl::Channel{&impl, name, std::move(handler), 0});
    const std::string signal = "script-message-received::" + name;
    channel->signalId =
        g_signal_connect(impl.contentManager, signal.c_str(), G_CALLBACK(onScriptMessage), channel.get());
    impl.channels.emplace(name, std::move(channel));
    impl.addChannelGuard(name);
    return {};
}

}  // namespace orv
