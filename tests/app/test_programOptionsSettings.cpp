// The settings record against the INI store: defaults of a first start, every
// key round-tripped, range replacement, keys that are never written, the
// version upgrade, validation rules and the reset.

#include "app/outputNameAndLanguage.h"
#include "app/programOptionsKeys.h"
#include "app/programOptionsSettings.h"
#include "app/settingsStore.h"
#include "platform/platformSettings.h"
#include "testSupport.h"
#include "platform/processorCount.h"
#include "../imageio/writeFailure.h"

#include <QDir>
#include <QRect>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <atomic>
#include <thread>
#include <unistd.h>
#include <map>
#include <memory>

namespace {

// Converts a value to the type its key declares, so a default or a chosen value is compared with
// the record's field in that type. A default given as an int under a Double key, for example, is
// compared as a double.
QVariant asType(const settingsKey_t &k, const QVariant &v)
{
    // There is no default case, so a compiler can warn when a type is added to the enumeration and
    // not handled here.
    switch (k.type) {
    case settingsKey_t::Bool: return v.toBool();
    case settingsKey_t::Int: return v.toInt();
    case settingsKey_t::Double: return v.toDouble();
    case settingsKey_t::String: return v.toString();
    }
    return v;
}

// Gives a test an empty settings store and no current record. The tests put raw values in with
// store(), build a record, whose constructor reads the store, and look at its fields; write()
// sends a record back and stored() shows what arrived. The store, optionsInstance and the screen
// override are shared by the whole process, so they are put back after the test as well.
class settingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platformSettings()->clear();
        optionsInstance = nullptr;
    }
    void TearDown() override
    {
        // Some tests point optionsInstance at a record on their own stack. An ASSERT that ends
        // such a test early skips its own clean-up, and the pointer would then outlive the record.
        optionsInstance = nullptr;
        // Takes away a screen that a test has set, so the next record reads the real one again.
        programOptionsSettings::setScreenInfoOverride(nullptr);
        platformSettings()->clear();
    }
    static QVariant stored(const QString &key) { return platformSettings()->value(key); }
    static bool isStored(const QString &key) { return platformSettings()->contains(key); }
    static void store(const QString &key, const QVariant &v) { platformSettings()->setValue(key, v); }
    // Marks the store as already upgraded. Without it, building a record runs the version upgrade,
    // which replaces the stored Performance/LiveToneMapping and Performance/Resample before a test
    // can look at them.
    static void storeCurrentVersion() { store("CurrentVersion", PROGRAM_VERSION); }

    // Writes the record through writeSettings (which works on optionsInstance).
    static void write(programOptionsSettings &o)
    {
        // The record is lent for this one call and stays owned by the caller. The result of
        // writeSettings is dropped here, so tests about failing writes set optionsInstance
        // themselves and call it directly.
        optionsInstance = &o;
        programOptionsSettings::writeSettings();
        optionsInstance = nullptr;
    }
};

} // namespace

TEST_F(settingsStore, tableHoldsEveryWrittenKeyOnce)
{
    int written = 0;
    std::map<QString, int> seen;
    for (const settingsKey_t &k : programOptionsKeys()) {
        written += k.written ? 1 : 0;
        // The first sight of a key counts 1; a second entry with the same name counts 2 and fails
        // with the key's name.
        EXPECT_EQ(++seen[k.key], 1) << k.key;
        // The range tests further down read ranged keys with toInt, so a range on another type
        // would not be tested properly.
        if (k.ranged) {
            EXPECT_EQ(k.type, settingsKey_t::Int) << k.key;
        }
    }
    // The number is kept by hand: adding a written key to the table, or taking one out, means
    // changing it here too.
    EXPECT_EQ(written, 128); // with Misc/UpdateCheckAddress
}

TEST_F(settingsStore, firstStartGivesEveryDefault)
{
    programOptionsSettings o;
    for (const settingsKey_t &k : programOptionsKeys()) {
        // The output name is left out of the comparison with the table and checked by its literal
        // value after the loop.
        if (QLatin1String(k.key) == QLatin1String("SavingResult/DefaultOutputFileName"))
            continue;
        // This compares the record with the table's own defaults, so it proves that reading an
        // empty store applies the table, not that the table is right. The test after this one has
        // the values written out.
        EXPECT_EQ(k.get(o), asType(k, k.defaultValue(o))) << k.key;
    }
    EXPECT_EQ(o.savingResult.defaultOutputFileName, "%C%L_Lumidra%P");
    EXPECT_FALSE(o.savingResult.resizeEnabled);
    // The thread count stops at 64: 8 processors give 8, and 96 give 64.
    EXPECT_EQ(o.idealThreads, std::min(processorCount(), 64));
    EXPECT_EQ(o.performance.coreCount, o.idealThreads);
    EXPECT_EQ(o.fileDialogOptions, 0);
    EXPECT_TRUE(o.scratchpad.standard);
    EXPECT_EQ(o.scratchpad.pathCurrent, QDir::tempPath());
    EXPECT_TRUE(QDir(o.installer.userFolder).exists()) << "the user folder is created";

    // The version upgrade writes at once; nothing else is written by a read.
    EXPECT_EQ(stored("CurrentVersion").toString(), LUMIDRA_VERSION);
    EXPECT_EQ(stored("Performance/LiveToneMapping").toBool(), true);
    EXPECT_EQ(stored("Performance/Resample").toInt(), o.performance.resample);
    // Two ordinary keys stand for the rest: their defaults are in the record, but reading them
    // must not have put them into the store.
    EXPECT_FALSE(isStored("SavingResult/JpegQuality"));
    EXPECT_FALSE(isStored("SavingResult/DefaultOutputFileName"));
}

