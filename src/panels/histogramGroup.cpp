/*
 * Keeps the two forms of the current record's black and white points, positions from 0 to 1 and
 * clipped percentages, in step with the levels editor. Typed percentages go through
 * applyClipPercentages(), which searches the cumulative histogram for positions; moved markers go
 * through applyPoints(), which reads the percentages off the same histogram. Both write the record
 * before they emit the point signals, so receivers find it up to date. The mark check boxes are
 * independent of this and only report their state.
 */
#include "panels/histogramGroup.h"

#include "app/debugLog.h"
#include "panels/histogramTool.h"
#include "panels/panelSupport.h"
#include "project/processingProject.h"
#include "project/toneMapping.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// cum[trunc(point * (count - 1))] with the index kept inside the table.
double cumulativeAt(const double *cum, int count, double point)
{
    // The product is cut, not rounded: with 256 entries, 0.5 gives 127.5 and so entry 127, while
    // 1.0 gives the last entry, 255.
    const int i = std::clamp(int(point * (count - 1)), 0, count - 1);
    return cum[i];
}

} // namespace

// For the shares {1, 3, 50, 97, 100} with b = 2 and w = 2, black is 1, the first entry of at least
// 2, and white is 3, the last entry of at most 98.
levelsClipIndices_t levelsClipSearch(const double *cum, int count, double b, double w)
{
    levelsClipIndices_t r;
    // Stays 0 when no entry reaches b.
    r.black = 0;
    for (int i = 0; i < count; ++i) {
        if (cum[i] >= b) {
            r.black = i;
            break;
        }
    }
    r.white = 0;
    for (int n = count - 1; n >= 0; --n) {
        if (100.0 - w >= cum[n]) {
            r.white = n;
            break;
        }
    }
    // An image with a single populated level makes the searches cross: {0, 0, 0, 100, 100} with b
    // = w = 1 gives black 3 and white 2, and black is then moved to 1.
    if (r.black >= r.white) {
        if (r.black > 0)
            r.black = std::max(r.white - 1, 0);
        else if (r.white == 0)
            r.white = 1;
    }
    return r;
}

histogramGroup::histogramGroup(processingProject *project, const QString &title)
    : toolBox(title, false, false), project(project), scale(uiScale())
{
    auto *layout = new QVBoxLayout(body());
    layout->setContentsMargins(0, 0, 0, 0);
    levels = new histogramTool;
    // The boxes are children of the panel but stay out of its layout so that they can float over
    // the editor; resizeEvent() has to place them, and the enter and leave events show and hide
    // them.
    under = new QCheckBox(this);
    over = new QCheckBox(this);
    for (QCheckBox *box : {under, over}) {
        box->setFocusPolicy(Qt::NoFocus);
        box->setFixedWidth(int(19 * scale));
        box->hide();
    }
    under->setToolTip(tr("Mark underexposed areas"));
    over->setToolTip(tr("Mark overexposed areas"));
    layout->addWidget(levels);
    connectSignals(true);
}

void histogramGroup::connectSignals(bool connect)
{
    if (!connect) {
        levels->disconnect(this);
        under->disconnect(this);
        over->disconnect(this);
        return;
    }
    QObject::connect(under, &QCheckBox::clicked, this, &histogramGroup::toggleMarkOverUnderSlot);
    QObject::connect(over, &QCheckBox::clicked, this, &histogramGroup::toggleMarkOverUnderSlot);
    QObject::connect(levels, &histogramTool::pointsChanged, this, &histogramGroup::clipPointsChanged);
    // Qt runs slots in connection order, so the record is updated before storeHistory() announces
    // the entry. The same holds for pointsMoved below.
    QObject::connect(levels, &histogramTool::clipPercentageChanged, this,
                     &histogramGroup::clipPercentageChangedSlot);
    QObject::connect(levels, &histogramTool::clipPercentageChanged, this, &histogramGroup::storeHistory);
    QObject::connect(levels, &histogramTool::lockChanged, this, &histogramGroup::lockChange);
    QObject::connect(levels, &histogramTool::pointsMoved, this, qOverload<>(&histogramGroup::update));
    QObject::connect(levels, &histogramTool::pointsMoved, this, &histogramGroup::storeHistory);
    QObject::connect(levels, &histogramTool::lockChangedHistory, this, &histogramGroup::storeHistory);
    if (liveToneMapping())
        QObject::connect(levels, &histogramTool::pointsMovedLive, this, qOverload<>(&histogramGroup::update));
}

