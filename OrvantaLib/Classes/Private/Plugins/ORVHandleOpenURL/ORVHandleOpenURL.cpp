/*
 * Delivers opened URLs to the page by evaluating a script in it. Two observers drive it: one
 * stores the URL of a notification, the other notes that a page has loaded. Whichever completes
 * the pair sends the URL through processOpenUrl and clears it, so one URL is delivered once.
 */
#include "OrvantaLib/Classes/Private/Plugins/ORVHandleOpenURL/ORVHandleOpenURL.hpp"

#include <fmt/format.h>

#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/NotificationCenter.hpp"

void ORVHandleOpenURL::pluginInitialize() {
    auto& center = context().notificationCenter();
    // The callbacks hold the plugin weakly, so the notification center does not keep it alive; the
    // same pointer serves as the observers' owner.
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    const std::weak_ptr<const void> owner = weak;
    center.addObserver(owner, ORVPluginHandleOpenURLNotification,
                       [weak](const orv::Notification& notification) {
                           if (auto self = std::static_pointer_cast<ORVHandleOpenURL>(weak.lock())) {
                               self->applicationLaunchedWithUrl(notification);
                           }
                       });
    center.addObserver(owner, ORVPageDidLoadNotification, [weak](const orv::Notification& notification) {
        if (auto self = std::static_pointer_cast<ORVHandleOpenURL>(weak.lock())) {
            self->applicationPageDidLoad(notification);
        }
    });
}

void ORVHandleOpenURL::applicationLaunchedWithUrl(const orv::Notification& notification) {
    const auto* received = notification.objectAs<orv::Url>();
    // A notification that carries no URL leaves a waiting one untouched.
    if (received == nullptr) {
        return;
    }
    url = *received;
    if (pageLoaded) {
        processOpenUrl(*url, true);
        url.reset();
    }
}

void ORVHandleOpenURL::applicationPageDidLoad(const orv::Notification& /*notification*/) {
    pageLoaded = true;
    if (url) {
        processOpenUrl(*url, pageLoaded);
        url.reset();
    }
}

void ORVHandleOpenURL::processOpenUrl(const orv::Url& openUrl, bool /*pageLoaded*/) {
    // Without an engine the URL is dropped, because both callers clear it afterwards.
    if (auto engine = this->engine()) {
        engine->evaluateJavaScript(deliveryScript(openUrl), nullptr);
    }
}

std::string ORVHandleOpenURL::deliveryScript(const orv::Url& openUrl) {
    // The URL goes into the script as a string literal, escaped, so that no text of it can end the
    // literal early. An ordinary URL's text comes out unchanged between the quotes.
    const std::string literal =
        orv::Json(openUrl.absoluteString()).dump(-1, ' ', false, orv::Json::error_handler_t::replace);
    // Doubled braces are fmt's escape for single ones. The typeof test lets pages without a
    // handleOpenURL function ignore the link without a script error.
    return fmt::format(
        "document.addEventListener('deviceready',function(){{if (typeof handleOpenURL === 'function') {{ "
        "handleOpenURL({});}}}});",
        literal);
}

ORV_REGISTER_PLUGIN(ORVHandleOpenURL)