// The defaults and ranges below are written out here, from the program's
// documented list of stored settings, and not taken from the key table, so a
// wrong entry in the table shows up as a difference. (The two legacy suffix
// keys and CurrentVersion have no field in the record; other tests cover them.)
TEST_F(settingsStore, firstStartGivesTheDocumentedDefaults)
{
    const struct {
        const char *key;
        QVariant value;
    } defaults[] = {
        {"ShowQtAbout", QVariant(false)},
        {"Scratchpad/Path", QVariant(QString())},
        {"Scratchpad/Standard", QVariant(true)},
        {"Performance/LiveToneMapping", QVariant(true)},
        {"Performance/LiveToneMappingWhileZoomingAndPanning", QVariant(false)},
        {"ExternalEditor/Enabled", QVariant(false)},
        {"ExternalEditor/Args", QVariant(QString("%R"))},
        {"ExternalEditor/Path", QVariant(QString())},
        {"ExternalEditor/Compression", QVariant(0)},
        {"ExternalEditor/BitDepth", QVariant(1)},
        {"ExternalEditor/TransferExif", QVariant(true)},
        {"ExternalEditor/TransferExifGPS", QVariant(true)},
        {"ExternalEditor/ConvertToSrgb", QVariant(false)},
        {"ExternalEditor/Dpi", QVariant(300)},
        {"SavingResult/JpegQuality", QVariant(100)},
        {"SavingResult/TiffBitDepth", QVariant(1)},
        {"SavingResult/TiffCompression", QVariant(0)},
        {"SavingResult/TransferExif", QVariant(true)},
        {"SavingResult/TransferExifGPS", QVariant(true)},
        {"SavingResult/ConvertToSrgb", QVariant(false)},
        {"SavingResult/Dpi", QVariant(300)},
        {"SavingResult/Format", QVariant(0)},
        {"SavingResult/BatchFormat", QVariant(0)},
        {"SavingResult/HdrFormat", QVariant(0)},
        {"SavingResult/HdrFormatTiffCompression", QVariant(true)},
        {"SavingResult/HdrNormalize", QVariant(false)},
        {"SavingResult/SaveToSourceDirByDefault", QVariant(false)},
        {"SavingResult/HdrRemoveExpTime", QVariant(true)},
        {"SavingResult/ResizeLongEdge", QVariant(1920)},
        {"NewProject/ShowFileOpen", QVariant(true)},
        {"NewProject/ResetColorAdjustment", QVariant(true)},
        {"NewProject/AutoLDR", QVariant(false)},
        {"Misc/ZoomWithCtrl", QVariant(false)},
        {"Misc/LayerMaskUndo", QVariant(true)},
        {"OpenSaveDialogs/Native", QVariant(true)},
        {"UserInterface/Skin", QVariant(0)},
        {"UserInterface/Scale", QVariant(0)},
        {"Alignment/Method", QVariant(3)},
        {"Alignment/AutoContrast", QVariant(false)},
        {"SavePreprocessed/Format", QVariant(0)},
        {"SavePreprocessed/PrefixSuffix", QVariant(QString("preprocessed"))},
        {"SavePreprocessed/Prefix", QVariant(false)},
        {"Batch/AutoCreate/LDR", QVariant(false)},
        {"Batch/AutoCreate/Fixed", QVariant(false)},
        {"Batch/AutoCreate/FixedCount", QVariant(3)},
        {"Batch/AutoCreate/Automatic", QVariant(true)},
        {"Batch/AutoCreate/AutomaticMaxCount", QVariant(9)},
        {"Batch/AutoCreate/AutomaticAEB", QVariant(false)},
        {"Batch/AutoCreate/Filter", QVariant(0)},
        {"Batch/SavePolicy", QVariant(1)},
        {"Batch/SkipExisting", QVariant(false)},
        {"Batch/GenerateThumbnails", QVariant(true)},
        {"Batch/ThumbnailSize", QVariant(60)},
        {"Batch/CreateTask_LastFilter", QVariant(QString())},
        {"Batch/SaveTo_Custom", QVariant(false)},
        {"Batch/GhostRemovalBase", QVariant(0)},
        {"OpenSaveDialogs/OpenSavePhoto_LastFilter", QVariant(QString())},
        {"Misc/AutoCheckUpdates", QVariant(true)},
        {"Misc/BackgroundColor", QVariant(2)},
        {"Misc/PresetFilter/Option", QVariant(0)},
        {"Misc/PresetFilter/UserGroup", QVariant(QString())},
        {"Misc/ShowCropGuidelines", QVariant(true)},
        {"Misc/MaskPaintingIntelligent", QVariant(true)},
        {"Misc/MaskPaintingIntelligentThreshold", QVariant(4)},
        {"Misc/PresetThumbSize", QVariant(300)},
        {"Misc/SaveHdrDataInProject", QVariant(false)},
        {"Misc/SaveInputsInProject", QVariant(true)},
        {"Misc/SplitViewMode", QVariant(1)},
        {"Misc/RequireCameraAndLensMountsMatching", QVariant(true)},
        {"OptionsOnLoad/Enabled", QVariant(false)},
        {"OptionsOnLoad/Resize", QVariant(1)},
        {"OptionsOnLoad/AutoRotation", QVariant(true)},
        {"GenerateHDR/AutoAlign", QVariant(true)},
        {"GenerateHDR/AutoLensCorrection", QVariant(false)},
        {"GenerateHDR/MoreOptions", QVariant(false)},
        {"GenerateHDR/Method", QVariant(0)},
        {"GenerateHDR/TrueHDR_selectivity", QVariant(2)},
        {"GenerateHDR/SmartMerge_strength", QVariant(1)},
        {"GenerateHDR/GhostRemoval", QVariant(false)},
        {"GenerateHDR/GhostRemovalMode", QVariant(1)},
        {"GenerateHDR/GhostRemovalRepair", QVariant(true)},
        {"GenerateHDR/GhostRemovalSmoothness", QVariant(5)},
        {"GenerateHDR/GhostRemovalStrength", QVariant(4)},
        {"GenerateHDR/SaveHDRtoFile", QVariant(false)},
        {"GenerateHDR/NoiseFilter", QVariant(true)},
        {"GenerateHDR/NoiseFilterStrength", QVariant(2)},
        {"GenerateHDR/NoiseFilterSoftness", QVariant(2)},
        {"GenerateHDR/DontRecoverResponceCurve", QVariant(false)},
        {"LoadHDR/ColorSpace", QVariant(0)},
        {"LoadHDR/NoiseFilter", QVariant(true)},
        {"LoadHDR/NoiseFilterStrength", QVariant(2)},
        {"LoadHDR/NoiseFilterSoftness", QVariant(2)},
        {"LoadRAW/UseLibraw", QVariant(true)},
        {"LoadRAW/AutoPreview", QVariant(true)},
        {"LoadRAW/ColorSpace", QVariant(1)},
        {"LoadRAW/WhiteBalance", QVariant(0)},
        {"LoadRAW/Other", QVariant(false)},
        {"LoadRAW/RecoverHighlights", QVariant(false)},
        {"LoadRAW/AutoBrighten", QVariant(false)},
        {"LoadRAW/Brightness", QVariant(1.0)},
        {"LoadRAW/Contrast", QVariant(1.0)},
        {"LoadRAW/NoiseFilter", QVariant(false)},
        {"LoadRAW/NoiseFilterWavelet", QVariant(2)},
        {"LoadRAW/NoiseFilterMedian", QVariant(1)},
        {"LoadRAW/RGGB", QVariant(false)},
        {"LoadRAW/LoadAllWithTheSameSettings", QVariant(true)},
        {"EnhanceLDR/NoiseFilter", QVariant(true)},
        {"EnhanceLDR/NoiseFilterStrength", QVariant(2)},
        {"EnhanceLDR/NoiseFilterSoftness", QVariant(2)},
        {"Processing/PanoramaMode", QVariant(false)},
        {"ColorManagement/Enabled", QVariant(true)},
        {"ColorManagement/BpCompensation", QVariant(false)},
        {"ColorManagement/InputProfile", QVariant(0)},
        {"ColorManagement/OutputProfile", QVariant(1)},
        {"ColorManagement/Intent", QVariant(0)},
        {"ColorManagement/CustomMonitorProfile", QVariant(QString())},
    };
    // The store is empty here, so the record holds what a first start would show.
    programOptionsSettings o;
    int checked = 0;
    for (const auto &d : defaults) {
        const settingsKey_t *k = findProgramOptionsKey(d.key);
        // A name missing from the table is reported and the loop goes on, so one wrong name does
        // not hide the results of the rows after it.
        if (!k) {
            ADD_FAILURE() << d.key << " is not in the key table";
            continue;
        }
        EXPECT_EQ(k->get(o), d.value) << d.key;
        ++checked;
    }
    // The count of the rows above, to be changed together with them. It also falls short when a
    // row was skipped because its key was not found.
    EXPECT_EQ(checked, 116);
}

