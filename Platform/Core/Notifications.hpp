#pragma once
// Names of the application's own notifications (posted by the platform's application object).

namespace orv {

inline constexpr const char* kApplicationWillResignActiveNotification = "orv.application.willResignActive";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "orv.application.didBecomeActive";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "orv.application.willEnterForeground";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "orv.application.didEnterBackground";
inline constexpr const char* kApplicationWillTerminateNotification = "orv.application.willTerminate";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "orv.application.didReceiveMemoryWarning";
// The URL cache was emptied (NetworkSettings::removeAllCachedResponses): backends empty their web
// engine's caches too.
inline constexpr const char* kUrlCacheDidRemoveAllResponsesNotification =
    "orv.urlCache.didRemoveAllResponses";

// The on-screen keyboard (posted by the platform's application object, without an object).
inline constexpr const char* kKeyboardWillShowNotification = "orv.keyboard.willShow";
inline constexpr const char* kKeyboardDidShowNotification = "orv.keyboard.didShow";
inline constexpr const char* kKeyboardWillHideNotification = "orv.keyboard.willHide";
inline constexpr const char* kKeyboardDidHideNotification = "orv.keyboard.didHide";
inline constexpr const char* kKeyboardWillChangeFrameNotification = "orv.keyboard.willChangeFrame";
inline constexpr const char* kKeyboardDidChangeFrameNotification = "orv.keyboard.didChangeFrame";
// The user info of the keyboard's notifications: {"endFrame": {"x", "y", "width", "height"} (the frame it
// has once the animation is over; empty when hidden), "duration": seconds}.

// The status bar and the device's orientation (posted by the user-interface backend, without an object).
// kStatusBarHiddenDidChangeNotification carries {"hidden": bool}; kDeviceOrientationDidChangeNotification
// {"orientation": the new interface orientation}.
inline constexpr const char* kStatusBarHiddenDidChangeNotification = "orv.statusBar.hiddenDidChange";
inline constexpr const char* kApplicationDidChangeStatusBarFrameNotification =
    "orv.application.didChangeStatusBarFrame";
inline constexpr const char* kStatusBarTappedNotification = "orv.statusBar.tapped";
inline constexpr const char* kDeviceOrientationDidChangeNotification = "orv.device.orientationDidChange";

}  // namespace orv
