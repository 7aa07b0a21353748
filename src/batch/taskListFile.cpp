#include "batch/taskListFile.h"

#include "app/checkedSaveFile.h"
#include "batch/taskNames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <cmath>
#include <memory>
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

// The parsed document as a small tree. A task list is a few levels deep; the
// limits only stop a forged file from eating the memory.
constexpr int MAX_DEPTH = 8;
constexpr int MAX_ELEMENTS = 1 << 20;

struct node_t {
    QString name;
    QXmlStreamAttributes attributes;
    std::vector<std::unique_ptr<node_t>> children;

    QString attr(const char *key) const { return attributes.value(QLatin1String(key)).toString(); }
    bool has(const char *key) const { return attributes.hasAttribute(QLatin1String(key)); }
};

bool parse(const QByteArray &bytes, node_t *root)
{
    QXmlStreamReader xml(bytes);
    std::vector<node_t *> stack{root};
    int elements = 0;
    bool sawRoot = false;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            if (int(stack.size()) > MAX_DEPTH || ++elements > MAX_ELEMENTS)
                return false;
            if (stack.size() == 1) {
                if (sawRoot)
                    return false;
                sawRoot = true;
            }
            auto child = std::make_unique<node_t>();
            child->name = xml.name().toString();
            child->attributes = xml.attributes();
            node_t *raw = child.get();
            stack.back()->children.push_back(std::move(child));
            stack.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            stack.pop_back();
            break;
        case QXmlStreamReader::DTD:
            // No document type: entity declarations are the classic way to make
            // a small file expand into a huge one.
            return false;
        default:
            break;
        }
    }
    return !xml.hasError() && sawRoot;
}

int toInt(const QString &text, int fallback)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : fallback;
}

