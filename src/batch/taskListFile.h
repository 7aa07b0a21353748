#ifndef TASKLISTFILE_H
#define TASKLISTFILE_H

// The batch task-list file (".lmtx"): an XML document holding the run-wide
// options of the batch dialog and every task with its name, settings, preset
// series and photos. Writing goes through the checked save; reading checks
// every value against what the dialog's controls accept, so a damaged or
// hand-made file can neither crash the run nor send it outside its folders.

#include "batch/batchTaskSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// Run-wide options (the "Options" element).
struct batchListOptions_t {
    QString saveToDirectory;       // "" = next to the input photos
    int savePolicy = 0;            // 0 overwrite, else rename when the target exists
    bool skipExisting = false;
    int rawColorSpace = 0;         // 0..3
    int rawWhiteBalance = 0;       // 0..1
    bool rawNoiseFiltering = false;
    double rawNoiseFilteringWavelet = 2; // 1..20, whole numbers
    double rawNoiseFilteringMedian = 1;  // 1..5, whole numbers
    bool rawOther = false;
    bool rawRecoverHighlights = false;
    bool rawAutoBrighten = false;
    double rawBrightness = 1;      // 0.1..10
    double rawContrast = 1;        // 0.8..2
    int hdrColorSpace = 0;         // 0..4

    bool operator==(const batchListOptions_t &o) const;
};

// One task: its name, its photos (full paths) and its settings.
struct batchListTask_t {
    QString name;
    QStringList files;
    batchTaskItemSettings_t settings;
};

struct batchTaskList_t {
    batchListOptions_t options;
    QList<batchListTask_t> tasks;
};

constexpr const char *BATCH_LIST_FILE_VERSION = "4.3";
// Oldest list read (version code: 4.0 gives 40); lists newer than
// BATCH_LIST_FILE_VERSION are refused as well.
constexpr int BATCH_LIST_VERSION_MIN = 40;

// What a list may hold. Each count is checked as the file is read, never
// after: nothing is kept of a file that passes one, and reading stops there.
// Largest file read: far beyond a list of thousands of tasks.
constexpr qint64 BATCH_LIST_MAX_BYTES = qint64(64) << 20;
// Nesting, elements in the whole file and attributes of one element, measured
// before the XML reader sees the file (app/xmlShape.h). A list nests four
// levels deep; its task settings have 22 attributes.
constexpr int BATCH_LIST_MAX_DEPTH = 8;
constexpr qint64 BATCH_LIST_MAX_ELEMENTS = qint64(1) << 21;
constexpr int BATCH_LIST_MAX_ATTRIBUTES = 64;
// Tasks in one list.
constexpr int BATCH_LIST_MAX_TASKS = 10000;
// Photo entries of one task: a task of more than BATCH_MAX_FILES_PER_TASK is
// left out with that reason, one of more than this is no list the program
// wrote and the file is refused.
constexpr int BATCH_LIST_MAX_FILE_ELEMENTS = 10 * BATCH_MAX_FILES_PER_TASK;
// Presets of one task's series (the preset library holds 512 user presets
// and the built-in ones).
constexpr int BATCH_LIST_MAX_SERIES = 1024;
// Children of any other element (the program writes at most three).
constexpr int BATCH_LIST_MAX_OTHER_CHILDREN = 64;

// The document as written (four spaces of indentation).
QByteArray taskListToXml(const batchTaskList_t &list);

// ".lmtx" appended to a chosen name whose suffix is not already "lmtx".
QString taskListFileName(const QString &chosen);

// Writes the list to path through the checked save. On failure *message gets
// the text for the user ("Cannot write file: ...", rich text: the path in it
// is escaped) and *reason the cause (plain text).
bool saveTaskList(const QString &path, const batchTaskList_t &list, QString *message = nullptr,
                  QString *reason = nullptr);

// What reading a list needs to know about the world; every function may be
// left empty for the real file system (files and folders) and "no preset
// exists" (presets).
struct taskListLookup_t {
    std::function<bool(const QString &path)> fileExists;
    std::function<bool(const QString &path)> folderExists;
    // Whether a preset of this name exists (user presets, then built-in).
    // Only called with names isValidPresetName accepts.
    std::function<bool(const QString &name)> presetExists;
};

// The lookup of the program: presets are the settings files of the user's
// preset folder and the built-in one (see batchPresetPath).
taskListLookup_t taskListLookupFor(const QString &userPresetFolder, const QString &builtInPresetFolder);

enum taskListStatus_t {
    TASK_LIST_LOADED = 0,
    TASK_LIST_UNREADABLE, // cannot be opened or is not well-formed XML
    TASK_LIST_WRONG_VERSION,
};

struct taskListLoad_t {
    taskListStatus_t status = TASK_LIST_UNREADABLE;
    QString error;                  // the message for a refused file
    QString reason;                 // why it was refused (plain text)
    batchTaskList_t list;           // the options and the tasks that load
    bool hasOptions = false;        // the file held an "Options" element
    int taskElements = 0;           // task elements in the file
    QStringList missingPresetTasks; // names of tasks whose presets were not all found
    QStringList notLoadedTasks;     // names of tasks left out, and by reason:
    QStringList photosNotFoundTasks; // some of their photos were not found
    QStringList tooManyPhotosTasks;  // more than BATCH_MAX_FILES_PER_TASK photos
    QStringList noPhotosTasks;       // no photos at all
    // One line per value corrected or task left out, with the reason. Plain
    // text holding what the file said: escape it (htmlText) before it
    // goes into the HTML log of the batch dialog.
    QStringList log;
};

// Reads a task list from its bytes; listFilePath is the file's own path (its
// folder is where moved photos are looked for; its name is in the messages).
// The document is measured and read as one stream: every limit above is
// checked at the element that passes it, and reading stops there.
taskListLoad_t readTaskList(const QByteArray &bytes, const QString &listFilePath,
                            const taskListLookup_t &lookup = taskListLookup_t());

// Reads the file at path: only a regular file of at most BATCH_LIST_MAX_BYTES
// is opened (platform/inputFile.h).
taskListLoad_t loadTaskList(const QString &path, const taskListLookup_t &lookup = taskListLookup_t());

// The reports after a load ("" when there is nothing to report): the warning
// about tasks with missing presets, and the error about tasks left out (one
// list per reason).
QString missingPresetsReport(const taskListLoad_t &load);
QString notLoadedReport(const taskListLoad_t &load);

#endif // TASKLISTFILE_H
