// The automatic run when memory or threads run short. The program itself is
// started with --auto: once with a shortage simulated at a chosen stage (the
// seam of platform/resourceShortage.h, set through the environment in test
// mode), and once under a real address-space cap (prlimit --as). Every run
// must end by itself: exit code 0 with the result written, or a non-zero
// code with "Not enough memory!" in its reason, nothing under the output
// name and no session folder left behind. The runs are given minutes, never
// a deadline to meet: the point is that they end.

#include "programRun.h"
#include "testSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>

#include <cmath>

namespace {

constexpr qint64 MIB = qint64(1) << 20;
const char *const MEMORY_REASON = "Not enough memory!";

class memoryCapTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = testSupport::freshDir();
        makeProgramRoot(root);
    }

    // A bracket of three photos of a window scene, -2, 0 and +2 EV.
    QStringList bracket(int width = 240, int height = 160) const
    {
        return windowSceneBracket(root, "photo", width, height);
    }

    // Nothing of the session's files is left in the temporary folder.
    QStringList sessionFilesLeft() const
    {
        QStringList left;
        QDirIterator it(root + "/tmp", QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next();
        return left;
    }

    // A run that failed: for want of memory, said on standard error, with no
    // result and no session left.
    void expectEndedForWantOfMemory(const programRunResult_t &r, const QString &output)
    {
        EXPECT_TRUE(r.finished) << "the run ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.stdErr.contains(MEMORY_REASON)) << r.stdErr.toStdString();
        EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_FALSE(QFileInfo::exists(output + "~"));
        EXPECT_EQ(sessionFilesLeft(), QStringList());
    }

    QString root;
};

} // namespace

// Each stage of the automatic run that finds no thread, or no memory, ends
// the run with that reason: the shortage is simulated from the nth request on
// (a job is one piece of long work: a photo's load, a Generate HDR stage,
// the tone-mapping preparation, the save, counted in the order they start).
TEST_F(memoryCapTest, aShortageAtEveryStageEndsTheRunWithTheMemoryReason)
{
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
    const QStringList photos = bracket();
    const struct {
        const char *stage;
        const char *shortage;
    } rows[] = {
        {"start-up: Qt's threads", "thread:1"},
        {"start-up: too little left to build the window", "memory@windowRoom"},
        {"start-up: the project's tables", "memory:1"},
        {"loading the photos", "job:1"},
        {"loading the last photo", "job:3"},
        {"preparing the merge", "job:4"},
        {"the merge", "job:5"},
        {"the tone-mapping preparation", "job:6"},
        {"the save", "job:7"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.stage);
        const QString output = root + "/out/result.jpg";
        programRunOptions_t options;
        options.environment << "LUMIDRA_TEST_MODE=1" << QString("LUMIDRA_SIMULATE_SHORTAGE=") + row.shortage;
        const programRunResult_t r =
            runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos, options);
        expectEndedForWantOfMemory(r, output);
        QFile::remove(output); // a row that wrongly wrote it says so alone
    }
    // The same run without a shortage writes its result: the rows above
    // failed for the shortage alone.
    const QString output = root + "/out/result.jpg";
    const programRunResult_t r = runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    EXPECT_EQ(QImageReader(output).size(), QSize(240, 160));
}

// The automatic run with ghost removal matches the photos' tones to a merge
// before it makes the mask, on the window's thread. Without memory for that
// matching the run ends with the memory reason (it used to merge on with the
// photos' own tones, as if the matching had been done, or end the program
// under a real cap); the same run with the memory there writes its result.
TEST_F(memoryCapTest, aGhostRemovalRunWithoutMemoryForTheToneMatchingEnds)
{
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
    const QStringList photos = bracket();
    const QString output = root + "/out/result.jpg";
    const QStringList args = QStringList{"--auto", "--auto_deghost", "--output_fn=" + output} + photos;
    programRunOptions_t options;
    options.environment << "LUMIDRA_TEST_MODE=1" << "LUMIDRA_SIMULATE_SHORTAGE=memory@ghostStillPixels";
    expectEndedForWantOfMemory(runProgram(program, root, args, options), output);
    const programRunResult_t again = runProgram(program, root, args);
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.stdErr.toStdString();
    EXPECT_EQ(QImageReader(output).size(), QSize(240, 160));
}

