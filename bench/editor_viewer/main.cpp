// editor_viewer [--scale S] [--bright]
// Shows the tone-curve, selective-curve and levels editors, a row of colour
// swatches and the "Select color" dialog filled with made-up data, with the
// program's style sheet at UI scale S (default 1.0), so that they can be
// looked at (e.g. with the screenshot tool). A point and a marker are hovered
// and a sample is shown, so hover and sample painting are visible too.

#include "app/programOptionsSettings.h"
#include "panels/histogramTool.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveTool.h"
#include "widgets/colorPicker.h"
#include "widgets/colorSample.h"
#include "widgets/styleSheet.h"
#include "widgets/widgetSupport.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <vector>

namespace {

// A histogram with two humps (shadows and highlights), one per channel.
std::vector<quint32> makeHistogram(double shift)
{
    std::vector<quint32> h(4096);
    for (int i = 0; i < 4096; ++i) {
        // Spreads the bins over 0 to 1 with both ends included: bin 0 gives 0, bin 4095 gives 1.
        const double x = i / 4095.0;
        // The shift moves the humps in opposite directions: their peaks lie at 0.25 + shift and
        // 0.7 - shift, so 0.03 puts them at 0.28 and 0.67, and -0.03 at 0.22 and 0.73.
        const double a = std::exp(-std::pow((x - 0.25 - shift) / 0.08, 2.0));
        const double b = 0.6 * std::exp(-std::pow((x - 0.7 + shift) / 0.12, 2.0));
        // The added 50 keeps every bin above zero; the peaks reach about 10050 and 6050.
        h[size_t(i)] = quint32(10000 * (a + b) + 50);
    }
    return h;
}

// Fakes a mouse move with no button held, pos being in the widget's own coordinates. sendEvent
// delivers it before returning, so the event can live on the stack, and the real pointer stays
// where it is.
void hoverAt(QWidget *w, QPoint pos)
{
    QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

selKneePoints_t knee(double x, double y, double sigma)
{
    selKneePoints_t k;
    k.x = x;
    k.y = y;
    k.sigma = sigma;
    return k;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    programOptionsSettings options;
    options.activeScale = 0; // logical DPI / 96
    options.logicalDpiX = 96;
    const QStringList args = app.arguments();
    const int scaleAt = args.indexOf("--scale");
    // Index 0 is the program's name and -1 means not found, so both are ruled out; a trailing
    // --scale without a value leaves 96. Adding 0.5 rounds to the nearest whole DPI: scale 1.1
    // gives 105.6, stored as 106.
    if (scaleAt > 0 && scaleAt + 1 < args.size())
        options.logicalDpiX = int(96 * args[scaleAt + 1].toDouble() + 0.5);
    options.activeSkin = args.contains("--bright") ? 1 : 0;
    // Has to come before uiScale() and the style sheet calls, none of which is handed the options
    // as an argument.
    optionsInstance = &options;
    const double s = widgetSupport::uiScale();
    app.setStyleSheet(buildStyleSheet(readStyleSheetTemplate(QCoreApplication::applicationDirPath())));

    static std::vector<quint32> histograms[4] = {makeHistogram(0.0), makeHistogram(0.03), makeHistogram(0.0),
                                                 makeHistogram(-0.03)};
    // These point into the vectors above, which must not be resized while the editors may still
    // read the counts.
    const quint32 *counts[4] = {histograms[0].data(), histograms[1].data(), histograms[2].data(),
                                histograms[3].data()};

    QWidget window;
    window.setWindowTitle(QStringLiteral("Editors at UI scale %1").arg(s));
    auto *grid = new QGridLayout(&window);

    auto *curves = new toneCurveTool;
    curves->setFixedWidth(int(300 * s));
    curves->setCurve(0, toneCurveTool::presetPoints(4));
    curves->setCurve(1, {{0, 0}, {0.5, 0.56}, {1, 1}});
    // 4096 has to match the number of bins that makeHistogram fills.
    curves->setHistograms(counts, 4096);
    curves->setWBpoints(0.05, 0.92);
    curves->setSampleValue(true, rgbDouble_t{0.6, 0.45, 0.3});
    grid->addWidget(new QLabel("toneCurveTool"), 0, 0);
    // Spans rows 1 to 3, so the curve editor stands beside the levels editor, the next label and
    // both selective curves.
    grid->addWidget(curves, 1, 0, 3, 1, Qt::AlignTop);

    auto *levels = new histogramTool;
    levels->setFixedWidth(int(300 * s));
    levels->canvas()->setHistograms(counts, 4096);
    // The hover in the timer callback aims at this 0.92; change both together.
    levels->setClipPoints(false, 0.05, 0.92);
    levels->clipTooltip(0.1, 0.2);
    levels->blackClipSpinBox()->setValue(0.1);
    levels->whiteClipSpinBox()->setValue(0.2);
    levels->setSampleValue(true, rgbDouble_t{0.6, 0.45, 0.3});
    grid->addWidget(new QLabel("histogramTool"), 0, 1);
    grid->addWidget(levels, 1, 1, Qt::AlignTop);

    auto *hue = new selectiveCurveTool(0);
    auto *brightness = new selectiveCurveTool(1);
    hue->setFixedWidth(int(300 * s));
    brightness->setFixedWidth(int(300 * s));
    // The second knee, at 0.55, is the one hovered later by its index 1.
    hue->setKneePoints({knee(0.08, 0.75, 1.0), knee(0.55, 0.3, 0.6), knee(0.95, 0.6, 1.5)});
    brightness->setKneePoints({knee(0.2, 0.35, 1.0), knee(0.8, 0.7, 1.0)});
    hue->setSampleValue(true, rgbDouble_t{0.2, 0.5, 0.8});
    brightness->setSampleValue(true, rgbDouble_t{0.2, 0.5, 0.8});
    grid->addWidget(new QLabel("selectiveCurveTool"), 2, 1);
    auto *selective = new QVBoxLayout;
    selective->addWidget(hue);
    selective->addWidget(brightness);
    grid->addLayout(selective, 3, 1, Qt::AlignTop);

    auto *swatches = new QHBoxLayout;
    const QColor colours[] = {QColor(200, 60, 40), QColor(30, 160, 220), QColor(0, 0, 0), QColor(250, 250, 250)};
    for (const QColor &c : colours) {
        auto *swatch = new colorSample(true, false);
        swatch->setColor(false, c, c);
        swatch->setFixedSize(int(40 * s), int(23 * s));
        swatches->addWidget(swatch);
    }
    auto *dual = new colorSample(false, true);
    // Two different colours, unlike the swatches above, which get the same one twice.
    dual->setColor(false, QColor(120, 200, 80), QColor(200, 120, 80));
    dual->setFixedSize(int(80 * s), int(23 * s));
    swatches->addWidget(dual);
    auto *disabled = new colorSample(false, false);
    disabled->setColor(false, QColor(250, 0, 0), QColor(250, 0, 0));
    disabled->setFixedSize(int(40 * s), int(23 * s));
    disabled->setEnabled(false);
    swatches->addWidget(disabled);
    swatches->addStretch();
    grid->addWidget(new QLabel("colorSample (4 clickable, dual, disabled)"), 4, 0, 1, 2);
    grid->addLayout(swatches, 5, 0, 1, 2);
    // Row 6 is empty and takes up all spare height, so the rows above keep together at the top.
    grid->setRowStretch(6, 1);

    window.move(10, 10);
    window.show();

    // Declared after the window, so it is destroyed first and leaves its parent's child list; the
    // window would otherwise delete an object that lives on the stack.
    colorPicker picker(&window, QColor(200, 100, 50));
    picker.setCenterOnShow(false);
    // A modal dialog would block input to the editors in the window behind it.
    picker.setModal(false);

    // Fires only once app.exec() runs, when the window has been shown and laid out, so the
    // positions and sizes read here are the final ones. Capturing by reference works because main
    // stays inside exec() and its locals live on.
    QTimer::singleShot(300, [&]() {
        picker.move(window.frameGeometry().right() + 20, 10);
        picker.show();
        // Hover the middle point of the master curve and give its canvas the focus.
        toneCurveToolArea *master = curves->canvas(0);
        master->setFocus();
        hoverAt(master, master->pointPosition(2));
        // 0.92 of the width is where the white clip marker was set; on a canvas 300 pixels wide
        // that is x = 276. The 3 pixels take the point from the strip's top edge into the strip.
        hoverAt(levels->canvas(), QPoint(int(levels->canvas()->width() * 0.92),
                                         levels->canvas()->markerStripTop() + 3));
        selectiveCurveToolArea *h = hue->canvas();
        hoverAt(h, h->kneePosition(1));
        // The strip is hovered at its marker's current height; without a child named "hsvEditor"
        // this step is skipped.
        if (hsvEditor *editor = picker.findChild<hsvEditor *>("hsvEditor"))
            hoverAt(editor->strip(), QPoint(3, int(editor->strip()->markerY())));
    });
    return app.exec();
}
