// mainWindow: the four tool bars, the status bar widgets and the progress
// display that polls the shared progress counter.

#include "mainwindow/mainWindow.h"
#include "mainwindow/myProgressBar.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "project/processingProject.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTimer>
#include <QToolBar>
#include <cmath>

// Builds the main window's tool bars and status bar, then drives the progress bar and break button
// that live there. createStatusWidgets has to run before the progress methods, which use its
// widgets and timer without checking them. A run begins with startProgress, which resets the
// counter and starts the timer; each tick turns the counter into a percentage, and finishProgress
// puts everything back to idle. The break button only raises a flag, which the running work's side
// has to read.
QSize myProgressBar::sizeHint() const
{
    QStyleOptionProgressBar opt;
    initStyleOption(&opt);
    const QFontMetrics fm = fontMetrics();
    const int chunk = std::max(9, style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &opt, this));
    QSize size(chunk * 7 + fm.horizontalAdvance(QLatin1Char('0')) * 4, fm.height() + 8);
    if (orientation() == Qt::Vertical)
        size = size.transposed();
    size = style()->sizeFromContents(QStyle::CT_ProgressBar, &opt, size, this);
    // Only the height worked out above survives. The huge width makes the bar ask for all the free
    // room in the status bar, and the layout shrinks it to what is there.
    size.setWidth(5000);
    return size;
}

// Rounds down and caps at 100: 199 of 200 gives 99, and 250 of 200 gives 100. A zero maximum
// counts as 1, which avoids dividing by zero.
int progressPercent(uint64_t counter, uint64_t maximum)
{
    if (maximum == 0)
        maximum = 1;
    // In 128 bits: counter * 100 cannot overflow for any 64-bit count.
    const unsigned __int128 value = static_cast<unsigned __int128>(counter) * 100 / maximum;
    return int(std::min<unsigned __int128>(value, 100));
}

QString imageSizeText(int width, int height)
{
    // Multiplied in 64 bits because 50000 x 50000 already exceeds a 32-bit int. 6000 x 4000 reads
    // "6000x4000 [24.0 MPix]".
    const double megapixels = double(int64_t(width) * int64_t(height)) / 1000000.0;
    return QString("%1x%2 [%3 MPix]").arg(width).arg(height).arg(megapixels, 0, 'f', 1);
}

// The actions are added by pointer, so they must have been created before this runs.
void mainWindow::createToolBars()
{
    auto make = [this](const QString &title, const char *name) {
        QToolBar *bar = addToolBar(title);
        // Qt's saveState and restoreState recognise a tool bar by its object name, so this stays
        // fixed while the title is translated.
        bar->setObjectName(name);
        return bar;
    };
    fileToolBar = make(tr("File"), "fileToolBar");
    fileToolBar->addActions({newAct, addAct, removeAct});
    fileToolBar->addSeparator();
    fileToolBar->addAction(generateHdrAct);
    fileToolBar->addSeparator();
    fileToolBar->addActions({saveAct, saveAsAct, externalEditorAct, copyAct});
    fileToolBar->addSeparator();
    fileToolBar->addAction(batchAct);

    viewToolBar = make(tr("View"), "viewToolBar");
    viewToolBar->addActions({splitAct, beforeAct, resultAct});

    settingsToolBar = make(tr("Tone mapping settings"), "settingsToolBar");
    settingsToolBar->addActions({undoAct, redoAct, defaultSettingsAct});

    miscToolBar = make(tr("Miscellaneous"), "miscToolBar");
    miscToolBar->addAction(layersAct);
}

