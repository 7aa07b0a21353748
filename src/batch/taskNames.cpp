#include "batch/taskNames.h"

#include <QDir>
#include <QFileInfo>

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
    if (out.isEmpty())
        out = QStringLiteral("task");
    return out;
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
    const QString file = sanitizeTaskName(name) + ext;
    return base == QLatin1String("/") ? base + file : base + QLatin1Char('/') + file;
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
