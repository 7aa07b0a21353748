/*
 * Feeds made-up command lines to the parser and compares the global startParams it fills with the
 * values expected. The table cases each describe their changes from a default startParams_t, and
 * one test body compares the fields. Separate tests cover a relative output path, photos added by
 * file-open events, and the text written to the log. The tests share startParams and
 * openEventFilesAdded, so each sets the flag before it parses.
 */
#include "app/debugLog.h"
#include "app/startParams.h"
#include "platform/platformSettings.h"
#include "testSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <functional>
#include <vector>

namespace {

// Runs the parser on the arguments (the program name is added); returns
// what the start-up's early look at them (automaticRunRequested) saw.
bool parse(const std::vector<QByteArray> &args)
{
    // The strings stay in this vector until both calls return, because argv only points into their
    // buffers. It is filled completely before any pointer is taken, as growing it later could move
    // them.
    std::vector<QByteArray> all{"lumidra"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (QByteArray &a : all)
        argv.push_back(a.data());
    // The array ends with a null pointer, as main's argv does; the count passed on leaves it out.
    argv.push_back(nullptr);
    parseCommandLine(int(all.size()), argv.data());
    // Both functions get the same array, so a case can compare their answers.
    return automaticRunRequested(int(all.size()), argv.data());
}

struct cliCase_t {
    const char *name;
    std::vector<QByteArray> args;
    // Left null when the arguments must change nothing.
    std::function<void(startParams_t &)> expect; // changes from the defaults
};

class commandLine : public ::testing::TestWithParam<cliCase_t>
{
protected:
    // With the flag still set from another test, the parser would keep the photos already listed
    // and stale.jpg would survive.
    void SetUp() override { openEventFilesAdded = false; }
};

} // namespace

TEST_P(commandLine, parses)
{
    const cliCase_t &c = GetParam();
    startParams.autoProcess = true; // leftovers of an earlier run are cleared
    startParams.inputPhoto = QStringList{"stale.jpg"};
    const bool automaticSeenEarly = parse(c.args);
    // Starts from the defaults, so a field that the case does not mention must come out of the
    // parser at its default.
    startParams_t expected;
    // Calling an empty std::function throws, hence the test for null.
    if (c.expect)
        c.expect(expected);
    const startParams_t &p = startParams;
    // Options that imply an automatic run count too: --auto_align alone must give true in both
    // places. In "-scale --auto" the second word is the scale's value, so both must give false.
    EXPECT_EQ(automaticSeenEarly, expected.autoProcess) << "the start-up's early look agrees with the parser";
    EXPECT_EQ(p.inputPhoto, expected.inputPhoto);
    EXPECT_EQ(p.autoProcess, expected.autoProcess);
    EXPECT_EQ(p.plugin, expected.plugin);
    EXPECT_EQ(p.hide, expected.hide);
    // Derived from other options: --output_fn=/out/result.jpg gives /out, but with --output_dir=/x
    // it is /x.
    EXPECT_EQ(p.pluginSrcDir, expected.pluginSrcDir);
    EXPECT_EQ(p.outputFn, expected.outputFn);
    EXPECT_EQ(p.settings, expected.settings);
    EXPECT_EQ(p.smartMerge, expected.smartMerge);
    EXPECT_EQ(p.autoLensCorrection, expected.autoLensCorrection);
    EXPECT_EQ(p.autoAlign, expected.autoAlign);
    EXPECT_EQ(p.autoDeghost, expected.autoDeghost);
    EXPECT_EQ(p.noiseFilter, expected.noiseFilter);
    // The parameters are checked apart from the switch: "3,1" gives 3 and 1, "5" sets the first
    // and leaves the second at its default, and "a,b" gives 0 and 0 with the filter still on.
    EXPECT_EQ(p.noiseFilterParam1, expected.noiseFilterParam1);
    EXPECT_EQ(p.noiseFilterParam2, expected.noiseFilterParam2);
    EXPECT_EQ(p.panoramaMode, expected.panoramaMode);
    // Format and depth follow precedence, not argument order: --tiff8 with --jpeg gives format 1
    // and depth 1 either way round, and --tiff16 before --tiff8 gives depth 2.
    EXPECT_EQ(p.outputFormat, expected.outputFormat);
    EXPECT_EQ(p.tiffBitDepth, expected.tiffBitDepth);
    EXPECT_EQ(p.outputToSrgb, expected.outputToSrgb);
    EXPECT_EQ(p.outputDir, expected.outputDir);
}

// Each case's name becomes part of its test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    cases, commandLine,
    ::testing::Values(
        cliCase_t{"noArguments", {}, nullptr},
        cliCase_t{"photos", {"/p/a.jpg", "b.tif"}, [](startParams_t &e) { e.inputPhoto = QStringList{"/p/a.jpg", "b.tif"}; }},
        cliCase_t{"outputFn", {"--output_fn=/out/result.jpg"},
                  [](startParams_t &e) { e.outputFn = "/out/result.jpg"; e.pluginSrcDir = "/out"; }},
        cliCase_t{"outputDirWinsForCallbackFolder", {"--output_dir=/x", "--output_fn=/out/result.jpg"},
                  [](startParams_t &e) { e.outputFn = "/out/result.jpg"; e.outputDir = "/x"; e.pluginSrcDir = "/x"; }},
        cliCase_t{"outputFnWithoutValue", {"--output_fn"}, nullptr},
        cliCase_t{"autoAlignImpliesAuto", {"--auto_align"}, [](startParams_t &e) { e.autoAlign = e.autoProcess = true; }},
        cliCase_t{"autoLensAndDeghost", {"--auto_lens", "--auto_deghost"},
                  [](startParams_t &e) { e.autoLensCorrection = e.autoDeghost = e.autoProcess = true; }},
        cliCase_t{"pluginMode", {"--plugin_mode"}, [](startParams_t &e) { e.plugin = true; }},
        cliCase_t{"hideAndFlags", {"--hide", "--smart_merge", "--panorama", "--output_to_srgb"},
                  [](startParams_t &e) { e.hide = e.smartMerge = e.panoramaMode = e.outputToSrgb = true; }},
        cliCase_t{"noiseFilter", {"--noise_filter=3,1"},
                  [](startParams_t &e) { e.noiseFilter = true; e.noiseFilterParam1 = 3; e.noiseFilterParam2 = 1; }},
        cliCase_t{"noiseFilterOneValue", {"--noise_filter=5"},
                  [](startParams_t &e) { e.noiseFilter = true; e.noiseFilterParam1 = 5; }},
        cliCase_t{"noiseFilterNotNumbers", {"--noise_filter=a,b"},
                  [](startParams_t &e) { e.noiseFilter = true; e.noiseFilterParam1 = 0; e.noiseFilterParam2 = 0; }},
        cliCase_t{"noiseFilterWithoutValue", {"--noise_filter"}, nullptr},
        cliCase_t{"firstMatchingEntryGivesTheValue", {"--tm_settings=/a.lmsx", "--tm_settings=/b.lmsx"},
                  [](startParams_t &e) { e.settings = "/a.lmsx"; }},
        cliCase_t{"valueAfterFirstEquals", {"--tm_settings=/a=b.lmsx"}, [](startParams_t &e) { e.settings = "/a=b.lmsx"; }},
        cliCase_t{"tiff8BeatsJpeg", {"--tiff8", "--jpeg"}, [](startParams_t &e) { e.outputFormat = 1; e.tiffBitDepth = 1; }},
        cliCase_t{"tiff8BeatsJpegReversed", {"--jpeg", "--tiff8"}, [](startParams_t &e) { e.outputFormat = 1; e.tiffBitDepth = 1; }},
        cliCase_t{"tiff16BeatsTiff8", {"--tiff16", "--tiff8"}, [](startParams_t &e) { e.outputFormat = 1; e.tiffBitDepth = 2; }},
        cliCase_t{"scaleValueSkipped", {"-scale", "1.5", "/p/a.jpg"}, [](startParams_t &e) { e.inputPhoto = QStringList{"/p/a.jpg"}; }},
        cliCase_t{"scaleSwitchAnyCase", {"-SCALE", "2", "-nohidpi", "x.jpg"}, [](startParams_t &e) { e.inputPhoto = QStringList{"x.jpg"}; }},
        cliCase_t{"unknownOptionsIgnored", {"--whatever=1", "-x"}, nullptr},
        cliCase_t{"auto", {"--auto", "/p/a.jpg"},
                  [](startParams_t &e) { e.autoProcess = true; e.inputPhoto = QStringList{"/p/a.jpg"}; }},
        cliCase_t{"autoAfterScaleValue", {"-scale", "--auto"}, nullptr}, // the scale's value, not an option
        cliCase_t{"valueNeverSwitchesAnOption", {"--output_fn=/--tiff16/--auto/r.jpg"},
                  [](startParams_t &e) { e.outputFn = "/--tiff16/--auto/r.jpg"; e.pluginSrcDir = "/--tiff16/--auto"; }},
        cliCase_t{"utf8Path", {QByteArray("/p/caf\xc3\xa9.jpg")},
                  [](startParams_t &e) { e.inputPhoto = QStringList{QString::fromUtf8("/p/caf\xc3\xa9.jpg")}; }}),
    [](const ::testing::TestParamInfo<cliCase_t> &info) { return std::string(info.param.name); });

