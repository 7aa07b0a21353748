#include "app/userFolders.h"

#include "app/programOptionsSettings.h"
#include "platform/platformSettings.h"

#include <QCoreApplication>

QString builtInPresetFolder()
{
    return QCoreApplication::applicationDirPath() + "/built-in presets";
}

QString userPresetFolder()
{
    const QString user = optionsInstance ? optionsInstance->installer.userFolder : QString();
    return (user.isEmpty() ? defaultUserFolder() : user) + "/presets";
}

QString userExamplesFolder()
{
    return defaultUserFolder() + "/examples";
}
