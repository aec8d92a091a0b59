/*
 * Shows a launch image and spinner over the host's view and takes them away by a timed wait
 * followed by a fade. Every request passes through setVisible, which raises generation_ and then
 * either builds the views or schedules their end: scheduleHide waits, startFade lowers the alpha,
 * destroyViews removes the views and gives input and rotation back to the host. Timer and
 * animation callbacks compare their captured generation with the current one, so a hide overtaken
 * by a newer request does nothing. While the views are up, turns and size changes of the host lead
 * to updateImage, which picks the image by name and lays it out.
 */
#include "Plugins/orvanta-plugin-splashscreen/ORVSplashScreen.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Animation.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Platform/Ui/Controls.hpp"

ORV_REGISTER_PLUGIN(ORVSplashScreen)

namespace {

constexpr double kQuarterTurn = 1.5707963267948966;

// Interface orientation mask bits, as the host answers supportedInterfaceOrientations().
constexpr unsigned kMaskPortrait = 1u << orv::OrientationPortrait;
constexpr unsigned kMaskPortraitUpsideDown = 1u << orv::OrientationPortraitUpsideDown;
constexpr unsigned kMaskLandscapeRight = 1u << orv::OrientationLandscapeRight;
constexpr unsigned kMaskLandscapeLeft = 1u << orv::OrientationLandscapeLeft;

orv::ActivityIndicatorStyle spinnerStyle(const ORVSettings& settings) {
    const orv::Json* value = orvantaSettingForKey(settings, "TopActivityIndicator");
    // A missing setting, one that is not a string and an unrecognized name all end as the gray
    // style.
    const std::string name = value != nullptr && value->is_string() ? value->get<std::string>() : "gray";
    if (name == "whiteLarge") {
        return orv::ActivityIndicatorStyle::WhiteLarge;
    }
    if (name == "white") {
        return orv::ActivityIndicatorStyle::White;
    }
    return orv::ActivityIndicatorStyle::Gray;
}

// The spinner's own size for its style, in points.
double spinnerSide(orv::ActivityIndicatorStyle style) {
    return style == orv::ActivityIndicatorStyle::WhiteLarge ? 37 : 20;
}

}  // namespace

ORVSplashScreen::~ORVSplashScreen() {
    // The callbacks hold the plugin only weakly and would do nothing from here on; stopping them
    // ends the leftover wait and fade as well.
    if (hideWait_) {
        hideWait_->invalidate();
    }
    if (fade_) {
        fade_->cancel();
    }
}

void ORVSplashScreen::pluginInitialize() {
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    // Only the load of this plugin's own web view counts (any, when there is no web view yet).
    const auto web = webView();
    context().notificationCenter().addObserver(
        weak, ORVPageDidLoadNotification,
        [weak](const orv::Notification&) {
            if (auto self = std::static_pointer_cast<ORVSplashScreen>(weak.lock())) {
                self->pageDidLoad();
            }
        },
        web.get());
    // _visible starts false, so this first request passes the no-change check in setVisible and
    // creates the views.
    setVisible(true);
}

void ORVSplashScreen::show(const ORVInvokedUrlCommand& /*command*/) {
    setVisible(true);
}

void ORVSplashScreen::hide(const ORVInvokedUrlCommand& /*command*/) {
    // Forced, because after a page load _visible is already false while the splash is still
    // waiting out its delay; an unforced request would be dropped as no change.
    setVisible(false, true);
}

void ORVSplashScreen::pageDidLoad() {
    if (auto delegate = commandDelegate()) {
        // Without a delegate there are no settings to ask, and the splash is hidden as by default.
        if (!orvantaBoolSettingForKey(delegate->settings(), "AutoHideSplashScreen", true)) {
            return;
        }
    }
    setVisible(false);
}

ORVSplashScreen::Timing ORVSplashScreen::readTiming() const {
    // Static, so that the settings reference below has an empty object to refer to when there is
    // no delegate.
    static const ORVSettings kNone = orv::Json::object();
    auto delegate = commandDelegate();
    const ORVSettings& settings = delegate ? delegate->settings() : kNone;
    const bool fade = orvantaBoolSettingForKey(settings, "FadeSplashScreen", true);
    double duration = orvantaFloatSettingForKey(settings, "FadeSplashScreenDuration", 500);
    double delay = orvantaFloatSettingForKey(settings, "SplashScreenDelay", 3000);
    const bool autoHide = orvantaBoolSettingForKey(settings, "AutoHideSplashScreen", true);
    // Without automatic hiding the delay has no meaning; at zero, a hide with the fade switched
    // off too takes the immediate path in setVisible.
    if (!autoHide) {
        delay = 0;
    }
    // A setting of 0.5 becomes 500 ms, while 30 and above are kept as milliseconds. Zero stays
    // zero, which means no fade.
    if (fade && duration < 30) {
        duration *= 1000;  // given in seconds
    } else if (!fade) {
        duration = 0;
    }
    return Timing{autoHide, delay, duration};
}