// The output name already holds a result (an earlier run's) and the check
// of the new one finds no memory: the run ends with the memory reason and the
// earlier result is back under the name, byte for byte. It used to be gone
// with the new one, so the second run lost the first run's work. With
// nothing there before, nothing is left; without the shortage the same run
// replaces the earlier file. Either way nothing else stays in the folder.
TEST_F(memoryCapTest, aResultThatCannotBeCheckedGivesTheNameBackToTheEarlierOne)
{
    const QString program = testSupport::binaryDir() + "/lumidra";
    if (!QFileInfo(program).isExecutable())
        GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
    const QStringList photos = bracket();
    struct row_t {
        const char *what;
        const char *name;
        bool earlier;
    } rows[] = {
        {"JPEG over an earlier result", "earlier.jpg", true},
        {"TIFF over an earlier result", "earlier.tif", true},
        {"JPEG, nothing there before", "fresh.jpg", false},
    };
    for (const row_t &row : rows) {
        SCOPED_TRACE(row.what);
        const QString output = root + "/out/" + row.name;
        // The earlier file's bytes stand for its picture (no TIFF writer
        // is at hand here).
        const QByteArray earlierBytes = row.earlier ? QByteArray("the earlier run's result") : QByteArray();
        if (row.earlier) {
            ASSERT_TRUE(testSupport::writeFile(output, earlierBytes));
        }
        programRunOptions_t options;
        options.environment << "LUMIDRA_TEST_MODE=1" << "LUMIDRA_SIMULATE_SHORTAGE=memory@resultReadsBack";
        const programRunResult_t r =
            runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos, options);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.stdErr.contains(MEMORY_REASON)) << r.stdErr.toStdString();
        if (row.earlier)
            EXPECT_EQ(testSupport::readFile(output), earlierBytes) << "the earlier result is under its name";
        else
            EXPECT_FALSE(QFileInfo::exists(output));
        EXPECT_EQ(QDir(root + "/out").entryList(QDir::Files | QDir::Hidden),
                  row.earlier ? QStringList{row.name} : QStringList());
        EXPECT_EQ(sessionFilesLeft(), QStringList());
        QFile::remove(output);
    }

    // The second time, with memory enough: the new result replaces the
    // earlier one, and the folder holds it alone.
    const QString output = root + "/out/earlier.jpg";
    ASSERT_TRUE(testSupport::writeFile(output, "the earlier run's result"));
    const programRunResult_t r = runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
    EXPECT_EQ(QImageReader(output).size(), QSize(240, 160));
    EXPECT_EQ(QDir(root + "/out").entryList(QDir::Files | QDir::Hidden), QStringList{"earlier.jpg"});
}

namespace {

// The program to run under a real cap: one without the address sanitizer,
// which cannot start under an address-space cap. A sanitizer build looks for
// a plain build given by LUMIDRA_PLAIN_PROGRAM, or build-rel/lumidra beside
// the sources; empty when there is none.
QString plainProgram()
{
#if defined(__SANITIZE_ADDRESS__)
    const QString given = qEnvironmentVariable("LUMIDRA_PLAIN_PROGRAM");
    if (!given.isEmpty())
        return QFileInfo(given).isExecutable() ? given : QString();
    const QString beside = testSupport::sourceDir() + "/build-rel/lumidra";
    return QFileInfo(beside).isExecutable() ? beside : QString();
#else
    const QString own = testSupport::binaryDir() + "/lumidra";
    return QFileInfo(own).isExecutable() ? own : QString();
#endif
}

} // namespace

// Under a real address-space cap the program ends: a cap too small for the
// run ends it with the memory reason, one large enough gives the result. Two
// photos of the room bracket (640 x 427) need about 520 MiB with the
// start-up reservations kept small. Just above what the libraries take
// (about 95 MiB here), Qt's own allocations while the window was built
// used to end the program with SIGSEGV or SIGABRT; below it the system's
// loader refuses to start the program at all, which is no crash of its own.
TEST_F(memoryCapTest, theProgramEndsUnderACappedAddressSpace)
{
    if (QStandardPaths::findExecutable("prlimit").isEmpty())
        GTEST_SKIP() << "prlimit is not installed";
    LUMIDRA_REQUIRE_TESTDATA();
    const QString program = plainProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "this build's program carries the address sanitizer, which cannot start under an "
                        "address-space cap; build a plain one (cmake -B build-rel -DCMAKE_BUILD_TYPE=Release) or "
                        "name one in LUMIDRA_PLAIN_PROGRAM. The capped run of lumidra_capprobe covers the runner "
                        "meanwhile.";
    const QString dir = testSupport::testDataFile("brackets/room_7exp");
    const QStringList photos{dir + "/stack_room_exp_2.jpg", dir + "/stack_room_exp_4.jpg"};
    enum expected_t { failsOrCannotStart, fails, either, succeeds };
    const struct {
        qint64 cap;
        expected_t expected;
    } rows[] = {{100 * MIB, failsOrCannotStart},
                {110 * MIB, failsOrCannotStart},
                {300 * MIB, fails},
                {450 * MIB, either},
                {1024 * MIB, succeeds}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "--as=" << row.cap / MIB << " MiB");
        const QString output = root + "/out/room.jpg";
        QFile::remove(output);
        programRunOptions_t options;
        options.addressSpaceLimit = row.cap;
        const programRunResult_t r =
            runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos, options);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        if (row.expected == failsOrCannotStart && r.exitCode == 127 &&
            r.stdErr.contains("error while loading shared libraries")) {
            EXPECT_FALSE(QFileInfo::exists(output));
            continue;
        }
        if (row.expected == succeeds || (row.expected == either && r.exitCode == 0)) {
            EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
            EXPECT_EQ(QImageReader(output).size(), QSize(640, 427));
            EXPECT_EQ(sessionFilesLeft(), QStringList());
        } else {
            expectEndedForWantOfMemory(r, output);
        }
    }
    // A capped data segment (ulimit -d) ends the run the same way. With a
    // few dozen MiB the program used to end with SIGSEGV while the window
    // was built, or to blame its installation for the presets it could not
    // read.
    for (const qint64 cap : {24 * MIB, 64 * MIB}) {
        SCOPED_TRACE(testing::Message() << "--data=" << cap / MIB << " MiB");
        const QString output = root + "/out/room.jpg";
        QFile::remove(output);
        programRunOptions_t options;
        options.dataLimit = cap;
        const programRunResult_t r =
            runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos, options);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        expectEndedForWantOfMemory(r, output);
    }
}