TEST_F(settingsStore, storedValuesOutsideTheDocumentedRangesAreReplaced)
{
    // The rows come in two kinds. With an empty list, minimum and maximum are both allowed and a
    // value outside them gives the replacement. With a list, the two bounds are unused and stay 0.
    // The lists must be in ascending order, because the loop below takes their first and last
    // entries as the ends.
    const struct {
        const char *key;
        int minimum, maximum;   // allowed range (when no list is given)
        QVector<int> allowed;   // allowed values, when the range is a list
        int replacement;
    } ranges[] = {
        {"Performance/Resample", 0, 0, {1, 2, 4}, 1},
        {"ExternalEditor/Compression", 0, 2, {}, 0},
        {"ExternalEditor/BitDepth", 0, 0, {1, 2}, 1},
        {"SavingResult/JpegQuality", 70, 100, {}, 100},
        {"SavingResult/TiffBitDepth", 0, 0, {1, 2}, 1},
        {"SavingResult/TiffCompression", 0, 2, {}, 0},
        {"SavingResult/Format", 0, 2, {}, 0},
        {"SavingResult/BatchFormat", 0, 0, {0, 1, 2, 10, 11, 19, 20, 21}, 0},
        {"SavingResult/HdrFormat", 0, 2, {}, 0},
        {"Alignment/Method", 0, 3, {}, 3},
        {"SavePreprocessed/Format", 0, 2, {}, 0},
        {"Batch/AutoCreate/FixedCount", 2, 100, {}, 3},
        {"Batch/AutoCreate/AutomaticMaxCount", 2, 100, {}, 9},
        {"Batch/ThumbnailSize", 40, 120, {}, 60},
        {"Batch/GhostRemovalBase", 0, 1, {}, 0},
        {"Misc/PresetFilter/Option", 0, 2, {}, 0},
        {"Misc/PresetThumbSize", 148, 300, {}, 300},
        {"Misc/SplitViewMode", 1, 4, {}, 1},
        {"GenerateHDR/Method", 0, 2, {}, 0},
        {"GenerateHDR/TrueHDR_selectivity", 0, 3, {}, 2},
        {"GenerateHDR/GhostRemovalMode", 0, 0, {0, 1}, 1},
        {"GenerateHDR/GhostRemovalSmoothness", 1, 10, {}, 5},
        {"GenerateHDR/GhostRemovalStrength", 0, 9, {}, 4},
        {"LoadHDR/ColorSpace", 0, 4, {}, 0},
        {"LoadRAW/ColorSpace", 1, 4, {}, 1},
        {"LoadRAW/WhiteBalance", 0, 3, {}, 0},
        {"ColorManagement/InputProfile", 0, 4, {}, 0},
        {"ColorManagement/OutputProfile", 0, 5, {}, 1},
        {"ColorManagement/Intent", 0, 3, {}, 0},
    };
    // Needed for the Performance/Resample row: an upgrade would put the default over the stored 2
    // or 4 before it was checked.
    storeCurrentVersion();
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.key);
        const settingsKey_t *k = findProgramOptionsKey(r.key);
        ASSERT_TRUE(k);
        std::vector<std::pair<int, int>> cases; // stored, expected
        if (r.allowed.isEmpty()) {
            // Both edges and their outer neighbours. For 70 to 100 with replacement 100, the
            // stored values 69, 70, 100 and 101 must read as 100, 70, 100 and 100.
            cases = {{r.minimum - 1, r.replacement}, {r.minimum, r.minimum},
                     {r.maximum, r.maximum}, {r.maximum + 1, r.replacement}};
        } else {
            for (int v : r.allowed)
                cases.push_back({v, v});
            // Walks from one below the list to one above it and takes whatever the list leaves
            // out, gaps included. For {1, 2, 4} that is 0, 3 and 5; for the batch formats it is
            // -1, 3 to 9, 12 to 18, and 22.
            for (int v = r.allowed.front() - 1; v <= r.allowed.back() + 1; ++v)
                if (!r.allowed.contains(v))
                    cases.push_back({v, r.replacement});
        }
        for (const auto &c : cases) {
            store(r.key, c.first);
            // The record is built anew for each value because its constructor does the reading.
            programOptionsSettings o;
            EXPECT_EQ(k->get(o).toInt(), c.second) << "stored " << c.first;
        }
        // Takes the last value, which is out of range, back out, so the next key is tested with
        // nothing else unusual in the store.
        platformSettings()->remove(r.key);
    }
}

