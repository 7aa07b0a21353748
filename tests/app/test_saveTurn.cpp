// The turn of a save named by a link is the linked file's: a save through the
// link and one of the file itself (or through another link) never run at
// once, and the lock lies beside the file written, not beside the link.

#include "app/saveTurn.h"

#include "../common/testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <gtest/gtest.h>

#include <climits>

#include <unistd.h>

TEST(saveTurn, aLinkAndTheFileItNamesShareOneTurn)
{
    const QString dir = testSupport::freshDir();
    const QString shared = dir + "/shared", mine = dir + "/mine";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine));
    const QString real = shared + "/result.jpg";
    ASSERT_TRUE(testSupport::writeFile(real, "older result"));
    const struct {
        const char *name;
        QString pointsTo;
    } links[] = {{"absolute.jpg", real}, {"relative.jpg", "../shared/result.jpg"}, {"chained.jpg", "absolute.jpg"}};
    for (const auto &l : links)
        ASSERT_EQ(::symlink(QFile::encodeName(l.pointsTo).constData(), QFile::encodeName(mine + "/" + l.name).constData()),
                  0)
            << l.name;
    for (const auto &l : links) {
        SCOPED_TRACE(l.name);
        const QString name = mine + "/" + l.name;
        EXPECT_EQ(saveTurn::lockPathFor(name).toStdString(), (real + "~.lock").toStdString());
        saveTurn viaLink(name);
        ASSERT_TRUE(viaLink.take(0, "test") && viaLink.held());
        EXPECT_EQ(viaLink.targetPath(), name);
        EXPECT_TRUE(QFileInfo::exists(real + "~.lock"));
        EXPECT_FALSE(QFileInfo::exists(name + "~.lock"));
        saveTurn ofTheFile(real);
        EXPECT_FALSE(ofTheFile.take(0, "test"));
        EXPECT_TRUE(ofTheFile.busy());
        viaLink.release();
        EXPECT_TRUE(ofTheFile.take(0, "test"));
        // And the other way round: the file's turn keeps a save through
        // any of its links waiting.
        for (const auto &other : links) {
            saveTurn viaOther(mine + "/" + other.name);
            EXPECT_FALSE(viaOther.take(0, "test")) << other.name;
        }
    }
    EXPECT_EQ(QDir(mine).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"absolute.jpg", "chained.jpg", "relative.jpg"}));

    // A link to nothing is replaced by the save: the turn is the link's own.
    const QString dangling = mine + "/gone.jpg";
    ASSERT_EQ(::symlink(QFile::encodeName(shared + "/missing.jpg").constData(), QFile::encodeName(dangling).constData()),
              0);
    EXPECT_EQ(saveTurn::lockPathFor(dangling).toStdString(), (dangling + "~.lock").toStdString());
    EXPECT_EQ(saveTurn::lockPathFor(real).toStdString(), (real + "~.lock").toStdString());
}

// Names up to the longest a folder takes: the lock beside the file fits a
// folder too, also for the second lock QLockFile makes to take over a turn
// left by an ended process. A name of 250 bytes or more used to get no lock
// at all (its "~.lock" name was too long), so two saves of it ran at once;
// one of 249 bytes got its lock, but a turn left by an ended process was
// never taken over. Every run computes the same lock for a name, and two
// long names that begin alike keep their own turns.
TEST(saveTurn, theLongestNamesHaveTheirTurn)
{
    const QString dir = testSupport::freshDir();
    const struct {
        const char *what;
        QString name;
    } rows[] = {
        {"249 bytes", QString(244, QLatin1Char('a')) + ".lmpx"},
        {"250 bytes", QString(245, QLatin1Char('b')) + ".lmpx"},
        {"255 bytes", QString(250, QLatin1Char('c')) + ".lmpx"},
        {"255 bytes in two-byte characters", QString(125, QChar(0xe9)) + ".lmpx"},
    };
    // A process id that is no process's any more.
    const qint64 ended = testSupport::endedProcessId();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_LE(QFile::encodeName(r.name).size(), NAME_MAX);
        const QString name = dir + "/" + r.name;
        ASSERT_TRUE(testSupport::writeFile(name, "the project"));
        const QString lock = saveTurn::lockPathFor(name);
        EXPECT_EQ(QFileInfo(lock).absolutePath(), dir);
        EXPECT_TRUE(lock.endsWith("~.lock")) << lock.toStdString();
        EXPECT_LE(QFile::encodeName(QFileInfo(lock).fileName() + ".rmlock").size(), NAME_MAX);
        {
            saveTurn first(name);
            ASSERT_TRUE(first.take(0, "test"));
            EXPECT_TRUE(first.held()) << "the save has its turn";
            EXPECT_TRUE(QFileInfo::exists(lock));
            saveTurn second(name);
            EXPECT_FALSE(second.take(0, "test")) << "a second save sees the first one's turn";
            EXPECT_TRUE(second.busy());
            // A name that begins alike has its own turn.
            const QString alike = dir + "/" + r.name.left(r.name.size() - 6) + "x.lmpx";
            saveTurn other(alike);
            EXPECT_TRUE(other.take(0, "test") && other.held());
            EXPECT_NE(saveTurn::lockPathFor(alike), lock);
            first.release();
            EXPECT_TRUE(second.take(0, "test") && second.held());
        }
        EXPECT_FALSE(QFileInfo::exists(lock));
        // The turn of an ended process is taken over at once.
        ASSERT_TRUE(testSupport::writeFile(lock, QByteArray::number(ended) + "\nlumidra\n" +
                                                     QSysInfo::machineHostName().toUtf8() + "\n"));
        saveTurn after(name);
        EXPECT_TRUE(after.take(0, "test") && after.held());
    }
}
