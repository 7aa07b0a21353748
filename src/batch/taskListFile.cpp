#include "batch/taskListFile.h"

#include "app/checkedSaveFile.h"
#include "app/utils.h"
#include "app/xmlShape.h"
#include "batch/taskNames.h"
#include "documents/settingsFile.h"
#include "platform/inputFile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <climits>
#include <cmath>
#include <vector>

bool batchListOptions_t::operator==(const batchListOptions_t &o) const
{
    return saveToDirectory == o.saveToDirectory && savePolicy == o.savePolicy && skipExisting == o.skipExisting
           && rawColorSpace == o.rawColorSpace && rawWhiteBalance == o.rawWhiteBalance
           && rawNoiseFiltering == o.rawNoiseFiltering && rawNoiseFilteringWavelet == o.rawNoiseFilteringWavelet
           && rawNoiseFilteringMedian == o.rawNoiseFilteringMedian && rawOther == o.rawOther
           && rawRecoverHighlights == o.rawRecoverHighlights && rawAutoBrighten == o.rawAutoBrighten
           && rawBrightness == o.rawBrightness && rawContrast == o.rawContrast && hdrColorSpace == o.hdrColorSpace;
}

namespace {

QString flag(bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); }
// The shortest text that reads back as the same number.
QString real(double v) { return QString::number(v, 'g', QLocale::FloatingPointShortest); }

// ------------------------------------------------------------------ reading

// The attributes of the element being read.
struct attributes_t {
    const QXmlStreamAttributes &a;
    QString attr(const char *key) const { return a.value(QLatin1String(key)).toString(); }
};

// Why the text of a whole-number attribute cannot be used as it stands ("" when
// it can); value gets the number (missing for an absent or empty attribute).
QString wholeNumber(const QString &text, int missing, int lo, int hi, int &value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        value = missing;
        return QString();
    }
    bool ok = false;
    value = t.toInt(&ok);
    if (ok)
        return value >= lo && value <= hi ? QString() : QStringLiteral("is out of range (%1 to %2)").arg(lo).arg(hi);
    // Digits too many for a number of this kind are out of range too; nan,
    // inf, fractions and words are no whole numbers at all.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (digits.match(t).hasMatch())
        return QStringLiteral("is out of range (%1 to %2)").arg(lo).arg(hi);
    return QStringLiteral("is not a whole number");
}

struct reader_t {
    const taskListLookup_t &lookup;
    QString listFolder;
    taskListLoad_t &out;

    bool fileExists(const QString &path) const
    {
        if (lookup.fileExists)
            return lookup.fileExists(path);
        const QFileInfo fi(path);
        return fi.exists() && fi.isFile();
    }
    bool folderExists(const QString &path) const
    {
        if (lookup.folderExists)
            return lookup.folderExists(path);
        return QFileInfo(path).isDir();
    }
    // The program writes whole paths. A relative one (a list written by
    // hand) is taken from the list's folder, never from the folder the
    // program happened to be started in.
    QString fromListFolder(const QString &path) const
    {
        return QDir::isRelativePath(path) ? QDir(listFolder).filePath(path) : path;
    }
    bool presetExists(const QString &name) const
    {
        return isValidPresetName(name) && lookup.presetExists && lookup.presetExists(name);
    }

    void logValue(const QString &who, const char *key, const QString &text, const QString &problem,
                  const QString &used)
    {
        out.log << QStringLiteral("%1: %2 = %3 %4; %5 is used.")
                       .arg(who, QLatin1String(key), text.left(32), problem, used);
    }

