/*
 * Reads the preferences once at plugin start and, if they ask for it and a web view exists, turns
 * off its context menu and records the press settings in lpgr; otherwise both stay as they were.
 */
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVGestureHandler.hpp"

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Ui/WebView.hpp"

namespace {

// The durations as the single-precision values they are set with.
constexpr double kLongPressDuration = static_cast<double>(0.45F);
constexpr double kShortPressDuration = static_cast<double>(0.15F);

}  // namespace

void ORVGestureHandler::pluginInitialize() {
    applyLongPressFix();
}

void ORVGestureHandler::applyLongPressFix() {
    auto delegate = commandDelegate();
    // Without a delegate the settings are an empty object, so the lookup below falls back to false
    // and nothing is changed.
    const ORVSettings settings = delegate ? delegate->settings() : orv::Json::object();
    if (!orvantaBoolSettingForKey(settings, "suppresseslongpressgesture", false)) {
        return;
    }
    LongPressRecognizer recognizer{kLongPressDuration, 200};
    // Counts only when the long-press preference is on too; it shortens the duration from 0.45 to
    // 0.15 seconds.
    if (orvantaBoolSettingForKey(settings, "suppresses3dtouchgesture", false)) {
        recognizer.minimumPressDuration = kShortPressDuration;
    }
    auto webView = std::dynamic_pointer_cast<orv::WebView>(this->webView());
    if (!webView) {
        orv::log("No webview subviews found, not applying the longpress fix.");
        return;
    }
    webView->setContextMenuSuppressed(true);
    lpgr = recognizer;
}

ORV_REGISTER_PLUGIN(ORVGestureHandler)
