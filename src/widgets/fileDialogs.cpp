/*
 * Turns each dialog call into a request record and hands it to ask, which takes the answer from
 * the hook if one is set and otherwise runs the matching QFileDialog function. Functions that
 * return one path take the first entry of the answer, or an empty string if there is none. The
 * hook is shared state and is reached under a mutex. replaceAllowed does not go through ask: it
 * checks the disk and shows a message box.
 */
#include "widgets/fileDialogs.h"

#include "app/programOptionsSettings.h"
#include "widgets/styledMessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace fileDialogs {

namespace {

QMutex hookMutex;
// Returns a reference to the shared hook, so the caller must hold hookMutex for as long as it uses
// it.
hook_t &hookStorage()
{
    static hook_t hook;
    return hook;
}

// Returns a copy, so the mutex is free again before the hook runs. A hook that calls setHook or
// opens another dialog would otherwise block on the non-recursive mutex.
hook_t currentHook()
{
    QMutexLocker lock(&hookMutex);
    return hookStorage();
}

QStringList ask(QWidget *parent, request_t request, QString *selectedFilter)
{
    if (hook_t hook = currentHook()) {
        QStringList answer = hook(request);
        // Empty paths are dropped, so a hook that answers with one empty string counts as
        // cancelled, as an empty path from a real dialog does.
        answer.removeAll(QString());
        return answer;
    }
    // A local copy, since the dialog both reads the filter to preselect and writes the chosen one
    // here.
    QString chosenFilter = request.selectedFilter;
    QStringList result;
    switch (request.kind) {
    case dialogKind_t::folder: {
        const QString folder = QFileDialog::getExistingDirectory(
            parent, request.title, request.start, dialogOptions() | QFileDialog::ShowDirsOnly);
        if (!folder.isEmpty())
            result << folder;
        break;
    }
    case dialogKind_t::openFile: {
        const QString file = QFileDialog::getOpenFileName(parent, request.title, request.start,
                                                          request.filter, &chosenFilter, dialogOptions());
        if (!file.isEmpty())
            result << file;
        break;
    }
    case dialogKind_t::openFiles:
        result = QFileDialog::getOpenFileNames(parent, request.title, request.start, request.filter,
                                               &chosenFilter, dialogOptions());
        break;
    case dialogKind_t::saveFile: {
        const QString file = QFileDialog::getSaveFileName(
            parent, request.title, request.start, request.filter, &chosenFilter,
            dialogOptions() | QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty())
            result << file;
        break;
    }
    }
    // After a cancelled dialog the caller's filter keeps its old value.
    if (selectedFilter && !result.isEmpty())
        *selectedFilter = chosenFilter;
    return result;
}

QString first(const QStringList &list)
{
    return list.isEmpty() ? QString() : list.first();
}

request_t makeRequest(dialogKind_t kind, const QString &title, const QString &start, const QString &filter,
                      const QString *selectedFilter)
{
    request_t request;
    request.kind = kind;
    request.title = title;
    request.start = start;
    request.filter = filter;
    // The caller's variable serves both ways: its value on entry is the filter preselected in the
    // dialog.
    if (selectedFilter)
        request.selectedFilter = *selectedFilter;
    return request;
}

} // namespace

void setHook(hook_t hook)
{
    QMutexLocker lock(&hookMutex);
    hookStorage() = std::move(hook);
}

bool hasHook()
{
    return bool(currentHook());
}

QFileDialog::Options dialogOptions()
{
    // Works before the settings record exists; Qt's default options apply then.
    return optionsInstance ? QFileDialog::Options(optionsInstance->fileDialogOptions) : QFileDialog::Options();
}

QString existingDirectory(QWidget *parent, const QString &title, const QString &start)
{
    return first(ask(parent, makeRequest(dialogKind_t::folder, title, start, QString(), nullptr), nullptr));
}

QString openFileName(QWidget *parent, const QString &title, const QString &start, const QString &filter,
                     QString *selectedFilter)
{
    return first(ask(parent, makeRequest(dialogKind_t::openFile, title, start, filter, selectedFilter),
                     selectedFilter));
}

QStringList openFileNames(QWidget *parent, const QString &title, const QString &start, const QString &filter,
                          QString *selectedFilter)
{
    return ask(parent, makeRequest(dialogKind_t::openFiles, title, start, filter, selectedFilter), selectedFilter);
}

QString saveFileName(QWidget *parent, const QString &title, const QString &start, const QString &filter,
                     QString *selectedFilter)
{
    return first(ask(parent, makeRequest(dialogKind_t::saveFile, title, start, filter, selectedFilter),
                     selectedFilter));
}

bool replaceAllowed(QWidget *parent, const QString &path)
{
    if (!QFileInfo::exists(path))
        return true;
    // The line break makes this rich text, so the path is escaped; a name containing & or < then
    // shows literally.
    const QString text = QCoreApplication::translate("fileDialogs", "%1 already exists.<br>Do you want to replace it?")
                             .arg(QDir::toNativeSeparators(path).toHtmlEscaped());
    return styledMessageBox::show(parent, styledMessageBox::Confirmation, text,
                                  styledMessageBox::Yes | styledMessageBox::No) == styledMessageBox::Yes;
}

} // namespace fileDialogs
