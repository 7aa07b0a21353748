#include "platform/platformSettings.h"

#include <QDir>
#include <QStandardPaths>

QString platformSettingsPath()
{
    // GenericConfigLocation follows XDG_CONFIG_HOME (read on every call) and
    // falls back to ~/.config; it never depends on the application name, so
    // the tests and the program agree on the file whatever names they set.
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + "/.config";
    return base + "/Lumidra/Lumidra 3.ini";
}

std::unique_ptr<QSettings> platformSettings()
{
    auto settings = std::make_unique<QSettings>(platformSettingsPath(), QSettings::IniFormat);
    // Qt 5 reads an INI file as Latin-1 unless told otherwise: a path typed
    // into it by hand (UTF-8, as every text file here) came back garbled.
    // The escapes Qt wrote for non-ASCII text before still read the same.
    settings->setIniCodec("UTF-8");
    return settings;
}

QString defaultUserFolder()
{
    return QDir::homePath() + "/Lumidra 3";
}
