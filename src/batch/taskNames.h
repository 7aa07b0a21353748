#ifndef TASKNAMES_H
#define TASKNAMES_H

// Task names become file names in the output folder, and preset names become
// file names in the preset folders. Both may come from a task list file that
// anyone could have written, or from a rename in the task list, so neither may
// name a path: no folder separators, no "." or "..", nothing hidden.

#include <QString>

// Longest task name kept (the rename editor's limit).
constexpr int TASK_NAME_MAX_LENGTH = 128;

// The task name made safe as a single file name: "/" and "\" become "_",
// control characters are dropped, surrounding spaces and leading dots are
// removed and the name is cut to TASK_NAME_MAX_LENGTH characters. A name with
// nothing left becomes "task".
QString sanitizeTaskName(const QString &name);

// The output path of a task: folder + "/" + the sanitised name + suffix
// (suffix with its dot, e.g. ".jpg"). The result always lies directly inside
// folder.
QString taskOutputPath(const QString &folder, const QString &name, const QString &suffix);

// Whether a preset name can stand for a preset file of a preset folder: not
// empty, no folder separator, no control character, not starting with a dot
// (which covers "." and ".."), at most 255 UTF-8 bytes.
bool isValidPresetName(const QString &name);

// The settings file of a preset named in a task: a name ending in " *" is a
// built-in preset (builtInFolder + "/" + name without " *" + ".lmsx"), any
// other a user preset (userFolder + "/" + name + ".lmsx"). Empty when that
// file does not exist or the name is not a plain preset name.
QString batchPresetPath(const QString &name, const QString &userFolder, const QString &builtInFolder);

// The name of a series preset as it appears in a result's file name: the
// trailing " *" removed, "/" and "\" replaced by "_".
QString presetResultSuffix(const QString &name);

#endif // TASKNAMES_H