    // An integer setting kept inside [lo, hi]; a value outside, or one that is
    // no whole number, becomes replacement and the change is logged.
    int ranged(const attributes_t &n, const char *key, int missing, int lo, int hi, int replacement,
               const QString &who)
    {
        const QString text = n.attr(key);
        int v = missing;
        const QString problem = wholeNumber(text, missing, lo, hi, v);
        if (problem.isEmpty())
            return v;
        logValue(who, key, text, problem, QString::number(replacement));
        return replacement;
    }
    double rangedReal(const attributes_t &n, const char *key, double missing, double lo, double hi)
    {
        const QString text = n.attr(key);
        if (text.trimmed().isEmpty())
            return missing;
        bool ok = false;
        const double v = text.trimmed().toDouble(&ok);
        const QString who = QStringLiteral("Options");
        if (!ok || !std::isfinite(v)) {
            logValue(who, key, text, QStringLiteral("is not a number"), real(missing));
            return missing;
        }
        if (v >= lo && v <= hi)
            return v;
        const double c = v < lo ? lo : hi;
        logValue(who, key, text, QStringLiteral("is out of range (%1 to %2)").arg(real(lo), real(hi)), real(c));
        return c;
    }
    // A flag: "0" (or missing) is off, any other whole number on.
    bool on(const attributes_t &n, const char *key, const QString &who)
    {
        const QString text = n.attr(key);
        int v = 0;
        const QString problem = wholeNumber(text, 0, INT_MIN, INT_MAX, v);
        if (problem.isEmpty())
            return v != 0;
        logValue(who, key, text, problem, QStringLiteral("0"));
        return false;
    }

    void readOptions(const attributes_t &n)
    {
        batchListOptions_t &o = out.list.options;
        const QString options = QStringLiteral("Options");
        const QString dir = n.attr("SaveToDirectory");
        const QString folder = dir.isEmpty() ? QString() : fromListFolder(dir);
        o.saveToDirectory = !folder.isEmpty() && folderExists(folder) ? folder : QString();
        if (!dir.isEmpty() && o.saveToDirectory.isEmpty())
            out.log << QStringLiteral("Options: the output folder %1 does not exist; results go next to the input photos.")
                           .arg(dir.left(512));
        // 0 overwrites; any other whole number renames. A list that does not
        // say, or says something unreadable, renames: files already there
        // are only written over when the list asks for it.
        o.savePolicy = ranged(n, "SavePolicy", 1, INT_MIN, INT_MAX, 1, options) == 0 ? 0 : 1;
        o.skipExisting = on(n, "SkipExisting", options);
        o.rawColorSpace = ranged(n, "RawColorSpace", 0, 0, 3, 0, options);
        o.rawWhiteBalance = ranged(n, "RawWhiteBalance", 0, 0, 1, 0, options);
        o.rawNoiseFiltering = on(n, "RawNoiseFiltering", options);
        // The noise sliders take whole numbers.
        o.rawNoiseFilteringWavelet = std::trunc(rangedReal(n, "RawNoiseFilteringWavelet", 2, 1, 20));
        o.rawNoiseFilteringMedian = std::trunc(rangedReal(n, "RawNoiseFilteringMedian", 1, 1, 5));
        o.rawOther = on(n, "RawOther", options);
        o.rawRecoverHighlights = on(n, "RawRecoverHighlights", options);
        o.rawAutoBrighten = on(n, "RawAutoBrighten", options);
        o.rawBrightness = rangedReal(n, "RawBrightness", 1, 0.1, 10);
        o.rawContrast = rangedReal(n, "RawContrast", 1, 0.8, 2);
        o.hdrColorSpace = ranged(n, "HdrColorSpace", 0, 0, 4, 0, options);
        out.hasOptions = true;
    }

    // The task being read, from its start tag to its end tag.
    struct task_t {
        QString name;
        QString who;
        batchTaskItemSettings_t s;
        bool presetsFound = true;
        bool seriesComplete = true;
        int fileElements = 0;
        QStringList files;
    };

    void startTask(const attributes_t &t, task_t &task)
    {
        ++out.taskElements;
        const QString fileName = t.attr("Name");
        task = task_t();
        task.name = sanitizeTaskName(fileName);
        if (task.name != fileName)
            out.log << QStringLiteral("Task name \"%1\" is not a plain file name; it becomes \"%2\".")
                           .arg(fileName.left(256), task.name);
        task.who = QStringLiteral("Task \"%1\"").arg(task.name);
        task.s.AutoLensCorrection = false;
        task.s.DeghostStrength = 4;
        task.s.DeghostSmoothness = 5;
        task.s.UsePreset = BATCH_TM_SETTINGS_FILE; // a missing attribute reads as 0
    }