double toReal(const QString &text, double fallback)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(v) ? v : fallback;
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
    bool presetExists(const QString &name) const
    {
        return isValidPresetName(name) && lookup.presetExists && lookup.presetExists(name);
    }

    // An integer setting kept inside [lo, hi]; a value outside becomes
    // replacement and the change is logged.
    int ranged(const node_t &n, const char *key, int missing, int lo, int hi, int replacement,
               const QString &who)
    {
        const QString text = n.attr(key);
        const int v = text.isEmpty() ? missing : toInt(text, missing);
        if (v >= lo && v <= hi)
            return v;
        out.log << QStringLiteral("%1: %2 = %3 is out of range (%4 to %5); %6 is used.")
                       .arg(who, QLatin1String(key), text.left(32)).arg(lo).arg(hi).arg(replacement);
        return replacement;
    }
    double rangedReal(const node_t &n, const char *key, double missing, double lo, double hi)
    {
        const QString text = n.attr(key);
        const double v = text.isEmpty() ? missing : toReal(text, missing);
        if (v >= lo && v <= hi)
            return v;
        const double c = v < lo ? lo : hi;
        out.log << QStringLiteral("Options: %1 = %2 is out of range (%3 to %4); %5 is used.")
                       .arg(QLatin1String(key), text.left(32), real(lo), real(hi), real(c));
        return c;
    }
    bool on(const node_t &n, const char *key) { return toInt(n.attr(key), 0) != 0; }

    void readOptions(const node_t &n)
    {
        batchListOptions_t &o = out.list.options;
        const QString dir = n.attr("SaveToDirectory");
        o.saveToDirectory = !dir.isEmpty() && folderExists(dir) ? dir : QString();
        if (!dir.isEmpty() && o.saveToDirectory.isEmpty())
            out.log << QStringLiteral("Options: the output folder %1 does not exist; results go next to the input photos.")
                           .arg(dir.left(512));
        o.savePolicy = toInt(n.attr("SavePolicy"), 0) == 0 ? 0 : 1;
        o.skipExisting = on(n, "SkipExisting");
        const QString options = QStringLiteral("Options");
        o.rawColorSpace = ranged(n, "RawColorSpace", 0, 0, 3, 0, options);
        o.rawWhiteBalance = ranged(n, "RawWhiteBalance", 0, 0, 1, 0, options);
        o.rawNoiseFiltering = on(n, "RawNoiseFiltering");
        // The noise sliders take whole numbers.
        o.rawNoiseFilteringWavelet = std::trunc(rangedReal(n, "RawNoiseFilteringWavelet", 2, 1, 20));
        o.rawNoiseFilteringMedian = std::trunc(rangedReal(n, "RawNoiseFilteringMedian", 1, 1, 5));
        o.rawOther = on(n, "RawOther");
        o.rawRecoverHighlights = on(n, "RawRecoverHighlights");
        o.rawAutoBrighten = on(n, "RawAutoBrighten");
        o.rawBrightness = rangedReal(n, "RawBrightness", 1, 0.1, 10);
        o.rawContrast = rangedReal(n, "RawContrast", 1, 0.8, 2);
        o.hdrColorSpace = ranged(n, "HdrColorSpace", 0, 0, 4, 0, options);
        out.hasOptions = true;
    }

    // Fills settings from a "Settings" element; returns false when a preset
    // the task names was not found.
    bool readSettings(const node_t &n, batchTaskItemSettings_t &s, const QString &who)
    {
        s.AutoAlign = on(n, "AutoAlign");
        s.AutoLensCorrection = on(n, "AutoLensCorrection");
        s.PanoramaMode = on(n, "PanoramaMode");
        s.HdrMethod = ranged(n, "HdrMethod", 0, 0, BATCH_HDR_METHOD_MAX, 0, who);
        s.EVAEB = on(n, "EVAEB");
        s.EVauto = on(n, "EVauto");
        s.ManualEVoption = ranged(n, "ManualEVoption", 0, 0, BATCH_MANUAL_EV_MAX, 0, who);
        s.TrueHDRselectivity = ranged(n, "TrueHDRselectivity", 0, 0, BATCH_SELECTIVITY_MAX,
                                      BATCH_SELECTIVITY_DEFAULT, who);
        s.SmartMergeStrength = ranged(n, "SmartMergeStrength", 0, 0, BATCH_SMART_MERGE_MAX, 0, who);
        s.Deghost = on(n, "Deghost");
        s.DeghostStrength = ranged(n, "DeghostStrength", 4, 0, BATCH_DEGHOST_STRENGTH_MAX, 4, who);
        s.DeghostSmoothness = ranged(n, "DeghostSmoothness", 5, BATCH_DEGHOST_SMOOTHNESS_MIN,
                                     BATCH_DEGHOST_SMOOTHNESS_MAX, 5, who);
        s.DeghostRepairOverUnder = on(n, "DeghostRepairOverUnder");
        s.DeghostBase = ranged(n, "DeghostBase", 0, 0, BATCH_DEGHOST_BASE_MAX, 0, who);
        s.SaveHDR = on(n, "SaveHDR");
        s.Denoise = on(n, "Denoise");
        s.DenoiseStrength = ranged(n, "DenoiseStrength", 2, BATCH_DENOISE_MIN, BATCH_DENOISE_MAX, 2, who);
        s.DenoiseSoftness = ranged(n, "DenoiseSoftness", 2, BATCH_DENOISE_MIN, BATCH_DENOISE_MAX, 2, who);
        s.PresetName = n.attr("PresetName");
        s.SettingsFn = n.attr("SettingsFn");
        s.ForceDisableAutoClip = on(n, "ForceDisableAutoClip");
        // A tone mapping outside the three choices would leave the task with
        // none at all: it falls back to the default preset.
        const int use = ranged(n, "UsePreset", 0, BATCH_TM_SETTINGS_FILE, BATCH_TM_PRESET_SERIES, -1, who);
        if (use < 0) {
            s.UsePreset = BATCH_TM_PRESET;
            s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
            return false;
        }
        s.UsePreset = uint8_t(use);
        return true;
    }

    void readTask(const node_t &t)
    {
        ++out.taskElements;
        const QString fileName = t.attr("Name");
        QString name = sanitizeTaskName(fileName);
        if (name != fileName)
            out.log << QStringLiteral("Task name \"%1\" is not a plain file name; it becomes \"%2\".")
                           .arg(fileName.left(256), name);
        const QString who = QStringLiteral("Task \"%1\"").arg(name);

        batchTaskItemSettings_t s;
        s.AutoLensCorrection = false;
        s.DeghostStrength = 4;
        s.DeghostSmoothness = 5;
        s.UsePreset = BATCH_TM_SETTINGS_FILE; // a missing attribute reads as 0
        bool presetsFound = true;
        bool seriesComplete = true;
        int fileElements = 0;
        QStringList files;
        for (const auto &c : t.children) {
            if (c->name == QLatin1String("Settings")) {
                presetsFound = readSettings(*c, s, who) && presetsFound;
            } else if (c->name == QLatin1String("PresetSeries")) {
                for (const auto &p : c->children) {
                    const QString preset = p->attr("Name");
                    if (presetExists(preset)) {
                        s.PresetSeries << preset;
                    } else {
                        seriesComplete = false;
                        if (!isValidPresetName(preset))
                            out.log << QStringLiteral("%1: \"%2\" is not a preset name; it is left out of the series.")
                                           .arg(who, preset.left(256));
                    }
                }
            } else if (c->name == QLatin1String("Files")) {
                for (const auto &f : c->children) {
                    ++fileElements;
                    if (fileElements > BATCH_MAX_FILES_PER_TASK)
                        continue; // refused below; no need to look them up
                    const QString path = f->attr("Path");
                    if (path.isEmpty())
                        continue;
                    if (fileExists(path)) {
                        files << path;
                        continue;
                    }
                    // Photos moved together with the list lie beside it.
                    const QString base = QFileInfo(path).fileName();
                    const QString beside = listFolder + QLatin1Char('/') + base;
                    if (!base.isEmpty() && base != QLatin1String(".") && base != QLatin1String("..")
                        && fileExists(beside))
                        files << beside;
                }
            }
        }

        if (fileElements > BATCH_MAX_FILES_PER_TASK) {
            out.log << QStringLiteral("%1 holds %2 photos, more than %3; the task is not loaded.")
                           .arg(who).arg(fileElements).arg(BATCH_MAX_FILES_PER_TASK);
            out.notLoadedTasks << name;
            return;
        }
        if (fileElements == 0) {
            out.log << QStringLiteral("%1 has no photos; the task is not loaded.").arg(who);
            out.notLoadedTasks << name;
            return;
        }
        if (files.size() < fileElements) {
            out.log << QStringLiteral("%1: %2 of its %3 photos were not found; the task is not loaded.")
                           .arg(who).arg(fileElements - files.size()).arg(fileElements);
            out.notLoadedTasks << name;
            return;
        }

        switch (s.UsePreset) {
        case BATCH_TM_PRESET:
            if (!presetsFound) {
                out.log << QStringLiteral("%1: UsePreset is not a known choice; the preset \"%2\" is used.")
                               .arg(who, QLatin1String(BATCH_FALLBACK_PRESET));
            } else if (!presetExists(s.PresetName)) {
                out.log << QStringLiteral("%1: the preset \"%2\" was not found; \"%3\" is used.")
                               .arg(who, s.PresetName.left(256), QLatin1String(BATCH_FALLBACK_PRESET));
                s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
                presetsFound = false;
            }
            break;
        case BATCH_TM_SETTINGS_FILE:
            if (!fileExists(s.SettingsFn)) {
                out.log << QStringLiteral("%1: the settings file \"%2\" was not found; the preset \"%3\" is used.")
                               .arg(who, s.SettingsFn.left(512), QLatin1String(BATCH_FALLBACK_PRESET));
                s.UsePreset = BATCH_TM_PRESET;
                s.PresetName = QString::fromLatin1(BATCH_FALLBACK_PRESET);
                presetsFound = false;
            }
            break;
        case BATCH_TM_PRESET_SERIES:
            if (!seriesComplete) {
                out.log << QStringLiteral("%1: not every preset of its series was found; the series keeps %2.")
                               .arg(who).arg(s.PresetSeries.size());
                presetsFound = false;
            }
            break;
        }
        // A preset name is looked up as a file in the preset folders: one that
        // is not a plain name is never kept, whatever the tone-mapping choice.
        // (with "Preset" the check above has already replaced it).
        if (!s.PresetName.isEmpty() && !isValidPresetName(s.PresetName)) {
            out.log << QStringLiteral("%1: \"%2\" is not a preset name; it is dropped.")
                           .arg(who, s.PresetName.left(256));
            s.PresetName.clear();
        }
        if (!presetsFound)
            out.missingPresetTasks << name;

        out.list.tasks.append(batchListTask_t{name, files, s});
    }
};