// The runner, the job helper and the allocator built without the sanitizers
// (lumidra_capprobe) under real caps: stages of 48 MiB each, kept, need about
// 600 MiB of address space; a smaller cap ends the chain with the memory
// reason, whichever of a buffer or a thread is refused first, and a larger
// one lets it finish. This runs in every build, the sanitizer's included.
TEST_F(memoryCapTest, theTaskRunnerAndJobsEndUnderACappedAddressSpace)
{
#ifndef LUMIDRA_CAPPROBE
    GTEST_SKIP() << "lumidra_capprobe is not part of this build";
#else
    const QString probe = LUMIDRA_CAPPROBE;
    if (!QFileInfo(probe).isExecutable())
        GTEST_SKIP() << "lumidra_capprobe is not built: " << probe.toStdString();
    ASSERT_FALSE(QStandardPaths::findExecutable("prlimit").isEmpty()) << "prlimit (util-linux) is needed";
    const struct {
        qint64 cap;
        int expectedCode;
    } rows[] = {{200 * MIB, 3}, {320 * MIB, 3}, {2048 * MIB, 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << "--as=" << row.cap / MIB << " MiB");
        programRunOptions_t options;
        options.addressSpaceLimit = row.cap;
        options.timeoutMs = 120000;
        const programRunResult_t r = runProgram(probe, root, {"12", "48"}, options);
        ASSERT_TRUE(r.finished) << "the chain ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, row.expectedCode) << r.stdErr.toStdString();
        if (row.expectedCode != 0) {
            EXPECT_TRUE(r.stdErr.contains(MEMORY_REASON)) << r.stdErr.toStdString();
        }
    }
#endif
}

// The system refuses the threads of Qt's own pool at start-up (no room for
// their stacks: a test run caps the address space at what the program holds
// while they start), with memory otherwise left. The run says so and ends:
// Qt counts a thread it could not start as busy, and the application's end
// used to wait for the pool for ever. A plain program is needed: the
// address sanitizer's own reservations leave no cap to set.
TEST_F(memoryCapTest, qtThreadsRefusedBySystemEndTheRun)
{
    const QString program = plainProgram();
    if (program.isEmpty())
        GTEST_SKIP() << "no program without the address sanitizer: build one (cmake -B build-rel "
                        "-DCMAKE_BUILD_TYPE=Release) or name one in LUMIDRA_PLAIN_PROGRAM";
    const QStringList photos = bracket();
    const QString output = root + "/out/result.jpg";
    programRunOptions_t options;
    options.environment << "LUMIDRA_TEST_MODE=1" << "LUMIDRA_SIMULATE_SHORTAGE=memory@qtPoolThreads";
    // It ends at once or never: two minutes tell the two apart on any machine.
    options.timeoutMs = 120000;
    const programRunResult_t r =
        runProgram(program, root, QStringList{"--auto", "--output_fn=" + output} + photos, options);
    ASSERT_TRUE(r.finished) << "the run ends by itself";
    EXPECT_TRUE(r.stdErr.contains("Thread creation error")) << "the threads were refused: " << r.stdErr.toStdString();
    expectEndedForWantOfMemory(r, output);
}