    // Fills the task's settings from a "Settings" element.
    void readSettings(const attributes_t &n, task_t &task)
    {
        batchTaskItemSettings_t &s = task.s;
        const QString &who = task.who;
        s.AutoAlign = on(n, "AutoAlign", who);
        s.AutoLensCorrection = on(n, "AutoLensCorrection", who);
        s.PanoramaMode = on(n, "PanoramaMode", who);
        s.HdrMethod = ranged(n, "HdrMethod", 0, 0, BATCH_HDR_METHOD_MAX, 0, who);
        s.EVAEB = on(n, "EVAEB", who);
        s.EVauto = on(n, "EVauto", who);
        s.ManualEVoption = ranged(n, "ManualEVoption", 0, 0, BATCH_MANUAL_EV_MAX, 0, who);
        s.TrueHDRselectivity = ranged(n, "TrueHDRselectivity", 0, 0, BATCH_SELECTIVITY_MAX,
                                      BATCH_SELECTIVITY_DEFAULT, who);
        s.SmartMergeStrength = ranged(n, "SmartMergeStrength", 0, 0, BATCH_SMART_MERGE_MAX, 0, who);
        s.Deghost = on(n, "Deghost", who);
        s.DeghostStrength = ranged(n, "DeghostStrength", 4, 0, BATCH_DEGHOST_STRENGTH_MAX, 4, who);
        s.DeghostSmoothness = ranged(n, "DeghostSmoothness", 5, BATCH_DEGHOST_SMOOTHNESS_MIN,
                                     BATCH_DEGHOST_SMOOTHNESS_MAX, 5, who);
        s.DeghostRepairOverUnder = on(n, "DeghostRepairOverUnder", who);
        s.DeghostBase = ranged(n, "DeghostBase", 0, 0, BATCH_DEGHOST_BASE_MAX, 0, who);
        s.SaveHDR = on(n, "SaveHDR", who);
        s.Denoise = on(n, "Denoise", who);
        s.DenoiseStrength = ranged(n, "DenoiseStrength", 2, BATCH_DENOISE_MIN, BATCH_DENOISE_MAX, 2, who);
        s.DenoiseSoftness = ranged(n, "DenoiseSoftness", 2, BATCH_DENOISE_MIN, BATCH_DENOISE_MAX, 2, who);
        s.PresetName = n.attr("PresetName");
        s.SettingsFn = n.attr("SettingsFn");
        if (!s.SettingsFn.isEmpty())
            s.SettingsFn = fromListFolder(s.SettingsFn);
        s.ForceDisableAutoClip = on(n, "ForceDisableAutoClip", who);
        // A tone mapping outside the three choices would leave the task with
        // none at all: it falls back to the default preset.
        const QString text = n.attr("UsePreset");
        int use = 0;
        const QString problem = wholeNumber(text, 0, BATCH_TM_SETTINGS_FILE, BATCH_TM_PRESET_SERIES, use);
        if (!problem.isEmpty()) {
            logValue(who, "UsePreset", text, problem,
                     QStringLiteral("the preset \"%1\"").arg(QLatin1String(BATCH_FALLBACK_PRESET)));
            s.UsePreset = BATCH_TM_PRESET;
            s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
            task.presetsFound = false;
            return;
        }
        s.UsePreset = uint8_t(use);
    }

    void readSeriesEntry(const attributes_t &p, task_t &task)
    {
        const QString preset = p.attr("Name");
        if (presetExists(preset)) {
            task.s.PresetSeries << preset;
            return;
        }
        task.seriesComplete = false;
        if (!isValidPresetName(preset))
            out.log << QStringLiteral("%1: \"%2\" is not a preset name; it is left out of the series.")
                           .arg(task.who, preset.left(256));
    }

    void readFile(const attributes_t &f, task_t &task)
    {
        ++task.fileElements;
        if (task.fileElements > BATCH_MAX_FILES_PER_TASK)
            return; // the task is left out; no need to look them up
        const QString given = f.attr("Path");
        if (given.isEmpty())
            return;
        const QString path = fromListFolder(given);
        if (fileExists(path)) {
            task.files << path;
            return;
        }
        // Photos moved together with the list lie beside it.
        const QString base = QFileInfo(path).fileName();
        const QString beside = listFolder + QLatin1Char('/') + base;
        if (!base.isEmpty() && base != QLatin1String(".") && base != QLatin1String("..") && fileExists(beside))
            task.files << beside;
    }

