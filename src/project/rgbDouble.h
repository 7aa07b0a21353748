#ifndef RGBDOUBLE_H
#define RGBDOUBLE_H

// An RGB triple of doubles: sampled pixel values passed between the views,
// panels and the main window, and the colour maths' results.

#include <QMetaType>

struct rgbDouble_t {
    double r = 0;
    double g = 0;
    double b = 0;
    double lum = 0; // LUMINANCE_R r + LUMINANCE_G g + LUMINANCE_B b (colorMaths.h) where a view sampled it
};
Q_DECLARE_METATYPE(rgbDouble_t)

#endif // RGBDOUBLE_H
