/*
 * Reads the main window's state for tests, and compares or searches what was read. Pictures are
 * grabbed from the canvas widget as RGB32, either at once or after the waiting events, and
 * drawnImageWindow() cuts the second kind to the picture's area. waitForLoading() asks
 * loadingFinished() again and again while events are processed.
 */
#include "windowTestSupport.h"

#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowView.h"
#include "project/processingProject.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "waitFor.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QTest>
#include <cstdlib>

QImage drawnCanvas(mainWindow &w)
{
    mainImageArea *canvas = w.view->workspace()->canvas();
    canvas->repaint();
    return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage drawnCanvasAfterEvents(mainWindow &w)
{
    QCoreApplication::processEvents();
    return w.view->workspace()->canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage drawnImageWindow(mainWindow &w)
{
    mainImageArea *canvas = w.view->workspace()->canvas();
    const QImage all = drawnCanvasAfterEvents(w);
    const previewWindow_t &win = w.project->view;
    // The origin is read after the events, which may move the picture, and is rounded: 12.6
    // becomes 13. The intersection drops what lies outside the canvas, which copy() would fill
    // with blank pixels.
    const QRect window(int(canvas->originX() + 0.5), int(canvas->originY() + 0.5), win.width, win.height);
    return all.copy(window.intersected(all.rect()));
}

int differingPixels(const QImage &a, const QImage &b, int tolerance, QRect inside)
{
    if (a.size() != b.size())
        return -1;
    // A null rectangle means the whole image; one reaching past it is cut, so pixel() gets no
    // point outside.
    const QRect r = inside.isNull() ? a.rect() : inside.intersected(a.rect());
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // One channel is enough and a pixel counts once: with tolerance 2, a difference of 3
            // counts and one of 2 does not. Alpha is ignored.
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance ||
                std::abs(qBlue(p) - qBlue(q)) > tolerance)
                ++n;
        }
    return n;
}

std::vector<uint8_t> viewOutput(const processingProject &p)
{
    const previewWindow_t &v = p.view;
    if (!v.layerOutput[0] || v.width <= 0 || v.height <= 0)
        return {};
    return std::vector<uint8_t>(v.layerOutput[0], v.layerOutput[0] + size_t(v.width) * size_t(v.height) * 3);
}

QStringList historyTexts(const mainWindow &w)
{
    QStringList out;
    for (int i = 0; i < w.history->rowCount(); ++i)
        if (historyItem *row = w.history->historyRow(i))
            out << row->description();
    return out;
}

bool hasMessage(const std::vector<shownMessage_t> &messages, const QString &part)
{
    for (const shownMessage_t &m : messages)
        if (m.text.contains(part))
            return true;
    return false;
}

bool loadingFinished(mainWindow &w)
{
    return !w.photos->loadingInProgress() && !w.photos->anyLoadRunning();
}

bool waitForLoading(mainWindow &w)
{
    return waitFor([&w] { return loadingFinished(w); });
}

void typeInto(QAbstractSpinBox *box, const QString &text)
{
    box->setFocus();
    // With the old value selected, the first key replaces it; Return then commits the new one.
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}
