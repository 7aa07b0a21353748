#include "app/outputNameAndLanguage.h"

#include "app/settingsStore.h"
#include "platform/platformSettings.h"

#include <QFileInfo>

const char *const DEFAULT_OUTPUT_FILE_NAME = "%C%L_Lumidra%P";

namespace {

struct languageEntry_t {
    int langId;
    const char *code;
};

const languageEntry_t LANGUAGES[] = {
    {1029, "cz"}, {1031, "de"}, {1032, "gr"}, {1033, "en"}, {1034, "es"}, {1036, "fr"},
    {1038, "hu"}, {1040, "it"}, {1043, "nl"}, {1045, "pl"}, {1046, "br"}, {1048, "ro"},
    {1049, "ru"}, {1051, "sk"}, {1055, "tr"}, {2070, "pt"},
};

const int ENGLISH_LANGID = 1033;

} // namespace

QString validateOutputFileName(const QString &pattern)
{
    if (pattern.isEmpty())
        return DEFAULT_OUTPUT_FILE_NAME;
    // The pattern names a file, never a folder: with a separator the result
    // went into another folder (one that may not exist, or above the one
    // the photos or the host chose).
    if (pattern.contains(QLatin1Char('/')) || pattern.contains(QLatin1Char('\\')))
        return DEFAULT_OUTPUT_FILE_NAME;
    const bool hasC = pattern.contains("%C");
    const bool hasL = pattern.contains("%L");
    const bool hasF = pattern.contains("%F");
    const bool has0 = pattern.contains("%0");
    if (hasC && hasL && !hasF)
        return pattern;
    if ((hasF || has0) && !hasC && !hasL)
        return pattern;
    return DEFAULT_OUTPUT_FILE_NAME;
}

QString languageCodeFromLangId(int langId)
{
    for (const languageEntry_t &e : LANGUAGES)
        if (e.langId == langId)
            return e.code;
    return "en";
}

int langIdFromLanguageCode(const QString &code)
{
    for (const languageEntry_t &e : LANGUAGES)
        if (code == QLatin1String(e.code))
            return e.langId;
    return ENGLISH_LANGID;
}

bool writeInstallerLanguage(const QString &code)
{
    // Through a copy of the file: a full disk never cuts the settings short.
    return changeStoredSettings([&code](QSettings &settings) { writeInstallerLanguage(settings, code); });
}

void writeInstallerLanguage(QSettings &settings, const QString &code)
{
    settings.setValue("Installer/Language", QString::number(langIdFromLanguageCode(code)));
}

QString translationFilePath(const QString &programDir, const QString &code)
{
    return programDir + QStringLiteral("/lang_") + code + QStringLiteral(".qm");
}

bool languageShipped(const QString &programDir, const QString &code)
{
    if (code == QLatin1String("en"))
        return true;
    // A code is a file-name part: nothing that could name another folder.
    if (code.isEmpty() || code.contains(QLatin1Char('/')) || code.contains(QLatin1Char('.')))
        return false;
    return QFileInfo(translationFilePath(programDir, code)).isFile();
}
