// processingProject: colour management with Little CMS.
//
// The project converts between the input profile shared by all its photos,
// the display ("output") profile of the monitor and sRGB. Workers run the
// transforms through doTransform() under a read lock; the GUI thread
// rebuilds and deletes them under the write lock, so a worker never runs a
// transform that is being deleted. Transforms are created without Little
// CMS's one-pixel cache, which is not safe when several threads run the same
// transform at once.

#include "project/processingProject.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "project/loadOptionsPrompt.h"
#include "project/profileToEmbed.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <cmath>
#include <cstdlib>

namespace {

const char *const SRGB_FILE = "sRGB.icm";

QString inputColumn(int code)
{
    switch (code) {
    case 2: return QStringLiteral("AdobeRGB1998.icc");
    case 3: return QStringLiteral("WideGamutRGB.icc");
    case 4: return QStringLiteral("ProPhotoRGB.icm");
    default: return QString::fromLatin1(SRGB_FILE); // 0 without a file, 1, 5, others
    }
}

int inputProfileSetting() { return optionsInstance ? optionsInstance->colorManagement.inputProfile : 1; }
int outputProfileSetting() { return optionsInstance ? optionsInstance->colorManagement.outputProfile : 1; }

// Falls back to sRGB for the display: the setting becomes 1, the custom path empty.
void resetDisplaySetting()
{
    if (optionsInstance) {
        optionsInstance->colorManagement.outputProfile = 1;
        optionsInstance->colorManagement.customMonitorProfile.clear();
    }
}

cmsHPROFILE openProfile(const QString &path)
{
    return cmsOpenProfileFromFile(QFile::encodeName(path).constData(), "r");
}

QString infoText(cmsHPROFILE profile, cmsInfoType what)
{
    char buf[64] = {0};
    const cmsUInt32Number n = cmsGetProfileInfoASCII(profile, what, cmsNoLanguage, cmsNoCountry, buf,
                                                     sizeof(buf));
    if (n == 0)
        return QString();
    buf[sizeof(buf) - 1] = 0;
    return QString::fromLatin1(buf);
}

cmsUInt32Number transformFlags()
{
    const bool bpc = optionsInstance && optionsInstance->colorManagement.bpCompensation;
    return (bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | cmsFLAGS_NOCACHE;
}

cmsUInt32Number intentSetting()
{
    const int intent = optionsInstance ? optionsInstance->colorManagement.intent : INTENT_PERCEPTUAL;
    return cmsUInt32Number(intent < 0 ? 0 : intent);
}

// The five transforms from input, display and sRGB handles; false (none
// kept) when one of those that show and save pictures cannot be made. The
// way back from the display to the input profile serves only colours picked
// on the screen: a profile that converts in one direction only (a camera or
// scanner profile embedded in a photo, a monitor profile with a table one
// way) leaves it out, and a picked colour is then taken as it is.
bool makeTransforms(cmsHPROFILE input, cmsHPROFILE display, cmsHPROFILE srgb,
                    cmsHTRANSFORM out[processingProject::TRANSFORM_COUNT], cmsUInt32Number intent,
                    cmsUInt32Number flags)
{
    out[processingProject::TRANSFORM_TO_MONITOR_8] =
        cmsCreateTransform(input, TYPE_RGB_8, display, TYPE_RGB_8, intent, flags);
    out[processingProject::TRANSFORM_TO_MONITOR_BGRA] =
        cmsCreateTransform(input, TYPE_BGRA_8, display, TYPE_BGRA_8, intent, flags);
    out[processingProject::TRANSFORM_FROM_MONITOR_8] =
        cmsCreateTransform(display, TYPE_RGB_8, input, TYPE_RGB_8, intent, flags);
    out[processingProject::TRANSFORM_TO_SRGB_8] =
        cmsCreateTransform(input, TYPE_RGB_8, srgb, TYPE_RGB_8, intent, flags);
    out[processingProject::TRANSFORM_TO_SRGB_16] =
        cmsCreateTransform(input, TYPE_RGB_16, srgb, TYPE_RGB_16, intent, flags);
    bool all = true;
    for (int i = 0; i < processingProject::TRANSFORM_COUNT; ++i)
        all = all && (out[i] || i == processingProject::TRANSFORM_FROM_MONITOR_8);
    if (all && !out[processingProject::TRANSFORM_FROM_MONITOR_8])
        debugLog("No transform from the display to the input profile: colours are picked in the input profile.\n");
    if (!all) {
        for (int i = 0; i < processingProject::TRANSFORM_COUNT; ++i) {
            if (out[i])
                cmsDeleteTransform(out[i]);
            out[i] = nullptr;
        }
    }
    return all;
}

// The bytes of an open profile (empty when they cannot be had).
QByteArray profileBytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &size) || size == 0)
        return QByteArray();
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
        return QByteArray();
    return bytes;
}