void mainWindow::createStatusWidgets()
{
    QStatusBar *bar = statusBar();
    auto spacer = [&] { bar->addWidget(new QLabel("  ", bar), 0); };

    zoom = new zoomWidget(" " + tr("Zoom") + ":", true);
    zoom->setObjectName("zoomWidget");
    bar->addWidget(zoom, 0);
    spacer();

    auto *profiles = new QWidget(bar);
    auto *profilesLayout = new QHBoxLayout(profiles);
    profilesLayout->setContentsMargins(0, 0, 0, 0);
    profilesLayout->setSpacing(1);
    auto makeProfileButton = [&](const char *icon, const char *name) {
        auto *b = new QPushButton(QString(), profiles);
        b->setObjectName(name);
        b->setIcon(makeColoredIcon(icon));
        b->setFixedWidth(int(std::lround(24 * uiScale)));
        // Without focus, a click here leaves the keyboard focus in the control being edited.
        b->setFocusPolicy(Qt::NoFocus);
        profilesLayout->addWidget(b);
        return b;
    };
    photoProfileButton = makeProfileButton(":/resources/cm_photo.png", "photoProfileButton");
    monitorProfileButton = makeProfileButton(":/resources/cm_monitor.png", "monitorProfileButton");
    bar->addWidget(profiles, 0);
    spacer();

    sampleLabel = new QLabel(unsampledValuesText(), bar);
    sampleLabel->setObjectName("sampleLabel");
    bar->addWidget(sampleLabel, 0);
    dimensionsCaption = new QLabel(tr("Dimensions") + ":", bar);
    bar->addWidget(dimensionsCaption, 0);
    dimensionsLabel = new QLabel("0x0", bar);
    dimensionsLabel->setObjectName("dimensionsLabel");
    bar->addWidget(dimensionsLabel, 0);
    spacer();

    panoramaMark = new QLabel(bar);
    panoramaMark->setObjectName("panoramaMark");
    // Truncated, not rounded: a uiScale of 1 gives 15 pixels, and 2 gives 31.
    const int markSize = int(15.6 * uiScale);
    panoramaMark->setPixmap(makeColoredIcon(":/resources/panorama.png").pixmap(markSize, markSize));
    panoramaMark->setScaledContents(true);
    panoramaMark->setFixedSize(markSize, markSize);
    panoramaMark->setEnabled(false);
    panoramaMark->setToolTip(tr("Panorama mode"));
    // Stays hidden until toneMappingPrepare shows it for a project in panorama mode.
    panoramaMark->hide();
    bar->addWidget(panoramaMark, 0);
    spacer();

    progressBar = new myProgressBar(bar);
    progressBar->setObjectName("progressBar");
    // Matches the 0 to 100 range of progressPercent, so 64-bit counts never reach the bar's int
    // values.
    progressBar->setMaximum(100);
    progressBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    progressBar->setMinimumWidth(int(50 * uiScale));
    progressBar->hide();
    bar->addWidget(progressBar, 0);

    breakButton = new QPushButton(tr("Break"), bar);
    breakButton->setObjectName("breakButton");
    breakButton->setFocusPolicy(Qt::NoFocus);
    breakButton->hide();
    bar->addWidget(breakButton, 0);
    connect(breakButton, &QPushButton::clicked, this, &mainWindow::requestBreak);

    bar->setFixedHeight(int(27 * uiScale));

    progressTimer = new QTimer(this);
    // Four updates a second, delivered by this thread's event loop: the bar stands still while
    // that loop is blocked.
    progressTimer->setInterval(250);
    connect(progressTimer, &QTimer::timeout, this, &mainWindow::updateProgress);
}

void mainWindow::startProgress(uint64_t max, bool useBreak)
{
    // Reset comes before the timer starts, so that the first tick can't show the previous run's
    // count.
    resetProgress(max);
    showProgress(useBreak);
}

void mainWindow::resetProgress(uint64_t max)
{
    progressCounter = 0;
    // The maximum is in the caller's own units. The preparation passes 4 * width + height: for
    // 6000 x 4000 that is 28000, so a counter of 7000 shows 25%.
    progressMax = max == 0 ? 1 : max;
}

void mainWindow::showProgress(bool useBreak)
{
    progressBar->setValue(0);
    progressBar->show();
    const bool batch = project && project->batchRunning;
    // Batch and automatic runs never offer the button, even when the caller asks for it.
    breakButton->setVisible(useBreak && !batch && !startParams.autoProcess);
    progressBar->setTextVisible(true);
    progressTimer->start();
}

void mainWindow::updateProgress()
{
    // Relaxed order is enough: the number is only displayed, and no other data is read on the
    // strength of it.
    progressBar->setValue(progressPercent(progressCounter.load(std::memory_order_relaxed), progressMax));
}

void mainWindow::finishProgress()
{
    progressTimer->stop();
    progressBar->hide();
    breakButton->hide();
    breakButton->setEnabled(true);
    // Clears the break request, so a caller that needs to know whether the run was broken must
    // read breakFlag first, as toneMappingPrepareFinished does.
    breakFlag = false;
    progressBar->setValue(0);
    progressBar->setTextVisible(false);
    progressCounter = 0;
}

void mainWindow::requestBreak()
{
    debugLog("%s\n", "mainWindow::requestBreak");
    breakFlag = true;
    // Stays disabled until finishProgress, which shows that the request was taken while the work
    // winds down.
    breakButton->setEnabled(false);
}

void mainWindow::showImageSize()
{
    dimensionsLabel->setText(project ? imageSizeText(project->width, project->height) : QString("0x0"));
    // The profile buttons name the profiles the picture is shown through:
    // set only when a colour menu was used, they named the profile of an
    // earlier project over the next one's photos.
    showProfileTips();
}

void mainWindow::showProfileTips()
{
    if (!project)
        return;
    // The html tags make Qt treat the text as rich text. An empty text stays empty, so no blank
    // tip pops up.
    const auto tip = [](const QString &html) { return html.isEmpty() ? QString() : "<html>" + html + "</html>"; };
    photoProfileButton->setToolTip(tip(project->inputProfileHtml));
    monitorProfileButton->setToolTip(tip(project->outputProfileHtml));
}
