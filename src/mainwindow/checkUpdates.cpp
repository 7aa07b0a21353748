/*
 * Asks the update service for the newest version and shows the answer in a dialog. doCheck builds
 * the request address and starts one request; finishedSlot takes the reply, has it parsed,
 * compares version numbers and then reports, stays quiet or opens the dialog. The forced or silent
 * choice is kept in forceShow between the two, and the service address is kept too, so the
 * dialog's links match the host that was asked. Refused addresses, failures and answers all end in
 * checkFinished.
 */
#include "mainwindow/checkUpdates.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace {

const char *const UPDATE_SERVICE_PATH = "/vercheck/index3.php";
const char *const DOWNLOAD_PATH = "/download/";
const char *const VERSION_HISTORY_PATH = "/version/";
// Both limits apply to the decoded text, counted in QString's UTF-16 units, not to bytes.
const int REPLY_MIN_CHARS = 16;
const int REPLY_MAX_CHARS = 4096;
// A UTF-8 character takes at most four bytes: more than this cannot be a
// valid reply, so nothing beyond it is read.
const qint64 REPLY_MAX_BYTES = qint64(REPLY_MAX_CHARS) * 4 + 1;
const int REQUEST_TIMEOUT_MS = 20000;
const char *const LINK_COLOR = "#a8f0a8";

// The reply is released on every path, also when a slot returns early.
struct replyReleaser_t {
    // deleteLater, because the reply is released inside a slot run by its own finished signal,
    // where deleting it at once is not allowed.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

QString linkRow(const QString &caption, const QString &address)
{
    // The four values go in with one arg call, which replaces all markers in a single pass. With
    // chained calls, a percent sequence inside the address could be taken for a marker.
    return QString("%1: <a style=\"color: %2;\" href=\"%3\">%4</a>")
        .arg(caption.toHtmlEscaped(), LINK_COLOR, address.toHtmlEscaped(), address.toHtmlEscaped());
}

QLabel *linkLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return label;
}

// Callers append paths that begin with a slash, so all trailing ones go first: "host/sub//"
// becomes "host/sub", and the joined address has no double slash.
QString trimmedAddress(const QString &address)
{
    QString a = address.trimmed();
    while (a.endsWith('/'))
        a.chop(1);
    return a;
}

} // namespace

int parseVersion(const QString &version)
{
    // Empty parts are dropped before counting, so "3..12" counts as two parts. A part that is not
    // a number counts as 0.
    const QStringList parts = version.split('.', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.size() > 3)
        return 0;
    // Two decimal digits are reserved for each of the minor and patch numbers, so the order of
    // results matches the order of versions while both stay below 100.
    int result = parts[0].toInt() * 10000 + parts[1].toInt() * 100;
    if (parts.size() == 3)
        result += parts[2].toInt();
    return result;
}

updateReply_t parseUpdateReply(const QByteArray &utf8)
{
    updateReply_t r;
    const QString text = QString::fromUtf8(utf8);
    if (text.size() < REPLY_MIN_CHARS || text.size() > REPLY_MAX_CHARS)
        return r;
    // Empty parts vanish here, so a reply with nothing between two '#' signs has fewer than five
    // parts and is refused, as is one with an extra '#' in its notes. Notes of a single space pass
    // and are trimmed to empty, which the dialog then hides.
    const QStringList parts = text.split('#', Qt::SkipEmptyParts);
    if (parts.size() != 5)
        return r;
    r.valid = true;
    r.version = parts[1].trimmed();
    r.releaseDate = parts[2].trimmed();
    r.notes = parts[3].trimmed();
    return r;
}

