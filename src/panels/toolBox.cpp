/*
 * Provides the frame of a collapsible panel: a header row, a body for the derived class to fill
 * and a strip below. Clicks on the header do not open or close anything themselves; they emit
 * toggled, and the receiver answers with setOpened or setOpenedInGroup. Both opening and closing
 * pass through setOpenedState, which keeps body, strip and header in step, while setOpened adds
 * the fade. The visibility and padlock buttons are optional, and their null pointers mark a panel
 * built without them.
 */
#include "panels/toolBox.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "widgets/myQPushButton.h"
#include "widgets/widgetSupport.h"

#include <QAbstractAnimation>
#include <QFontMetrics>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int OPEN_ANIMATION_MS = 250;
constexpr double OPEN_BLUR_RADIUS = 50.0;

} // namespace

toolBox::toolBox(const QString &title, bool visibilitySwitch, bool padlock)
{
    initWidgetResources();

    const double s = uiScale();
    const double f = headerFactor();
    const int h = QFontMetrics(font()).height();
    // With a font height of 16 and a factor of 1.1 this is int(26.4) = 26 pixels; the fraction is
    // cut off.
    const int headerHeight = int(h * 1.5 * f);

    visibleIcon = makeColoredIcon(":/resources/visible.png");
    invisibleIcon = makeColoredIcon(":/resources/invisible2.png");
    lockedIcon = makeColoredIcon(":/resources/padlock_locked.png");
    unlockedIcon = makeColoredIcon(":/resources/padlock_unlocked.png");

    auto *panelLayout = new QVBoxLayout(this);
    auto *headerRow = new QHBoxLayout;

    if (padlock) {
        lock = new myQPushButton(true);
        lock->setIcon(unlockedIcon);
        lock->setFocusPolicy(Qt::NoFocus);
        lock->setCheckable(true);
        lock->setChecked(false);
        lock->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        lock->setFixedWidth(int(24 * s));
        lock->setFixedHeight(headerHeight);
        lock->setProperty("toolHeaderLock", true);
    }
    if (visibilitySwitch) {
        visibility = new myQPushButton(false);
        visibility->setIcon(visibleIcon);
        visibility->setFocusPolicy(Qt::NoFocus);
        visibility->setCheckable(true);
        visibility->setChecked(true);
        visibility->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        visibility->setFixedWidth(int(24 * s));
        visibility->setToolTip("<html>" + tr("Allows disabling the effect temporarily.") + "</html>");
        visibility->setFixedHeight(headerHeight);
        visibility->setProperty("toolHeaderVisibility", true);
    }

    header = new QPushButton(title);
    header->setCheckable(true);
    header->setChecked(true);
    header->setFocusPolicy(Qt::NoFocus);
    header->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    header->setFixedHeight(headerHeight);
    // Exactly one of the four names is set, depending on which buttons exist, so both must have
    // been created by now. A Qt style sheet can select the header by such a property.
    const char *variant = visibility && lock ? "toolHeaderWithVisibilityAndLock"
                          : visibility      ? "toolHeaderWithVisibility"
                          : lock            ? "toolHeaderWithLock"
                                            : "toolHeader";
    header->setProperty(variant, true);

    bodyWidget = new QWidget;
    spacer = new QLabel;
    spacer->setFixedHeight(int(h * 0.8));

    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(0);
    if (visibility)
        headerRow->addWidget(visibility);
    headerRow->addWidget(header);
    if (lock)
        headerRow->addWidget(lock);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    // The header buttons have no parent until this call, which makes them children of the panel.
    panelLayout->addLayout(headerRow);
    panelLayout->addWidget(bodyWidget);
    panelLayout->addWidget(spacer);
    // Maximum makes the size hint the upper limit of the height, so a closed panel shrinks to its
    // header instead of stretching.
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);

    // clicked comes from user clicks but not from setChecked, so the setChecked in setOpenedState
    // cannot start another round.
    connect(header, &QPushButton::clicked, this, &toolBox::toggleOpened);
    if (visibility)
        connect(visibility, &QPushButton::clicked, this, &toolBox::toggleVisibility);
    if (lock)
        connect(lock, &QPushButton::clicked, this, &toolBox::toggleLock);

    blur = new QGraphicsBlurEffect(this);
    blur->setBlurRadius(0);
    bodyWidget->setGraphicsEffect(blur);
    animation = new QPropertyAnimation(blur, "blurRadius", this);
    animation->setDuration(OPEN_ANIMATION_MS);
    animation->setStartValue(OPEN_BLUR_RADIUS);
    animation->setEndValue(0.0);
}

