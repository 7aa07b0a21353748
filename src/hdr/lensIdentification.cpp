#include "hdr/lensIdentification.h"

#include "app/debugLog.h"
#include "hdr/lensLookup.h"
#include "hdr/lensfunDb.h"

const char *const LENS_FALLBACK_CAMERA = "Crop-factor 1.0 (Full Frame)";
const char *const LENS_GENERIC_MAKER = "Generic";

lensIdentification_t identifyCameraAndLens(const lensfunDb &db, const QString &exifCamera,
                                           const QString &exifLens, double focalLength)
{
    lensIdentification_t id;
    id.cameraName = exifCamera.trimmed().isEmpty() ? QString::fromLatin1(LENS_FALLBACK_CAMERA) : exifCamera;
    id.lensName = exifLens.trimmed().isEmpty() ? QString::fromLatin1(LENS_GENERIC_MAKER) : exifLens;

    findCameraByExif(db, id.cameraName, id.foundCamera, id.fallbackCamera);
    const int cameraCount = db.cameraCount();
    if (id.foundCamera >= 0 && id.foundCamera < cameraCount)
        id.camera = id.foundCamera;
    else if (id.fallbackCamera >= 0 && id.fallbackCamera < cameraCount)
        id.camera = id.fallbackCamera;

    // Without any camera the lens search still runs (for a camera of no
    // mount), so that a generic lens can be offered.
    const lensfunCamera camera = id.camera >= 0 ? db.cameraAt(id.camera) : lensfunCamera();
    findLensesForCamera(db, camera, id.lensName, focalLength, id.foundLens, id.fallbackLenses);
    // Without a lens name the search has nothing to match: whatever it
    // scored (the one-word stand-in name lifts every lens alike) is no lens
    // of the photo.
    if (exifLens.trimmed().isEmpty() && id.foundLens >= 0 && id.foundLens < db.lensCount() &&
        !equalsIgnoreCase(db.lensAt(id.foundLens).maker, QString::fromLatin1(LENS_GENERIC_MAKER)))
        id.foundLens = -1;
    const int lensCount = db.lensCount();
    if (id.foundLens >= 0 && id.foundLens < lensCount)
        id.lens = id.foundLens;
    else if (!id.fallbackLenses.isEmpty() && id.fallbackLenses.first() >= 0 &&
             id.fallbackLenses.first() < lensCount)
        id.lens = id.fallbackLenses.first();

    if (id.foundCamera < 0 || id.foundCamera == id.fallbackCamera)
        id.result = LENS_NOTHING_FOUND;
    else if (id.foundLens < 0 || id.fallbackLenses.contains(id.foundLens))
        id.result = LENS_ONLY_CAMERA;
    else
        id.result = LENS_IDENTIFIED;
    debugLog("Lens identification: camera %d (\"%s\"), lens %d (\"%s\"), result %d\n", id.camera,
             qPrintable(id.cameraName), id.lens, qPrintable(id.lensName), id.result);
    return id;
}