TEST_F(settingsStore, everyWrittenKeyRoundTrips)
{
    // The paths used below must really exist: reading clears an editor or profile path that leads
    // nowhere and gives up a scratch folder it cannot use, and the round trip would then fail for
    // a reason that has nothing to do with storing.
    const QString dir = testSupport::freshDir();
    const QString aFile = dir + "/editor.bin";
    ASSERT_TRUE(testSupport::writeFile(aFile, "x"));
    const QString scratch = dir + "/scratch";
    ASSERT_TRUE(QDir().mkpath(scratch));

    // Values that validation accepts and that differ from the defaults.
    const std::map<QString, QVariant> special = {
        {"Scratchpad/Path", scratch},
        {"Scratchpad/Standard", false},
        {"ExternalEditor/Enabled", true},
        {"ExternalEditor/Path", aFile},
        {"ExternalEditor/Args", "-open %R -quiet"},
        {"SavingResult/DefaultOutputFileName", "%F_%N"},
        {"Misc/DefaultToneMappingSettings", aFile},
        {"ColorManagement/CustomMonitorProfile", aFile},
        {"Misc/Language", "de"},
        {"UserInterface/Skin", 1},
        {"UserInterface/Scale", 3},
        {"Batch/AutoCreate/LDR", true},
        {"Batch/AutoCreate/Fixed", false},
        {"Batch/AutoCreate/Automatic", false},
        {"Misc/SaveHdrDataInProject", true},
        {"Misc/SaveInputsInProject", false},
        {"LoadRAW/Contrast", 1.75}, // the RAW dialog offers 0.8 .. 2
    };

    // This record stands for the session in which the person changes the options. The chosen map
    // remembers what went into it, for comparison with a second record later.
    programOptionsSettings first;
    std::map<QString, QVariant> chosen;
    for (const settingsKey_t &k : programOptionsKeys()) {
        if (!k.written)
            continue;
        QVariant v;
        // Some keys cannot take a made-up value because reading checks them against each other.
        // The editor stays enabled only with a usable path, its arguments need %R, the LDR choice
        // excludes the automatic one, and saving the inputs may be off only while the HDR data is
        // saved.
        const auto it = special.find(k.key);
        if (it != special.end()) {
            v = it->second;
        } else {
            // A key without a special value gets one that differs from its default. Otherwise a
            // key that was never stored would read back as its default and pass unnoticed.
            const QVariant def = asType(k, k.defaultValue(first));
            switch (k.type) {
            case settingsKey_t::Bool: v = !def.toBool(); break;
            case settingsKey_t::Double: v = def.toDouble() + 1.25; break;
            case settingsKey_t::String: v = QString("value of %1").arg(k.key); break;
            case settingsKey_t::Int:
                // Without a range, a shifted number will do: 300 becomes 307.
                if (!k.ranged) {
                    v = def.toInt() + 7;
                } else if (!k.allowed.isEmpty()) {
                    // Takes the first allowed value, or the last when the first is the default:
                    // {1, 2} with default 1 gives 2.
                    v = k.allowed.first() != def.toInt() ? k.allowed.first() : k.allowed.last();
                } else {
                    // Takes the lower end unless that is the default: 70 to 100 with default 100
                    // gives 70, while 0 to 2 with default 0 gives 2. The upper end is resolved
                    // through the record because for some keys it is the thread count.
                    v = k.lo != def.toInt() ? k.lo : k.resolvedHi(first);
                }
                break;
            }
        }
        k.set(first, v);
        chosen[k.key] = asType(k, v);
    }
    // The next-start fields are written, not the active copies.
    first.activeSkin = 0;
    first.activeScale = 0;
    write(first);

    // Checked apart from the values, so a key that was never written is named as such and not
    // merely as a wrong value.
    for (const auto &kv : chosen)
        EXPECT_TRUE(isStored(kv.first)) << qPrintable(kv.first);
    EXPECT_EQ(stored("Installer/Language").toString(), "1031") << "written from Misc/Language";

    // A second record reads the store as the next start would. It shares nothing with the first
    // one but what was written.
    programOptionsSettings second;
    for (const settingsKey_t &k : programOptionsKeys()) {
        if (!k.written)
            continue;
        EXPECT_EQ(k.get(second), chosen[k.key]) << k.key;
    }
    // On a start the configured folder also becomes the one in use, since it exists and can be
    // written to.
    EXPECT_EQ(second.scratchpad.pathCurrent, scratch);
    // The first record had 0 in both active copies, so 1 and 3 can only come from the next-start
    // fields.
    EXPECT_EQ(second.activeSkin, 1);
    EXPECT_EQ(second.activeScale, 3);
    EXPECT_EQ(second.fileDialogOptions, 0x10) << "OpenSaveDialogs/Native false";
}

TEST_F(settingsStore, readOnlyKeysAreNeverWritten)
{
    programOptionsSettings o;
    // The fields get values other than their defaults, so a missing key below means that the key
    // is not written at all, and not just that an unchanged value was left out.
    o.ShowQtAbout = true;
    o.installer.userFolder = "/elsewhere";
    o.savingResult.resizeLongEdge = 777;
    o.savingResult.resizeEnabled = true;
    write(o);
    for (const char *key : {"ShowQtAbout", "Installer/UserFolder", "SavingResult/ResizeLongEdge",
                            "SavingResult/Suffix", "SavingResult/AddPresetNameSuffix"})
        EXPECT_FALSE(isStored(key)) << key;
    EXPECT_EQ(stored("Installer/Language").toString(), "1033");
    // Works in both directions: a written key must be in the store, and any other key must be
    // absent. Installer/Language is the one exception, stored from the language setting.
    for (const settingsKey_t &k : programOptionsKeys())
        EXPECT_EQ(isStored(k.key), k.written || QLatin1String(k.key) == QLatin1String("Installer/Language"))
            << k.key;
}

// Takes the bounds and the replacement from the key table, so a ranged key added there is tested
// without a change here. The written-out list above guards the numbers themselves.
TEST_F(settingsStore, everyRangedKeyReplacesOutOfRangeValues)
{
    storeCurrentVersion();
    const int ideal = std::min(processorCount(), 64);
    for (const settingsKey_t &k : programOptionsKeys()) {
        if (!k.ranged)
            continue;
        // RANGE_IDEAL_THREADS is a marker and not a number to count from: it stands for an upper
        // end known only at run time. With 8 processors the value stored is 9.
        for (int bad : {k.lo - 1, (k.hi == settingsKey_t::RANGE_IDEAL_THREADS ? ideal : k.hi) + 1}) {
            store(k.key, bad);
            programOptionsSettings o;
            // The replacement is resolved through the record, as it may depend on the thread count
            // found there.
            EXPECT_EQ(k.get(o).toInt(), k.resolvedReplacement(o)) << k.key << " = " << bad;
        }
        platformSettings()->remove(k.key);
    }
}

// One stored number and the number it must read as. Both fields can hold a marker instead, because
// the processor count is not known when the list of cases is built.
struct rangeCase_t {
    const char *key;
    // -2 is replaced by the processor count plus one.
    int stored;
    int expected; // -1 = idealThreads
};

// Joins the settings fixture with the parameter, so each case runs as a test of its own with a
// cleared store. Nothing needs adding to either base.
class settingsRange : public settingsStore, public ::testing::WithParamInterface<rangeCase_t>
{
};

TEST_P(settingsRange, storedValueReadsAs)
{
    const rangeCase_t c = GetParam();
    storeCurrentVersion();
    // One more than the machine has is always too many: 9 on 8 processors, and on a machine above
    // 64 it is over the cap as well. Because of the marker, a real -2 cannot be tried in these
    // cases.
    store(c.key, c.stored == -2 ? processorCount() + 1 : c.stored);
    programOptionsSettings o;
    // Looked up after the record was built, since the record finds out the thread count.
    const int expected = c.expected == -1 ? o.idealThreads : c.expected;
    EXPECT_EQ(findProgramOptionsKey(c.key)->get(o).toInt(), expected);
}