QString nameList(const QStringList &names)
{
    QString text = QStringLiteral("<ul>");
    for (int i = 0; i < names.size() && i < 10; ++i)
        text += QStringLiteral("<li>") + names[i].toHtmlEscaped() + QStringLiteral("</li>");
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
    w.writeAttribute(QStringLiteral("ProgramVersion"), QLatin1String(BATCH_LIST_PROGRAM_VERSION));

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
    checkedSaveFile file(path);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok)
        ok = file.write(bytes) == bytes.size();
    if (ok)
        ok = file.commit();
    else
        file.discard();
    if (!ok) {
        if (message)
            *message = QStringLiteral("Cannot write file: %1. You may not have the required permissions.").arg(path);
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

taskListLoad_t readTaskList(const QByteArray &bytes, const QString &listFilePath, const taskListLookup_t &lookup)
{
    taskListLoad_t out;
    const QString unreadable = QStringLiteral("Error while loading the batch list.") + QStringLiteral("<br><br>")
                               + listFilePath.toHtmlEscaped();
    node_t document;
    if (!parse(bytes, &document) || document.children.empty()) {
        out.status = TASK_LIST_UNREADABLE;
        out.error = unreadable;
        return out;
    }
    const node_t &root = *document.children.front();
    const double version = root.name == QLatin1String("Lumidrabatch")
                               ? toReal(root.attr("BatchListFileVersion"), 0.0) : 0.0;
    // Lists older than 4.0 (and anything that is not a number) are refused.
    if (!(version * 10 >= 40) || !std::isfinite(version)) {
        out.status = TASK_LIST_WRONG_VERSION;
        out.error = QStringLiteral("Error! Wrong version of the batch list file.");
        return out;
    }

    out.status = TASK_LIST_LOADED;
    reader_t reader{lookup, QFileInfo(listFilePath).absolutePath(), out};
    for (const auto &child : root.children) {
        if (child->name == QLatin1String("Options")) {
            reader.readOptions(*child);
        } else if (child->name == QLatin1String("Tasks")) {
            for (const auto &task : child->children)
                reader.readTask(*task);
        }
    }
    return out;
}

taskListLoad_t loadTaskList(const QString &path, const taskListLookup_t &lookup)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > BATCH_LIST_MAX_BYTES) {
        taskListLoad_t out;
        out.status = TASK_LIST_UNREADABLE;
        out.error = QStringLiteral("Error while loading the batch list.") + QStringLiteral("<br><br>")
                    + path.toHtmlEscaped();
        if (file.isOpen())
            out.log << QStringLiteral("The task list is larger than %1 MiB.").arg(BATCH_LIST_MAX_BYTES >> 20);
        return out;
    }
    return readTaskList(file.readAll(), path, lookup);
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
    return QStringLiteral("The following tasks were not loaded because the input photos were not found:")
           + nameList(load.notLoadedTasks)
           + QStringLiteral("Loaded %1 tasks out of %2.")
                 .arg(load.taskElements - load.notLoadedTasks.size())
                 .arg(load.taskElements);
}