void histogramGroup::resizeEvent(QResizeEvent *event)
{
    toolBox::resizeEvent(event);
    under->move(int(8 * scale), int(25 * scale));
    // At scale 1 the 19 pixel wide box starts 23 pixels from the right edge, which leaves a margin
    // of 4.
    over->move(int(width() - 23 * scale), int(25 * scale));
}

void histogramGroup::enterEvent(QEvent *event)
{
    toolBox::enterEvent(event);
    if (isEnabled()) {
        under->show();
        over->show();
    }
}

void histogramGroup::leaveEvent(QEvent *event)
{
    toolBox::leaveEvent(event);
    // One checked box keeps both visible, so marking that is switched on can be seen and switched
    // off again.
    const bool keep = under->isChecked() || over->isChecked();
    under->setVisible(keep);
    over->setVisible(keep);
}

void histogramGroup::showRecord(const processingParams_t &params)
{
    // A blocker silences one object only, so the spin boxes need their own beside the editor's.
    const QSignalBlocker blockEditor(levels);
    const QSignalBlocker blockBlack(levels->blackClipSpinBox());
    const QSignalBlocker blockWhite(levels->whiteClipSpinBox());
    if (levels->isLocked() != params.autoClipping)
        levels->lockClicked(false, true);
    levels->blackClipSpinBox()->setValue(params.blackPoint);
    levels->whiteClipSpinBox()->setValue(params.whitePoint);
    levels->clipTooltip(params.blackPoint, params.whitePoint);
    // The stored positions are shown as they are, not searched again from the percentages.
    levels->setClipPoints(false, params.blackPointValue, params.whitePointValue);
}

void histogramGroup::toggleMarkOverUnderSlot()
{
    emit toggleMarkOverUnder(under->isChecked(), over->isChecked());
}

void histogramGroup::clipPercentageChangedSlot(double b, double w)
{
    applyClipPercentages(b, w, sender());
}

void histogramGroup::applyClipPercentages(double b, double w, QObject *s)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    // The requested shares are stored before the histogram is looked at, so a record without one
    // still keeps them. The clipped values are provisional and are replaced below by what the
    // chosen levels really clip.
    p->blackPoint = p->clippedBelow = b;
    p->whitePoint = p->clippedAbove = w;
    levels->clipTooltip(b, w);
    const double *cum = p->cumulative[0];
    if (!cum) {
        debugLog("histogramGroup::clipPercentageChangedSlot: no cumulative histogram\n");
        return;
    }
    const levelsClipIndices_t idx = levelsClipSearch(cum, PP_HISTOGRAM_SIZE, b, w);
    const double last = PP_HISTOGRAM_SIZE - 1;
    // With automatic clipping off and no share requested at either end, the full range is
    // restored.
    if (!p->autoClipping && b < CLIP_EPSILON && w < CLIP_EPSILON) {
        p->blackPointValue = 0.0;
        p->whitePointValue = 1.0;
    } else {
        // A share of less than one pixel leaves its end where it clips nothing.
        if (b >= CLIP_EPSILON)
            p->blackPointValue = clipShareBelowOnePixel(*p, b) ? 0.0 : idx.black / last;
        if (w >= CLIP_EPSILON)
            p->whitePointValue = clipShareBelowOnePixel(*p, w) ? 1.0 : idx.white / last;
        // Reached when automatic clipping is on or just one end has no share.
        if (b < CLIP_EPSILON || w < CLIP_EPSILON) {
            debugLog("disableAutoClipping\n");
            emit project->disableAutoClipping();
        }
    }
    // Levels are discrete, so the real share can exceed the request: in {1, 3, 50, 97, 100} a
    // request of 2 selects entry 1, which clips 3. The request itself stays in blackPoint and
    // whitePoint.
    p->clippedBelow = cumulativeAt(cum, PP_HISTOGRAM_SIZE, p->blackPointValue);
    p->clippedAbove = 100.0 - cumulativeAt(cum, PP_HISTOGRAM_SIZE, p->whitePointValue);
    levels->setClipPoints(true, p->blackPointValue, p->whitePointValue);
    emit histogramPointsMoved(s);
    emit histogramPointsMovedWithData(levels->blackPoint(), levels->whitePoint());
}