// Whether two RGB profiles give every colour the same: the names differ
// from program to program (the sRGB a camera embeds, the one a photo
// without a profile is taken in), the colours are what the sequence shares.
// An encoded value may move by a rounding step, no more. A profile that
// converts from its device only (a camera profile) is compared the other
// way round, and two such profiles by the colours (XYZ) they give. 1: the
// same colours, 0: other colours, -1: not to be told (a profile that is not
// RGB or whose colours cannot be read).
int compareRgbColours(cmsHPROFILE a, cmsHPROFILE b)
{
    if (!a || !b || cmsGetColorSpace(a) != cmsSigRgbData || cmsGetColorSpace(b) != cmsSigRgbData)
        return -1;
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE;
    const int steps = 9;
    std::vector<cmsUInt16Number> in;
    for (int r = 0; r < steps; ++r)
        for (int g = 0; g < steps; ++g)
            for (int bl = 0; bl < steps; ++bl)
                for (int v : {r, g, bl})
                    in.push_back(cmsUInt16Number(v * 65535 / (steps - 1)));
    const cmsUInt32Number count = cmsUInt32Number(in.size() / 3);
    cmsHTRANSFORM t = cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, flags);
    if (!t)
        t = cmsCreateTransform(b, TYPE_RGB_16, a, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, flags);
    if (t) {
        std::vector<cmsUInt16Number> out(in.size());
        cmsDoTransform(t, in.data(), out.data(), count);
        cmsDeleteTransform(t);
        const int step = 65535 / 255;
        for (size_t i = 0; i < in.size(); ++i)
            if (std::abs(int(in[i]) - int(out[i])) > step)
                return 0;
        return 1;
    }
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM ta = xyz ? cmsCreateTransform(a, TYPE_RGB_16, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, flags)
                           : nullptr;
    cmsHTRANSFORM tb = xyz ? cmsCreateTransform(b, TYPE_RGB_16, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC, flags)
                           : nullptr;
    int result = -1;
    if (ta && tb) {
        std::vector<cmsCIEXYZ> outA(count), outB(count);
        cmsDoTransform(ta, in.data(), outA.data(), count);
        cmsDoTransform(tb, in.data(), outB.data(), count);
        // Less than a rounding step of an 8-bit value near white.
        const double tolerance = 0.005;
        result = 1;
        for (cmsUInt32Number i = 0; i < count && result == 1; ++i)
            if (std::abs(outA[i].X - outB[i].X) > tolerance || std::abs(outA[i].Y - outB[i].Y) > tolerance
                || std::abs(outA[i].Z - outB[i].Z) > tolerance)
                result = 0;
    }
    for (cmsHTRANSFORM h : {ta, tb})
        if (h)
            cmsDeleteTransform(h);
    if (xyz)
        cmsCloseProfile(xyz);
    return result;
}

// Whether photos of profile (described by description) go with photos of
// the first profile (its description and bytes): the same description, or
// other words for the same RGB colours. An empty description names nothing:
// two profiles without one are told apart by their colours where these can
// be compared.
bool matchesFirstProfile(cmsHPROFILE profile, const QString &description, const QString &firstDescription,
                         const QByteArray &firstData)
{
    const bool sameName = description == firstDescription;
    if (sameName && !description.isEmpty())
        return true;
    cmsHPROFILE first =
        firstData.isEmpty() ? nullptr : cmsOpenProfileFromMem(firstData.constData(), cmsUInt32Number(firstData.size()));
    const int colours = compareRgbColours(profile, first);
    if (first)
        cmsCloseProfile(first);
    return sameName ? colours != 0 : colours == 1;
}

// The refusal of a photo whose profile does not match the first photo's. A
// profile that could not be read stands in as sRGB: the difference is then
// the damage (damagedName, as it is to be shown), not the photos.
QString profileMismatchText(const QString &damagedName)
{
    if (!damagedName.isEmpty())
        return QCoreApplication::translate("processingProject",
                                           "The EXIF data stored in the project for %1 is damaged: its colour "
                                           "profile cannot be read.")
            .arg(damagedName);
    return QStringLiteral("Color profiles of all photos in the sequence must be the same.");
}

} // namespace

