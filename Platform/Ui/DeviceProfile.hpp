#pragma once
// The device a window plays. A desktop is a plain window as large as the monitor, with neither a status
// bar nor an on-screen keyboard. A phone or a tablet gives the window the device's logical size in the
// chosen orientation, a status bar along its top edge, and an on-screen keyboard that rises from the
// bottom edge while an editable element has the focus.
//
// Threads: any (plain values). Ownership: values.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Ui/Geometry.hpp"

namespace orv {

enum class DeviceKind { Desktop, Phone, Tablet };

// The kind of interface the device asks for, numbered as the host's code numbers it.
enum class InterfaceIdiom { Unspecified = -1, Phone = 0, Pad = 1 };

// Interface orientations, numbered as the host's orientation settings number them.
enum InterfaceOrientation : int {
    OrientationUnknown = 0,
    OrientationPortrait = 1,
    OrientationPortraitUpsideDown = 2,
    OrientationLandscapeRight = 3,
    OrientationLandscapeLeft = 4,
};

bool isLandscape(int orientation);
// "portrait" or "landscape" (landscape is the landscape-right orientation); absent for other words.
std::optional<int> orientationNamed(std::string_view name);
// The next orientation a quarter turn clockwise: portrait, landscape right, upside down, landscape left.
int nextOrientationClockwise(int orientation);

// The look of the on-screen keyboard.
enum class KeyboardAppearance { Light, Dark };

struct DeviceProfile {
    DeviceKind kind = DeviceKind::Desktop;
    std::string name = "desktop";
    InterfaceIdiom idiom = InterfaceIdiom::Unspecified;
    // In points, portrait; empty for a desktop (its monitor gives the size).
    Size portraitSize;
    // Pixels per point.
    double scale = 1;
    // The status bar's height; 0 when there is none.
    double statusBarHeight = 0;
    // The on-screen keyboard's keys, without the accessory bar, in each orientation; 0 when there is
    // no on-screen keyboard.
    double keyboardHeightPortrait = 0;
    double keyboardHeightLandscape = 0;
    // The bar of previous, next and done buttons above the keys.
    double accessoryBarHeight = 0;

    // desktop, phone (375 x 667 points, scale 2) and tablet (768 x 1024 points, scale 2).
    static const DeviceProfile& desktop();
    static const DeviceProfile& phone();
    static const DeviceProfile& tablet();
    // The profile of that name; absent for other names.
    static std::optional<DeviceProfile> named(std::string_view name);

    bool hasScreenSize() const { return portraitSize.width > 0 && portraitSize.height > 0; }
    bool hasStatusBar() const { return statusBarHeight > 0; }
    bool hasOnScreenKeyboard() const { return keyboardHeightPortrait > 0; }
    // The screen's size in `orientation` (the portrait size turned for a landscape one).
    Size screenSize(int orientation) const;
    double keyboardHeight(int orientation) const;
};

}  // namespace orv
