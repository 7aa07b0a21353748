#ifndef ALIGNMENTPINS_H
#define ALIGNMENTPINS_H

// The pin maths of manual alignment: the default pins, the transform a
// photo pair's pins give per alignment method and pyramid level, the spread
// score that tells how well the four pins pin down a perspective fit, and
// the combo index <-> engine method mapping. Pure functions, no widgets.

#include "hdr/transformFitting.h"

#include <QPointF>

// One photo pair: the pins on the base photo and the matching pins on the
// photo to align (working-size image pixels).
struct alignmentPins_t {
    QPointF basePins[4];
    QPointF alignPins[4];
    bool pinsSet = false;
};

// Pins at (w/8, h/8), (w/8, 7h/8), (7w/8, h/8), (7w/8, 7h/8) on both photos,
// integer division; pinsSet false.
alignmentPins_t defaultAlignmentPins(int width, int height);

// The method combo's index for an engine method (0 -> 0, 1 -> 1, anything
// else -> 2) and back (0, 1, 3).
int alignMethodIndex(int engineMethod);
int alignEngineMethod(int comboIndex);
// Pins the method uses: 1, 2 or 4.
int alignMethodPinCount(int engineMethod);

// The transform mapping base positions to the photo to align that the pins
// give at pyramid level `level` (pins divided by 2^level, fitted in single
// precision as the worker does).
alignTransform_t pinTransform(int engineMethod, const alignmentPins_t &pair, int level = 0);

// The point the four pins surround: tried as the crossing of the line through
// two pins with the line through the other two, pairs (0,1), (0,2), (0,3),
// (1,2), (1,3), (2,3); the first crossing with the pins split 2 + 2 over
// opposite quadrants or one in each quadrant. Lines are intersected in
// general form, so vertical and horizontal lines need no special case;
// parallel lines are skipped. False when no pair qualifies.
bool findPinCentre(const QPointF pins[4], QPointF &centre);

// 0..100: twice the smallest pin distance from the pins' centre as a share
// of the image diagonal; 0 for methods other than the perspective one, for
// pins in line and when no centre exists. Pins in the image corners at
// 1/8 and 7/8 give 75 (their distance is 3/8 of the diagonal).
int pinSpreadScore(int engineMethod, const QPointF pins[4], int width, int height);

#endif // ALIGNMENTPINS_H