toolBox::~toolBox()
{
}

double toolBox::uiScale()
{
    return widgetSupport::uiScale();
}

// Without options, and for a scale not listed, such as 2, the factor is 1.0. The constructor reads
// it once, so a later change of activeScale does not resize existing headers.
double toolBox::headerFactor()
{
    if (!optionsInstance)
        return 1.0;
    switch (optionsInstance->activeScale) {
    case 1:
        return 0.9;
    case 3:
        return 1.1;
    case 4:
        return 1.2;
    default:
        return 1.0;
    }
}

bool toolBox::liveToneMapping()
{
    return optionsInstance && optionsInstance->performance.liveToneMapping;
}

bool toolBox::isOpened() const
{
    // isHidden() looks at the body's own flag, so an open panel counts as open even while its tab
    // or window is not shown; isVisible() would be false there.
    return !bodyWidget->isHidden();
}

void toolBox::setOpenedState(bool open)
{
    // A fade still running on a body being hidden ends there; the next
    // opening starts it afresh.
    if (!open && animation->state() != QAbstractAnimation::Stopped) {
        animation->stop();
        // stop() leaves the radius at its last value, so it is cleared by hand.
        blur->setBlurRadius(0);
    }
    bodyWidget->setVisible(open);
    spacer->setVisible(open);
    // The click has already flipped the header's check state; this ties it to the body again,
    // whatever the receiver decided.
    header->setChecked(open);
}

void toolBox::setOpened(bool open)
{
    // Holds back repaints so that body, strip and header change in one step.
    setUpdatesEnabled(false);
    setOpenedState(open);
    setUpdatesEnabled(true);
    if (open) {
        // Pausing first makes start() resume a fade that is still running
        // instead of rewinding it; a stopped fade starts from the beginning.
        if (animation->state() == QAbstractAnimation::Running)
            animation->pause();
        if (animation->state() == QAbstractAnimation::Paused)
            animation->resume();
        else
            animation->start();
    }
}

// The group may contain the panel itself, which is skipped. With open false the other panels stay
// as they are.
void toolBox::setOpenedInGroup(toolBox *panel, bool open, const QList<toolBox *> &group)
{
    if (open)
        for (toolBox *other : group)
            if (other != panel && other->isOpened())
                other->setClosedQuietly();
    panel->setOpened(open);
}

void toolBox::setClosedQuietly()
{
    setUpdatesEnabled(false);
    setOpenedState(false);
    setUpdatesEnabled(true);
}

bool toolBox::effectEnabled() const
{
    // A panel without the switch counts as on.
    return !visibility || visibility->isChecked();
}

void toolBox::setEffectEnabledSilently(bool on)
{
    if (!visibility)
        return;
    // The blocker keeps toggled from going out. The icon has to be set here too, since
    // toggleVisibility reacts to clicked, which setChecked does not emit.
    const QSignalBlocker block(visibility);
    visibility->setChecked(on);
    visibility->setIcon(on ? visibleIcon : invisibleIcon);
}

bool toolBox::isLocked() const
{
    return lock && lock->isChecked();
}

void toolBox::toggleOpened()
{
    // The body is still unchanged here: clicking an open panel emits true, and the receiver is
    // expected to close it.
    emit toggled(this, isOpened());
}

void toolBox::toggleVisibility()
{
    // clicked arrives after the button has flipped, so isChecked() is already the new state. The
    // slot is connected only if the button exists, so it needs no null check.
    visibility->setIcon(visibility->isChecked() ? visibleIcon : invisibleIcon);
    emit visibilityToggled(this);
}

void toolBox::toggleLock()
{
    lock->setIcon(lock->isChecked() ? lockedIcon : unlockedIcon);
    if (lock->isChecked())
        emit lockEnabled(this);
    else
        emit lockDisabled(this);
}

void toolBox::conditionalLockEnabled()
{
    if (isLocked())
        emit lockEnabled(this);
}