QUrl updateRequestUrl(const QString &serviceAddress, const QString &programVersion)
{
    // Strict parsing makes a malformed address invalid instead of repairing it. The caller sees
    // each refusal as an invalid QUrl and sends nothing.
    QUrl url(trimmedAddress(serviceAddress) + UPDATE_SERVICE_PATH, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare("https", Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return QUrl();
    // The service expects the key; no address of the user ever goes out.
    url.setQuery("email=&ver=" + QString::fromLatin1(QUrl::toPercentEncoding(programVersion)));
    return url;
}

// --- the dialog ---

checkUpdatesDialog::checkUpdatesDialog(QWidget *parent, const QString &serviceAddress)
    : styledDialog(parent)
{
    setModal(true);
    const QString title = tr("Check for updates");
    titleLabel()->setText(title);
    setWindowTitle(title);

    auto *layout = new QVBoxLayout(this);
    const int margin = widgetSupport::scaled(12);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(widgetSupport::scaled(6));

    headerLabel = new QLabel("<html><font size='4'><b>" +
                                 tr("There is a new version of Lumidra available for download") + "</b></font></html>",
                             this);
    noUpdatesLabel = new QLabel(
        tr("Currently there are no updates available. You have the most recent version installed."), this);
    noUpdatesLabel->setWordWrap(true);
    releaseLabel = new QLabel(this);
    releaseLabel->setTextFormat(Qt::RichText);
    notesLabel = new QLabel(this);
    notesLabel->setTextFormat(Qt::RichText);
    notesLabel->setWordWrap(true);

    const QString address = trimmedAddress(serviceAddress);
    downloadRow = linkLabel(linkRow(tr("Download"), address + DOWNLOAD_PATH), this);
    historyRow = linkLabel(linkRow(tr("Version history"), address + VERSION_HISTORY_PATH), this);

    autoCheckBox = new QCheckBox(tr("Check automatically"), this);
    // Without a settings record the box starts checked, and storeAutoCheck later has nowhere to
    // write it.
    autoCheckBox->setChecked(optionsInstance ? optionsInstance->misc.autoCheckUpdates : true);

    auto *closeButton = new QPushButton(tr("Close"), this);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    auto *buttons = new QHBoxLayout();
    buttons->addWidget(autoCheckBox);
    buttons->addStretch(1);
    buttons->addWidget(closeButton);

    for (QLabel *label : {headerLabel, noUpdatesLabel, releaseLabel, notesLabel, downloadRow, historyRow})
        layout->addWidget(label);
    layout->addSpacing(widgetSupport::scaled(8));
    layout->addLayout(buttons);
    closeButton->setDefault(true);
    closeButton->setFocus();
    // Closing by the button, the title bar or Escape all end here.
    connect(this, &QDialog::finished, this, &checkUpdatesDialog::storeAutoCheck);

    const std::pair<QObject *, const char *> controls[] = {
        {headerLabel, "headerLabel"}, {noUpdatesLabel, "noUpdatesLabel"}, {releaseLabel, "releaseLabel"},
        {notesLabel, "notesLabel"},   {downloadRow, "downloadRow"},       {historyRow, "historyRow"},
        {autoCheckBox, "autoCheckBox"}};
    for (const auto &c : controls)
        c.first->setObjectName(QLatin1String(c.second));
}

void checkUpdatesDialog::setReleaseEntry(const QString &version, const QString &releaseDate, const QString &notes)
{
    // Everything that came over the network is shown as text, never as markup.
    releaseLabel->setText("<font size='5'><b>" + version.toHtmlEscaped() +
                          "</b></font> &nbsp; <font color='#666666'>(" + tr("Release date") + ": " +
                          releaseDate.toHtmlEscaped() + ")</font><br>");
    // Escaping comes before the line breaks are turned into tags; the other way round the tags
    // themselves would be escaped and shown as text.
    QString notesHtml = notes.toHtmlEscaped();
    notesHtml.replace('\n', "<br>");
    notesLabel->setText("<i>" + notesHtml + "</i><br>");

    const bool same = version == QString::fromLatin1(PROGRAM_VERSION);
    headerLabel->setVisible(!same);
    downloadRow->setVisible(!same);
    historyRow->setVisible(!same);
    noUpdatesLabel->setVisible(same);
    notesLabel->setVisible(!notes.isEmpty() && !same);
    // The set of visible rows has just changed, so the dialog is fitted to those that remain.
    adjustSize();
}

void checkUpdatesDialog::storeAutoCheck()
{
    if (optionsInstance)
        optionsInstance->misc.autoCheckUpdates = autoCheckBox->isChecked();
}

// --- the check ---

checkUpdates::checkUpdates(QWidget *window)
    : QObject(window)
    , window(window)
{
}

checkUpdates::~checkUpdates()
{
    // Deleting the manager aborts a request still on its way and frees its
    // reply.
    delete manager;
    // The dialog is a child of the window, which may have deleted it already. The QPointer is then
    // null and the delete does nothing.
    delete dialog.data();
}

// doCheck does not ask this itself, so a caller starting a silent check has to. A test variable
// that is set but empty counts as not set.
bool checkUpdates::silentCheckAllowed(bool autoCheckSetting, bool automaticRun)
{
    return autoCheckSetting && !automaticRun && qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE");
}

void checkUpdates::doCheck(bool force)
{
    if (pending) {
        // One request at a time; a forced check made during a silent one
        // makes that one report.
        forceShow = forceShow || force;
        return;
    }
    // Assigned, not merged as above: a forced check that has ended must not make a later silent
    // one report.
    forceShow = force;
    serviceAddress = optionsInstance ? optionsInstance->misc.updateCheckAddress : QString("https://lumidra.org");
    const QUrl url = updateRequestUrl(serviceAddress, QString::fromLatin1(PROGRAM_VERSION));
    if (!url.isValid()) {
        debugLog("checkUpdates::doCheck: refused address '%s' (https only)\n", qPrintable(serviceAddress));
        if (forceShow)
            reportFailure(tr("Cannot check for updates due to network connection or server problem."));
        // For a refused address the signal goes out before doCheck returns, so a listener has to
        // be connected before the call.
        emit checkFinished();
        return;
    }
    QNetworkRequest request(url);
    // A redirect may never lead from https to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // When the transfer stalls for 20 seconds the request is aborted and reaches finishedSlot as
    // an error, so pending cannot block later checks for good.
    request.setTransferTimeout(REQUEST_TIMEOUT_MS);
    request.setHeader(QNetworkRequest::UserAgentHeader, QString("Lumidra/") + PROGRAM_VERSION);
    // The network layer is set up for the first check only (it takes a
    // while, and most runs never check).
    if (!manager) {
        manager = new QNetworkAccessManager(this);
        connect(manager, &QNetworkAccessManager::finished, this, &checkUpdates::finishedSlot);
    }
    pending = manager->get(request);
}

void checkUpdates::reportFailure(const QString &text)
{
    styledMessageBox::show(window, styledMessageBox::Error, text);
}

void checkUpdates::finishedSlot(QNetworkReply *networkReply)
{
    std::unique_ptr<QNetworkReply, replyReleaser_t> reply(networkReply);
    // Cleared before anything is reported, so that busy() is already false for listeners of
    // checkFinished and they can start another check.
    if (pending == networkReply)
        pending = nullptr;
    // Copied because a check started while this answer is being handled would overwrite the
    // member.
    const bool force = forceShow;

    if (reply->error() != QNetworkReply::NoError) {
        debugLog("checkUpdates::finishedSlot: %s\n", qPrintable(reply->errorString()));
        if (force)
            reportFailure(tr("Cannot check for updates due to network connection or server problem."));
        emit checkFinished();
        return;
    }

    // At most 4096 * 4 + 1 = 16385 bytes are read. A longer reply cut there still decodes to more
    // than 4096 characters, so it fails the length check and is not taken for a complete one.
    const updateReply_t answer = parseUpdateReply(reply->read(REPLY_MAX_BYTES));
    if (!answer.valid) {
        debugLog("checkUpdates::finishedSlot: malformed reply\n");
        if (force)
            reportFailure(tr("Unable to check for updates."));
        emit checkFinished();
        return;
    }

    const int newest = parseVersion(answer.version);
    const int current = parseVersion(QString::fromLatin1(PROGRAM_VERSION));
    debugLog("VERSION      = %d\n", newest);
    debugLog("THIS_VERSION = %d\n", current);
    // Program 3.11.1 gives 31101 and an answer of 3.12 gives 31200, so a silent check goes on to
    // the dialog. A version that cannot be parsed gives 0 and ends a silent check here.
    if (current >= newest && !force) {
        emit checkFinished();
        return;
    }

    // One dialog at a time: a new answer replaces the one still open.
    delete dialog.data();
    dialog = new checkUpdatesDialog(window, serviceAddress);
    // After closing, the dialog deletes itself and the QPointer turns null, so lastDialog()
    // returns null. Deletion waits for the event loop, so storeAutoCheck still finds the check
    // box.
    connect(dialog.data(), &QDialog::finished, dialog.data(), &QObject::deleteLater);
    dialog->setReleaseEntry(answer.version, answer.releaseDate, answer.notes);
    // Modal, but without a nested event loop: the window keeps painting and
    // the check object stays free to be deleted.
    dialog->show();
    // Sent after show(), so a listener can already reach the open dialog through lastDialog().
    emit checkFinished();
}
