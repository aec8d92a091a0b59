#pragma once
// The splash screen: covers the host's view with the launch image (and a spinner) from start-up until
// the first page has loaded and a configurable delay has passed, then fades it out. The page can show
// it again or hide it at once. While it is up the host's view takes no clicks and, on the smaller
// phones, the host does not autorotate.
//
// Preferences: "AutoHideSplashScreen", "SplashScreenDelay" (ms), "FadeSplashScreen",
// "FadeSplashScreenDuration" (ms; below 30 taken as seconds), "ShowSplashScreenSpinner",
// "TopActivityIndicator" ("whiteLarge", "white", "gray"). The image's name comes from the device, the
// orientation and the Info.plist keys "UILaunchImageFile" and "UILaunchStoryboardName".
//
// Threads: main thread only. Ownership: the views belong to the host's view while shown; the plugin
// keeps them to take them away again. Waits and fades hold the plugin weakly.

#include <cstdint>
#include <memory>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Bundle.hpp"

class ORVViewController;
namespace orv {
class ActivityIndicator;
class Animation;
class ImageView;
class Timer;
}  // namespace orv

// What the image's name depends on, in this order.
struct ORVSplashScreenDevice {
    bool isPhone = false;
    bool isPad = false;
    bool isPhone480 = false;
    bool isPhone568 = false;
    bool isPhone667 = false;
    bool isPhone736 = false;
    bool isRetina = false;
    bool isPhone812 = false;
    bool operator==(const ORVSplashScreenDevice&) const = default;
};

class ORVSplashScreen : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVSplashScreen)

  public:
    // The log line of an image the bundle does not have ("{}": its name).
    static constexpr const char* kImageNotFoundFormat =
        "WARNING: The splashscreen image named {} was not found";
    // The storyboard whose image set stands for the launch images.
    static constexpr const char* kLaunchStoryboard = "ORVLaunchScreen";

    ORVSplashScreen() {
        ORV_ACTION(show);
        ORV_ACTION(hide);
    }
    ~ORVSplashScreen() override;

    // Observes the page's first load and shows the splash.
    void pluginInitialize() override;

    // Page actions (no result is sent): show it; hide it now (one fade length, then the fade).
    void show(const ORVInvokedUrlCommand& command);
    void hide(const ORVInvokedUrlCommand& command);

    // The page has loaded: hides the splash (not forced) unless "AutoHideSplashScreen" is false.
    void pageDidLoad();
    void setVisible(bool visible) { setVisible(visible, false); }
    void setVisible(bool visible, bool andForce);

    void createViews();
    // The fade's end state: image and spinner transparent.
    void hideViews();
    void destroyViews();
    void updateImage();
    void updateBounds();

    ORVSplashScreenDevice getCurrentDevice() const;
    int getCurrentOrientation() const;
    // The image's name for `orientation` (1..4), the host (its supported orientations) and the device.
    std::string getImageName(int orientation, const ORVViewController* delegate,
                             const ORVSplashScreenDevice& device) const;
    bool isUsingORVLaunchScreen() const;

    // State, for the host and tests.
    const std::shared_ptr<orv::ImageView>& imageView() const { return _imageView; }
    const std::shared_ptr<orv::ActivityIndicator>& activityView() const { return _activityView; }
    const std::string& curImageName() const { return _curImageName; }
    bool visible() const { return _visible; }
    bool destroyed() const { return _destroyed; }

  private:
    struct Timing {
        bool autoHide;
        double delay;     // ms
        double duration;  // ms, 0 without a fade
    };
    Timing readTiming() const;
    // Schedules the hide: after `waitSeconds`, the fade of `fadeSeconds`, then the views go.
    void scheduleHide(double waitSeconds, double fadeSeconds);
    void startFade(double fadeSeconds, std::uint64_t generation);
    // Stops a pending hide (its wait and its fade) and makes the views opaque again.
    void cancelPendingHide();
    void observeHostView();
    void stopObservingHostView();
    std::shared_ptr<orv::View> hostView() const;

    std::shared_ptr<orv::ActivityIndicator> _activityView;
    std::shared_ptr<orv::ImageView> _imageView;
    std::string _curImageName;
    bool _visible = false;
    bool _destroyed = true;

    // The image shown, with its size.
    std::optional<orv::BundleImage> image_;
    // Grows with every visibility request and every new set of views: a pending hide acts only while
    // the generation it was scheduled in is current, so an older hide never takes away a newer splash.
    std::uint64_t generation_ = 0;
    std::shared_ptr<orv::Timer> hideWait_;
    std::shared_ptr<orv::Animation> fade_;
    // Owns the host-view observations while the views are up.
    std::shared_ptr<int> hostObservations_;
};
