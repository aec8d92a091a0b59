/*
 * Keeps the state of the device that the window plays and leaves the drawing to virtual hooks of
 * the concrete backend. A change is stored first, then the hook is called, and notifications go
 * out last, so observers read the new state. The keyboard differs: it posts once when a move
 * starts and again when the backend reports the move done. Presented screens are handed to the
 * presentations object, which calls back here for the transitions.
 */
#include "Platform/Ui/Backend.hpp"

#include <mutex>
#include <stdexcept>

#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"

namespace orv {
namespace {
// Built on first use and returned by reference, so setCurrent() can replace the backend through
// it.
std::shared_ptr<UiBackend>& slot() {
    static std::shared_ptr<UiBackend> backend;
    return backend;
}
}  // namespace

UiBackend::UiBackend()
    : presentations_([this](const Presentations::Entry& entry, bool appearing, std::function<void()> done) {
          // Ends in a pure virtual method, so it must not run until the derived backend is
          // constructed.
          runPresentationTransition(entry, appearing, std::move(done));
      }) {}

void UiBackend::presentViewController(const std::shared_ptr<ViewController>& controller,
                                      const PresentationOptions& options, std::function<void()> completion) {
    presentations_.present(controller, options, presentationBounds(), std::move(completion));
}

bool UiBackend::dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                      std::function<void()> completion) {
    return presentations_.dismiss(controller, animated, std::move(completion));
}

void UiBackend::setDeviceProfile(DeviceProfile profile, int orientation) {
    profile_ = std::move(profile);
    // Reads the profile assigned just above, so the order matters. An unknown orientation, or a
    // device without a screen size, falls back to portrait.
    orientation_ =
        profile_.hasScreenSize() && orientation != OrientationUnknown ? orientation : OrientationPortrait;
    applyScreenSize(profile_.hasScreenSize() ? profile_.screenSize(orientation_) : Size{});
    deviceStateChanged();
}

bool UiBackend::rotateTo(int orientation) {
    if (!profile_.hasScreenSize() || orientation < OrientationPortrait ||
        orientation > OrientationLandscapeLeft)
        return false;
    // Checked before the policy, so staying in place succeeds even where the policy would refuse
    // that orientation.
    if (orientation == orientation_)
        return true;
    if (rotationPolicy_ && !rotationPolicy_(orientation))
        return false;
    const int previous = orientation_;
    // The root controller hears of the new size while interfaceOrientation() still gives the old
    // one.
    screenWillChangeSize(profile_.screenSize(orientation));
    orientation_ = orientation;
    applyScreenSize(profile_.screenSize(orientation));
    if (keyboardVisible()) {
        // The keyboard keeps to the bottom edge, with the keys of the new orientation.
        const Size screen = profile_.screenSize(orientation);
        // Swaps the height of the keys and keeps the rest, such as the accessory bar. With keys of
        // 216 points before and 162 after, a keyboard of 260 becomes 260 - 216 + 162 = 206.
        const double height =
            keyboardFrame_.height - profile_.keyboardHeight(previous) + profile_.keyboardHeight(orientation);
        keyboardFrame_ = Rect{0, screen.height - height, screen.width, height};
    }
    deviceStateChanged();
    auto& center = NotificationCenter::defaultCenter();
    center.post(kDeviceOrientationDidChangeNotification, {}, nullptr, Json{{"orientation", orientation}});
    if (profile_.hasStatusBar())
        center.post(kApplicationDidChangeStatusBarFrameNotification);
    return true;
}

void UiBackend::receiveMemoryWarning() {
    // The root is held weakly: once it is gone this step is skipped, and the notification is still
    // posted.
    if (auto root = rootViewController_.lock())
        root->didReceiveMemoryWarning();
    NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
}

void UiBackend::screenWillChangeSize(const Size& size) {
    if (auto root = rootViewController_.lock())
        root->viewWillTransitionToSize(size);
}

Rect UiBackend::statusBarFrame() const {
    if (!profile_.hasStatusBar() || statusBarHidden_)
        return {};
    return Rect{0, 0, mainScreenBounds().width, profile_.statusBarHeight};
}

