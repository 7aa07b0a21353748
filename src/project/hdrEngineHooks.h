#ifndef HDRENGINEHOOKS_H
#define HDRENGINEHOOKS_H

// What the project needs of the HDR engine, which sits a layer above it
// (hdr/ includes project/, never the other way): the lens database the
// project owns for the session, the preprocessing of a loaded HDR image, and
// the photo-file switch that turning and transforming the photos shares with
// the geometry stages. The project owns this interface and reaches the engine
// only through hdrEngineHooks(); the engine implements it
// (hdr/hdrEngineHooksImpl.cpp) and installs it while the program's statics
// are set up, before any project exists. Without one installed the project
// has no lens database, keeps a loaded HDR image unnormalised and refuses to
// transform its photos.

#include <cstdint>

class QString;
class QTemporaryFile;
class lensfunDb;
class processingProject;
struct photoInfo_t;

class hdrEngineHooks_t
{
public:
    virtual ~hdrEngineHooks_t() = default;

    // The lens database of the system's (or the program's own) lens files and
    // of the user's in the program's user folder, not read yet; destroyed
    // only through destroyLensDatabase.
    virtual lensfunDb *createLensDatabase(const QString &programUserFolder) const = 0;
    // Reads its files (any thread; false when the system folder holds none).
    virtual bool loadLensDatabase(lensfunDb &db) const = 0;
    virtual void destroyLensDatabase(lensfunDb *db) const = 0;

    // The HDR preprocessing (normalising curve, median) and the noise filter
    // chosen in the photo's HDR load choices, on the project's HDR image
    // loaded from a file whose samples span minValue .. maxValue. True when
    // the image was brought to 0..1.
    virtual bool preprocessLoadedHdr(processingProject &project, const photoInfo_t &photo, double minValue,
                                     double maxValue) const = 0;

    // The photo's current full-size image (bytes long) into buffer.
    virtual bool readPhotoImage(const photoInfo_t &photo, void *buffer, int64_t bytes) const = 0;
    // A new session file holding data, complete; null when it cannot be made.
    virtual QTemporaryFile *writeNewPhotoFile(const QString &sessionPath, const void *data,
                                              int64_t bytes) const = 0;
    // Makes newFile the photo's current image (see hdr/geometryPhotoFiles.h).
    virtual void switchPhotoImage(photoInfo_t &photo, int keepSlot, QTemporaryFile *newFile) const = 0;
};

// The installed engine, or null.
const hdrEngineHooks_t *hdrEngineHooks();
// Installs the engine (hooks outlives every project); null removes it.
void setHdrEngineHooks(const hdrEngineHooks_t *hooks);

#endif // HDRENGINEHOOKS_H