QString processingProject::stockProfilePath(const QString &fileName)
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/color profiles/") + fileName;
}

QString processingProject::inputProfileFile(int code, const QString &photoProfile)
{
    if (code == 0 && !photoProfile.isEmpty() && QFileInfo::exists(photoProfile))
        return photoProfile;
    return stockProfilePath(inputColumn(code));
}

QString processingProject::rawHdrProfileFile(int code)
{
    return stockProfilePath(inputColumn(code));
}

QString processingProject::workingProfileFile(const photoInfo_t &photo) const
{
    {
        QReadLocker lock(&transformLock);
        if (transformsValid && transformsFromSrgbInstead)
            return stockProfilePath(QString::fromLatin1(SRGB_FILE));
    }
    const int code = inputProfileSetting();
    return code == 0 ? photo.profilePath : inputProfileFile(code, photo.profilePath);
}

QString profileToEmbed(const processingProject &project, const photoInfo_t &photo)
{
    if (!optionsInstance || !optionsInstance->colorManagement.enabled || !project.transformsAreValid())
        return QString();
    const QString file = project.workingProfileFile(photo);
    return fileExists(file) ? file : QString();
}

QString processingProject::exifTempPath(int n) const
{
    QString dir = sessionPath;
    if (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir + QStringLiteral("/lmpx_exif_") + QString::number(n) + QStringLiteral(".jpg");
}

QString processingProject::exifSourceOf(const photoInfo_t &photo) const
{
    return fileTypeOf(photo.filePath) == FILETYPE_PROJECT ? exifTempPath(photo.projectPhotoIndex) : photo.filePath;
}

QString profileDescription(cmsHPROFILE profile, QString *html)
{
    const QString description = infoText(profile, cmsInfoDescription);
    if (html) {
        QString model = infoText(profile, cmsInfoModel);
        if (model.isEmpty())
            model = QStringLiteral("-");
        // Rich text: the profile's own texts are escaped.
        *html = QStringLiteral("<b>") + htmlText(description) + QStringLiteral("</b><br>")
                + htmlText(infoText(profile, cmsInfoManufacturer)) + QStringLiteral("<br>") + htmlText(model)
                + QStringLiteral("<br>") + htmlText(infoText(profile, cmsInfoCopyright));
    }
    return description;
}

int processingProject::createInputProfile(photoInfo_t &photo, int fileType)
{
    if (fileType != 4 && fileType != 6 && fileType != 7)
        return 0;
    // On the GUI thread the RAW dialog's current choice is taken over; a
    // worker uses the code taken when the photo was prepared.
    if (fileType == 4 && loadOptions && QThread::currentThread() == thread())
        rawColorSpaceCode = loadOptions->rawColorSpaceCode();
    const int code = fileType == 4 ? rawColorSpaceCode : hdrColorSpaceCode;
    if (fileType == 6 && radiancePrimariesSet && code == 0) {
        QMutexLocker lock(&profileMutex);
        const double *p = radiancePrimaries;
        const cmsCIExyY white = {p[6], p[7], 1.0};
        const cmsCIExyYTRIPLE primaries = {{p[0], p[1], 1.0}, {p[2], p[3], 1.0}, {p[4], p[5], 1.0}};
        cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
        cmsToneCurve *curves[3] = {gamma, gamma, gamma};
        cmsHPROFILE profile = gamma ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr;
        if (gamma)
            cmsFreeToneCurve(gamma);
        if (!profile) {
            debugLog("Error! Failed to create custom profile.\n");
        } else {
            if (cmsSaveProfileToFile(profile, QFile::encodeName(photo.profilePath).constData()))
                debugLog("Custom profile saved to file (%s).\n", qUtf8Printable(photo.profilePath));
            else
                debugLog("Error! Failed to save custom profile to file (%s).\n",
                         qUtf8Printable(photo.profilePath));
            cmsCloseProfile(profile);
        }
        debugLog("Color profile for photo (RAW/HDR): %d - %s\n", code, "custom");
        return 0;
    }
    const QString stock = rawHdrProfileFile(code);
    if (QFile::exists(photo.profilePath))
        QFile::remove(photo.profilePath);
    QFile::copy(stock, photo.profilePath);
    debugLog("Color profile for photo (RAW/HDR): %d - %s\n", code,
             qUtf8Printable(QFileInfo(stock).fileName()));
    return 0;
}

bool processingProject::setInputProfile(const QString &path, cmsHPROFILE *handle, bool useGivenFile)
{
    const QString file = useGivenFile ? path : inputProfileFile(inputProfileSetting(), path);
    debugLog("Input profile: %s\n", qUtf8Printable(file));
    *handle = openProfile(file);
    return *handle != nullptr;
}

int processingProject::checkInputProfile(photoInfo_t &photo, int photosInProject, int position,
                                          const QString &damagedExifOf)
{
    Q_UNUSED(photosInProject);
    QString error;
    {
        QMutexLocker lock(&profileMutex);
        cmsHPROFILE profile = nullptr;
        if (!setInputProfile(photo.profilePath, &profile, false)) {
            error = QStringLiteral("Error while loading input color profile.");
        } else {
            const QString description = profileDescription(profile, nullptr);
            const bool matches =
                position == 0 || matchesFirstProfile(profile, description, inputProfileDescription, inputProfileData);
            if (position != 0 && matches && description != inputProfileDescription)
                debugLog("Color profile of currently loaded photo has the same colors: %s / %s\n",
                         qUtf8Printable(description), qUtf8Printable(inputProfileDescription));
            if (position == 0) {
                inputProfileDescription = description;
                inputProfileData = profileBytes(profile);
                inputProfileDamagedExif = damagedExifOf;
                debugLog("Using color profile: %s\n", qUtf8Printable(description));
            } else if (!matches) {
                debugLog("Color profile of currently loaded photo is wrong: %s / %s\n",
                         qUtf8Printable(description), qUtf8Printable(inputProfileDescription));
                const QString damaged = !damagedExifOf.isEmpty() ? damagedExifOf : inputProfileDamagedExif;
                error = profileMismatchText(damaged.isEmpty() ? QString() : htmlText(damaged));
                if (!photo.profilePath.isEmpty())
                    QFile::remove(photo.profilePath);
            }
            cmsCloseProfile(profile);
        }
    }
    if (error.isEmpty())
        return 0;
    lastErrorMessage = error;
    if (!quiet)
        reportMessage(projectMessage_t::error, error);
    return 2;
}

QString processingProject::inputProfilesProblem(const QStringList &profilePaths, const QStringList &damagedExifOf)
{
    QString firstDescription, firstDamaged;
    QByteArray firstData;
    for (int i = 0; i < profilePaths.size(); ++i) {
        const QString damaged = i < damagedExifOf.size() ? damagedExifOf[i] : QString();
        cmsHPROFILE profile = openProfile(inputProfileFile(inputProfileSetting(), profilePaths[i]));
        if (!profile)
            return QStringLiteral("Error while loading input color profile.");
        const QString description = profileDescription(profile, nullptr);
        if (i == 0) {
            firstDescription = description;
            firstData = profileBytes(profile);
            firstDamaged = damaged;
            cmsCloseProfile(profile);
            continue;
        }
        const bool matches = matchesFirstProfile(profile, description, firstDescription, firstData);
        cmsCloseProfile(profile);
        if (!matches)
            return profileMismatchText(!damaged.isEmpty() ? damaged : firstDamaged);
    }
    return QString();
}

bool processingProject::setOutputProfile(cmsHPROFILE *display, cmsHPROFILE *srgb, QString *error)
{
    const int code = outputProfileSetting();
    QString file;
    switch (code) {
    case 0: {
        const QString custom = optionsInstance ? optionsInstance->colorManagement.customMonitorProfile
                                               : QString();
        if (!custom.isEmpty() && QFileInfo::exists(custom)) {
            file = custom;
        } else {
            resetDisplaySetting();
            file = stockProfilePath(QString::fromLatin1(SRGB_FILE));
        }
        break;
    }
    case 1: file = stockProfilePath(QString::fromLatin1(SRGB_FILE)); break;
    case 2: file = stockProfilePath(QStringLiteral("AdobeRGB1998.icc")); break;
    case 3: file = stockProfilePath(QStringLiteral("AppleRGB.icc")); break;
    case 4: file = stockProfilePath(QStringLiteral("ColorMatchRGB.icc")); break;
    case 5: file = stockProfilePath(QStringLiteral("DCI-P3.icc")); break;
    default:
        resetDisplaySetting();
        file = stockProfilePath(QString::fromLatin1(SRGB_FILE));
        break;
    }
    debugLog("Output profile: %s\n", qUtf8Printable(file));
    // A display profile other than sRGB that cannot serve is refused: the
    // setting falls back to sRGB.
    auto refuse = [&](const QString &why) {
        if (code != 1)
            resetDisplaySetting();
        if (error)
            *error = why + QStringLiteral("<br><br>") + htmlText(QFileInfo(file).fileName());
        for (cmsHPROFILE *h : {display, srgb}) {
            if (*h)
                cmsCloseProfile(*h);
            *h = nullptr;
        }
        return false;
    };
    *srgb = nullptr;
    *display = openProfile(file);
    if (!*display)
        return refuse(QStringLiteral("The color profile cannot be read."));
    *srgb = openProfile(stockProfilePath(QString::fromLatin1(SRGB_FILE)));
    if (!*srgb) {
        cmsCloseProfile(*display);
        *display = nullptr;
        return false;
    }
    const cmsColorSpaceSignature cs = cmsGetColorSpace(*display);
    if (cs != cmsSigRgbData) {
        debugLog("cs_signature=0x%08x (cmsSigRgbData=0x%08x)\n", unsigned(cs), unsigned(cmsSigRgbData));
        return refuse(QStringLiteral("The color profile is not RGB."));
    }
    // The display needs colours converted to it; the way back (for colours
    // picked on the screen) may be missing. A profile whose header reads but
    // whose colour data is missing (a truncated file) gives no transform
    // either way; one with a table from the device only cannot show.
    auto builds = [&](cmsHPROFILE from, cmsHPROFILE to) {
        cmsHTRANSFORM t = cmsCreateTransform(from, TYPE_RGB_8, to, TYPE_RGB_8, intentSetting(), transformFlags());
        if (t)
            cmsDeleteTransform(t);
        return t != nullptr;
    };
    if (!builds(*srgb, *display)) {
        const bool fromDisplay = builds(*display, *srgb);
        debugLog("%s: no transform to the display profile '%s'%s\n", "processingProject::setOutputProfile",
                 qUtf8Printable(file), fromDisplay ? " (only from it)" : "");
        return refuse(fromDisplay
                          ? QStringLiteral("The color profile converts colors from the device only, not to it.")
                          : QStringLiteral("The color profile cannot be read."));
    }
    return true;
}

void processingProject::deleteTransformsLocked()
{
    for (cmsHTRANSFORM *t : {&transformToMonitor8, &transformToMonitorBgra, &transformFromMonitor8,
                             &transformToSrgb8, &transformToSrgb16}) {
        if (*t)
            cmsDeleteTransform(*t);
        *t = nullptr;
    }
}

bool processingProject::createProfileTransform(cmsHPROFILE input, cmsHPROFILE display, cmsHPROFILE srgb)
{
    debugLog("Creating color profile transform...\n");
    {
        QWriteLocker lock(&transformLock);
        transformsValid = false;
        deleteTransformsLocked();
    }
    QString inHtml, outHtml;
    profileDescription(input, &inHtml);
    profileDescription(display, &outHtml);
    inputProfileHtml = inHtml;
    outputProfileHtml = outHtml;

    cmsHTRANSFORM made[TRANSFORM_COUNT] = {};
    const bool fromInput = makeTransforms(input, display, srgb, made, intentSetting(), transformFlags());
    if (!fromInput) {
        cmsHPROFILE s[3] = {openProfile(stockProfilePath(QString::fromLatin1(SRGB_FILE))),
                            openProfile(stockProfilePath(QString::fromLatin1(SRGB_FILE))),
                            openProfile(stockProfilePath(QString::fromLatin1(SRGB_FILE)))};
        const bool ok = s[0] && s[1] && s[2] && makeTransforms(s[0], s[1], s[2], made, intentSetting(), transformFlags());
        for (cmsHPROFILE p : s) {
            if (p)
                cmsCloseProfile(p);
        }
        if (!ok)
            return false;
    }
    QWriteLocker lock(&transformLock);
    transformToMonitor8 = made[TRANSFORM_TO_MONITOR_8];
    transformToMonitorBgra = made[TRANSFORM_TO_MONITOR_BGRA];
    transformFromMonitor8 = made[TRANSFORM_FROM_MONITOR_8];
    transformToSrgb8 = made[TRANSFORM_TO_SRGB_8];
    transformToSrgb16 = made[TRANSFORM_TO_SRGB_16];
    transformsFromSrgbInstead = !fromInput;
    debugLog("Color profile transform generated.\n");
    return true;
}

// The display profile's file for the current settings; empty when the
// settings name none that can be used as they are (setOutputProfile then
// falls back to sRGB and resets them).
QString displayProfileFileAsSet()
{
    const int code = outputProfileSetting();
    if (code == 0) {
        const QString custom = optionsInstance ? optionsInstance->colorManagement.customMonitorProfile : QString();
        return !custom.isEmpty() && QFileInfo::exists(custom) ? custom : QString();
    }
    static const char *const stock[] = {nullptr, SRGB_FILE, "AdobeRGB1998.icc", "AppleRGB.icc", "ColorMatchRGB.icc",
                                        "DCI-P3.icc"};
    return code >= 1 && code <= 5 ? processingProject::stockProfilePath(QString::fromLatin1(stock[code])) : QString();
}

processingProject::transformsAhead_t::transformsAhead_t(transformsAhead_t &&o) noexcept
    : inputFile(std::move(o.inputFile)), displayFile(std::move(o.displayFile)), inputBytes(std::move(o.inputBytes)),
      intent(o.intent), flags(o.flags), made(o.made), inputHtml(std::move(o.inputHtml)),
      outputHtml(std::move(o.outputHtml))
{
    for (int i = 0; i < TRANSFORM_COUNT; ++i) {
        transforms[i] = o.transforms[i];
        o.transforms[i] = nullptr; // this record's now
    }
}

processingProject::transformsAhead_t::~transformsAhead_t()
{
    for (cmsHTRANSFORM t : transforms)
        if (t)
            cmsDeleteTransform(t);
}

void processingProject::prepareTransformsAhead(const QString &photoProfilePath)
{
    if (transformsAhead.started())
        return;
    auto ahead = std::make_shared<transformsAhead_t>();
    ahead->inputFile = inputProfileFile(inputProfileSetting(), photoProfilePath);
    ahead->displayFile = displayProfileFileAsSet();
    QFile input(ahead->inputFile);
    if (ahead->displayFile.isEmpty() || !input.open(QIODevice::ReadOnly))
        return;
    ahead->inputBytes = input.readAll();
    ahead->intent = intentSetting();
    ahead->flags = transformFlags();
    const QString srgbFile = stockProfilePath(QString::fromLatin1(SRGB_FILE));
    // Without a thread the transforms are made when they are needed.
    transformsAhead.start([ahead, srgbFile] {
        transformsAhead_t &a = *ahead;
        cmsHPROFILE in = cmsOpenProfileFromMem(a.inputBytes.constData(), cmsUInt32Number(a.inputBytes.size()));
        cmsHPROFILE display = openProfile(a.displayFile), srgb = openProfile(srgbFile);
        if (in && display && srgb && cmsGetColorSpace(display) == cmsSigRgbData) {
            profileDescription(in, &a.inputHtml);
            profileDescription(display, &a.outputHtml);
            a.made = makeTransforms(in, display, srgb, a.transforms, a.intent, a.flags);
        }
        for (cmsHPROFILE h : {in, display, srgb})
            if (h)
                cmsCloseProfile(h);
        return std::move(a);
    }, "processingProject::prepareTransformsAhead");
}

bool processingProject::takeTransformsAhead(const photoInfo_t &photo)
{
    std::optional<transformsAhead_t> taken = transformsAhead.take();
    if (!taken)
        return false;
    transformsAhead_t &a = *taken;
    // The same input profile (by content: each photo's embedded profile has
    // a file of its own), display profile and settings as now.
    const QString inputFile = inputProfileFile(inputProfileSetting(), photo.profilePath);
    QFile input(inputFile);
    const bool same = a.made && input.open(QIODevice::ReadOnly) && input.readAll() == a.inputBytes
                      && displayProfileFileAsSet() == a.displayFile && intentSetting() == a.intent
                      && transformFlags() == a.flags;
    if (!same)
        return false;
    debugLog("Input profile: %s\n", qUtf8Printable(inputFile));
    debugLog("Output profile: %s\n", qUtf8Printable(a.displayFile));
    debugLog("Creating color profile transform...\n");
    inputProfileHtml = a.inputHtml;
    outputProfileHtml = a.outputHtml;
    {
        QWriteLocker lock(&transformLock);
        deleteTransformsLocked();
        transformToMonitor8 = a.transforms[TRANSFORM_TO_MONITOR_8];
        transformToMonitorBgra = a.transforms[TRANSFORM_TO_MONITOR_BGRA];
        transformFromMonitor8 = a.transforms[TRANSFORM_FROM_MONITOR_8];
        transformToSrgb8 = a.transforms[TRANSFORM_TO_SRGB_8];
        transformToSrgb16 = a.transforms[TRANSFORM_TO_SRGB_16];
        transformsFromSrgbInstead = false;
        transformsValid = true;
    }
    for (cmsHTRANSFORM &t : a.transforms)
        t = nullptr; // the project's now
    debugLog("Color profile transform generated.\n");
    return true;
}

bool processingProject::setMonitorProfile(const photoInfo_t &photo)
{
    {
        QMutexLocker lock(&profileMutex);
        if (takeTransformsAhead(photo))
            return true;
    }
    QString error;
    bool made = false;
    {
        QMutexLocker lock(&profileMutex);
        {
            QWriteLocker w(&transformLock);
            transformsValid = false;
        }
        cmsHPROFILE input = nullptr, display = nullptr, srgb = nullptr;
        QString outputError;
        const int displayChosen = outputProfileSetting();
        bool displayOk = false;
        const bool opened = setInputProfile(photo.profilePath, &input, false);
        // The photos are read in this profile from now on (the photo colour
        // space may have changed since the first photo came): a photo added
        // later is measured against it.
        if (opened && !photos.isEmpty() && photos.first().id == photo.id) {
            inputProfileDescription = profileDescription(input, nullptr);
            inputProfileData = profileBytes(input);
        }
        if (!opened) {
            error = QStringLiteral("Error while loading input color profile.");
        } else if (!(displayOk = setOutputProfile(&display, &srgb, &outputError))) {
            error = QStringLiteral("Error while loading monitor color profile.")
                    + QStringLiteral("<br><br>") + outputError;
            // The refused profile left the setting at sRGB: the pictures are
            // shown and saved through sRGB rather than through no transforms.
            if (displayChosen != 1 && outputProfileSetting() == 1)
                displayOk = setOutputProfile(&display, &srgb, nullptr);
            if (!displayOk)
                cmsCloseProfile(input);
        }
        if (displayOk) {
            made = createProfileTransform(input, display, srgb);
            cmsCloseProfile(input);
            cmsCloseProfile(display);
            cmsCloseProfile(srgb);
            if (!made) {
                error = QStringLiteral("Failed to create color profile transform.");
            } else {
                QWriteLocker w(&transformLock);
                transformsValid = true;
            }
        }
    }
    if (!error.isEmpty())
        reportMessage(projectMessage_t::error, error);
    return made;
}

void processingProject::deleteProfileTransform()
{
    {
        QMutexLocker lock(&profileMutex);
        transformsAhead.drop();
    }
    QWriteLocker lock(&transformLock);
    if (transformsValid)
        debugLog("Deleting profile transform\n");
    deleteTransformsLocked(); // also transforms made but never marked valid
    transformsValid = false;
}

bool processingProject::transformsAreValid() const
{
    QReadLocker lock(&transformLock);
    return transformsValid;
}

bool processingProject::convertsFromMonitor() const
{
    QReadLocker lock(&transformLock);
    return !transformsValid || transformFromMonitor8 != nullptr;
}

bool processingProject::doTransform(colorTransform_t which, const void *in, void *out,
                                    uint32_t pixels) const
{
    QReadLocker lock(&transformLock);
    if (!transformsValid)
        return false;
    cmsHTRANSFORM t = nullptr;
    switch (which) {
    case TRANSFORM_TO_MONITOR_8: t = transformToMonitor8; break;
    case TRANSFORM_TO_MONITOR_BGRA: t = transformToMonitorBgra; break;
    case TRANSFORM_FROM_MONITOR_8: t = transformFromMonitor8; break;
    case TRANSFORM_TO_SRGB_8: t = transformToSrgb8; break;
    case TRANSFORM_TO_SRGB_16: t = transformToSrgb16; break;
    default: break;
    }
    if (!t)
        return false;
    cmsDoTransform(t, in, out, pixels);
    return true;
}
