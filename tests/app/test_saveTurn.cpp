// The turn of a save named by a link is the linked file's: a save through the
// link and one of the file itself (or through another link) never run at
// once, and the lock lies beside the file written, not beside the link.

#include "app/saveTurn.h"

#include "../common/testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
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
