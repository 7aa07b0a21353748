// The task creation as the batch dialog runs it: one finishedSingle per task
// in order, then finished; "Break" (requestBreak, or the caller's flag the
// dialog's job hands in) ends it after the current file and keeps the open
// task.
#include "batch/addTasksWorker.h"

#include "imageio/exiftoolDaemon.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "testSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <memory>
#include <vector>
#include <gtest/gtest.h>

namespace {
QStringList files(int n)
{
    QStringList f;
    for (int i = 0; i < n; ++i)
        f << QString("/photos/%1.jpg").arg(i, 2, 10, QChar('0'));
    return f;
}
} // namespace

TEST(addTasksWorker, reportsEveryTaskThenFinishes)
{
    struct row {
        taskRule_t rule;
        int count;
        int files;
        std::vector<int> sizes;
    };
    const row rows[] = {
        {taskRule_t::single, 0, 3, {1, 1, 1}},
        {taskRule_t::fixed, 4, 10, {4, 4, 2}},
        // Without EXIF the automatic rule groups by type and the maximum only.
        {taskRule_t::automatic, 4, 9, {4, 4, 1}},
    };
    for (const row &r : rows) {
        taskCreationOptions_t o;
        o.rule = r.rule;
        o.fixedCount = o.maxCount = r.count;
        addTasksWorker worker(nullptr, files(r.files), o);
        QStringList order;
        QObject::connect(&worker, &addTasksWorker::finishedSingle, [&](const QStringList &t) { order << t; });
        QObject::connect(&worker, &addTasksWorker::finished, [&] { order << "finished"; });
        QSignalSpy tasks(&worker, &addTasksWorker::finishedSingle);
        worker.createTasks();
        ASSERT_EQ(tasks.size(), int(r.sizes.size())) << int(r.rule);
        for (int i = 0; i < tasks.size(); ++i)
            EXPECT_EQ(tasks[i][0].toStringList().size(), r.sizes[i]) << int(r.rule) << " task " << i;
        EXPECT_EQ(order, files(r.files) + QStringList{"finished"}) << int(r.rule);
    }
}

TEST(addTasksWorker, breakDuringTheLoopKeepsTheOpenTask)
{
    // "Break" pressed once the first task is reported: through the worker
    // itself, or through the flag the dialog's job hands in (its stop flag).
    for (const bool byFlag : {false, true}) {
        SCOPED_TRACE(byFlag ? "the caller's flag" : "requestBreak");
        taskCreationOptions_t o;
        // Automatic rule (no EXIF: full at 3): the first task is reported when
        // the fourth file arrives, which then stays in the open task.
        o.rule = taskRule_t::automatic;
        o.maxCount = 3;
        addTasksWorker worker(nullptr, files(12), o);
        std::atomic<bool> breakRequest{false};
        QSignalSpy tasks(&worker, &addTasksWorker::finishedSingle);
        QObject::connect(&worker, &addTasksWorker::finishedSingle, [&] {
            if (byFlag)
                breakRequest = true;
            else
                worker.requestBreak();
        });
        worker.createTasks(&breakRequest);
        ASSERT_EQ(tasks.size(), 2);
        EXPECT_EQ(tasks[0][0].toStringList().size(), 3);
        EXPECT_EQ(tasks[1][0].toStringList(), QStringList{"/photos/03.jpg"});
    }
}

