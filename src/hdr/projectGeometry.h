#ifndef PROJECTGEOMETRY_H
#define PROJECTGEOMETRY_H

// The project side of the geometric passes: what a pass needs of the
// processingProject, the project's bookkeeping after a pass changed the
// image size, and the installation of the HDR worker's lens and alignment
// stage bodies.

#include "hdr/geometryPhotoFiles.h"

#include <vector>

class processingProject;

// The project's photos, sizes, session folder and thread count. When a pass
// changes the size, the previews and the layers' masks are made for the new
// one through the project before any photo changes (a refusal stops the
// pass with nothing changed).
geometryPass_t geometryPassOf(processingProject *project);

// Exposure values of the project's photos, and the base photo of an
// alignment: the one whose EV is nearest 0 (the middle exposure after the
// recentring), the later one on a tie.
std::vector<double> projectExposureValues(const processingProject *project);
int projectBasePhoto(const processingProject *project);

// After a pass to newWidth x newHeight: the project's size, the full-size
// pyramids' level sizes and the display buffer follow, every photo's
// thumbnail is rebuilt and the derived maps are cleared so that they are
// recomputed from the new photos. False when memory for the display buffer
// or a thumbnail was refused (the pass itself stands; those pictures are
// missing until they are made again).
bool projectAfterGeometry(processingProject *project, int newWidth, int newHeight);

// The same after an alignment pass; the size before it is remembered for an
// undo unless an earlier alignment's is still kept. Returns what
// projectAfterGeometry returns.
bool projectAfterAlignment(processingProject *project, int newWidth, int newHeight);

// Undoes the alignment: the photos' copies from before it come back at the
// size they had then (projectAfterGeometry follows); false with nothing
// changed when there is nothing to undo or a copy can't be read. After an
// undo that went through, viewsMade (when given) says whether the display
// buffer and the thumbnails could be had too (see projectAfterGeometry).
bool projectUndoAlignment(processingProject *project, bool *viewsMade = nullptr);

// The same after a lens correction; first remembers the size of the
// uncorrected copies the photos now keep, for the undo. Returns what
// projectAfterGeometry returns.
bool projectAfterLensCorrection(processingProject *project, int newWidth, int newHeight);

// Whether the photos keep uncorrected copies that an undo can restore.
bool projectHasLensUndo(const processingProject *project);

// Makes every photo's uncorrected copy its current image again (the corrected
// one is dropped), rebuilds the previews from them and returns the project to
// their size, then clears the lens-corrected flag. False, with nothing
// changed, when there are no copies or one of them cannot be read.
// viewsMade as for projectUndoAlignment.
bool projectUndoLensCorrection(processingProject *project, bool *viewsMade = nullptr);

#endif // PROJECTGEOMETRY_H
