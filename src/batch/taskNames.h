#ifndef TASKNAMES_H
#define TASKNAMES_H

// Task names become file names in the output folder, and preset names become
// file names in the preset folders. Both may come from a task list file that
// anyone could have written, or from a rename in the task list, so neither may
// name a path: no folder separators, no "." or "..", nothing hidden.

#include <QString>
#include <QStringList>

// Longest task name kept (the rename editor's limit).
constexpr int TASK_NAME_MAX_LENGTH = 128;

// A file name holds at most FILE_NAME_MAX_BYTES bytes (UTF-8) on the file
// systems a run writes to; characters outside ASCII take two to four. The
// run makes longer names of a task's name than the name itself: a counter
// ("_12"), a series preset ("-vivid"), the extension (".hdr.tif", ".lmpx"),
// and while a file is written its temporaries ("name.jpg~", the checked
// save's ".name.jpg~.<pid>_<n>.tmp", exiftool's "name.jpg~_exiftool_tmp").
// TEMPORARY_NAME_RESERVE covers the temporaries, TASK_NAME_SUFFIX_RESERVE a
// counter and the longest extension, so that a name within
// TASK_NAME_MAX_BYTES is never refused by the file system at the save, after
// the whole merge.
constexpr int FILE_NAME_MAX_BYTES = 255;
constexpr int TEMPORARY_NAME_RESERVE = 40;
constexpr int TASK_NAME_SUFFIX_RESERVE = 14;
constexpr int TASK_NAME_MAX_BYTES = FILE_NAME_MAX_BYTES - TEMPORARY_NAME_RESERVE - TASK_NAME_SUFFIX_RESERVE;

// text cut to at most maxBytes bytes of UTF-8, never inside a character.
QString cutToUtf8Bytes(const QString &text, int maxBytes);

// The task name made safe as a single file name: "/" and "\" become "_",
// control characters are dropped, surrounding spaces and leading dots are
// removed and the name is cut to TASK_NAME_MAX_LENGTH characters and
// TASK_NAME_MAX_BYTES bytes. A name with nothing left becomes "task".
QString sanitizeTaskName(const QString &name);

// The output path of a task: folder + "/" + the sanitised name + suffix
// (suffix with its dot, e.g. ".jpg"). The result always lies directly inside
// folder, and its file name leaves room for the temporaries of a save
// (TEMPORARY_NAME_RESERVE): a suffix too long for the name (a series preset
// of a long name) shortens the name part first, then the suffix before its
// extension.
QString taskOutputPath(const QString &folder, const QString &name, const QString &suffix);

// What a result's name carries when the plain name is taken: nothing for
// counter 0, "_1" for the second result of a name, "_2" for the third...
QString taskNameCounter(int counter);

// The output paths of files saved together (a picture and its project):
// taskOutputPath for each extension (".jpg", ".lmpx"), all with the one name
// that fits the longest extension, so that a name cut at the limit stays
// the same for each of them.
QStringList taskOutputPaths(const QString &folder, const QString &name, const QString &suffix,
                            const QStringList &extensions);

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