// The pairs 69 and 70, and 147 and 148, sit on either side of a lower limit. 12 and 3 fall into
// gaps of a list, where a plain check of both ends would let them pass.
INSTANTIATE_TEST_SUITE_P(cases, settingsRange,
                         ::testing::Values(rangeCase_t{"SavingResult/JpegQuality", 69, 100},
                                           rangeCase_t{"SavingResult/JpegQuality", 70, 70},
                                           rangeCase_t{"SavingResult/BatchFormat", 12, 0},
                                           rangeCase_t{"SavingResult/BatchFormat", 19, 19},
                                           rangeCase_t{"GenerateHDR/GhostRemovalSmoothness", 0, 5},
                                           rangeCase_t{"GenerateHDR/GhostRemovalStrength", 10, 4},
                                           rangeCase_t{"Performance/CoreCount", 0, -1},
                                           rangeCase_t{"Performance/CoreCount", -2, -1},
                                           rangeCase_t{"Performance/CoreCountBatch", 0, -1},
                                           rangeCase_t{"Performance/Resample", 3, 1},
                                           rangeCase_t{"Performance/Resample", 4, 4},
                                           rangeCase_t{"Misc/PresetThumbSize", 147, 300},
                                           rangeCase_t{"Misc/PresetThumbSize", 148, 148}));

TEST_F(settingsStore, userInterfaceRangesApplyToTheActiveCopyOnly)
{
    storeCurrentVersion();
    store("UserInterface/Skin", 5);
    store("UserInterface/Scale", 9);
    programOptionsSettings o;
    // Both stored numbers are out of range. The copies used in this run fall back to 0, while the
    // next-start fields keep 5 and 9 as stored, so a later write would not change them.
    EXPECT_EQ(o.activeSkin, 0);
    EXPECT_EQ(o.activeScale, 0);
    EXPECT_EQ(o.userInterface.skin, 5);
    EXPECT_EQ(o.userInterface.scale, 9);
}

TEST_F(settingsStore, legacySuffixBecomesThePattern)
{
    // The old suffix goes behind "%C%L_" with its percent signs taken out, so "_hdr%" gives
    // "%C%L__hdr" with two underscores. A missing preset key counts as true and adds %P. From "%%"
    // nothing is left, and the default pattern is used.
    struct {
        const char *suffix;
        QVariant addPreset;
        const char *expected;
    } cases[] = {
        {"_hdr%", false, "%C%L__hdr"},
        {"_hdr%", QVariant(), "%C%L__hdr%P"},
        {"%%", true, "%C%L_Lumidra%P"},
    };
    for (const auto &c : cases) {
        // The write at the end of a round stores the new pattern. Without this clear, the next
        // round would find that pattern beside its legacy keys.
        platformSettings()->clear();
        store("SavingResult/Suffix", c.suffix);
        if (c.addPreset.isValid())
            store("SavingResult/AddPresetNameSuffix", c.addPreset);
        programOptionsSettings o;
        EXPECT_EQ(o.savingResult.defaultOutputFileName, c.expected) << c.suffix;
        // Once written, the pattern has a key of its own, and the legacy suffix stays beside it
        // untouched.
        write(o);
        EXPECT_EQ(stored("SavingResult/DefaultOutputFileName").toString(), c.expected);
        EXPECT_EQ(stored("SavingResult/Suffix").toString(), c.suffix) << "legacy keys stay as they were";
    }
}

TEST_F(settingsStore, validationRules)
{
    storeCurrentVersion();
    // The values from here on each break a rule, and the checks after the read follow in the same
    // order. Here LDR and automatic exclude each other, and the conflict switches off all three
    // choices, not just one of them.
    store("Batch/AutoCreate/LDR", true);
    store("Batch/AutoCreate/Automatic", true);
    // Without %R the arguments have no place for the image's path, so they are replaced by "%R"
    // alone.
    store("ExternalEditor/Args", "-quiet");
    // An editor that does not exist is cleared from the record and switched off with it, so both
    // fields are checked.
    store("ExternalEditor/Enabled", true);
    store("ExternalEditor/Path", "/no/such/editor");
    store("ColorManagement/CustomMonitorProfile", "/no/such.icc");
    // With both set to false a project would hold neither the HDR data nor its inputs; reading
    // turns the inputs back on.
    store("Misc/SaveHdrDataInProject", false);
    store("Misc/SaveInputsInProject", false);
    // A missing settings file is not left empty as the profile is: the built-in default preset
    // takes its place.
    store("Misc/DefaultToneMappingSettings", "/no/such.lmsx");
    // The rejected pattern gives the default name.
    store("SavingResult/DefaultOutputFileName", "%F%C");
    programOptionsSettings o;
    EXPECT_FALSE(o.batch.autoCreateLDR || o.batch.autoCreateFixed || o.batch.autoCreateAutomatic);
    EXPECT_EQ(o.externalEditor.args, "%R");
    EXPECT_FALSE(o.externalEditor.enabled);
    EXPECT_TRUE(o.externalEditor.path.isEmpty());
    EXPECT_TRUE(o.colorManagement.customMonitorProfile.isEmpty());
    EXPECT_TRUE(o.misc.saveInputsInProject);
    EXPECT_TRUE(o.misc.defaultToneMappingSettings.endsWith("/built-in presets/default.lmsx"));
    EXPECT_EQ(o.savingResult.defaultOutputFileName, DEFAULT_OUTPUT_FILE_NAME);
}

TEST_F(settingsStore, versionUpgradeTouchesOnlyItsTwoKeys)
{
    // A version other than the program's own starts the upgrade when the record is built. The
    // values below differ from what the upgrade sets, so a change shows.
    store("CurrentVersion", "3.10.0");
    store("Performance/LiveToneMapping", false);
    store("Performance/Resample", 4);
    store("SavingResult/JpegQuality", 80);
    {
        programOptionsSettings o;
        EXPECT_TRUE(o.performance.liveToneMapping);
        EXPECT_EQ(o.performance.resample, programOptionsSettings::resampleDefault(o.idealThreads));
        // 80 is neither the default nor touched by the upgrade, which shows that other stored
        // choices come through.
        EXPECT_EQ(o.savingResult.jpegQuality, 80);
        EXPECT_EQ(stored("CurrentVersion").toString(), LUMIDRA_VERSION);
    }
    // Same version: the stored choices stay.
    store("Performance/LiveToneMapping", false);
    // The first record has stored the current version, so the second one finds nothing to upgrade
    // and must leave both values alone.
    store("Performance/Resample", 4);
    programOptionsSettings o;
    EXPECT_FALSE(o.performance.liveToneMapping);
    EXPECT_EQ(o.performance.resample, 4);
}