void ORVSplashScreen::setVisible(bool visible, bool andForce) {
    if (visible == _visible && !andForce) {
        return;
    }
    _visible = visible;
    // Outdates any wait or fade scheduled earlier, even one whose callback is about to run.
    ++generation_;
    const Timing timing = readTiming();
    if (visible) {
        cancelPendingHide();
        // Views left from a hide still under way are reused; cancelPendingHide has just made them
        // opaque again.
        if (!_imageView) {
            createViews();
        }
        return;
    }
    // With nothing to wait for or fade, the views go within this call, without a timer.
    if (timing.duration == 0 && timing.delay == 0) {
        destroyViews();
        return;
    }
    // With the defaults, a page load waits (3000 - 500) / 1000 = 2.5 s and fades for 0.5 s, so the
    // splash is gone 3 s after the load: the delay includes the fade. A forced hide, or one with
    // automatic hiding off, waits one fade length instead, 0.5 s, and then fades.
    const double wait =
        !timing.autoHide || andForce ? timing.duration / 1000 : (timing.delay - timing.duration) / 1000;
    // A delay shorter than the fade gives a negative wait, such as 200 - 500 ms, which becomes
    // zero: the fade starts at the next chance and keeps its full length.
    scheduleHide(std::max(0.0, wait), timing.duration / 1000);
}

void ORVSplashScreen::scheduleHide(double waitSeconds, double fadeSeconds) {
    if (hideWait_) {
        hideWait_->invalidate();  // an older hide; its generation has passed anyway
    }
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    // Copied into the timer's callback, so that startFade can tell whether another request came
    // during the wait.
    const std::uint64_t generation = generation_;
    // Adding 0.5 before the cast rounds to the nearest millisecond, which works because the wait
    // is not negative here.
    const auto wait = orv::Milliseconds(static_cast<long long>(waitSeconds * 1000 + 0.5));
    hideWait_ = orv::Timer::schedule(wait, false, [weak, generation, fadeSeconds] {
        if (auto self = std::static_pointer_cast<ORVSplashScreen>(weak.lock())) {
            self->startFade(fadeSeconds, generation);
        }
    });
}

void ORVSplashScreen::startFade(double fadeSeconds, std::uint64_t generation) {
    // Also stops when destroyViews was called directly during the wait, since that call sets
    // _destroyed but leaves the generation as it is.
    if (generation != generation_ || _destroyed) {
        return;
    }
    if (fade_) {
        fade_->cancel();
    }
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    // The fade starts from the present alpha, so one that replaces a half-done fade does not jump
    // back to opaque. From 0.4, half the progress gives 0.4 * (1 - 0.5) = 0.2.
    const double imageFrom = _imageView ? _imageView->alpha() : 0;
    const double spinnerFrom = _activityView ? _activityView->alpha() : 0;
    auto self = [weak] { return std::static_pointer_cast<ORVSplashScreen>(weak.lock()); };
    fade_ = orv::animate(
        context().uiBackend().frameClock(), fadeSeconds,
        [self, generation, imageFrom, spinnerFrom](double progress) {
            auto splash = self();
            // Checked at each step, because a new show or hide can come in the middle of the fade.
            if (!splash || splash->generation_ != generation) {
                return;
            }
            if (progress >= 1) {
                splash->hideViews();
                return;
            }
            if (splash->_imageView) {
                splash->_imageView->setAlpha(imageFrom * (1 - progress));
            }
            if (splash->_activityView) {
                splash->_activityView->setAlpha(spinnerFrom * (1 - progress));
            }
        },
        [self, generation] {
            auto splash = self();
            // The views are removed only if no newer request or direct destroyViews came first;
            // otherwise this would take away a splash shown again.
            if (splash && splash->generation_ == generation && !splash->_destroyed) {
                splash->destroyViews();
            }
        });
}

