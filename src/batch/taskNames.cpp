#include "batch/taskNames.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString cutToUtf8Bytes(const QString &text, int maxBytes)
{
    if (text.toUtf8().size() <= maxBytes)
        return text;
    QString out;
    int bytes = 0;
    for (int i = 0; i < text.size(); ++i) {
        // One code point at a time: a pair of UTF-16 units stays whole.
        const int units = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate() ? 2 : 1;
        const int size = int(text.mid(i, units).toUtf8().size());
        if (bytes + size > maxBytes)
            break;
        out += text.mid(i, units);
        bytes += size;
        i += units - 1;
    }
    return out;
}

QString sanitizeTaskName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            out += QLatin1Char('_');
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            continue;
        else
            out += c;
    }
    // Leading dots and spaces in any mix (". ." would come back as ".").
    int lead = 0;
    while (lead < out.size() && (out.at(lead) == QLatin1Char('.') || out.at(lead).isSpace()))
        ++lead;
    out = out.mid(lead).trimmed();
    if (out.size() > TASK_NAME_MAX_LENGTH) {
        out.truncate(TASK_NAME_MAX_LENGTH);
        if (out.at(out.size() - 1).isHighSurrogate())
            out.chop(1); // never leave half a character
        out = out.trimmed();
    }
    if (out.toUtf8().size() > TASK_NAME_MAX_BYTES)
        out = cutToUtf8Bytes(out, TASK_NAME_MAX_BYTES).trimmed();
    if (out.isEmpty())
        out = QStringLiteral("task");
    return out;
}

QString taskNameCounter(int counter)
{
    return counter == 0 ? QString() : QStringLiteral("_%1").arg(counter);
}

QString taskOutputPath(const QString &folder, const QString &name, const QString &suffix)
{
    QString base = folder;
    while (base.size() > 1 && base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The suffix is the program's own (".jpg", ".tif"), but it gets the same
    // treatment: it may not carry a folder either.
    QString ext = suffix;
    ext.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    QString stem = sanitizeTaskName(name);
    const int room = FILE_NAME_MAX_BYTES - TEMPORARY_NAME_RESERVE;
    if (stem.toUtf8().size() + ext.toUtf8().size() > room) {
        // The name keeps at least a few characters of its own; what is still
        // too much comes off the end of the suffix's part before the
        // extension, so the counter in front and the extension stay.
        const int minStem = 16;
        const int extBytes = int(ext.toUtf8().size());
        if (room - extBytes >= minStem) {
            stem = cutToUtf8Bytes(stem, room - extBytes);
        } else {
            stem = cutToUtf8Bytes(stem, minStem);
            const int dot = int(ext.lastIndexOf(QLatin1Char('.')));
            const QString tail = dot > 0 ? ext.mid(dot) : QString();
            const QString head = dot > 0 ? ext.left(dot) : ext;
            const int keep = room - int(stem.toUtf8().size()) - int(tail.toUtf8().size());
            ext = cutToUtf8Bytes(head, std::max(0, keep)) + tail;
        }
    }
    const QString file = stem + ext;
    return base == QLatin1String("/") ? base + file : base + QLatin1Char('/') + file;
}

QStringList taskOutputPaths(const QString &folder, const QString &name, const QString &suffix,
                            const QStringList &extensions)
{
    QString longest;
    for (const QString &extension : extensions)
        if (extension.toUtf8().size() > longest.toUtf8().size())
            longest = extension;
    const QString longestPath = taskOutputPath(folder, name, suffix + longest);
    // The extension always stays whole at the end of a cut name; one that
    // held a folder separator was changed and is cut on its own.
    const bool shared = !longest.isEmpty() && longestPath.endsWith(longest);
    QStringList paths;
    for (const QString &extension : extensions)
        paths << (shared ? longestPath.left(longestPath.size() - longest.size()) + extension
                         : taskOutputPath(folder, name, suffix + extension));
    return paths;
}

bool isValidPresetName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.toUtf8().size() > 255)
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString batchPresetPath(const QString &name, const QString &userFolder, const QString &builtInFolder)
{
    const bool builtIn = name.endsWith(QLatin1String(" *"));
    const QString plain = builtIn ? name.left(name.size() - 2) : name;
    if (!isValidPresetName(plain))
        return QString();
    const QString path = (builtIn ? builtInFolder : userFolder) + QLatin1Char('/') + plain + QStringLiteral(".lmsx");
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile() ? path : QString();
}

QString presetResultSuffix(const QString &name)
{
    QString s = name.endsWith(QLatin1String(" *")) ? name.left(name.size() - 2) : name;
    s.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    return s;
}
