#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "platform/platformSettings.h"
#include "platform/processorCount.h"
#include "platform/keepAwake.h"
#include "platform/systemShutdown.h"
#include "testSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <sched.h>

TEST(platformSettings, writesWhereXdgConfigHomePoints)
{
    testSupport::environmentScope guard("XDG_CONFIG_HOME");
    const QString config = testSupport::freshDir();
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());

    const QString expected = config + "/Lumidra/Lumidra 3.ini";
    EXPECT_EQ(platformSettingsPath(), expected);
    {
        auto settings = platformSettings();
        settings->setValue("Misc/Probe", 42);
        settings->setValue("WindowMaximized", true);
    }
    ASSERT_TRUE(QFileInfo::exists(expected));
    const QByteArray text = testSupport::readFile(expected);
    EXPECT_TRUE(text.contains("[Misc]"));
    EXPECT_TRUE(text.contains("Probe=42"));
    EXPECT_EQ(platformSettings()->value("WindowMaximized").toBool(), true);
    // Never the Windows registry path, never a file named after it.
    EXPECT_FALSE(platformSettingsPath().contains("HKEY_"));
}

TEST(platformSettings, eachCallSeesTheOthersWrites)
{
    platformSettings()->setValue("Test/Shared", "a");
    EXPECT_EQ(platformSettings()->value("Test/Shared").toString(), "a");
    platformSettings()->remove("Test");
}

// A path typed into the settings file by hand is UTF-8 like every text
// file on the desktop; what the program wrote itself (non-ASCII as escapes)
// reads as before, and a value written now comes back as it went in.
TEST(platformSettings, readsHandTypedUtf8AndItsOwnEscapes)
{
    testSupport::environmentScope guard("XDG_CONFIG_HOME");
    const QString config = testSupport::freshDir();
    qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    ASSERT_TRUE(QDir().mkpath(config + "/Lumidra"));
    const QString typed = QString::fromUtf8("/home/zo\u00eb/\u0160umava \u6771\u4eac");
    {
        QFile f(platformSettingsPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Paths]\nTyped=" + typed.toUtf8() + "\nEscaped=/home/zo\\xeb/\\x160umava\n");
    }
    auto settings = platformSettings();
    EXPECT_EQ(settings->value("Paths/Typed").toString(), typed);
    EXPECT_EQ(settings->value("Paths/Escaped").toString(), QString::fromUtf8("/home/zo\u00eb/\u0160umava"));
    settings->setValue("Paths/Written", typed);
    settings.reset();
    EXPECT_EQ(platformSettings()->value("Paths/Written").toString(), typed);
}

TEST(systemShutdown, replacedRunnerGetsArgumentList)
{
    QString program;
    QStringList arguments;
    setShutdownRunner([&](const QString &p, const QStringList &a) {
        program = p;
        arguments = a;
        return true;
    });
    EXPECT_TRUE(shutdownWindows());
    setShutdownRunner(nullptr);
    EXPECT_EQ(program, "systemctl");
    EXPECT_EQ(arguments, QStringList{"poweroff"});
}

// Where logind cannot be reached nothing is held, nothing fails, and the
// calls stay balanced (on twice holds one lock at most, off releases it).
TEST(keepSystemAwake, withoutLogindHoldsNothingAndStaysBalanced)
{
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(testSupport::scratchDir()) + "/no-bus");
    const bool held = keepSystemAwake(true);
    EXPECT_FALSE(held);
    EXPECT_EQ(keepSystemAwakeHeld(), held);
    EXPECT_EQ(keepSystemAwake(true), held);
    EXPECT_FALSE(keepSystemAwake(false));
    EXPECT_FALSE(keepSystemAwakeHeld());
    EXPECT_FALSE(keepSystemAwake(false));
    if (before.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
}

TEST(systemShutdown, realRunnerRefusesInTestMode)
{
    // The test main sets LUMIDRA_TEST_MODE; make sure before calling the real thing.
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE"));
    setShutdownRunner(nullptr);
    EXPECT_FALSE(systemShutdown());
}

// A process bound to fewer processors (taskset, a container's cpuset) starts
// no more tasks than it may run at once: the task count of every parallel
// step follows the processors it is bound to.
TEST(processorCount, followsTheProcessorsTheProcessIsBoundTo)
{
    cpu_set_t original;
    CPU_ZERO(&original);
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    const int online = std::max(QThread::idealThreadCount(), 1);
    EXPECT_EQ(processorCount(), std::min(online, CPU_COUNT(&original)));
    if (CPU_COUNT(&original) < 2)
        GTEST_SKIP() << "bound to one processor already";

    // This thread alone, bound to its first two allowed processors.
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const int bound = processorCount();
    optionsInstance = nullptr;
    const int tasks = idealThreadCount(false);
    ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(bound, 2);
    EXPECT_EQ(tasks, 2);
}
