#ifndef LENSIDENTIFICATION_H
#define LENSIDENTIFICATION_H

// Which database camera and lens belong to a photo's EXIF names: the one
// answer that both the lens-correction dialog and the automatic lens stage
// of HDR generation use.

#include <QList>
#include <QString>

class lensfunDb;

// The database's stand-ins when the EXIF data names no camera or no lens.
extern const char *const LENS_FALLBACK_CAMERA; // "Crop-factor 1.0 (Full Frame)"
extern const char *const LENS_GENERIC_MAKER;   // "Generic"

enum lensIdentificationResult_t {
    LENS_IDENTIFIED = 0,      // camera and lens of the photo were found
    LENS_ONLY_CAMERA = -1,    // the camera was found, the lens was not (or only a generic one)
    LENS_NOTHING_FOUND = -2,  // not even the camera: the full-frame stand-in is used
};

struct lensIdentification_t {
    // The database indices to use (-1 when the database has nothing to offer).
    int camera = -1;
    int lens = -1;
    // What the search found: the best-matching camera and lens (-1 when
    // none), the full-frame stand-in camera and the generic lenses the
    // lens search went through, in list order.
    int foundCamera = -1;
    int foundLens = -1;
    int fallbackCamera = -1;
    QList<int> fallbackLenses;
    // The names searched for (an empty EXIF name becomes the stand-in's).
    QString cameraName;
    QString lensName;
    int result = LENS_NOTHING_FOUND;
};

// Finds the camera for the EXIF camera name (else the full-frame stand-in),
// then the lens for the EXIF lens name among those fitting that camera (else
// the first generic lens the search went through).
lensIdentification_t identifyCameraAndLens(const lensfunDb &db, const QString &exifCamera,
                                           const QString &exifLens, double focalLength);

#endif // LENSIDENTIFICATION_H