void histogramGroup::clipPointsChanged()
{
    emit histogramPointsMovedWithData(levels->blackPoint(), levels->whitePoint());
}

void histogramGroup::lockChange(bool set)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    p->autoClipping = set;
    // Locking copies the clipped shares into the requested ones below. Lifting an unset end to
    // exactly CLIP_EPSILON makes it pass the tests in applyClipPercentages(), where a smaller
    // share would ask for automatic clipping to be disabled.
    if (p->blackPoint < CLIP_EPSILON)
        p->clippedBelow = CLIP_EPSILON;
    if (p->whitePoint < CLIP_EPSILON)
        p->clippedAbove = CLIP_EPSILON;
    if (set) {
        p->blackPoint = p->clippedBelow;
        p->whitePoint = p->clippedAbove;
        levels->clipTooltip(p->blackPoint, p->whitePoint);
        // The boxes show the shares automatic clipping now asks for: what is
        // seen is what is used, and what a saved project opens with.
        const QSignalBlocker blockBlack(levels->blackClipSpinBox());
        const QSignalBlocker blockWhite(levels->whiteClipSpinBox());
        levels->blackClipSpinBox()->setValue(p->blackPoint);
        levels->whiteClipSpinBox()->setValue(p->whitePoint);
    }
}

void histogramGroup::update(bool init)
{
    applyPoints(init, sender());
}

void histogramGroup::applyPoints(bool init, QObject *s)
{
    processingParams_t *p = panelSupport::currentRecord(project);
    // On init the positions go to the editor and are read back, so the record ends up with what
    // the editor holds. Percentages are left alone and no signal is emitted.
    if (init)
        levels->setClipPoints(false, p->blackPointValue, p->whitePointValue);
    p->blackPointValue = levels->blackPoint();
    p->whitePointValue = levels->whitePoint();
    if (init)
        return;
    if (const double *cum = p->cumulative[0]) {
        p->clippedBelow = cumulativeAt(cum, PP_HISTOGRAM_SIZE, p->blackPointValue);
        p->clippedAbove = 100.0 - cumulativeAt(cum, PP_HISTOGRAM_SIZE, p->whitePointValue);
    }
    // A moved marker redefines the request: the share clipped at its position becomes the
    // requested one. Without a histogram the previous clipped shares are used.
    p->blackPoint = p->clippedBelow;
    p->whitePoint = p->clippedAbove;
    levels->clipTooltip(p->blackPoint, p->whitePoint);
    {
        // Unblocked, the new box values could come back as a typed percentage and move the markers
        // again.
        const QSignalBlocker blockBlack(levels->blackClipSpinBox());
        const QSignalBlocker blockWhite(levels->whiteClipSpinBox());
        levels->blackClipSpinBox()->setValue(p->clippedBelow);
        levels->whiteClipSpinBox()->setValue(p->clippedAbove);
    }
    emit histogramPointsMoved(s);
    emit histogramPointsMovedWithData(levels->blackPoint(), levels->whitePoint());
}

void histogramGroup::storeHistory()
{
    QString text;
    // A step that continues a run replaces the entry of the step before it, so the removal must
    // come before the new entry.
    if (sender() == levels && levels->stepContinuesRun())
        emit removeLastFromHistory();
    // The doubled ampersand is how Qt titles show a literal one; the history text needs it single.
    if (sender() == levels)
        text = QString("%1").arg(tr("Histogram, black && white point").replace("&&", "&"));
    emit newToHistory(text);
}