    void finishTask(task_t &task)
    {
        const QString &who = task.who;
        batchTaskItemSettings_t &s = task.s;
        auto leaveOut = [&](QStringList &reasonList) {
            out.notLoadedTasks << task.name;
            reasonList << task.name;
        };
        if (task.fileElements > BATCH_MAX_FILES_PER_TASK) {
            out.log << QStringLiteral("%1 holds %2 photos, more than %3; the task is not loaded.")
                           .arg(who).arg(task.fileElements).arg(BATCH_MAX_FILES_PER_TASK);
            leaveOut(out.tooManyPhotosTasks);
            return;
        }
        if (task.fileElements == 0) {
            out.log << QStringLiteral("%1 has no photos; the task is not loaded.").arg(who);
            leaveOut(out.noPhotosTasks);
            return;
        }
        if (task.files.size() < task.fileElements) {
            out.log << QStringLiteral("%1: %2 of its %3 photos were not found; the task is not loaded.")
                           .arg(who).arg(task.fileElements - task.files.size()).arg(task.fileElements);
            leaveOut(out.photosNotFoundTasks);
            return;
        }

        switch (s.UsePreset) {
        case BATCH_TM_PRESET:
            // (an unknown choice has already been replaced by the default preset)
            if (task.presetsFound && !presetExists(s.PresetName)) {
                out.log << QStringLiteral("%1: the preset \"%2\" was not found; \"%3\" is used.")
                               .arg(who, s.PresetName.left(256), QLatin1String(BATCH_FALLBACK_PRESET));
                s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
                task.presetsFound = false;
            }
            break;
        case BATCH_TM_SETTINGS_FILE:
            if (!fileExists(s.SettingsFn)) {
                out.log << QStringLiteral("%1: the settings file \"%2\" was not found; the preset \"%3\" is used.")
                               .arg(who, s.SettingsFn.left(512), QLatin1String(BATCH_FALLBACK_PRESET));
                s.UsePreset = BATCH_TM_PRESET;
                s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
                task.presetsFound = false;
            }
            break;
        case BATCH_TM_PRESET_SERIES:
            if (!task.seriesComplete) {
                out.log << QStringLiteral("%1: not every preset of its series was found; the series keeps %2.")
                               .arg(who).arg(s.PresetSeries.size());
                task.presetsFound = false;
            }
            break;
        }
        // A preset name is looked up as a file in the preset folders: one that
        // is not a plain name is never kept, whatever the tone-mapping choice
        // (with "Preset" the check above has already replaced it).
        if (!s.PresetName.isEmpty() && !isValidPresetName(s.PresetName)) {
            out.log << QStringLiteral("%1: \"%2\" is not a preset name; it is dropped.")
                           .arg(who, s.PresetName.left(256));
            s.PresetName.clear();
        }
        if (!task.presetsFound)
            out.missingPresetTasks << task.name;

        out.list.tasks.append(batchListTask_t{task.name, task.files, s});
    }
};

// What an element is to the reader, from its parent and its name.
enum elementKind_t {
    ELEMENT_OTHER, // read past (counted like every element)
    ELEMENT_ROOT,
    ELEMENT_OPTIONS,
    ELEMENT_TASKS,
    ELEMENT_TASK,
    ELEMENT_SETTINGS,
    ELEMENT_SERIES,
    ELEMENT_SERIES_ENTRY,
    ELEMENT_FILES,
    ELEMENT_FILE,
};

elementKind_t kindOf(elementKind_t parent, const QStringRef &name)
{
    switch (parent) {
    case ELEMENT_ROOT:
        return name == QLatin1String("Options") ? ELEMENT_OPTIONS
               : name == QLatin1String("Tasks") ? ELEMENT_TASKS
                                                : ELEMENT_OTHER;
    case ELEMENT_TASKS:
        return ELEMENT_TASK; // every child of Tasks is a task, whatever its number
    case ELEMENT_TASK:
        return name == QLatin1String("Settings")       ? ELEMENT_SETTINGS
               : name == QLatin1String("PresetSeries") ? ELEMENT_SERIES
               : name == QLatin1String("Files")        ? ELEMENT_FILES
                                                       : ELEMENT_OTHER;
    case ELEMENT_SERIES:
        return ELEMENT_SERIES_ENTRY;
    case ELEMENT_FILES:
        return ELEMENT_FILE;
    default:
        return ELEMENT_OTHER;
    }
}