// The version upgrade at start on a full disk (here a file-size limit): the
// settings file stays as it was, with nothing beside it, while the record
// holds the upgraded values. Written later with room again, the record takes
// the version with it: the next start does not upgrade a second time over
// the choices it stored.
TEST_F(settingsStore, aVersionUpgradeOnAFullDiskKeepsTheFile)
{
    {
        // Writes a whole record first, so the file is large enough for the cuts below to fall
        // inside it, and holds a quality that is not the default.
        programOptionsSettings o;
        o.savingResult.jpegQuality = 80;
        write(o);
    }
    store("CurrentVersion", "3.10.0");
    store("Performance/LiveToneMapping", false);
    store("Performance/Resample", 4);
    const QString path = platformSettingsPath();
    const QByteArray before = testSupport::readFile(path);
    ASSERT_GT(before.size(), 1000);
    // Hidden files are listed too, so a temporary copy left beside the settings file would show as
    // an extra name.
    const QStringList files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);

    // Held outside the loop, because the record of the last round is used after the limit has
    // gone.
    std::unique_ptr<programOptionsSettings> started;
    // The cuts let through nothing, the first 100 bytes, half of the old size, and one byte less
    // than it.
    for (const rlim_t cut : {rlim_t(0), rlim_t(100), rlim_t(before.size() / 2), rlim_t(before.size() - 1)}) {
        SCOPED_TRACE(cut);
        {
            // The limit covers only the construction, where the upgrade tries to write. It ends
            // with the block, before the file is looked at.
            writeFailure::fileSizeLimit limit(cut);
            started = std::make_unique<programOptionsSettings>();
        }
        // A failed write must not hold back the upgrade in memory: this run works with the new
        // values although the file still has the old ones.
        EXPECT_TRUE(started->performance.liveToneMapping);
        EXPECT_EQ(started->performance.resample, programOptionsSettings::resampleDefault(started->idealThreads));
        EXPECT_EQ(testSupport::readFile(path), before);
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), files);
    }

    // The person's choices of that run, stored at its end.
    started->performance.liveToneMapping = false;
    // Both choices go against what the upgrade sets. Had the version not been stored along with
    // them, the next record would upgrade again and turn them back.
    started->performance.resample = 4;
    write(*started);
    EXPECT_EQ(stored("CurrentVersion").toString(), LUMIDRA_VERSION);
    programOptionsSettings next;
    EXPECT_FALSE(next.performance.liveToneMapping);
    EXPECT_EQ(next.performance.resample, 4);
    EXPECT_EQ(next.savingResult.jpegQuality, 80);
}

TEST_F(settingsStore, resetRemovesGroupsAndWindowKeysButKeepsVersion)
{
    {
        // A full write creates the groups, so the reset has something to remove in them and not
        // just a single key.
        programOptionsSettings o;
        o.savingResult.jpegQuality = 80;
        write(o);
    }
    store("WindowGeometry", QRect(1, 2, 300, 400));
    store("WindowMaximized", false);
    store("Screen", 1);
    store("WindowState", QByteArray("state"));
    store("LogToFile", 2);
    // Unlike the window key of the same name at the top level, this one belongs to a group and
    // goes with it.
    store("LoadRAW/WindowGeometry", QRect(1, 1, 10, 10));
    resetAllSettings();

    auto s = platformSettings();
    // Top-level keys belong to no group and do not show up here, which is why the loops below ask
    // for them by name.
    EXPECT_TRUE(s->childGroups().isEmpty());
    for (const char *gone : {"WindowGeometry", "WindowMaximized", "Screen"})
        EXPECT_FALSE(s->contains(gone)) << gone;
    for (const char *kept : {"WindowState", "LogToFile", "CurrentVersion"})
        EXPECT_TRUE(s->contains(kept)) << kept;
    // Lets go of this handle before the store is changed and read again.
    s.reset();

    // The next start shows the defaults and runs no upgrade.
    store("Performance/LiveToneMapping", false); // would be forced on by an upgrade
    programOptionsSettings next;
    // 80 was stored before the reset, so 100 shows that the value is gone and the default has come
    // back.
    EXPECT_EQ(next.savingResult.jpegQuality, 100);
    EXPECT_FALSE(next.performance.liveToneMapping);
}

TEST_F(settingsStore, partialReadLeavesDialogKeysAndUiCopies)
{
    programOptionsSettings o;
    // Nothing has stored these numbers, so if the partial read touched the fields, they would fall
    // back to their defaults.
    o.generateHDR.method = 2;
    o.activeScale = 3;
    o.userInterface.scale = 4;
    o.savingResult.jpegQuality = 90; // common key: read back from the store
    // With false, the keys of the dialogs and the copies used by the interface are left alone,
    // while the common keys are read. The quality therefore goes from 90 back to 100, the default
    // for a key that is not stored.
    o.readSettings(false);
    EXPECT_EQ(o.generateHDR.method, 2);
    EXPECT_EQ(o.activeScale, 3);
    EXPECT_EQ(o.userInterface.scale, 4);
    EXPECT_EQ(o.savingResult.jpegQuality, 100);
}

TEST_F(settingsStore, unusableScratchpadFallsBackToTemp)
{
    storeCurrentVersion();
    store("Scratchpad/Standard", false);
    store("Scratchpad/Path", testSupport::scratchDir() + "/does-not-exist");
    programOptionsSettings o;
    // The read does more than use the temporary folder for this run: it clears the path and goes
    // back to the standard choice. The write then puts that into the store, so a later start does
    // not meet the missing folder again.
    EXPECT_TRUE(o.scratchpad.standard);
    EXPECT_TRUE(o.scratchpad.path.isEmpty());
    EXPECT_EQ(o.scratchpad.pathCurrent, QDir::tempPath());
    write(o);
    EXPECT_EQ(stored("Scratchpad/Path").toString(), "");
    EXPECT_EQ(stored("Scratchpad/Standard").toBool(), true);
}

TEST_F(settingsStore, standardScratchpadClearsTheConfiguredPathOnWrite)
{
    const QString dir = testSupport::freshDir();
    storeCurrentVersion();
    // The folder exists and could be used, but the standard choice wins, and the write stores an
    // empty path in place of it.
    store("Scratchpad/Standard", true);
    store("Scratchpad/Path", dir);
    programOptionsSettings o;
    write(o);
    EXPECT_EQ(stored("Scratchpad/Path").toString(), "");
}

TEST_F(settingsStore, configuredScratchpadStaysInUseUntilNextStart)
{
    const QString dirA = testSupport::freshDir("scratchA");
    const QString dirB = testSupport::freshDir("scratchB");
    storeCurrentVersion();
    store("Scratchpad/Standard", false);
    store("Scratchpad/Path", dirA);
    programOptionsSettings o;
    EXPECT_EQ(o.scratchpad.pathCurrent, dirA);
    o.scratchpad.path = dirB; // the options dialog picks another folder
    write(o);
    o.readSettings(false);   // the dialog opens again
    // The path field is the choice for the next start and comes from the store. The partial read
    // leaves pathCurrent alone, so a run stays with the scratch folder it began with even after
    // the person picks another.
    EXPECT_EQ(o.scratchpad.path, dirB);
    EXPECT_EQ(o.scratchpad.pathCurrent, dirA);
}