void ORVSplashScreen::cancelPendingHide() {
    if (hideWait_) {
        hideWait_->invalidate();
        hideWait_.reset();
    }
    if (fade_) {
        fade_->cancel();
        fade_.reset();
    }
    // A fade stopped midway leaves the views partly transparent, so the reused views need their
    // full alpha back.
    if (_imageView) {
        _imageView->setAlpha(1);
    }
    if (_activityView) {
        _activityView->setAlpha(1);
    }
}

std::shared_ptr<orv::View> ORVSplashScreen::hostView() const {
    auto host = this->host();
    return host ? host->view() : nullptr;
}

void ORVSplashScreen::createViews() {
    // Raised here as well as in setVisible, so a direct call also keeps an older hide from
    // removing the new views.
    ++generation_;
    auto host = this->host();
    auto view = host ? host->view() : nullptr;
    if (!view) {
        return;
    }
    const ORVSplashScreenDevice device = getCurrentDevice();
    // Small phones keep to the orientation they started in while the splash is up.
    host->setEnabledAutorotation(device.isPad || device.isPhone736 || device.isPhone812
                                     ? host->shouldAutorotateDefaultValue()
                                     : false);
    // Clicks stay blocked until destroyViews switches interaction on again; the two calls belong
    // together.
    view->setUserInteractionEnabled(false);

    static const ORVSettings kNone = orv::Json::object();
    auto delegate = commandDelegate();
    const ORVSettings& settings = delegate ? delegate->settings() : kNone;
    const orv::ActivityIndicatorStyle style = spinnerStyle(settings);
    const double side = spinnerSide(style);
    const orv::Rect bounds = view->bounds();
    // Centred by half its side: in a 320 by 480 view a spinner of 20 starts at 150, 230. The
    // flexible margins set below keep it in the middle when the view is resized.
    _activityView = std::make_shared<orv::ActivityIndicator>(
        orv::Rect{bounds.width / 2 - side / 2, bounds.height / 2 - side / 2, side, side}, style);
    _activityView->setAutoresizingMask(
        orv::AutoresizingFlexibleLeftMargin | orv::AutoresizingFlexibleRightMargin |
        orv::AutoresizingFlexibleTopMargin | orv::AutoresizingFlexibleBottomMargin);
    _activityView->startAnimating();

    _imageView = std::make_shared<orv::ImageView>();
    // Added before the spinner, so that the spinner is drawn on top of the image.
    view->addSubview(_imageView);
    // The spinner object exists even when this is off; it just stays out of the view tree, and the
    // fade and removal code need no separate case.
    if (orvantaBoolSettingForKey(settings, "ShowSplashScreenSpinner", true)) {
        view->addSubview(_activityView);
    }
    observeHostView();
    // Needs _imageView in place, since the file and the frame are set on it.
    updateImage();
    // From here on startFade accepts a scheduled hide.
    _destroyed = false;
}

void ORVSplashScreen::hideViews() {
    if (_imageView) {
        _imageView->setAlpha(0);
    }
    if (_activityView) {
        _activityView->setAlpha(0);
    }
}

void ORVSplashScreen::destroyViews() {
    // Set first, so that a fade step or completion reached from here on finds the splash already
    // finished.
    _destroyed = true;
    if (hideWait_) {
        hideWait_->invalidate();
        hideWait_.reset();
    }
    if (fade_) {
        fade_->cancel();  // nothing when this is its own completion
        fade_.reset();
    }
    auto host = this->host();
    // The host may already be gone; the plugin's own views and state are still cleared.
    if (host) {
        host->setEnabledAutorotation(host->shouldAutorotateDefaultValue());
    }
    if (_imageView) {
        _imageView->removeFromSuperview();
    }
    if (_activityView) {
        _activityView->removeFromSuperview();
    }
    _imageView.reset();
    _activityView.reset();
    // Without this, the next splash with the same name would skip loading in updateImage, and its
    // new image view would stay empty.
    _curImageName.clear();
    image_.reset();
    if (host) {
        host->view()->setUserInteractionEnabled(true);
    }
    stopObservingHostView();
}

