/*
 * Builds the preset and example folder paths as plain strings, without creating or checking the
 * folders; the override is kept in one file-level variable.
 */
#include "app/userFolders.h"

#include "app/programOptionsSettings.h"
#include "platform/platformSettings.h"

#include <QCoreApplication>

namespace
{
QString builtInPresetFolderForTests;
}

QString builtInPresetFolder()
{
    if (!builtInPresetFolderForTests.isEmpty())
        return builtInPresetFolderForTests;
    return QCoreApplication::applicationDirPath() + "/built-in presets";
}

void setBuiltInPresetFolderOverride(const QString &folder)
{
    builtInPresetFolderForTests = folder;
}

QString userPresetFolder()
{
    // Without a settings record, or with an empty folder in it, the default user folder is used.
    const QString user = optionsInstance ? optionsInstance->installer.userFolder : QString();
    return (user.isEmpty() ? defaultUserFolder() : user) + "/presets";
}

QString userExamplesFolder()
{
    return defaultUserFolder() + "/examples";
}
