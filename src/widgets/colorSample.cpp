/*
 * Paints up to two colours by giving each label a style sheet. setColor() first takes on-screen
 * choices back to the working space, then converts forward for painting, and stores both forms.
 * Both directions share transform(), which returns its input when it cannot convert. The project
 * is only pointed to, not owned, so it has to outlive the swatch or be replaced through
 * setDisplayProject().
 */
#include "widgets/colorSample.h"

#include "project/processingProject.h"
#include "widgets/styleSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <cstdio>

colorSample::colorSample(bool isClickable, bool isDual) : QFrame(nullptr), clickable(isClickable), dual(isDual)
{
    setFrameStyle(QFrame::StyledPanel | QFrame::Plain);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    primaryField = new QLabel(this);
    secondaryField = new QLabel(this);
    layout->addWidget(primaryField);
    layout->addWidget(secondaryField);
    if (clickable)
        setCursor(Qt::PointingHandCursor);
    // The second field exists even when hidden, so setColor() can fill both without testing dual.
    secondaryField->setVisible(dual);
}

QString colorSample::fieldStyleSheet(const QColor &displayColor)
{
    // Six hex digits and the terminating null need 7 bytes; (255, 128, 0) becomes ff8000.
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02hhx%02hhx%02hhx", static_cast<unsigned char>(displayColor.red()),
                  static_cast<unsigned char>(displayColor.green()), static_cast<unsigned char>(displayColor.blue()));
    // The disabled grey follows the skin; the colour itself is never converted.
    const QString disabled = colorLighten(QColor(0x38, 0x38, 0x38)).name().mid(1);
    return QStringLiteral("QLabel { background-color: #%1; } QLabel:disabled { background-color: #%2; };")
        .arg(QString::fromLatin1(digits), disabled);
}

QColor colorSample::transform(bool toDisplay, const QColor &color) const
{
    const unsigned char in[3] = {static_cast<unsigned char>(color.red()), static_cast<unsigned char>(color.green()),
                                 static_cast<unsigned char>(color.blue())};
    unsigned char out[3] = {in[0], in[1], in[2]};
    // Without valid transforms there is no colour management at all.
    if (!project
        || !project->doTransform(toDisplay ? processingProject::TRANSFORM_TO_MONITOR_8
                                           : processingProject::TRANSFORM_FROM_MONITOR_8,
                                 in, out, 1))
        return color;
    QColor result(out[0], out[1], out[2]);
    // The transform gets three channels only, and a new QColor is opaque, so alpha is carried over
    // here.
    result.setAlpha(color.alpha());
    return result;
}

QColor colorSample::colorTransformToDisplay(QColor color) const
{
    return transform(true, color);
}

QColor colorSample::colorTransformFromDisplay(QColor color) const
{
    return transform(false, color);
}

bool colorSample::convertsFromDisplay() const
{
    // Without a project transform() returns colours unchanged, so the way back holds.
    return !project || project->convertsFromMonitor();
}

void colorSample::setDisplayProject(const processingProject *displayProject)
{
    project = displayProject;
}

void colorSample::setColor(bool fromDisplay, QColor first, QColor second)
{
    if (fromDisplay) {
        first = colorTransformFromDisplay(first);
        second = colorTransformFromDisplay(second);
    }
    // After a round trip the painted colour can differ slightly from the one picked, as both steps
    // work in 8 bits.
    const QColor firstShown = colorTransformToDisplay(first);
    const QColor secondShown = colorTransformToDisplay(second);
    primaryField->setStyleSheet(fieldStyleSheet(firstShown));
    secondaryField->setStyleSheet(fieldStyleSheet(secondShown));
    primary = first;
    secondary = second;
    primaryDisplay = firstShown;
    secondaryDisplay = secondShown;
}

void colorSample::mouseReleaseEvent(QMouseEvent *event)
{
    // Slots must not delete the swatch outright, since the base handler still runs on it
    // afterwards.
    if (clickable)
        emit clicked();
    QFrame::mouseReleaseEvent(event);
}
