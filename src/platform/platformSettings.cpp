#include "platform/platformSettings.h"

#include <QDir>
#include <QStandardPaths>
#include <atomic>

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

namespace {
std::atomic<settingsWriter_t> &installedSettingsWriter()
{
    static std::atomic<settingsWriter_t> writer{nullptr};
    return writer;
}
} // namespace

void setSettingsWriter(settingsWriter_t writer)
{
    installedSettingsWriter().store(writer);
}

bool writePlatformSettings(const std::function<void(QSettings &)> &change, QString *why)
{
    if (const settingsWriter_t writer = installedSettingsWriter().load())
        return writer(change, why);
    auto settings = platformSettings();
    change(*settings);
    settings->sync();
    if (settings->status() == QSettings::AccessError) {
        if (why)
            *why = QStringLiteral("the settings could not be written");
        return false;
    }
    return true;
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
