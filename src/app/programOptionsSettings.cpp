/*
 * Keeps the program's settings record in step with the settings store, driven by one table that
 * gives each key its field, default and range. Construction works out the thread count and screen,
 * then readSettings fills the fields in table order, brings an out-of-date store up to the running
 * version and ends in validate, which replaces values that cannot be used. writeSettings validates
 * the record in optionsInstance and passes a callback to changeStoredSettings, which edits a copy
 * of the store, checks it and moves it into place. Table order and the constructor's order both
 * matter, because defaults are computed from fields that are already set.
 */
#include "app/programOptionsSettings.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/outputNameAndLanguage.h"
#include "app/programOptionsKeys.h"
#include "app/settingsStore.h"
#include "app/utils.h"
#include "platform/platformSettings.h"
#include "platform/processorCount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <type_traits>

// The record that writeSettings and livePreviewStep work on. Both test it for null, so they can be
// called before a record exists.
programOptionsSettings *optionsInstance = nullptr;
// Compared with the stored "CurrentVersion": a difference makes readSettings run the upgrade.
const char *const PROGRAM_VERSION = LUMIDRA_VERSION;

namespace {

// Borrowed, not copied: screenInfo() dereferences it at each call, so the object must live until
// another pointer or null is set.
const programOptionsSettings::screenInfo_t *screenOverride = nullptr;

// applicationDirPath() needs an application object. Without one, the current directory stands in,
// so paths built from it then depend on where the program was started.
QString programFolder()
{
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

// Serves twice: as the default of "Misc/DefaultToneMappingSettings" and as validate's fall-back
// when the stored file is gone. The path is built without checking that the file exists.
QString defaultToneMappingSettingsPath()
{
    return programFolder() + "/built-in presets" + "/default.lmsx";
}

// --- building the table ---

template <typename T> struct typeTag;
// The general template has no definition, so a table row whose field is of any type but these four
// does not compile. get and set rely on this: they cast a bare void pointer by the tag.
template <> struct typeTag<bool> { static const settingsKey_t::valueType_t value = settingsKey_t::Bool; };
template <> struct typeTag<int> { static const settingsKey_t::valueType_t value = settingsKey_t::Int; };
template <> struct typeTag<double> { static const settingsKey_t::valueType_t value = settingsKey_t::Double; };
template <> struct typeTag<QString> { static const settingsKey_t::valueType_t value = settingsKey_t::String; };

using defaultFn_t = QVariant (*)(const programOptionsSettings &);

// Leaves the range members at their defaults, so an entry is unranged until range() or oneOf()
// wraps it. The key pointer is stored without copying the text, so it has to outlive the table;
// the rows pass string literals.
settingsKey_t makeKey(const char *key, settingsKey_t::valueType_t type,
                      void *(*field)(programOptionsSettings &), defaultFn_t def, bool allOnly,
                      bool written)
{
    settingsKey_t k;
    k.key = key;
    k.type = type;
    k.field = field;
    k.defaultValue = def;
    k.allOnly = allOnly;
    k.written = written;
    return k;
}

// Takes and returns the entry by value, so it can wrap a KEY or ALL row in place. Both bounds are
// inclusive. A value outside them is not clamped to the nearer bound: a JpegQuality of 50, with
// range 70..100 and replacement 100, becomes 100 and not 70.
settingsKey_t range(settingsKey_t k, int lo, int hi, int replacement)
{
    k.ranged = true;
    k.lo = lo;
    k.hi = hi;
    k.replacement = replacement;
    return k;
}

// For values with gaps between them. With {1, 2, 4} and replacement 1, a stored 3 lies between the
// smallest and largest value but is still refused and becomes 1. The list must not be empty, as
// the minimum and maximum are dereferenced.
settingsKey_t oneOf(settingsKey_t k, QVector<int> allowed, int replacement)
{
    k.ranged = true;
    // Both bounds are taken before the list is moved into the entry; after the move `allowed`
    // could be empty.
    k.lo = *std::min_element(allowed.begin(), allowed.end());
    k.hi = *std::max_element(allowed.begin(), allowed.end());
    k.allowed = std::move(allowed);
    k.replacement = replacement;
    return k;
}

// The table is shared by all records, while the thread count belongs to one record. The marker
// puts off the choice until resolvedHi and resolvedReplacement are given a record.
const int IDEAL = settingsKey_t::RANGE_IDEAL_THREADS;

} // namespace

// The field's address and its type, deduced from the member.
#define FIELD(member)                                                                          \
    typeTag<std::decay_t<decltype(std::declval<programOptionsSettings &>().member)>>::value,   \
        [](programOptionsSettings &o) -> void * { return &o.member; }
// The lambda captures nothing, which is what lets it convert to the plain function pointer in the
// entry.
#define VALUE(v) [](const programOptionsSettings &) { return QVariant(v); }
// The expression may use `o`, the record being filled, and is evaluated at each read. It sees just
// the fields that earlier rows or the constructor have set. The void cast quiets the
// unused-parameter warning for expressions that do not need the record.
#define COMPUTED(expr) [](const programOptionsSettings &o) { (void)o; return QVariant(expr); }
// Read on every readSettings / only with all = true; written or only read.
#define KEY(key, member, def) makeKey(key, FIELD(member), def, false, true)
// Read but skipped by writeSettings' loop, so what the store holds under such a key is not
// overwritten with the record's value there.
#define KEY_RO(key, member, def) makeKey(key, FIELD(member), def, false, false)
// Left alone by readSettings(false), so a re-read during the session keeps the values in use.
// These keys are still written.
#define ALL(key, member, def) makeKey(key, FIELD(member), def, true, true)

// Built at the first call and kept for the rest of the run, so pointers to its entries stay valid.
// Defaults are held as functions rather than values, so building the table needs no record.
const std::vector<settingsKey_t> &programOptionsKeys()
{
    // Order matters here. "Installer/UserFolder" and "Installer/Language" come before the rows
    // whose defaults use them: with a user folder of "/u", a missing "Batch/CreateTask_LastDir"
    // becomes "/u/examples". Moved above the folder's row, it would be built from whatever the
    // field held before. readSettings also ties extra steps to some keys, and these count on
    // earlier rows too.
    static const std::vector<settingsKey_t> keys = {
        KEY_RO("ShowQtAbout", ShowQtAbout, VALUE(false)),
        KEY_RO("Installer/UserFolder", installer.userFolder, COMPUTED(defaultUserFolder())),
        KEY_RO("Installer/Language", installer.language, VALUE(QString())),
        KEY("Scratchpad/Path", scratchpad.path, VALUE(QString())),
        KEY("Scratchpad/Standard", scratchpad.standard, VALUE(true)),
        range(KEY("Performance/CoreCount", performance.coreCount, COMPUTED(o.idealThreads)), 1, IDEAL, IDEAL),
        range(KEY("Performance/CoreCountBatch", performance.coreCountBatch, COMPUTED(o.idealThreads)), 1, IDEAL, IDEAL),
        KEY("Performance/LiveAntiAliasing", performance.liveAntiAliasing, COMPUTED(o.idealThreads > 2)),
        KEY("Performance/LiveToneMapping", performance.liveToneMapping, VALUE(true)),
        KEY("Performance/LiveToneMappingWhileZoomingAndPanning", performance.liveToneMappingWhileZoomingAndPanning, VALUE(false)),
        oneOf(KEY("Performance/Resample", performance.resample,
                  COMPUTED(programOptionsSettings::resampleDefault(o.idealThreads))), {1, 2, 4}, 1),
        KEY("ExternalEditor/Enabled", externalEditor.enabled, VALUE(false)),
        KEY("ExternalEditor/Args", externalEditor.args, VALUE("%R")),
        KEY("ExternalEditor/Path", externalEditor.path, VALUE(QString())),
        range(KEY("ExternalEditor/Compression", externalEditor.compression, VALUE(0)), 0, 2, 0),
        range(KEY("ExternalEditor/BitDepth", externalEditor.bitDepth, VALUE(1)), 1, 2, 1),
        KEY("ExternalEditor/TransferExif", externalEditor.transferExif, VALUE(true)),
        KEY("ExternalEditor/TransferExifGPS", externalEditor.transferExifGPS, VALUE(true)),
        KEY("ExternalEditor/ConvertToSrgb", externalEditor.convertToSrgb, VALUE(false)),
        KEY("ExternalEditor/Dpi", externalEditor.dpi, VALUE(300)),
        KEY("SavingResult/DefaultOutputFileName", savingResult.defaultOutputFileName, VALUE(QString())),
        range(KEY("SavingResult/JpegQuality", savingResult.jpegQuality, VALUE(100)), 70, 100, 100),
        range(KEY("SavingResult/TiffBitDepth", savingResult.tiffBitDepth, VALUE(1)), 1, 2, 1),
        range(KEY("SavingResult/TiffCompression", savingResult.tiffCompression, VALUE(0)), 0, 2, 0),
        KEY("SavingResult/TransferExif", savingResult.transferExif, VALUE(true)),
        KEY("SavingResult/TransferExifGPS", savingResult.transferExifGPS, VALUE(true)),
        KEY("SavingResult/ConvertToSrgb", savingResult.convertToSrgb, VALUE(false)),
        KEY("SavingResult/Dpi", savingResult.dpi, VALUE(300)),
        range(KEY("SavingResult/Format", savingResult.format, VALUE(0)), 0, 2, 0),
        oneOf(KEY("SavingResult/BatchFormat", savingResult.batchFormat, VALUE(0)), {0, 1, 2, 10, 11, 19, 20, 21}, 0),
        range(KEY("SavingResult/HdrFormat", savingResult.hdrFormat, VALUE(0)), 0, 2, 0),
        KEY("SavingResult/HdrFormatTiffCompression", savingResult.hdrFormatTiffCompression, VALUE(true)),
        KEY("SavingResult/HdrNormalize", savingResult.hdrNormalize, VALUE(false)),
        KEY("SavingResult/SaveToSourceDirByDefault", savingResult.saveToSourceDirByDefault, VALUE(false)),
        KEY("SavingResult/HdrRemoveExpTime", savingResult.hdrRemoveExpTime, VALUE(true)),
        KEY_RO("SavingResult/ResizeLongEdge", savingResult.resizeLongEdge, VALUE(1920)),
        KEY("NewProject/ShowFileOpen", newProject.showFileOpen, VALUE(true)),
        KEY("NewProject/ResetColorAdjustment", newProject.resetColorAdjustment, VALUE(true)),
        KEY("NewProject/AutoLDR", newProject.autoLDR, VALUE(false)),
        KEY("Misc/ZoomWithCtrl", misc.zoomWithCtrl, VALUE(false)),
        KEY("Misc/LayerMaskUndo", misc.layerMaskUndo, VALUE(true)),
        KEY("Misc/DefaultToneMappingSettings", misc.defaultToneMappingSettings, COMPUTED(defaultToneMappingSettingsPath())),
        KEY("OpenSaveDialogs/Native", openSaveDialogs.native, VALUE(true)),

        // Read only at construction.
        ALL("UserInterface/Skin", userInterface.skin, VALUE(0)),
        ALL("UserInterface/Scale", userInterface.scale, VALUE(0)),
        ALL("UserInterface/HighDPI", userInterface.highDPI, COMPUTED(programOptionsSettings::screenInfo().devicePixelRatio > 1.0)),
        range(ALL("Alignment/Method", alignment.method, VALUE(3)), 0, 3, 3),
        ALL("Alignment/AutoContrast", alignment.autoContrast, VALUE(false)),
        range(ALL("SavePreprocessed/Format", savePreprocessed.format, VALUE(0)), 0, 2, 0),
        ALL("SavePreprocessed/PrefixSuffix", savePreprocessed.prefixSuffix, VALUE("preprocessed")),
        ALL("SavePreprocessed/Prefix", savePreprocessed.prefix, VALUE(false)),
        ALL("Batch/AutoCreate/LDR", batch.autoCreateLDR, VALUE(false)),
        ALL("Batch/AutoCreate/Fixed", batch.autoCreateFixed, VALUE(false)),
        range(ALL("Batch/AutoCreate/FixedCount", batch.autoCreateFixedCount, VALUE(3)), 2, 100, 3),
        ALL("Batch/AutoCreate/Automatic", batch.autoCreateAutomatic, VALUE(true)),
        range(ALL("Batch/AutoCreate/AutomaticMaxCount", batch.autoCreateAutomaticMaxCount, VALUE(9)), 2, 100, 9),
        ALL("Batch/AutoCreate/AutomaticAEB", batch.autoCreateAutomaticAEB, VALUE(false)),
        ALL("Batch/AutoCreate/Filter", batch.autoCreateFilter, VALUE(0)),
        ALL("Batch/SavePolicy", batch.savePolicy, VALUE(1)),
        ALL("Batch/SkipExisting", batch.skipExisting, VALUE(false)),
        ALL("Batch/GenerateThumbnails", batch.generateThumbnails, VALUE(true)),
        range(ALL("Batch/ThumbnailSize", batch.thumbnailSize, VALUE(60)), 40, 120, 60),
        ALL("Batch/CreateTask_LastDir", batch.createTask_LastDir, COMPUTED(o.installer.userFolder + "/examples")),
        ALL("Batch/CreateTask_LastFilter", batch.createTask_LastFilter, VALUE(QString())),
        ALL("Batch/SaveTo_LastDir", batch.saveTo_LastDir, COMPUTED(o.installer.userFolder + "/examples")),
        ALL("Batch/SaveTo_Custom", batch.saveTo_Custom, VALUE(false)),
        range(ALL("Batch/GhostRemovalBase", batch.ghostRemovalBase, VALUE(0)), 0, 1, 0),
        ALL("OpenSaveDialogs/OpenSavePhoto_LastDir", openSaveDialogs.openSavePhoto_LastDir, COMPUTED(o.installer.userFolder + "/examples")),
        ALL("OpenSaveDialogs/SavePhoto_LastDir", openSaveDialogs.savePhoto_LastDir, COMPUTED(o.installer.userFolder + "/examples")),
        ALL("OpenSaveDialogs/OpenSaveSettings_LastDir", openSaveDialogs.openSaveSettings_LastDir, COMPUTED(o.installer.userFolder + "/presets")),
        ALL("OpenSaveDialogs/OpenSavePhoto_LastFilter", openSaveDialogs.openSavePhoto_LastFilter, VALUE(QString())),
        ALL("Misc/Language", misc.language, COMPUTED(languageCodeFromLangId(o.installer.language))),
        ALL("Misc/AutoCheckUpdates", misc.autoCheckUpdates, VALUE(true)),
        ALL("Misc/UpdateCheckAddress", misc.updateCheckAddress, VALUE(QString("https://lumidra.org"))),
        ALL("Misc/BackgroundColor", misc.backgroundColor, VALUE(2)),
        range(ALL("Misc/PresetFilter/Option", misc.presetFilterOption, VALUE(0)), 0, 2, 0),
        ALL("Misc/PresetFilter/UserGroup", misc.presetFilterUserGroup, VALUE(QString())),
        ALL("Misc/ShowCropGuidelines", misc.showCropGuidelines, VALUE(true)),
        ALL("Misc/MaskPaintingIntelligent", misc.maskPaintingIntelligent, VALUE(true)),
        ALL("Misc/MaskPaintingIntelligentThreshold", misc.maskPaintingIntelligentThreshold, VALUE(4)),
        range(ALL("Misc/PresetThumbSize", misc.presetThumbSize, VALUE(300)), 148, 300, 300),
        ALL("Misc/SaveHdrDataInProject", misc.saveHdrDataInProject, VALUE(false)),
        ALL("Misc/SaveInputsInProject", misc.saveInputsInProject, VALUE(true)),
        range(ALL("Misc/SplitViewMode", misc.splitViewMode, VALUE(1)), 1, 4, 1),
        ALL("Misc/RequireCameraAndLensMountsMatching", misc.requireCameraAndLensMountsMatching, VALUE(true)),
        ALL("OptionsOnLoad/Enabled", optionsOnLoad.enabled, VALUE(false)),
        ALL("OptionsOnLoad/Resize", optionsOnLoad.resize, VALUE(1)),
        ALL("OptionsOnLoad/AutoRotation", optionsOnLoad.autoRotation, VALUE(true)),
        ALL("GenerateHDR/AutoAlign", generateHDR.autoAlign, VALUE(true)),
        ALL("GenerateHDR/AutoLensCorrection", generateHDR.autoLensCorrection, VALUE(false)),
        ALL("GenerateHDR/MoreOptions", generateHDR.moreOptions, VALUE(false)),
        range(ALL("GenerateHDR/Method", generateHDR.method, VALUE(0)), 0, 2, 0),
        range(ALL("GenerateHDR/TrueHDR_selectivity", generateHDR.trueHDR_selectivity, VALUE(2)), 0, 3, 2),
        ALL("GenerateHDR/SmartMerge_strength", generateHDR.smartMerge_strength, VALUE(1)),
        ALL("GenerateHDR/GhostRemoval", generateHDR.ghostRemoval, VALUE(false)),
        range(ALL("GenerateHDR/GhostRemovalMode", generateHDR.ghostRemovalMode, VALUE(1)), 0, 1, 1),
        ALL("GenerateHDR/GhostRemovalRepair", generateHDR.ghostRemovalRepair, VALUE(true)),
        range(ALL("GenerateHDR/GhostRemovalSmoothness", generateHDR.ghostRemovalSmoothness, VALUE(5)), 1, 10, 5),
        range(ALL("GenerateHDR/GhostRemovalStrength", generateHDR.ghostRemovalStrength, VALUE(4)), 0, 9, 4),
        ALL("GenerateHDR/SaveHDRtoFile", generateHDR.saveHDRtoFile, VALUE(false)),
        ALL("GenerateHDR/NoiseFilter", generateHDR.noiseFilter, VALUE(true)),
        // The noise filter panels' ranges (1 .. 10): an image loaded or
        // merged without its dialog (the automatic run, a batch) gets the
        // stored values as they are.
        range(ALL("GenerateHDR/NoiseFilterStrength", generateHDR.noiseFilterStrength, VALUE(2)), 1, 10, 2),
        range(ALL("GenerateHDR/NoiseFilterSoftness", generateHDR.noiseFilterSoftness, VALUE(2)), 1, 10, 2),
        ALL("GenerateHDR/DontRecoverResponceCurve", generateHDR.dontRecoverResponceCurve, VALUE(false)),
        range(ALL("LoadHDR/ColorSpace", loadHDR.colorSpace, VALUE(0)), 0, 4, 0),
        ALL("LoadHDR/NoiseFilter", loadHDR.noiseFilter, VALUE(true)),
        range(ALL("LoadHDR/NoiseFilterStrength", loadHDR.noiseFilterStrength, VALUE(2)), 1, 10, 2),
        range(ALL("LoadHDR/NoiseFilterSoftness", loadHDR.noiseFilterSoftness, VALUE(2)), 1, 10, 2),
        ALL("LoadRAW/UseLibraw", loadRAW.useLibraw, VALUE(true)),
        ALL("LoadRAW/AutoPreview", loadRAW.autoPreview, VALUE(true)),
        range(ALL("LoadRAW/ColorSpace", loadRAW.colorSpace, VALUE(1)), 1, 4, 1),
        range(ALL("LoadRAW/WhiteBalance", loadRAW.whiteBalance, VALUE(0)), 0, 3, 0),
        ALL("LoadRAW/Other", loadRAW.other, VALUE(false)),
        ALL("LoadRAW/RecoverHighlights", loadRAW.recoverHighlights, VALUE(false)),
        ALL("LoadRAW/AutoBrighten", loadRAW.autoBrighten, VALUE(false)),
        ALL("LoadRAW/Brightness", loadRAW.brightness, VALUE(1)),
        ALL("LoadRAW/Contrast", loadRAW.contrast, VALUE(1)),
        ALL("LoadRAW/NoiseFilter", loadRAW.noiseFilter, VALUE(false)),
        // The RAW dialog's ranges: a photo loaded without the dialog gets
        // these values as they are.
        range(ALL("LoadRAW/NoiseFilterWavelet", loadRAW.noiseFilterWavelet, VALUE(2)), 1, 20, 2),
        range(ALL("LoadRAW/NoiseFilterMedian", loadRAW.noiseFilterMedian, VALUE(1)), 0, 5, 1),
        ALL("LoadRAW/RGGB", loadRAW.rggb, VALUE(false)),
        ALL("LoadRAW/LoadAllWithTheSameSettings", loadRAW.loadAllWithTheSameSettings, VALUE(true)),
        ALL("EnhanceLDR/NoiseFilter", enhanceLDR.noiseFilter, VALUE(true)),
        range(ALL("EnhanceLDR/NoiseFilterStrength", enhanceLDR.noiseFilterStrength, VALUE(2)), 1, 10, 2),
        range(ALL("EnhanceLDR/NoiseFilterSoftness", enhanceLDR.noiseFilterSoftness, VALUE(2)), 1, 10, 2),
        ALL("Processing/PanoramaMode", processing.panoramaMode, VALUE(false)),
        ALL("ColorManagement/Enabled", colorManagement.enabled, VALUE(true)),
        ALL("ColorManagement/BpCompensation", colorManagement.bpCompensation, VALUE(false)),
        range(ALL("ColorManagement/InputProfile", colorManagement.inputProfile, VALUE(0)), 0, 4, 0),
        range(ALL("ColorManagement/OutputProfile", colorManagement.outputProfile, VALUE(1)), 0, 5, 1),
        range(ALL("ColorManagement/Intent", colorManagement.intent, VALUE(0)), 0, 3, 0),
        ALL("ColorManagement/CustomMonitorProfile", colorManagement.customMonitorProfile, VALUE(QString())),
    };
    return keys;
}

#undef FIELD
#undef VALUE
#undef COMPUTED
#undef KEY
#undef KEY_RO
#undef ALL

// A linear, case-sensitive search for the full "Group/Key" text. The pointer leads into the shared
// table, so the caller must not delete it.
const settingsKey_t *findProgramOptionsKey(const QString &key)
{
    for (const settingsKey_t &k : programOptionsKeys())
        if (key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

// On a record with 8 ideal threads "Performance/CoreCount" gets the range 1..8, while an ordinary
// bound such as 100 comes back unchanged.
int settingsKey_t::resolvedHi(const programOptionsSettings &o) const
{
    return hi == RANGE_IDEAL_THREADS ? o.idealThreads : hi;
}

// Resolved like the upper bound, so a core count of 12 stored on a larger machine becomes 8 on a
// record with 8 ideal threads.
int settingsKey_t::resolvedReplacement(const programOptionsSettings &o) const
{
    return replacement == RANGE_IDEAL_THREADS ? o.idealThreads : replacement;
}

// An unranged key accepts every value. The lower bound is compared as it stands; the thread marker
// is resolved for the upper bound and the replacement.
bool settingsKey_t::inRange(const programOptionsSettings &o, int value) const
{
    if (!ranged)
        return true;
    // The list takes the place of the bounds instead of adding to them: BatchFormat 5 lies within
    // 0..21 but is not listed, so it is refused.
    if (!allowed.isEmpty())
        return allowed.contains(value);
    return value >= lo && value <= resolvedHi(o);
}

// The record cannot be const, because field() hands out a writable pointer that set() and
// validate() use as well. The cast is right as long as the tag matches the member, which FIELD
// ensures by deducing both from the same name.
QVariant settingsKey_t::get(programOptionsSettings &o) const
{
    void *p = field(o);
    switch (type) {
    case Bool: return QVariant(*static_cast<bool *>(p));
    case Int: return QVariant(*static_cast<int *>(p));
    case Double: return QVariant(*static_cast<double *>(p));
    case String: return QVariant(*static_cast<QString *>(p));
    }
    // Reached just for a tag outside the enum; the result is an invalid QVariant.
    return QVariant();
}

// QVariant does the conversion, and text that is no number turns into 0. No range is applied here:
// a JpegQuality of "abc" is first stored as 0, and validate later makes it 100.
void settingsKey_t::set(programOptionsSettings &o, const QVariant &value) const
{
    void *p = field(o);
    switch (type) {
    case Bool: *static_cast<bool *>(p) = value.toBool(); break;
    case Int: *static_cast<int *>(p) = value.toInt(); break;
    case Double: *static_cast<double *>(p) = value.toDouble(); break;
    case String: *static_cast<QString *>(p) = value.toString(); break;
    }
}

// ---------------------------------------------------------------------------

programOptionsSettings::screenInfo_t programOptionsSettings::screenInfo()
{
    // The override is returned whole, without the rounding of the ratio done below for a real
    // screen.
    if (screenOverride)
        return *screenOverride;
    screenInfo_t info;
    // The cast gives null both without an application object and with a console QCoreApplication,
    // so no screen is asked for unless a GUI application runs. The struct's own initial values are
    // returned then.
    const QScreen *screen = qobject_cast<QGuiApplication *>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    // The cast to int drops the fraction, so a ratio of 1.5 counts as 1 and 2.75 as 2.
    if (screen) {
        // The desktop's ratio is an integer (a fractional scale counts as its
        // whole part), at least 1.
        info.devicePixelRatio = std::max(1, int(screen->devicePixelRatio()));
        info.width = screen->geometry().width();
        info.logicalDpiX = qRound(screen->logicalDotsPerInchX());
    }
    return info;
}

// Null goes back to the real screen. Values already taken from the screen, such as a record's
// devicePixelRatio, do not change.
void programOptionsSettings::setScreenInfoOverride(const screenInfo_t *info)
{
    screenOverride = info;
}

// Gives the first choice for "Performance/Resample", which livePreviewStep later returns as the
// step. It is used for a missing key and again at each version upgrade.
int programOptionsSettings::resampleDefault(int idealThreads)
{
    // One thread settles the matter before the screen is looked at.
    if (idealThreads == 1)
        return 2;
    const screenInfo_t screen = screenInfo();
    if (screen.width > 2000)
        return 2;
    // Qt gives the width in device-independent pixels: a panel 3840 pixels wide at ratio 2 reports
    // 1920 and passes the width test, so the ratio has to be tested too.
    if (screen.devicePixelRatio > 1.0)
        return 2;
    return 1;
}

// The steps depend on each other: the thread count feeds the defaults and ranges used while
// reading, and reading decides whether the screen's ratio is kept and which scale applies.
programOptionsSettings::programOptionsSettings()
    : QObject(nullptr)
{
    fileDialogOptions = 0;
    // Must come before readSettings(true), which uses it for the core count defaults, the upper
    // bound of their range and the resample default. More than 64 processors count as 64.
    idealThreads = std::min(processorCount(), 64);
    resetOnExit = false;
    const screenInfo_t screen = screenInfo();
    devicePixelRatio = screen.devicePixelRatio;
    readSettings(true);
    // activeHighDpi is final at this point, because readSettings has copied the stored choice and
    // validate has cleared it on a screen of ratio 1.
    if (!activeHighDpi)
        devicePixelRatio = 1.0;
    logicalDpiX = screen.logicalDpiX;
    // Comes last because uiScale() reads both logicalDpiX and the activeScale that validate has
    // checked.
    uiScaleFactor = uiScale();
}

// Goes through the table once, setting each field and then doing the extra step tied to its key,
// if there is one. With `all` false the construction-only fields and the active copies of skin,
// scale and high DPI are not read again, though validate still checks the whole record.
void programOptionsSettings::readSettings(bool all)
{
    auto settings = platformSettings();

    for (const settingsKey_t &k : programOptionsKeys()) {
        if (k.allOnly && !all)
            continue;
        // The default is computed even when the key is stored, since it is an argument of the
        // call. It sees the fields set so far in this pass.
        k.set(*this, settings->value(k.key, k.defaultValue(*this)));

        const QLatin1String key(k.key);
        // The user folder's row comes earlier in the table, so its path is known here. mkpath also
        // makes missing parent folders; its result is not used, and reading goes on either way.
        if (key == QLatin1String("Installer/Language")) {
            if (!installer.userFolder.isEmpty() && !QDir(installer.userFolder).exists())
                QDir().mkpath(installer.userFolder);
        } else if (key == QLatin1String("Scratchpad/Path")) {
            // The directory in use is chosen once per run: a later read (the
            // options dialog) must not move it to a directory the session
            // does not live in.
            if (all)
                scratchpad.pathCurrent = scratchpad.path;
        } else if (key == QLatin1String("SavingResult/DefaultOutputFileName")) {
            // An empty pattern is filled from the two legacy keys. A suffix "hdr" gives
            // "%C%L_hdr%P", or "%C%L_hdr" when the preset name was switched off. No suffix gives
            // the built-in pattern.
            if (savingResult.defaultOutputFileName.isEmpty()) {
                QString suffix = settings->value("SavingResult/Suffix", QString()).toString();
                // The percent sign introduces the pattern's own marks, so one inside the old
                // suffix could be taken for a mark.
                suffix.remove('%');
                if (suffix.isEmpty()) {
                    savingResult.defaultOutputFileName = DEFAULT_OUTPUT_FILE_NAME;
                } else {
                    // A store without this key counts as having the preset name switched on.
                    const bool addPreset = settings->value("SavingResult/AddPresetNameSuffix", true).toBool();
                    savingResult.defaultOutputFileName = "%C%L_" + suffix + (addPreset ? "%P" : "");
                }
            }
        } else if (key == QLatin1String("SavingResult/ResizeLongEdge")) {
            // The flag has no row in the table, so resizing starts switched off after each read
            // while the edge length itself is remembered.
            savingResult.resizeEnabled = false;
        } else if (key == QLatin1String("OpenSaveDialogs/Native")) {
            // This key is read on each call, so a change of the option reaches the dialog flags
            // without a restart.
            fileDialogOptions = openSaveDialogs.native ? 0 : int(QFileDialog::DontUseNativeDialog);
        } else if (key == QLatin1String("UserInterface/Skin")) {
            // The active copies of skin, scale and high DPI are what the session runs with. A
            // choice changed later in userInterface is written to the store but takes effect at
            // the next construction. Keeping them apart also lets validate correct the active
            // value without altering the stored choice.
            activeSkin = userInterface.skin;
        } else if (key == QLatin1String("UserInterface/Scale")) {
            activeScale = userInterface.scale;
        } else if (key == QLatin1String("UserInterface/HighDPI")) {
            activeHighDpi = userInterface.highDPI;
        }
    }

    // Version upgrade. Written through a copy of the file: a full disk
    // never cuts the file short. Should the write fail, the record holds
    // the upgraded values all the same, and writeSettings() stores them
    // with the version.
    const QString storedVersion = settings->value("CurrentVersion", QString()).toString();
    // The store is let go before the upgrade, as changeStoredSettings replaces the file.
    settings.reset();
    // Any difference counts, including the empty version of a new store and the version of a newer
    // program. The user's choices for live tone mapping and resample are overridden once for each
    // such change.
    if (storedVersion != QLatin1String(PROGRAM_VERSION)) {
        performance.liveToneMapping = true;
        performance.resample = resampleDefault(idealThreads);
        const int resample = performance.resample;
        changeStoredSettings([resample](QSettings &store) {
            store.setValue("CurrentVersion", QString(PROGRAM_VERSION));
            store.setValue("Performance/LiveToneMapping", true);
            store.setValue("Performance/Resample", resample);
        });
    }

    // Comes after the upgrade, so the values set there pass the same checks as those read.
    validate();
}

// Tries three places in turn: the chosen directory, the system's temporary directory and the user
// folder. It runs with each validate, so with each read and write. With the default empty path,
// the first test fails, `standard` becomes true and pathCurrent becomes the temporary directory.
void programOptionsSettings::selectScratchpad()
{
    // The empty path is ruled out first, before the directory tests see it.
    auto usable = [](const QString &dir) { return !dir.isEmpty() && dirExists(dir) && isDirWritable(dir); };

    // The fall-backs are noted in the debug log; standard output belongs to
    // the scripts that start the program (and the empty path of the default
    // set-up goes this way at every start).
    if (!usable(scratchpad.path) || !usable(scratchpad.pathCurrent)) {
        debugLog("(1)>> scratchpad.path = '%s'\n", scratchpad.path.toLocal8Bit().constData());
        debugLog("(1)>> scratchpad.pathCurrent = '%s'\n", scratchpad.pathCurrent.toLocal8Bit().constData());
        debugLog("(1)>> - not accessible, trying standard temp location\n");
        // Both path and pathCurrent have to be usable, as they can differ once the option is
        // edited. Setting the flag sends control into the next block even if the user had chosen a
        // directory.
        scratchpad.standard = true;
    }
    if (scratchpad.standard) {
        // The cleared path stands for "standard" in the store as well, and makes the next call
        // come through here again.
        scratchpad.path.clear();
        scratchpad.pathCurrent = QDir::tempPath();
        if (!usable(scratchpad.pathCurrent)) {
            debugLog("(2)>> scratchpad.pathCurrent = '%s'\n", scratchpad.pathCurrent.toLocal8Bit().constData());
            debugLog("(2)>> - not accessible, using User directory\n");
            // With the flag off and both paths set to the user folder, a later call keeps that
            // folder, as long as it is usable, and does not go back to the temporary directory.
            scratchpad.standard = false;
            scratchpad.pathCurrent = defaultUserFolder();
            scratchpad.path = scratchpad.pathCurrent;
        }
    }
}

// Corrects the record in place and reports nothing, so callers must expect fields to change. It
// runs after each read and before each write, which keeps refused values out of the store too.
void programOptionsSettings::validate()
{
    // Checks the active copies; userInterface.skin and userInterface.scale keep what was read. The
    // limits 0..4 of the scale match the cases of uiScale().
    if (activeSkin < 0 || activeSkin > 1)
        activeSkin = 0;
    if (activeScale < 0 || activeScale > 4)
        activeScale = 0;

    selectScratchpad();

    for (const settingsKey_t &k : programOptionsKeys()) {
        // The cast below holds for Int fields alone, so an entry of another type is passed over
        // even if it is marked as ranged.
        if (!k.ranged || k.type != settingsKey_t::Int)
            continue;
        int &value = *static_cast<int *>(k.field(*this));
        if (!k.inRange(*this, value))
            value = k.resolvedReplacement(*this);
    }

    // The RAW decoder takes brightness and contrast as they are when no
    // dialog is shown (the automatic run, batches): a hand-edited value the
    // dialog never offers (not a number, negative, huge) spoilt the picture.
    for (double *v : {&loadRAW.brightness, &loadRAW.contrast}) {
        // Brightness may run from 0.1 to 10 and contrast from 0.8 to 2. A contrast of 0.5 becomes
        // the neutral 1.0, not the nearest bound.
        const bool brightness = v == &loadRAW.brightness;
        const double lo = brightness ? 0.1 : 0.8, hi = brightness ? 10.0 : 2.0;
        // Written as a negated "is good" test so that a NaN, which fails each comparison, is
        // replaced as well.
        if (!(std::isfinite(*v) && *v >= lo && *v <= hi))
            *v = 1.0;
    }

    // Arguments without the %R mark are dropped whole: "-open" becomes "%R", not "-open %R".
    if (!externalEditor.args.contains("%R"))
        externalEditor.args = "%R";
    // An enabled editor whose program is missing is switched off and its path forgotten. A
    // disabled one keeps its path unchecked, so the path is still there when the editor is enabled
    // again.
    if (externalEditor.enabled && !fileExists(externalEditor.path)) {
        externalEditor.enabled = false;
        externalEditor.path.clear();
    }
    if (!fileExists(colorManagement.customMonitorProfile))
        colorManagement.customMonitorProfile.clear();

    savingResult.defaultOutputFileName = validateOutputFileName(savingResult.defaultOutputFileName);

    // The three modes exclude each other. LDR and Automatic both on add up to 2, and since nothing
    // tells which was meant, all three go off. None on is a valid state and stays so.
    const int autoModes = int(batch.autoCreateLDR) + int(batch.autoCreateFixed) + int(batch.autoCreateAutomatic);
    if (autoModes != 1)
        batch.autoCreateLDR = batch.autoCreateFixed = batch.autoCreateAutomatic = false;

    // A project has to keep at least one of the two, the merged data or the inputs; with both off
    // the inputs are chosen.
    if (!misc.saveHdrDataInProject && !misc.saveInputsInProject)
        misc.saveInputsInProject = true;

    if (!fileExists(misc.defaultToneMappingSettings))
        misc.defaultToneMappingSettings = defaultToneMappingSettingsPath();

    // High DPI has no effect at ratio 1, so the active flag is cleared. userInterface.highDPI
    // stays as it was, which keeps the choice for a later start on another screen.
    if (screenInfo().devicePixelRatio == 1.0)
        activeHighDpi = false;
}

// Copies the store, lets `change` edit the copy, reads the copy back to see that it is whole and
// then moves it into place. Until that last step the stored file is only read, so an earlier
// failure leaves it as it was. Returns false on failure, with the reason in `why` unless that is
// null.
bool changeStoredSettings(const std::function<void(QSettings &)> &change, QString *why)
{
    const QString path = platformSettingsPath();
    const QString file = checkedSaveFile::savedFileOf(path);
    // Logs, fills `why` and returns false, so each failing step can end with a single return.
    auto failed = [&](const QString &reason) {
        debugLog("%s: failed to write '%s': %s\n", "changeStoredSettings", qPrintable(path), qPrintable(reason));
        if (why)
            *why = reason;
        return false;
    };
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        return failed(QStringLiteral("the folder cannot be made"));
    // A name removeLeftovers() knows: a copy a killed run left goes with the
    // next save of the file.
    const QString copy = checkedSaveFile::temporaryPathFor(file);
    // With no file yet there is nothing to copy, and QSettings starts from an empty store.
    if (QFileInfo::exists(file)) {
        QFile old(file);
        if (!old.open(QIODevice::ReadOnly))
            return failed(old.errorString());
        const QByteArray bytes = old.readAll();
        checkedSaveFile start(copy);
        // A short write counts as failure too, hence the comparison with the full size. Keys that
        // `change` does not touch survive only because the whole old file was copied.
        if (!start.open(QIODevice::WriteOnly) || start.write(bytes) != bytes.size() || !start.commit())
            return failed(start.errorText());
    }
    int keys = 0;
    bool stored = false;
    {
        // The inner block destroys the QSettings object before the copy is read back and moved.
        QSettings settings(copy, QSettings::IniFormat);
        // Set before any value is read or written, since the codec governs how the INI text is
        // decoded and encoded.
        settings.setIniCodec("UTF-8");
        change(settings);
        // Forces the write now, so that the status below tells how it went instead of it happening
        // unseen in the destructor.
        settings.sync();
        // A format error is the old file's (read, then written anew); only
        // an access error means that nothing was stored.
        stored = settings.status() != QSettings::AccessError;
        // Counts the keys QSettings believes it holds, old ones included; the check below compares
        // the file with this number.
        keys = settings.allKeys().size();
    }
    if (!stored) {
        QFile::remove(copy);
        return failed(QStringLiteral("the settings could not be written"));
    }
    // Whole: one "key=value" line per key (sections and blank lines between
    // them), the last line ended. A store without keys has no file.
    int lines = 0;
    // With no keys there is no last line to be ended.
    bool ended = keys == 0;
    QFile written(copy);
    if (written.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = written.readAll();
        // The line count alone misses a cut inside the last value: "Dpi=3" left from "Dpi=300"
        // still counts as a line, but the newline after it is missing.
        ended = ended || bytes.endsWith('\n');
        for (const QByteArray &line : bytes.split('\n')) {
            const QByteArray t = line.trimmed();
            if (!t.isEmpty() && !t.startsWith('[') && !t.startsWith(';') && t.contains('='))
                ++lines;
        }
        // Closed before the move, as Windows does not rename a file that is held open this way.
        written.close();
    } else if (keys == 0) {
        // QSettings wrote nothing for an empty store: the file goes empty.
        checkedSaveFile empty(copy);
        if (!empty.open(QIODevice::WriteOnly) || !empty.commit())
            return failed(empty.errorText());
    }
    // Also catches a copy that could not be opened although keys were expected: `ended` is then
    // still false and `lines` is 0.
    if (!ended || lines != keys) {
        QFile::remove(copy);
        return failed(QStringLiteral("the file was cut short (%1 of %2 keys)").arg(lines).arg(keys));
    }
    QString reason;
    // The first step that touches the stored file itself.
    if (!checkedSaveFile::moveFinishedFile(copy, path, false, &reason))
        return failed(reason);
    return true;
}

namespace {
// Every change of the store, the platform layer's too (the debug log's
// "LogToFile"), goes through the checked writer. Installed while the
// program starts; the linker keeps this file in every program that links
// the library (lumidraSettingsWriterAnchor, CMakeLists.txt).
const bool settingsWriterInstalled = (setSettingsWriter(&changeStoredSettings), true);
} // namespace

// A const at namespace scope is private to its source file by default. This declaration gives it
// external linkage, so that other code can refer to it by name.
extern const int lumidraSettingsWriterAnchor;
// Reads a constant defined above in the same source file, which is therefore initialised first.
const int lumidraSettingsWriterAnchor = settingsWriterInstalled ? 1 : 0;

// Stores the record in optionsInstance, not the object it might be called on. Returns false
// without a record or when the checked write fails.
bool programOptionsSettings::writeSettings()
{
    programOptionsSettings *o = optionsInstance;
    if (!o) {
        debugLog("%s: no settings record\n", "programOptionsSettings::writeSettings");
        return false;
    }
    // Acts on the live record, so saving can change settings the program is using, for example by
    // switching off an editor whose file has gone.
    o->validate();
    // Through a copy of the file: a full disk never cuts the file short.
    // The record went through the version upgrade when it was read: its
    // version goes with it (a start whose upgrade could not be stored would
    // otherwise upgrade again at the next start, over the choices stored here).
    return changeStoredSettings([o](QSettings &settings) {
        // Keys that are not marked as written keep their old text, because the store being edited
        // starts as a copy of the old file.
        for (const settingsKey_t &k : programOptionsKeys())
            if (k.written)
                settings.setValue(k.key, k.get(*o));
        // "Installer/Language" is a read-only row, so the loop leaves it out; this helper is given
        // the language chosen in the program instead.
        writeInstallerLanguage(settings, o->misc.language);
        settings.setValue("CurrentVersion", QString(PROGRAM_VERSION));
    });
}

// Depends on activeScale having passed validate and, for choice 0, on logicalDpiX being set.
double programOptionsSettings::uiScale() const
{
    switch (activeScale) {
    // Follows the desktop, with 96 dpi as 1.0: 120 dpi gives 1.25 and 144 dpi gives 1.5.
    case 0: return logicalDpiX / 96.0;
    case 1: return 0.9;
    case 3: return 1.1;
    case 4: return 1.2;
    // Choice 2 is the plain size and lands here.
    default: return 1.0;
    }
}

// Empties the store but not the record in memory: a writeSettings afterwards would store the
// present values again. The result of the write is not passed on.
void resetAllSettings()
{
    changeStoredSettings([](QSettings &settings) {
        // remove() takes a single key or a whole group. These three are named because
        // childGroups() would not list them if they are keys at the top level.
        settings.remove("Screen");
        settings.remove("WindowGeometry");
        settings.remove("WindowMaximized");
        // Lists groups only, so other top-level keys such as "CurrentVersion" stay, and an
        // unchanged version means that the next read runs no upgrade.
        const QStringList groups = settings.childGroups();
        for (const QString &g : groups)
            settings.remove(g);
    });
}

// Gives 1 when there is no record or live tone mapping is off; otherwise the resample choice, so a
// setting of 2 gives 2.
int livePreviewStep()
{
    if (!optionsInstance || !optionsInstance->performance.liveToneMapping)
        return 1;
    // The lower bound covers a field set directly since the last validate, so the step cannot be
    // zero or negative.
    return std::max(1, optionsInstance->performance.resample);
}
