// RAW photos through the window a second time: the options of the RAW dialog
// changed between two loads of the same bracket reach the second decode (with
// either engine), and a RAW file the decoder cannot finish is refused with a
// word, after which the next RAW loads as usual.

#include "hdrdialogs/rawLoadOptions.h"
#include "widgets/slider.h"
#include "windowFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

namespace {

// What the RAW dialog is set to before its OK is clicked.
struct rawChoice_t {
    const char *what;
    bool other;        // "Other options"
    double contrast;   // the decoders' scale factor when "Other options" is checked
    int whiteBalance;  // 0 "As shot", 1 "DCRAW automatic (whole image)"
};

class rawRepeatsTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("rawRepeats");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->colorManagement.enabled = false;
        options->loadRAW.autoPreview = false;
        // A run ended by an earlier test may leave a pending exit that ends
        // the next dialog's loop at once: a throwaway loop takes it.
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
        // Each RAW dialog that opens is set to the current choice and accepted.
        QObject::connect(&answerer, &QTimer::timeout, [this] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *d = qobject_cast<rawLoadOptions *>(top);
                if (!d || !d->isVisible() || !d->isEnabled())
                    continue;
                ++dialogs;
                auto *other = probe::find<QGroupBox>(*d, "otherGroup");
                other->setChecked(choice.other);
                probe::find<slider>(*d, "contrastSlider")->setValue(choice.contrast);
                probe::find<QComboBox>(*d, "whiteBalanceCombo")->setCurrentIndex(choice.whiteBalance);
                probe::find<QCheckBox>(*d, "sameSettingsCheck")->setChecked(true);
                probe::find<QPushButton>(*d, "okButton")->click();
            }
        });
        answerer.start(20);
    }

    // The photos loaded through the dialog set to c; false when the load did
    // not end.
    bool load(mainWindow &w, const QStringList &files, const rawChoice_t &c)
    {
        choice = c;
        dialogs = 0;
        messages.clear();
        w.photos->addImages(files);
        return waitForLoading(w);
    }

    // File > Close, its question answered Yes.
    void closeRawProject(mainWindow &w)
    {
        const int answer = messageAnswer;
        messageAnswer = styledMessageBox::Yes;
        probe::action(w, "closeAct")->trigger();
        messageAnswer = answer;
        ASSERT_TRUE(w.project->photos.isEmpty());
    }

    QString dir;
    QTimer answerer;
    rawChoice_t choice{"", false, 1.0, 0};
    int dialogs = 0;
};

} // namespace

// The same two-photo RAW bracket loaded three times with the options changed
// each time: the decode follows the dialog every time (a brighter scale makes
// brighter photos, going back gives the first photos again), never the
// choices or the pixels of the load before.
TEST_F(rawRepeatsTest, changedRawOptionsReachTheNextLoadOfTheSameBracket)
{
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    QStringList bracket;
    for (const char *name : {"first.dng", "second.dng"}) {
        ASSERT_TRUE(QFile::copy(dng, dir + "/" + name));
        bracket << dir + "/" + name;
    }
    const rawChoice_t rounds[] = {
        {"plain", false, 1.0, 0},
        {"brighter", true, 2.0, 0},
        {"plain again", false, 1.0, 0},
        {"automatic white balance", false, 1.0, 1},
    };
    for (const bool libraw : {false, true}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        options->loadRAW.useLibraw = libraw;
        mainWindow w;
        std::vector<double> means;
        for (const rawChoice_t &r : rounds) {
            SCOPED_TRACE(r.what);
            ASSERT_TRUE(load(w, bracket, r));
            EXPECT_EQ(dialogs, 1) << "one dialog for the bracket";
            ASSERT_EQ(w.project->photos.size(), 2) << (messages.empty() ? "" : qPrintable(messages.back().text));
            const photoInfo_t &p = w.project->photos.first();
            EXPECT_EQ(p.rawArguments.contains("-w"), r.whiteBalance == 0);
            EXPECT_EQ(p.rawArguments.contains("-a"), r.whiteBalance == 1);
            EXPECT_DOUBLE_EQ(p.rawInfo.scale, r.other ? r.contrast : 1.0);
            means.push_back(p.meanBrightness);
            closeRawProject(w);
        }
        ASSERT_EQ(means.size(), 4u);
        EXPECT_GT(means[1], means[0] * 1.3) << "the brighter options were used";
        EXPECT_NEAR(means[2], means[0], means[0] * 0.01) << "the plain options again, not the brighter load";
        EXPECT_GT(std::abs(means[3] - means[0]), means[0] * 0.001) << "the white balance reached the decode";
    }
}

// A RAW file cut short: its header still tells its size, the decode cannot
// finish. The load is refused with a message, nothing of it stays in the
// project, and the whole file loads next, twice in a row, with either engine.
TEST_F(rawRepeatsTest, aRawTheDecoderCannotFinishIsRefusedAndTheNextLoads)
{
    const QString dng = testSupport::testDataFile("raw/colorchart.dng");
    if (dng.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    const QByteArray whole = testSupport::readFile(dng);
    const QString cut = dir + "/cut.dng";
    ASSERT_TRUE(testSupport::writeFile(cut, whole.left(whole.size() / 2)));
    for (const bool libraw : {false, true}) {
        SCOPED_TRACE(libraw ? "LibRaw" : "dcraw");
        options->loadRAW.useLibraw = libraw;
        mainWindow w;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(load(w, {cut}, {"cut", false, 1.0, 0}));
            EXPECT_TRUE(w.project->photos.isEmpty()) << "the cut file was taken";
            EXPECT_FALSE(messages.empty()) << "nobody was told";
            ASSERT_TRUE(load(w, {dng}, {"whole", false, 1.0, 0}));
            ASSERT_EQ(w.project->photos.size(), 1) << (messages.empty() ? "" : qPrintable(messages.back().text));
            EXPECT_GT(w.project->photos.first().meanBrightness, 0.0);
            closeRawProject(w);
        }
    }
}