QString nameList(const QStringList &names)
{
    QString text = QStringLiteral("<ul>");
    for (int i = 0; i < names.size() && i < 10; ++i)
        text += QStringLiteral("<li>") + htmlText(names[i]) + QStringLiteral("</li>");
    if (names.size() > 10)
        text += QStringLiteral("<li>...</li>");
    return text + QStringLiteral("</ul>");
}

} // namespace

QByteArray taskListToXml(const batchTaskList_t &list)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("Lumidrabatch"));
    w.writeAttribute(QStringLiteral("BatchListFileVersion"), QLatin1String(BATCH_LIST_FILE_VERSION));
    w.writeAttribute(QStringLiteral("ProgramVersion"), QLatin1String(LUMIDRA_VERSION));

    const batchListOptions_t &o = list.options;
    w.writeStartElement(QStringLiteral("Options"));
    w.writeAttribute(QStringLiteral("SaveToDirectory"), o.saveToDirectory);
    w.writeAttribute(QStringLiteral("SavePolicy"), QString::number(o.savePolicy));
    w.writeAttribute(QStringLiteral("SkipExisting"), flag(o.skipExisting));
    w.writeAttribute(QStringLiteral("RawColorSpace"), QString::number(o.rawColorSpace));
    w.writeAttribute(QStringLiteral("RawWhiteBalance"), QString::number(o.rawWhiteBalance));
    w.writeAttribute(QStringLiteral("RawNoiseFiltering"), flag(o.rawNoiseFiltering));
    w.writeAttribute(QStringLiteral("RawNoiseFilteringWavelet"), real(o.rawNoiseFilteringWavelet));
    w.writeAttribute(QStringLiteral("RawNoiseFilteringMedian"), real(o.rawNoiseFilteringMedian));
    w.writeAttribute(QStringLiteral("RawOther"), flag(o.rawOther));
    w.writeAttribute(QStringLiteral("RawRecoverHighlights"), flag(o.rawRecoverHighlights));
    w.writeAttribute(QStringLiteral("RawAutoBrighten"), flag(o.rawAutoBrighten));
    w.writeAttribute(QStringLiteral("RawBrightness"), real(o.rawBrightness));
    w.writeAttribute(QStringLiteral("RawContrast"), real(o.rawContrast));
    w.writeAttribute(QStringLiteral("HdrColorSpace"), QString::number(o.hdrColorSpace));
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Tasks"));
    int n = 0;
    for (const batchListTask_t &t : list.tasks) {
        const batchTaskItemSettings_t &s = t.settings;
        w.writeStartElement(QStringLiteral("Task%1").arg(++n));
        w.writeAttribute(QStringLiteral("Name"), t.name);
        w.writeStartElement(QStringLiteral("Settings"));
        w.writeAttribute(QStringLiteral("AutoAlign"), flag(s.AutoAlign));
        w.writeAttribute(QStringLiteral("AutoLensCorrection"), flag(s.AutoLensCorrection));
        w.writeAttribute(QStringLiteral("PanoramaMode"), flag(s.PanoramaMode));
        w.writeAttribute(QStringLiteral("HdrMethod"), QString::number(s.HdrMethod));
        w.writeAttribute(QStringLiteral("EVAEB"), flag(s.EVAEB));
        w.writeAttribute(QStringLiteral("EVauto"), flag(s.EVauto));
        w.writeAttribute(QStringLiteral("ManualEVoption"), QString::number(s.ManualEVoption));
        w.writeAttribute(QStringLiteral("TrueHDRselectivity"), QString::number(s.TrueHDRselectivity));
        w.writeAttribute(QStringLiteral("SmartMergeStrength"), QString::number(s.SmartMergeStrength));
        w.writeAttribute(QStringLiteral("Deghost"), flag(s.Deghost));
        w.writeAttribute(QStringLiteral("DeghostStrength"), QString::number(s.DeghostStrength));
        w.writeAttribute(QStringLiteral("DeghostSmoothness"), QString::number(s.DeghostSmoothness));
        w.writeAttribute(QStringLiteral("DeghostRepairOverUnder"), flag(s.DeghostRepairOverUnder));
        w.writeAttribute(QStringLiteral("DeghostBase"), QString::number(s.DeghostBase));
        w.writeAttribute(QStringLiteral("SaveHDR"), flag(s.SaveHDR));
        w.writeAttribute(QStringLiteral("Denoise"), flag(s.Denoise));
        w.writeAttribute(QStringLiteral("DenoiseStrength"), QString::number(s.DenoiseStrength));
        w.writeAttribute(QStringLiteral("DenoiseSoftness"), QString::number(s.DenoiseSoftness));
        w.writeAttribute(QStringLiteral("UsePreset"), QString::number(s.UsePreset));
        w.writeAttribute(QStringLiteral("PresetName"), s.PresetName);
        w.writeAttribute(QStringLiteral("SettingsFn"), s.SettingsFn);
        w.writeAttribute(QStringLiteral("ForceDisableAutoClip"), flag(s.ForceDisableAutoClip));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("PresetSeries"));
        for (int i = 0; i < s.PresetSeries.size(); ++i) {
            w.writeStartElement(QStringLiteral("Preset%1").arg(i + 1));
            w.writeAttribute(QStringLiteral("Name"), s.PresetSeries[i]);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("Files"));
        for (int i = 0; i < t.files.size(); ++i) {
            w.writeStartElement(QStringLiteral("File%1").arg(i + 1));
            w.writeAttribute(QStringLiteral("Path"), t.files[i]);
            w.writeEndElement();
        }
        w.writeEndElement();
        w.writeEndElement();
    }
    w.writeEndElement(); // Tasks
    w.writeEndElement(); // Lumidrabatch
    w.writeEndDocument();
    return bytes;
}

