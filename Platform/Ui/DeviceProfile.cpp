/*
 * Holds the three built-in device profiles and the orientation rules that go with them. Each
 * profile is built on first use and shared by reference afterwards, while a lookup by name hands
 * out a copy. Screen size and keyboard height both depend on isLandscape(), so any value other
 * than the two landscape ones is treated as portrait.
 */
#include "Platform/Ui/DeviceProfile.hpp"

namespace orv {

bool isLandscape(int orientation) {
    return orientation == OrientationLandscapeLeft || orientation == OrientationLandscapeRight;
}

// The match is exact and case-sensitive.
std::optional<int> orientationNamed(std::string_view name) {
    if (name == "portrait")
        return OrientationPortrait;
    if (name == "landscape")
        return OrientationLandscapeRight;
    return std::nullopt;
}

int nextOrientationClockwise(int orientation) {
    switch (orientation) {
        case OrientationPortrait:
            return OrientationLandscapeRight;
        case OrientationLandscapeRight:
            return OrientationPortraitUpsideDown;
        case OrientationPortraitUpsideDown:
            return OrientationLandscapeLeft;
        // Landscape left closes the circle here, and unknown values also restart at portrait.
        default:
            return OrientationPortrait;
    }
}

const DeviceProfile& DeviceProfile::desktop() {
    static const DeviceProfile profile;
    return profile;
}

const DeviceProfile& DeviceProfile::phone() {
    // A 4.7-inch phone: the keyboard of its English layout, and a 44-point accessory bar.
    static const DeviceProfile profile{
        DeviceKind::Phone, "phone", InterfaceIdiom::Phone, {375, 667}, 2, 20, 216, 162, 44};
    return profile;
}

const DeviceProfile& DeviceProfile::tablet() {
    // Values follow the member order of DeviceProfile: after the size come scale, status bar,
    // portrait keys, landscape keys and accessory bar. A member inserted between them would shift
    // the rest.
    static const DeviceProfile profile{
        DeviceKind::Tablet, "tablet", InterfaceIdiom::Pad, {768, 1024}, 2, 20, 264, 352, 55};
    return profile;
}

std::optional<DeviceProfile> DeviceProfile::named(std::string_view name) {
    for (const DeviceProfile* profile : {&desktop(), &phone(), &tablet()}) {
        if (profile->name == name)
            return *profile;
    }
    return std::nullopt;
}

Size DeviceProfile::screenSize(int orientation) const {
    // The phone's 375 x 667 becomes 667 x 375.
    if (isLandscape(orientation))
        return Size{portraitSize.height, portraitSize.width};
    return portraitSize;
}

double DeviceProfile::keyboardHeight(int orientation) const {
    return isLandscape(orientation) ? keyboardHeightLandscape : keyboardHeightPortrait;
}

}  // namespace orv
