#pragma once
// Names of the application's own notifications (posted by the platform's application object).

namespace orv {

inline constexpr const char* kApplicationWillResignActiveNotification = "orv.application.willResignActive";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "orv.application.didBecomeActive";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "orv.application.willEnterForeground";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "orv.application.didEnterBackground";
inline constexpr const char* kApplicationWillTerminateNotification = "orv.application.willTerminate";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "orv.application.didReceiveMemoryWarning";

}  // namespace orv
