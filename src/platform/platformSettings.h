#ifndef PLATFORMSETTINGS_H
#define PLATFORMSETTINGS_H

// The program's settings store. On Windows the program kept its settings in the
// registry under "HKEY_CURRENT_USER\Software\Lumidra 3"; here that root is one
// INI file in the user's configuration folder (XDG_CONFIG_HOME, else
// ~/.config): <config>/Lumidra/Lumidra 3.ini.
//
// Everything that reads a setting opens it through platformSettings(): the
// settings record, the debug log's "LogToFile", the main window's and the
// dialogs' "WindowGeometry"/"WindowMaximized" keys. Each caller keeps the
// object only for the duration of one operation. Changes go through
// writePlatformSettings() (below): QSettings itself replaces the file even
// when its last write failed, and reports success.

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>

// A fresh QSettings on the program's root. Usable from any thread (each thread
// must use its own object).
std::unique_ptr<QSettings> platformSettings();

// Writes a change to the settings store and says whether it was stored.
// The checked writer (changeStoredSettings) installs itself at start-up (a
// copy of the file takes the change and replaces the file only when whole,
// so a full disk never cuts the settings short); a program without it has
// the change written through QSettings, and only its status is looked at.
// why (when given) says why a change was not stored.
using settingsWriter_t = bool (*)(const std::function<void(QSettings &)> &change, QString *why);
void setSettingsWriter(settingsWriter_t writer);
bool writePlatformSettings(const std::function<void(QSettings &)> &change, QString *why = nullptr);

// Absolute path of the INI file behind platformSettings().
QString platformSettingsPath();

// The user folder when "Installer/UserFolder" names none: "~/Lumidra 3".
QString defaultUserFolder();

#endif // PLATFORMSETTINGS_H