QString taskListFileName(const QString &chosen)
{
    if (QFileInfo(chosen).suffix().toLower() == QLatin1String("lmtx"))
        return chosen;
    return chosen + QStringLiteral(".lmtx");
}

bool saveTaskList(const QString &path, const batchTaskList_t &list, QString *message, QString *reason)
{
    const QByteArray bytes = taskListToXml(list);
    // A list saves only when it loads again: one beyond what the reader takes
    // (its tasks, its size, its elements; a folder of thousands of frames
    // makes such a list) would be refused whole at the next load. It is
    // refused now, while the tasks are still in the dialog, and the file
    // under the name stays as it was.
    taskListLookup_t everything;
    everything.fileExists = [](const QString &) { return true; };
    everything.folderExists = [](const QString &) { return true; };
    everything.presetExists = [](const QString &) { return true; };
    const taskListLoad_t check = readTaskList(bytes, path, everything);
    if (check.status != TASK_LIST_LOADED) {
        if (message)
            *message = QStringLiteral("The task list cannot be saved: it could not be loaded again (%1). A task "
                                      "list holds at most %2 tasks; save larger ones as several lists.")
                           .arg(htmlText(check.reason))
                           .arg(BATCH_LIST_MAX_TASKS);
        if (reason)
            *reason = check.reason;
        return false;
    }
    checkedSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(bytes) == bytes.size();
    if (ok)
        ok = file.commit();
    const int error = file.errorNumber();
    if (!ok)
        file.discard();
    if (!ok) {
        // A full disk is named as such: the permissions are not to blame.
        if (message)
            *message = QStringLiteral("Cannot write file: %1. %2").arg(htmlText(path), cannotWriteCause(error));
        if (reason)
            *reason = file.errorText();
    }
    return ok;
}

taskListLookup_t taskListLookupFor(const QString &userPresetFolder, const QString &builtInPresetFolder)
{
    taskListLookup_t l;
    l.presetExists = [userPresetFolder, builtInPresetFolder](const QString &name) {
        return !batchPresetPath(name, userPresetFolder, builtInPresetFolder).isEmpty();
    };
    return l;
}