TEST_F(settingsStore, unusableScratchpadFolderFallsBackToTemp)
{
    // A regular file: a name below it can never be a folder, not even for root.
    const QString file = testSupport::freshDir() + "/plain-file";
    {
        // The inner block closes the file before its name is used as a path.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QString readOnly = testSupport::freshDir("readOnly");
    const struct {
        const char *how;
        QString path;
        // The superuser is not bound by permission bits, so for such a case the folder would count
        // as usable and the expected fallback would not happen.
        bool rootOverrides; // root writes there anyway
    } cases[] = {
        {"read-only folder", readOnly, true},
        {"below a regular file", file + "/scratch", false},
        {"a regular file", file, false},
        {"a folder where nobody creates files", "/proc", false},
    };
    // Reading and entering the folder stay possible and only creating files in it is not, so
    // checking that the folder exists would not be enough to pass.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        if (c.rootOverrides && geteuid() == 0)
            continue;
        // The previous round has written its fallback into the store, so each round starts again
        // from an empty one.
        platformSettings()->clear();
        storeCurrentVersion();
        store("Scratchpad/Standard", false);
        store("Scratchpad/Path", c.path);
        programOptionsSettings o;
        EXPECT_TRUE(o.scratchpad.standard);
        EXPECT_TRUE(o.scratchpad.path.isEmpty());
        EXPECT_EQ(o.scratchpad.pathCurrent, QDir::tempPath());
        write(o);
        EXPECT_EQ(stored("Scratchpad/Path").toString(), "");
        EXPECT_EQ(stored("Scratchpad/Standard").toBool(), true);
    }
    // Gives the write permission back; without it, nothing could be created in or removed from the
    // folder.
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(settingsStore, unusableTemporaryFolderTooFallsBackToTheHomeFolder)
{
    // TMPDIR below a regular file: unusable whoever runs the test.
    const QString file = testSupport::freshDir() + "/plain-file";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    const QByteArray oldTmp = qgetenv("TMPDIR");
    // On Unix QDir::tempPath takes its folder from TMPDIR. The variable belongs to the whole
    // process, so it is changed just around the building of the record and put back before the
    // checks.
    qputenv("TMPDIR", (file + "/tmp").toLocal8Bit());
    storeCurrentVersion();
    store("Scratchpad/Standard", true);
    programOptionsSettings o;
    qputenv("TMPDIR", oldTmp);
    // With the temporary folder unusable, the standard choice is switched off and a folder in the
    // home directory takes over as the configured path as well as the one in use.
    EXPECT_FALSE(o.scratchpad.standard);
    EXPECT_EQ(o.scratchpad.pathCurrent, QDir::homePath() + "/Lumidra 3");
    EXPECT_EQ(o.scratchpad.path, o.scratchpad.pathCurrent);
}

TEST_F(settingsStore, uiScaleTable)
{
    programOptionsSettings o;
    // Scale 0 follows the screen: 144 / 96 = 1.5 and 96 / 96 = 1.0. Scales 1 to 4 give 0.9, 1.0,
    // 1.1 and 1.2; the first two are tried at 144 dpi to show that the screen has no say there.
    // The unknown 7 gives 1.0 at 96 dpi.
    const struct {
        int scale;
        int dpi;
        double expected;
    } cases[] = {{0, 144, 1.5}, {0, 96, 1.0}, {1, 144, 0.9}, {2, 144, 1.0}, {3, 96, 1.1}, {4, 96, 1.2}, {7, 96, 1.0}};
    for (const auto &c : cases) {
        // The fields are set directly, as uiScale works from the record and needs no new read.
        o.activeScale = c.scale;
        o.logicalDpiX = c.dpi;
        EXPECT_DOUBLE_EQ(o.uiScale(), c.expected) << c.scale << " @ " << c.dpi;
    }
}

TEST_F(settingsStore, highDpiFollowsSettingAndScreen)
{
    storeCurrentVersion();
    programOptionsSettings::screenInfo_t retina{2.0, 2880, 96};
    // Must come before the record is built, because the constructor looks at the screen.
    programOptionsSettings::setScreenInfoOverride(&retina);
    {
        programOptionsSettings o;
        EXPECT_TRUE(o.activeHighDpi) << "default on a ratio-2 screen";
        EXPECT_DOUBLE_EQ(o.devicePixelRatio, 2.0);
        EXPECT_EQ(o.performance.resample, 2) << "resample default on a ratio-2 screen";
    }
    store("UserInterface/HighDPI", false);
    {
        programOptionsSettings o;
        EXPECT_FALSE(o.activeHighDpi);
        // The screen still has ratio 2, but with the setting off the record works with 1.
        EXPECT_DOUBLE_EQ(o.devicePixelRatio, 1.0);
    }
    programOptionsSettings::screenInfo_t plain{1.0, 1920, 96};
    programOptionsSettings::setScreenInfoOverride(&plain);
    store("UserInterface/HighDPI", true);
    programOptionsSettings o;
    EXPECT_FALSE(o.activeHighDpi) << "a ratio-1 screen forces it off";
    // The stored choice stays true although it has no effect on this screen, so it is not lost by
    // one start on a plain monitor.
    EXPECT_TRUE(o.userInterface.highDPI);
}

TEST_F(settingsStore, resampleDefaultFollowsScreen)
{
    // The first row is the plain case and gives 1. The others change one thing or another that
    // leads to 2: 2560 in place of 1920, a ratio of 2 even with 1440, and a single thread on the
    // plain screen.
    const struct {
        programOptionsSettings::screenInfo_t screen;
        int threads;
        int expected;
    } cases[] = {
        {{1.0, 1920, 96}, 8, 1},
        {{1.0, 2560, 96}, 8, 2},
        {{2.0, 1440, 96}, 8, 2},
        {{1.0, 1920, 96}, 1, 2},
    };
    for (const auto &c : cases) {
        programOptionsSettings::setScreenInfoOverride(&c.screen);
        EXPECT_EQ(programOptionsSettings::resampleDefault(c.threads), c.expected);
    }
}

// The settings file written on a full disk (here a file-size limit): the
// write reports the failure, the file of the last good write stays as it was
// with nothing beside it, and the next write, with room again, stores the
// new values.
TEST_F(settingsStore, aWriteOnAFullDiskFailsAndKeepsTheFile)
{
    programOptionsSettings o;
    o.misc.language = "en";
    // Set by hand and not through write(), because the result of writeSettings is what this test
    // is about. It stays set over the loop, so the failed writes and the later good one use the
    // same record.
    optionsInstance = &o;
    ASSERT_TRUE(programOptionsSettings::writeSettings());
    const QString path = platformSettingsPath();
    const QByteArray before = testSupport::readFile(path);
    ASSERT_GT(before.size(), 1000);
    const QStringList files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);

    // Picks an allowed value other than the present one, so a stored change can be told from the
    // old file.
    o.performance.resample = o.performance.resample == 2 ? 4 : 2;
    const int wanted = o.performance.resample;
    for (const rlim_t cut : {rlim_t(0), rlim_t(100), rlim_t(before.size() / 2), rlim_t(before.size() - 1)}) {
        SCOPED_TRACE(cut);
        bool written;
        {
            writeFailure::fileSizeLimit limit(cut);
            written = programOptionsSettings::writeSettings();
        }
        EXPECT_FALSE(written);
        // Compared byte for byte: a shortened or partly replaced file fails here even if it could
        // still be read as settings.
        EXPECT_EQ(testSupport::readFile(path), before);
        EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), files);
    }
    // The record has kept the change through the failed writes, so a plain second call stores it.
    EXPECT_TRUE(programOptionsSettings::writeSettings());
    optionsInstance = nullptr;
    EXPECT_EQ(stored("Performance/Resample").toInt(), wanted);
}

