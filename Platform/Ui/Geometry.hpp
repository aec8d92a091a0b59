/*
 * Plain value types for layout and colour, which start at zero apart from an opaque alpha and
 * compare member by member.
 */
#pragma once

namespace orv {

struct Size {
    double width = 0;
    double height = 0;
    // Doubles are compared exactly, without tolerance, so even a rounding difference makes two
    // sizes unequal.
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    bool operator==(const EdgeInsets&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    Size size() const { return {width, height}; }
    bool operator==(const Rect&) const = default;
};

struct Color {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const Color&) const = default;
};

}  // namespace orv
