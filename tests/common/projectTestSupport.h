#ifndef PROJECTTESTSUPPORT_H
#define PROJECTTESTSUPPORT_H

// Small prepared projects for the tests of the tone-mapping stages: a
// synthetic HDR image planted into a project, and a layer's tables built as
// the panels build them.

class processingProject;
struct processingParams_t;

// Gives the project a width x height HDR image of colour ramps (red rising to
// the right, green downwards, blue in small checks), its lower levels built
// and its median set; false when the image cannot be allocated.
bool plantColourRamps(processingProject &project, int width, int height);

// Builds the tables of a layer's settings from its curves and values, as the
// tone-mapping panels do, and marks them precalculated.
void precalculateTables(processingProject &project, processingParams_t &p);

// Tone-maps the HDR image's smallest level with s, as the preview's
// statistics pass does, and checks what it gives: a histogram counting every
// pixel of the level once, a finite white point and a picture not all black.
void expectSmallestLevelToneMaps(processingProject &project, processingParams_t &s);

#endif // PROJECTTESTSUPPORT_H
