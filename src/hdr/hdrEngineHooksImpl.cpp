// The HDR engine's side of project/hdrEngineHooks.h, installed while the
// program's statics are set up. The library is static: the build asks the
// linker for lumidraHdrEngineHooksAnchor (CMakeLists.txt), so this file is
// part of every program that links the library even though nothing calls
// into it by name.

#include "project/hdrEngineHooks.h"

#include "app/debugLog.h"
#include "hdr/generateHDRworker.h"
#include "hdr/geometryPhotoFiles.h"
#include "hdr/lensfunDb.h"
#include "project/processingProject.h"

#include <QCoreApplication>
#include <QDir>

namespace {

// The lens database folders: a copy beside the executable when there is one,
// else the system's lensfun data.
QString lensSystemFolder()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/lensfun/data/db");
    if (QDir(beside).exists())
        return beside;
    return QString::fromLatin1(LENSFUN_SYSTEM_FOLDER);
}

class hdrEngine_t final : public hdrEngineHooks_t
{
public:
    lensfunDb *createLensDatabase(const QString &programUserFolder) const override
    {
        return new lensfunDb(lensSystemFolder(), programUserFolder + QString::fromLatin1(LENSFUN_USER_SUBFOLDER));
    }

    bool loadLensDatabase(lensfunDb &db) const override
    {
        const bool loaded = db.load();
        debugLog("Lensfun database read: %d cameras, %d lenses\n", db.cameraCount(), db.lensCount());
        return loaded;
    }

    void destroyLensDatabase(lensfunDb *db) const override { delete db; }

    bool preprocessLoadedHdr(processingProject &project, const photoInfo_t &photo, double minValue,
                             double maxValue) const override
    {
        // The HDR engine in its LDR-enhancement set-up.
        generateHDRoptions_t o;
        o.project = &project;
        o.hdrFileInput = true;
        o.method = 0;
        o.notBatch = !project.quiet;
        o.noiseFilter = photo.hdrChoices.noiseFilter;
        o.noiseFilterStrength = photo.hdrChoices.noiseFilterStrength;
        o.noiseFilterSoftness = photo.hdrChoices.noiseFilterSoftness;
        generateHDRworker engine(o);
        engine.minHDR = minValue;
        engine.maxHDR = maxValue;
        if (!engine.hdrPreprocess()) {
            debugLog("%s: HDR preprocessing failed\n", "processingProject::postLoadPhoto");
            return false;
        }
        if (!engine.noiseFiltering())
            debugLog("%s: noise filtering failed\n", "processingProject::postLoadPhoto");
        return true;
    }

    bool readPhotoImage(const photoInfo_t &photo, void *buffer, int64_t bytes) const override
    {
        return ::readPhotoImage(photo, buffer, bytes);
    }

    QTemporaryFile *writeNewPhotoFile(const QString &sessionPath, const void *data, int64_t bytes) const override
    {
        return ::writeNewPhotoFile(sessionPath, data, bytes);
    }

    void switchPhotoImage(photoInfo_t &photo, int keepSlot, QTemporaryFile *newFile) const override
    {
        ::switchPhotoImage(photo, keepSlot, newFile);
    }
};

const hdrEngine_t engine;
const bool installedAtStart = (setHdrEngineHooks(&engine), true);

} // namespace

extern "C" {
// Referenced by the link (see the top of the file), never called.
extern const int lumidraHdrEngineHooksAnchor;
const int lumidraHdrEngineHooksAnchor = installedAtStart ? 1 : 0;
}
