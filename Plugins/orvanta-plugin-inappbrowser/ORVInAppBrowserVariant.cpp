#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserVariant.hpp"

#include <algorithm>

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

void ORVInAppBrowserVariant::sendEvent(ORVCommandStatus status, orv::Json event, bool last) {
    if (!callbackId) {
        return;
    }
    auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(status, std::move(event));
    result.setKeepCallbackAsBool(!last);
    const std::string id = *callbackId;
    if (last) {
        callbackId.reset();
    }
    sendPluginResult(result, id);
}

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
