#ifndef SETTINGSSTORE_H
#define SETTINGSSTORE_H

// Changes the program's settings file (platformSettingsPath()) so that a
// failed write never costs the file. QSettings replaces its file even when
// the last of its writes failed (the one that empties its buffer, on a full
// disk or past a file-size limit) and reports success: the settings were
// cut short and the old file was gone. Here the file is copied, change is
// applied to the copy through QSettings, and the copy replaces the file
// (checkedSaveFile::moveFinishedFile) only when QSettings reports no access
// error and the copy holds one whole line per key. False, with the file as
// it was and nothing left beside it, on any failure; why (when given) says
// why. It lives with the settings record (programOptionsSettings.cpp).
// Every change of the file goes through here, never straight through
// QSettings; the platform layer's (the debug log's "LogToFile" switch)
// through writePlatformSettings(), where this writer is installed.

#include <QString>
#include <functional>

class QSettings;

bool changeStoredSettings(const std::function<void(QSettings &)> &change, QString *why = nullptr);

#endif // SETTINGSSTORE_H
