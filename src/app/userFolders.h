#pragma once

// The folders of the program's own files: the presets shipped beside the
// program, and the user's presets and examples under the user folder
// ("Installer/UserFolder" of the settings record, else "~/Lumidra 3").

#include <QString>

QString builtInPresetFolder();
// Tests, whose programs have no preset folder beside them, name a folder of
// their own here (an empty name gives the program's folder back).
void setBuiltInPresetFolderOverride(const QString &folder);
QString userPresetFolder();
// The examples stay under the default user folder whatever the setting.
QString userExamplesFolder();
