#ifndef PROJECTTESTSUPPORT_H
#define PROJECTTESTSUPPORT_H

// Small prepared projects for the tests of the tone-mapping stages: a
// synthetic HDR image planted into a project.

class processingProject;

// Gives the project a width x height HDR image of colour ramps (red rising to
// the right, green downwards, blue in small checks), its lower levels built
// and its median set; false when the image cannot be allocated.
bool plantColourRamps(processingProject &project, int width, int height);

#endif // PROJECTTESTSUPPORT_H