TEST(commandLineRelative, outputFnFolderIsAbsolute)
{
    openEventFilesAdded = false;
    parse({"--output_fn=out/result.jpg"});
    // A relative name is resolved against the current folder: run from /w, out/result.jpg gives
    // /w/out.
    EXPECT_EQ(startParams.pluginSrcDir, QDir::currentPath() + "/out");
}

TEST(commandLineOpenEvents, pathsFromFileOpenEventsAreKept)
{
    startParams.inputPhoto = QStringList{"/dropped.jpg"};
    // Tells the parser that the list already holds photos to keep, so /given.jpg is appended after
    // /dropped.jpg.
    openEventFilesAdded = true;
    parse({"/given.jpg"});
    EXPECT_EQ(startParams.inputPhoto, (QStringList{"/dropped.jpg", "/given.jpg"}));
    openEventFilesAdded = false;
    // Without the flag, the same list is emptied even though no photo is given.
    parse({});
    EXPECT_TRUE(startParams.inputPhoto.isEmpty());
}

TEST(commandLineLog, logsArgumentsAndParameters)
{
    const QString folder = testSupport::freshDir();
    // The settings are written before the reset, and the log is later read back from this folder.
    platformSettings()->setValue("Installer/UserFolder", folder);
    platformSettings()->setValue("LogToFile", 2);
    debugLogReset();

    openEventFilesAdded = false;
    std::vector<QByteArray> all{"lumidra", "--noise_filter=3,1", "--hide", "/p/a.jpg"};
    std::vector<char *> argv;
    for (QByteArray &a : all)
        argv.push_back(a.data());
    // The argument array is built here rather than through parse(), because logStartParams needs
    // it too. Parsing comes first, as the PARAMS lines show its results.
    parseCommandLine(int(all.size()), argv.data());
    logStartParams(int(all.size()), argv.data());

    const QByteArray text = testSupport::readFile(folder + "/Lumidra3_debug_log.txt");
    // The log must open with this block, so nothing may be written before it; the program name,
    // argv[0], is not listed.
    EXPECT_TRUE(text.startsWith("\nargv[1] = --noise_filter=3,1\nargv[2] = --hide\nargv[3] = /p/a.jpg\n\n"
                                "PARAMS: inputPhoto='/p/a.jpg'\nPARAMS: autoProcess=0\n"))
        << text.constData();
    EXPECT_TRUE(text.contains("PARAMS: noiseFilter=1 (3, 1)\n"));
    EXPECT_TRUE(text.endsWith("PARAMS: outputFormat=0 (tiff bit depth: 1)\n\n"));
    // The argument's own line ends in "--hide" without an equals sign, so a match could only come
    // from a parameter line.
    EXPECT_FALSE(text.contains("hide="));

    // Pending events are handled while the settings still point to the test's folder. The checks
    // above use EXPECT, so this clean-up runs even when one fails.
    QCoreApplication::processEvents();
    platformSettings()->remove("LogToFile");
    platformSettings()->remove("Installer");
    debugLogReset();
}