// The creation runs on a thread of its own: the hook holds it after a file,
// the tasks reach a receiver on this thread queued and in order, and a
// break set from here meanwhile ends it after that file.
TEST(addTasksWorker, runsOnItsOwnThreadAndBreaksFromOutside)
{
    taskCreationOptions_t o;
    o.rule = taskRule_t::single;
    addTasksWorker worker(nullptr, files(6), o);
    QObject receiver;
    QStringList order;
    QObject::connect(&worker, &addTasksWorker::finishedSingle, &receiver,
                     [&](const QStringList &t) { order << t; }, Qt::QueuedConnection);
    std::atomic<bool> breakRequest{false};
    QSemaphore held, going;
    addTasksWorker::setFileHook([&](int index, const std::atomic<bool> *) {
        if (index == 1) {
            held.release();
            going.acquire();
        }
    });
    std::unique_ptr<QThread> thread(QThread::create([&] { worker.createTasks(&breakRequest); }));
    thread->start();
    held.acquire();
    // Held after the second photo: nothing reached this thread yet.
    EXPECT_TRUE(order.isEmpty());
    breakRequest = true;
    going.release();
    ASSERT_TRUE(thread->wait(60000));
    addTasksWorker::setFileHook(nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(order, files(2));
}

// The merged HDR image and the tone-mapped results an earlier run saved next
// to its photos ("Save HDR", OpenEXR or Radiance, a JPEG and a PNG) sort
// inside the bracket they came from; read by the real exiftool, they are
// known as this program's and left out under every rule: the bracket stays
// one task instead of its first photo, the results and the rest, and under
// the single-file rule only the photos are tasks (a result tone-mapped again
// would leave a result of a result beside it). A PNG result was taken for a
// photo under every rule: its tags were never read.
TEST(addTasksWorker, resultsOfAnEarlierRunAreLeftOut)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString folder = testSupport::freshDir("photos");
    for (const char *name : {"stack_room_exp_0.jpg", "stack_room_exp_1.jpg", "stack_room_exp_2.jpg"})
        ASSERT_TRUE(QFile::copy(testSupport::testDataFile(QStringLiteral("brackets/room_7exp/") + name),
                                folder + "/" + name));
    const std::vector<float> rgb(8 * 4 * 3, 0.5f);
    const QString exr = folder + "/stack_room_exp_0_1_2_Lumidra.exr";
    const QString hdr = folder + "/stack_room_exp_0_1_2_Lumidra.hdr";
    const QString jpg = folder + "/stack_room_exp_0_1_2_Lumidra.jpg";
    ASSERT_TRUE(imageSaver::saveOpenEXR(exr, 8, 4, rgb.data(), false, 0, 1));
    ASSERT_TRUE(imageSaver::saveRadianceRGBE(hdr, 8, 4, rgb.data(), false, 0, 1));
    ASSERT_TRUE(QFile::copy(testSupport::testDataFile(QStringLiteral("brackets/room_7exp/stack_room_exp_3.jpg")), jpg));
    // A PNG result as a run in that format leaves it.
    const QString png = folder + "/stack_room_exp_0_1_2_Lumidra.png";
    QImage picture(8, 4, QImage::Format_RGB888);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(png));

    exiftoolDaemon exiftool;
    for (int i = 0; i < 400 && exiftool.getVersion().isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    ASSERT_FALSE(exiftool.getVersion().isEmpty());
    // Marked as the save marks a result: the photo's EXIF data, this
    // program as its software, the method in its comment.
    for (const QString &result : {jpg, png})
        ASSERT_TRUE(exiftool.transferExif(result, folder + "/stack_room_exp_0.jpg", "Fattal", false, 0, true, false,
                                          false, QString(), nullptr));
    const QStringList files = taskCreationFiles(folder, {}, -1);
    ASSERT_EQ(files.size(), 7);
    const QStringList photos{folder + "/stack_room_exp_0.jpg", folder + "/stack_room_exp_1.jpg",
                             folder + "/stack_room_exp_2.jpg"};
    for (const taskRule_t rule : {taskRule_t::automatic, taskRule_t::fixed, taskRule_t::single}) {
        taskCreationOptions_t o;
        o.rule = rule;
        o.fixedCount = 3;
        addTasksWorker worker(&exiftool, files, o);
        QList<QStringList> tasks;
        QStringList leftOut;
        QObject::connect(&worker, &addTasksWorker::finishedSingle, [&](const QStringList &t) { tasks << t; });
        QObject::connect(&worker, &addTasksWorker::leftOut, [&](const QString &path) { leftOut << path; });
        worker.createTasks();
        const QList<QStringList> expected = rule == taskRule_t::single
                                                ? QList<QStringList>{{photos[0]}, {photos[1]}, {photos[2]}}
                                                : QList<QStringList>{photos};
        EXPECT_EQ(tasks, expected) << int(rule);
        leftOut.sort();
        EXPECT_EQ(leftOut, (QStringList{exr, hdr, jpg, png})) << int(rule);
    }
}