void ORVSplashScreen::observeHostView() {
    // Ends earlier observations first, so repeated calls do not leave two sets refreshing the same
    // image.
    stopObservingHostView();
    // The number has no use; the object serves as an owner whose address identifies these
    // observers, so they can be removed without touching the plugin's page-load observer.
    hostObservations_ = std::make_shared<int>(0);
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    auto refresh = [weak] {
        auto self = std::static_pointer_cast<ORVSplashScreen>(weak.lock());
        // A refresh posted to the main loop can run after the views were destroyed, so the image
        // view is checked again here.
        if (self && self->_imageView) {
            self->updateImage();
        }
    };
    auto& center = context().notificationCenter();
    // A turn of the device has resized the host's view by the time it is announced.
    center.addObserver(hostObservations_, orv::kDeviceOrientationDidChangeNotification,
                       [refresh](const orv::Notification&) { refresh(); });
    // A size change is announced before the view takes the new size: look once it has.
    center.addObserver(hostObservations_, ORVViewWillTransitionToSizeNotification,
                       [refresh](const orv::Notification&) { orv::MainLoop::post(refresh); });
}

void ORVSplashScreen::stopObservingHostView() {
    if (hostObservations_) {
        context().notificationCenter().removeObserver(hostObservations_.get());
        hostObservations_.reset();
    }
}

void ORVSplashScreen::updateImage() {
    auto host = this->host();
    const std::string name = getImageName(getCurrentOrientation(), host.get(), getCurrentDevice());
    // The bundle is asked only when the name changes; the layout below is redone on each call,
    // because the view may have a new size under the same name.
    if (name != _curImageName) {
        auto bundle = context().bundle();
        image_ = bundle ? bundle->imageNamed(name, context().uiBackend().mainScreenScale()) : std::nullopt;
        if (_imageView) {
            // An image that was not found sets an empty path, which clears the previous picture
            // and leads to the warning below.
            _imageView->setImageFile(image_ ? image_->file : std::filesystem::path());
        }
        // Stored even when the image was not found, so the same missing name is not looked up
        // again at each turn.
        _curImageName = name;
    }
    if (_imageView && !_imageView->imageFile().empty()) {
        updateBounds();
    } else {
        orv::log(kImageNotFoundFormat, name);
    }
}

void ORVSplashScreen::updateBounds() {
    auto view = hostView();
    if (!_imageView || !view) {
        return;
    }
    auto& backend = context().uiBackend();
    if (isUsingORVLaunchScreen()) {
        const orv::Rect window = backend.mainScreenBounds();
        // The launch screen's image takes the whole screen and leaves the proportions to the
        // aspect-fill mode, so no rotation or scale is worked out.
        _imageView->setFrame(orv::Rect{0, 0, window.width, window.height});
        _imageView->setContentMode(orv::ContentMode::ScaleAspectFill);
        return;
    }
    orv::Rect imgRect;
    if (image_) {
        // Pixels become points: 750 by 1334 at scale 2 gives 375 by 667, the unit of the screen's
        // size below.
        imgRect = orv::Rect{0, 0, image_->pixelWidth / image_->scale, image_->pixelHeight / image_->scale};
    }
    // Only the screen's size matters here, which is the same in the host view's coordinates.
    const orv::Size screen = backend.mainScreenBounds().size();
    const ORVSplashScreenDevice device = getCurrentDevice();
    double rotation = 0;
    // Phones without landscape launch images show the portrait one turned a quarter.
    if (orv::isLandscape(backend.interfaceOrientation()) &&
        !(device.isPhone736 || device.isPad || device.isPhone812)) {
        rotation = kQuarterTurn;
        // The turned picture takes up its height across and its width down, so a 320 by 480 image
        // is measured as 480 by 320 from here on.
        std::swap(imgRect.width, imgRect.height);
    }
    // An image that already has the screen's size is left unscaled. A zero width means no image
    // was loaded, and the divisions below are skipped.
    if (imgRect.size() != screen && imgRect.width > 0) {
        // Cover the host's view, keeping the picture's proportions.
        const orv::Rect bounds = view->bounds();
        // Takes the larger of the two possible scales, so the picture leaves no gap and may
        // overhang. A 320 by 480 image in a 375 by 667 view is relatively wider, so the height
        // decides: 667 / 480 is about 1.39, giving about 445 by 667.
        const double scale = imgRect.width / imgRect.height < bounds.width / bounds.height
                                 ? bounds.width / imgRect.width
                                 : bounds.height / imgRect.height;
        imgRect.width *= scale;
        imgRect.height *= scale;
    }
    _imageView->setRotation(rotation);
    _imageView->setFrame(imgRect);
}