namespace {

// Hands the XML reader the bytes of a source only once they were measured
// (app/xmlShape.h), and no more than a list may hold: the reader never sees
// what lies beyond the first limit passed, and nothing of the source is read
// beyond the piece that passed it.
class measuredDevice_t : public QIODevice
{
public:
    measuredDevice_t(QIODevice &source, const xmlShapeLimits_t &limits, qint64 maxBytes)
        : source(source), scanner(limits), maxBytes(maxBytes)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    const QString &problem() const { return why; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!why.isEmpty())
            return -1;
        // One byte beyond the limit tells a source that is too long.
        const qint64 n = source.read(data, qMin(maxSize, maxBytes + 1 - total));
        if (n < 0) {
            why = source.errorString();
            return -1;
        }
        total += n;
        if (total > maxBytes) {
            why = QStringLiteral("the file is larger than %1 bytes").arg(maxBytes);
            return -1;
        }
        if (!scanner.feed(data, n)) {
            why = scanner.problem();
            return -1;
        }
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &source;
    xmlShapeScanner scanner;
    const qint64 maxBytes;
    qint64 total = 0;
    QString why;
};

// Reads a list from source (open for reading); listFilePath as in readTaskList.
taskListLoad_t readTaskListFrom(QIODevice &source, const QString &listFilePath, const taskListLookup_t &lookup)
{
    taskListLoad_t out;
    auto unreadable = [&](const QString &reason) {
        out = taskListLoad_t();
        out.status = TASK_LIST_UNREADABLE;
        out.error = QStringLiteral("Error while loading the batch list.") + QStringLiteral("<br><br>")
                    + htmlText(listFilePath);
        out.reason = reason;
        return out;
    };
    auto wrongVersion = [&](const QString &reason) {
        out = taskListLoad_t();
        out.status = TASK_LIST_WRONG_VERSION;
        out.error = QStringLiteral("Error! Wrong version of the batch list file.");
        out.reason = reason;
        return out;
    };
    xmlShapeLimits_t shape;
    shape.maxDepth = BATCH_LIST_MAX_DEPTH;
    shape.maxElements = BATCH_LIST_MAX_ELEMENTS;
    shape.maxAttributes = BATCH_LIST_MAX_ATTRIBUTES;
    measuredDevice_t measured(source, shape, BATCH_LIST_MAX_BYTES);

    // The document is read as a stream, each element counted and judged as
    // it comes: nothing but the tasks that load is ever kept.
    QXmlStreamReader xml(&measured);
    reader_t reader{lookup, QFileInfo(listFilePath).absolutePath(), out};
    struct frame_t {
        elementKind_t kind;
        int children;
        QString name;
    };
    std::vector<frame_t> stack;
    reader_t::task_t task;
    bool sawRoot = false;
    int tasks = 0;
    out.status = TASK_LIST_LOADED;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (int(stack.size()) >= BATCH_LIST_MAX_DEPTH)
                return unreadable(
                    QStringLiteral("the elements are nested more than %1 levels deep").arg(BATCH_LIST_MAX_DEPTH));
            const QXmlStreamAttributes attributeList = xml.attributes();
            const attributes_t attributes{attributeList};
            if (stack.empty()) {
                if (sawRoot)
                    return unreadable(QStringLiteral("the file holds two documents"));
                sawRoot = true;
                const int version = xml.name() == QLatin1String("Lumidrabatch")
                                        ? settingsVersionCode(attributes.attr("BatchListFileVersion"))
                                        : 0;
                // Lists older than 4.0 (and anything that is not a number) are
                // refused; so are newer ones, which may mean something else by
                // the same names. Nothing more of such a file is read.
                if (version < BATCH_LIST_VERSION_MIN)
                    return wrongVersion(QStringLiteral("the list is older than version 4.0"));
                if (version > settingsVersionCode(QLatin1String(BATCH_LIST_FILE_VERSION)))
                    return wrongVersion(QStringLiteral("the list is from a newer version of the program (list "
                                                       "version %1; this version reads up to %2)")
                                            .arg(attributes.attr("BatchListFileVersion").trimmed().left(32),
                                                 QLatin1String(BATCH_LIST_FILE_VERSION)));
                stack.push_back(frame_t{ELEMENT_ROOT, 0, xml.name().toString()});
                break;
            }
            // Each element holds no more children than the program ever
            // writes into it, counted as they come.
            frame_t &parent = stack.back();
            ++parent.children;
            switch (parent.kind) {
            case ELEMENT_TASKS:
                if (++tasks > BATCH_LIST_MAX_TASKS)
                    return unreadable(QStringLiteral("the list holds more than %1 tasks").arg(BATCH_LIST_MAX_TASKS));
                break;
            case ELEMENT_SERIES:
                if (parent.children > BATCH_LIST_MAX_SERIES)
                    return unreadable(QStringLiteral("task \"%1\" names more than %2 presets")
                                          .arg(task.name.left(256))
                                          .arg(BATCH_LIST_MAX_SERIES));
                break;
            case ELEMENT_FILES:
                // Up to ten times what a task may hold, the task is left out
                // with that reason; more is no list the program wrote.
                if (parent.children > BATCH_LIST_MAX_FILE_ELEMENTS)
                    return unreadable(QStringLiteral("task \"%1\" names more than %2 photos")
                                          .arg(task.name.left(256))
                                          .arg(BATCH_LIST_MAX_FILE_ELEMENTS));
                break;
            default:
                if (parent.children > BATCH_LIST_MAX_OTHER_CHILDREN)
                    return unreadable(QStringLiteral("the element %1 holds more than %2 elements")
                                          .arg(parent.name.left(64))
                                          .arg(BATCH_LIST_MAX_OTHER_CHILDREN));
                break;
            }
            const elementKind_t kind = kindOf(parent.kind, xml.name());
            switch (kind) {
            case ELEMENT_OPTIONS:
                reader.readOptions(attributes);
                break;
            case ELEMENT_TASK:
                reader.startTask(attributes, task);
                break;
            case ELEMENT_SETTINGS:
                reader.readSettings(attributes, task);
                break;
            case ELEMENT_SERIES_ENTRY:
                reader.readSeriesEntry(attributes, task);
                break;
            case ELEMENT_FILE:
                reader.readFile(attributes, task);
                break;
            default:
                break;
            }
            stack.push_back(frame_t{kind, 0, xml.name().toString()});
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!stack.empty()) {
                if (stack.back().kind == ELEMENT_TASK)
                    reader.finishTask(task);
                stack.pop_back();
            }
            break;
        case QXmlStreamReader::DTD:
            // No document type: entity declarations are the classic way to make
            // a small file expand into a huge one.
            return unreadable(QStringLiteral("the file holds a document type declaration"));
        default:
            break;
        }
    }
    if (!measured.problem().isEmpty())
        return unreadable(measured.problem());
    if (xml.hasError())
        return unreadable(QStringLiteral("line %1: %2").arg(xml.lineNumber()).arg(xml.errorString()));
    if (!sawRoot)
        return unreadable(QStringLiteral("the file holds no document"));
    return out;
}

} // namespace