void UiBackend::setStatusBarStyle(StatusBarStyle style) {
    if (style == statusBarStyle_)
        return;
    statusBarStyle_ = style;
    deviceStateChanged();
}

void UiBackend::setStatusBarHidden(bool hidden) {
    if (hidden == statusBarHidden_)
        return;
    statusBarHidden_ = hidden;
    deviceStateChanged();
    auto& center = NotificationCenter::defaultCenter();
    center.post(kStatusBarHiddenDidChangeNotification, {}, nullptr, Json{{"hidden", hidden}});
    if (profile_.hasStatusBar())
        center.post(kApplicationDidChangeStatusBarFrameNotification);
}

void UiBackend::statusBarTapped() {
    NotificationCenter::defaultCenter().post(kStatusBarTappedNotification);
}

void UiBackend::showKeyboard(std::optional<double> height) {
    // A keyboard on its way out doesn't count as visible, so it can be called back before it has
    // gone.
    if (!profile_.hasOnScreenKeyboard() || keyboardVisible())
        return;
    const Rect screen = mainScreenBounds();
    // A given height replaces the whole sum, accessory bar included. By default, keys of 216 and a
    // bar of 44 make 260, or 216 with the bar hidden.
    const double h = height.value_or(profile_.keyboardHeight(orientation_) +
                                     (accessoryBarHidden_ ? 0 : profile_.accessoryBarHeight));
    // Must be set before the move starts, which takes its end frame from here.
    keyboardFrame_ = Rect{0, screen.height - h, screen.width, h};
    moveKeyboard(true);
}

void UiBackend::hideKeyboard() {
    if (!keyboardVisible())
        return;
    moveKeyboard(false);
}

void UiBackend::moveKeyboard(bool showing) {
    // Changed before the will-notification, so an observer of will-hide already finds
    // keyboardVisible() false and the frame empty.
    keyboardState_ = showing ? KeyboardState::Showing : KeyboardState::Hiding;
    // Numbers each move so that a late finish can be told apart. If a show is 1 and a hide then
    // makes it 2, the finish of 1 no longer matches and changes nothing.
    const unsigned generation = ++keyboardGeneration_;
    const Rect end = showing ? keyboardFrame_ : Rect{};
    auto info = [end] {
        return Json{{"endFrame", {{"x", end.x}, {"y", end.y}, {"width", end.width}, {"height", end.height}}},
                    {"duration", kKeyboardAnimationSeconds}};
    };
    NotificationCenter::defaultCenter().post(
        showing ? kKeyboardWillShowNotification : kKeyboardWillHideNotification, {}, nullptr, info());
    // The backend gets the shown frame in both directions, since a falling keyboard starts from
    // it; the empty end frame of a hide goes to observers only.
    runKeyboardTransition(
        showing, keyboardFrame_, kKeyboardAnimationSeconds, [this, generation, showing, info] {
            if (generation != keyboardGeneration_)
                return;  // a later move took over
            keyboardState_ = showing ? KeyboardState::Shown : KeyboardState::Hidden;
            NotificationCenter::defaultCenter().post(
                showing ? kKeyboardDidShowNotification : kKeyboardDidHideNotification, {}, nullptr, info());
        });
}

void UiBackend::setKeyboardAppearance(KeyboardAppearance appearance) {
    if (appearance == keyboardAppearance_)
        return;
    keyboardAppearance_ = appearance;
    deviceStateChanged();
}

void UiBackend::setKeyboardAccessoryBarHidden(bool hidden) {
    if (hidden == accessoryBarHidden_)
        return;
    accessoryBarHidden_ = hidden;
    deviceStateChanged();
}

// Throws when no backend is set; currentShared() is the way to ask without an exception.
UiBackend& UiBackend::current() {
    if (!slot()) {
        throw std::logic_error("no user-interface backend is set");
    }
    return *slot();
}

std::shared_ptr<UiBackend> UiBackend::currentShared() {
    return slot();
}

// Drops the slot's share of the previous backend, which is destroyed if nobody else holds it.
// References from current() don't keep it alive.
void UiBackend::setCurrent(std::shared_ptr<UiBackend> backend) {
    slot() = std::move(backend);
}

}  // namespace orv