ORVSplashScreenDevice ORVSplashScreen::getCurrentDevice() const {
    const auto& backend = context().uiBackend();
    ORVSplashScreenDevice device;
    device.isPhone = backend.interfaceIdiom() == orv::InterfaceIdiom::Phone;
    device.isPad = backend.interfaceIdiom() == orv::InterfaceIdiom::Pad;
    const orv::Rect bounds = backend.mainScreenBounds();
    // The longer side is the same in both orientations, so turning the device does not change its
    // class: 375 by 667 and 667 by 375 both give 667.
    const int longer = static_cast<int>(std::max(bounds.width, bounds.height));
    device.isPhone480 = device.isPhone && longer == 480;
    device.isPhone568 = device.isPhone && longer == 568;
    device.isPhone667 = device.isPhone && longer == 667;
    device.isPhone736 = device.isPhone && longer == 736;
    // True for a scale of exactly 2; a screen with scale 3 is not counted.
    device.isRetina = backend.mainScreenScale() == 2.0;
    device.isPhone812 = device.isPhone && longer == 812;
    return device;
}

int ORVSplashScreen::getCurrentOrientation() const {
    // The device's orientation and the interface's are one here.
    return context().uiBackend().interfaceOrientation();
}

bool ORVSplashScreen::isUsingORVLaunchScreen() const {
    auto bundle = context().bundle();
    // A missing key gives an empty optional, which compares unequal to the name, so the launch
    // images are used.
    return bundle && bundle->stringForInfoDictionaryKey("UILaunchStoryboardName") == kLaunchStoryboard;
}

std::string ORVSplashScreen::getImageName(int orientation, const ORVViewController* delegate,
                                          const ORVSplashScreenDevice& device) const {
    if (isUsingORVLaunchScreen()) {
        return "LaunchStoryboard";
    }
    // Without a host no orientation counts as supported; the name is then treated as locked and
    // not landscape.
    const unsigned supported = delegate ? delegate->supportedInterfaceOrientations() : 0;
    const bool landscape = (supported & (kMaskLandscapeRight | kMaskLandscapeLeft)) != 0;
    const bool portrait = (supported & (kMaskPortrait | kMaskPortraitUpsideDown)) != 0;
    // Locked unless the host supports at least one portrait and one landscape orientation. When
    // locked, the supported side decides the landscape part of the name, not how the device is
    // held.
    const bool locked = !(portrait && landscape);
    const bool isPortrait =
        orientation == orv::OrientationPortrait || orientation == orv::OrientationPortraitUpsideDown;
    const bool inLandscape = orv::isLandscape(orientation);

    std::string name = "Default";
    if (auto bundle = context().bundle()) {
        if (auto file = bundle->stringForInfoDictionaryKey("UILaunchImageFile")) {
            // Drops a file extension, so "LaunchImage.png" also matches the comparison below.
            name = std::filesystem::path(*file).replace_extension().string();
        }
    }
    // These suffixes belong to the name "LaunchImage" only; other base names go straight to the
    // size suffixes. A phone with a longer side of 480 gets "LaunchImage-700" and no size suffix.
    if (name == "LaunchImage") {
        if (device.isPhone480 || device.isPhone568 || device.isPad) {
            name += "-700";
        } else if (device.isPhone667) {
            name += "-800";
        } else if (device.isPhone736 || device.isPhone812) {
            name += device.isPhone812 ? "-1100" : "-800";
            if (isPortrait) {
                name += "-Portrait";
            }
        }
    }
    if (device.isPhone568) {
        name += "-568h";
    } else if (device.isPhone667) {
        name += "-667h";
    } else if (device.isPhone736 || device.isPhone812) {
        // On a host that supports both directions, a phone with a longer side of 736 gives
        // "LaunchImage-800-Landscape-736h" when turned and "LaunchImage-800-Portrait-736h" when
        // upright. The order of the parts matters, as the result is looked up in the bundle as a
        // whole.
        if (locked ? landscape : inLandscape) {
            name += "-Landscape";
        }
        name += device.isPhone812 ? "-2436h" : "-736h";
    } else if (device.isPad) {
        // Pads name their direction in both cases, so an upright pad that may turn gets
        // "LaunchImage-700-Portrait".
        const bool useLandscape = locked ? landscape : inLandscape;
        name += useLandscape ? "-Landscape" : "-Portrait";
    }
    return name;
}