taskListLoad_t readTaskList(const QByteArray &bytes, const QString &listFilePath, const taskListLookup_t &lookup)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readTaskListFrom(buffer, listFilePath, lookup);
}

taskListLoad_t loadTaskList(const QString &path, const taskListLookup_t &lookup)
{
    // Only a regular file of a task list's size is read: a named pipe or a
    // device is never opened, and /dev/zero never ends. The file is read as
    // it is parsed, so a list refused at its first element beyond a limit is
    // read no further.
    QFile file;
    QString problem;
    if (!openInputFile(file, path, BATCH_LIST_MAX_BYTES, &problem)) {
        taskListLoad_t out;
        out.status = TASK_LIST_UNREADABLE;
        out.error = QStringLiteral("Error while loading the batch list.") + QStringLiteral("<br><br>")
                    + htmlText(path);
        out.reason = problem;
        return out;
    }
    return readTaskListFrom(file, path, lookup);
}

QString missingPresetsReport(const taskListLoad_t &load)
{
    if (load.missingPresetTasks.isEmpty())
        return QString();
    return QStringLiteral("Could not find all presets defined for the following tasks:")
           + nameList(load.missingPresetTasks);
}

QString notLoadedReport(const taskListLoad_t &load)
{
    if (load.notLoadedTasks.isEmpty())
        return QString();
    QString text;
    const struct {
        const QStringList &names;
        QString why;
    } reasons[] = {
        {load.photosNotFoundTasks,
         QStringLiteral("The following tasks were not loaded because the input photos were not found:")},
        {load.tooManyPhotosTasks,
         QStringLiteral("The following tasks were not loaded because they hold more than %1 photos:")
             .arg(BATCH_MAX_FILES_PER_TASK)},
        {load.noPhotosTasks, QStringLiteral("The following tasks were not loaded because they hold no photos:")},
    };
    for (const auto &r : reasons)
        if (!r.names.isEmpty())
            text += r.why + nameList(r.names);
    return text
           + QStringLiteral("Loaded %1 tasks out of %2.")
                 .arg(load.taskElements - load.notLoadedTasks.size())
                 .arg(load.taskElements);
}