// A settings file spoilt outside the program (cut short, junk, a section
// without its bracket, bytes that are no text) gives the defaults where it
// cannot be read, and the next write replaces it with a whole file that
// reads back. A read-only file stays as it is, and a folder in the file's
// place is never written into nor removed: the write fails and says so.
TEST_F(settingsStore, aSpoiltSettingsFileIsReadAsFarAsItGoesAndWrittenWhole)
{
    const QString path = platformSettingsPath();
    // The entry with zero bytes gives its length, 12, because a plain C string would end at the
    // first of them.
    const struct {
        const char *what;
        QByteArray bytes;
    } spoilt[] = {
        {"cut in a line", "[Misc]\nZoomWithCtrl=true\nLanguage=e"},
        {"a section without its bracket", "[Misc\nZoomWithCtrl=true\n[SavingResult]\nJpegQuality=80\n"},
        {"lines without a value", "[Misc]\nZoomWithCtrl\n=\n==\nJpegQuality\n"},
        {"bytes that are no text", QByteArray("\x00\xff\xfe[\x01]\x00=\x00\n\x80\x81", 12)},
        {"escapes that go nowhere", "[Misc]\n%ZZ%=1\n\\=\\\nKey=\"unterminated\n"},
        {"empty", ""},
    };
    for (const auto &s : spoilt) {
        SCOPED_TRACE(s.what);
        QFile::remove(path);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(testSupport::writeFile(path, s.bytes));
        // Built while the spoilt file is in place, so this also shows that reading such content
        // does not stop a start.
        programOptionsSettings o;
        o.performance.resample = o.performance.resample == 2 ? 4 : 2;
        // 77 lies within the allowed 70 to 100. A number outside would be replaced on the next
        // read and look like a failed write.
        o.savingResult.jpegQuality = 77;
        optionsInstance = &o;
        EXPECT_TRUE(programOptionsSettings::writeSettings());
        optionsInstance = nullptr;
        EXPECT_EQ(stored("Performance/Resample").toInt(), o.performance.resample);
        EXPECT_EQ(stored("SavingResult/JpegQuality").toInt(), 77);
        // The store is checked key by key above; this record shows that a whole start reads the
        // rewritten file as well.
        programOptionsSettings again;
        EXPECT_EQ(again.performance.resample, o.performance.resample);
        EXPECT_EQ(again.savingResult.jpegQuality, 77);
    }

    // A file made read-only by its owner is kept as it is.
    const QByteArray readOnly = "[Misc]\nZoomWithCtrl=true\n";
    QFile::remove(path);
    ASSERT_TRUE(testSupport::writeFile(path, readOnly));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    {
        programOptionsSettings o;
        optionsInstance = &o;
        EXPECT_FALSE(programOptionsSettings::writeSettings());
        optionsInstance = nullptr;
    }
    EXPECT_EQ(testSupport::readFile(path), readOnly);
    // The write permission has to come back, since a write refuses a file that is read-only.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    QFile::remove(path);
    // Makes a folder under the very name of the settings file. The file inside shows afterwards
    // whether anything was removed or replaced.
    ASSERT_TRUE(QDir().mkpath(path));
    ASSERT_TRUE(testSupport::writeFile(path + "/kept.txt", "mine"));
    {
        programOptionsSettings o;
        optionsInstance = &o;
        EXPECT_FALSE(programOptionsSettings::writeSettings());
        optionsInstance = nullptr;
    }
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_EQ(testSupport::readFile(path + "/kept.txt"), QByteArray("mine"));
    // The folder has to go before TearDown, which clears the store and needs this name for the
    // settings file.
    ASSERT_TRUE(QDir(path).removeRecursively());
}

// Two writers changing the settings at the same time (two windows, or two
// running programs, simulated by two threads): every write succeeds, the
// file is always whole, the last writer's values are there together (never
// a mix of the two) and no copy is left beside it.
TEST_F(settingsStore, twoWritersAtOnceLeaveOneWholeFile)
{
    const QString path = platformSettingsPath();
    const QString folder = QFileInfo(path).absolutePath();
    const int keys = 20, rounds = 15;
    // A first change creates the settings file, so the listing taken next already holds whatever
    // an ordinary write leaves in the folder.
    ASSERT_TRUE(changeStoredSettings([](QSettings &s) { s.setValue("Race/started", true); }));
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // Atomic because both threads may count a failure at the same moment.
    std::atomic<int> failures{0};
    // Each round gives one value to all 20 keys in a single change, for example "writer1-round0".
    // If the changes of the two threads were mixed, the keys would end up with different texts.
    auto writer = [&](int id) {
        for (int round = 0; round < rounds; ++round) {
            const QString value = QStringLiteral("writer%1-round%2").arg(id).arg(round);
            const bool ok = changeStoredSettings([&](QSettings &s) {
                for (int k = 0; k < keys; ++k)
                    s.setValue(QStringLiteral("Race/key%1").arg(k), value);
            });
            if (!ok)
                ++failures;
        }
    };
    std::thread a(writer, 1), b(writer, 2);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);

    const QByteArray text = testSupport::readFile(path);
    ASSERT_TRUE(text.endsWith('\n'));
    QStringList values;
    // Works on the raw lines and not through QSettings, so it is the file itself that is checked.
    // The group name stands in a section header of its own, so the lines of the group begin with
    // the bare key name.
    for (const QByteArray &line : text.split('\n'))
        if (line.startsWith("key"))
            values << QString::fromUtf8(line.mid(line.indexOf('=') + 1));
    ASSERT_EQ(values.size(), keys) << text.toStdString();
    // removeDuplicates returns how many entries it took out: 19 of 20 means that one value was
    // left, shared by the 20 keys.
    EXPECT_EQ(values.removeDuplicates(), keys - 1) << "one writer's values, all of them";
    // Which thread finishes last is open, but its last change is round 14, and nothing is written
    // after it.
    EXPECT_TRUE(values.first().endsWith(QStringLiteral("round%1").arg(rounds - 1))) << values.first().toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), files);
}
