/*
 * Builds a modal message box from a kind, a rich text and a set of button flags, and turns the
 * pressed button into exec()'s result through done(). A hook, shared by all boxes and guarded by a
 * mutex, can answer in place of the user; exec() looks for it before anything is shown. The
 * delayed Ok button and the offset from the centre are handled in showEvent, so they play no part
 * when a hook answers.
 */
#include "widgets/styledMessageBox.h"

#include "app/utils.h"
#include "widgets/widgetSupport.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QMutex messageBoxHookMutex;
styledMessageBox::messageHook_t &messageBoxHookStorage()
{
    static styledMessageBox::messageHook_t hook;
    return hook;
}

struct kindLook_t {
    const char *icon;
    QColor tint;
};

// Messages shorter than this get the narrow minimum width.
constexpr int shortMessageLength = 64;

} // namespace

void styledMessageBox::setMessageHook(messageHook_t hook)
{
    QMutexLocker lock(&messageBoxHookMutex);
    messageBoxHookStorage() = std::move(hook);
}

styledMessageBox::messageHook_t styledMessageBox::messageHook()
{
    // Returns a copy made under the lock, so the caller runs the hook with the mutex free; a hook
    // that sets another hook or opens a box does not deadlock.
    QMutexLocker lock(&messageBoxHookMutex);
    return messageBoxHookStorage();
}

styledMessageBox::styledMessageBox(QWidget *parent, int kind, const QString &text, int buttons, int okDelayMs,
                                   int offsetX_, int offsetY_, bool compact)
    : styledDialog(parent, false, false, false), okDelay(okDelayMs), offsetX(offsetX_), offsetY(offsetY_),
      boxKind(kind), buttonSet(buttons), message(text)
{
    setModal(true);
    // Keeps the base's program title for a kind outside 1 to 4, which also gets no icon.
    boxTitle = titleLabel()->text();

    auto *iconLabel = new QLabel(this);
    const kindLook_t looks[] = {
        {":/resources/_info_icon.png", QColor(140, 140, 160)},
        {":/resources/_warn_icon.png", QColor(150, 150, 128)},
        {":/resources/_error_icon.png", QColor(150, 128, 128)},
        {":/resources/_question_icon.png", QColor(140, 140, 160)},
    };
    const QString titles[] = {tr("Information"), tr("Warning"), tr("Error"), tr("Confirmation")};
    if (kind >= 1 && kind <= 4) {
        const kindLook_t &look = looks[kind - 1];
        iconLabel->setPixmap(recolorIconImage(look.icon, look.tint).pixmap(26, 26, QIcon::Normal));
        setTitle(titles[kind - 1]);
    }
    iconLabel->setMinimumWidth(48);
    iconLabel->setMaximumWidth(48);

    // The message is rich text ("<br>", "<b>"): whatever text from outside
    // it holds comes escaped. Left to guess, the label would take a plain
    // message for rich text as soon as a file name in it looked like a tag.
    // Its white space stays as written (a line break, two spaces in a file
    // name), as it did in a plain message.
    QString shown = text;
    // Works on a copy; text() and the hook get the message as it was passed in.
    shown.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    shown = QStringLiteral("<div style=\"white-space: pre-wrap\">") + shown + QStringLiteral("</div>");
    auto *textLabel = new QLabel(this);
    textLabel->setTextFormat(Qt::RichText);
    textLabel->setText(shown);
    textLabel->setWordWrap(true);
    textLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    // The length counts markup too. Unless compact is set, 63 characters give a minimum width of
    // 300 and 64 give 450, before scaling.
    const bool narrow = text.size() < shortMessageLength || compact;
    textLabel->setMinimumWidth(widgetSupport::scaled(narrow ? 300 : 450));
    textLabel->setMaximumWidth(widgetSupport::scaled(700));

    auto *upper = new QHBoxLayout;
    upper->addWidget(iconLabel);
    upper->addWidget(textLabel);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    // The row order is fixed as Yes, No, Ok, Cancel, whatever the flags' values: Yes | No | Cancel
    // = 14 builds three buttons. With no flag set, the title bar's close button remains.
    if (buttons & Yes) {
        yesButton = new QPushButton(tr("Yes"), this);
        connect(yesButton, &QPushButton::clicked, this, &styledMessageBox::yesClicked);
        buttonRow->addWidget(yesButton);
    }
    if (buttons & No) {
        noButton = new QPushButton(tr("No"), this);
        connect(noButton, &QPushButton::clicked, this, &styledMessageBox::noClicked);
        buttonRow->addWidget(noButton);
    }
    if (buttons & Ok) {
        okButton = new QPushButton(QStringLiteral("Ok"), this);
        connect(okButton, &QPushButton::clicked, this, &styledMessageBox::okClicked);
        buttonRow->addWidget(okButton);
    }
    if (buttons & Cancel) {
        cancelButton = new QPushButton(tr("Cancel"), this);
        connect(cancelButton, &QPushButton::clicked, this, &styledMessageBox::cancelClicked);
        buttonRow->addWidget(cancelButton);
    }

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(upper);
    layout->addSpacing(25);
    layout->addLayout(buttonRow);
    adjustSize();
}

void styledMessageBox::setTitle(const QString &title)
{
    boxTitle = title;
    titleLabel()->setText(title);
    setWindowTitle(title);
}

int styledMessageBox::exec()
{
    // An empty function tests false and leads to the real dialog. Closing that yields QDialog's
    // Rejected, 0, which differs from Cancel, 2, so callers have to expect both.
    if (const messageHook_t hook = messageHook())
        return hook(boxKind, boxTitle, message, buttonSet);
    return styledDialog::exec();
}

int styledMessageBox::show(QWidget *parent, int kind, const QString &text, int buttons, const QString &title)
{
    styledMessageBox box(parent, kind, text, buttons);
    if (!title.isEmpty())
        box.setTitle(title);
    return box.exec();
}

void styledMessageBox::showEvent(QShowEvent *event)
{
    const bool own = !event->spontaneous();
    // The delay holds back Ok alone; the other buttons work at once. With the box as context, the
    // timer call is dropped if the box is destroyed first.
    if (own && okDelay != 0 && okButton) {
        okButton->setEnabled(false);
        QTimer::singleShot(okDelay, this, &styledMessageBox::enableButtons);
    }
    styledDialog::showEvent(event);
    // Has to follow the base class, which centres the dialog: centred at (300,250), an offset of
    // (20,20) gives (320,270).
    if (own && (offsetX != 0 || offsetY != 0))
        move(pos() + QPoint(offsetX, offsetY));
}

void styledMessageBox::okClicked()
{
    done(Ok);
}

void styledMessageBox::yesClicked()
{
    done(Yes);
}

void styledMessageBox::noClicked()
{
    done(No);
}

void styledMessageBox::cancelClicked()
{
    done(Cancel);
}

void styledMessageBox::enableButtons()
{
    if (okButton)
        okButton->setEnabled(true);
}
