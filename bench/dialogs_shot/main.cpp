// Grabs the save dialogs (JPEG, TIFF, PNG), the dialog that saves the
// preprocessed photos (with its JPEG and TIFF panels) and the six
// program-options tabs into OUTDIR/*.png.
//
//   QT_QPA_PLATFORM=offscreen ./dialogs_shot OUTDIR

#include "app/programOptionsSettings.h"
#include "widgets/programOptions.h"
#include "widgets/saveDialogs.h"
#include "widgets/savePreprocessedDialog.h"
#include "widgets/styleSheet.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QTabWidget>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::printf("usage: dialogs_shot OUTDIR\n");
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    programOptionsSettings settings;
    // The global pointer borrows this local object, so it is set before the style sheet and the
    // dialogs are made and cleared again before main returns.
    optionsInstance = &settings;
    settings.readSettings(true);
    settings.externalEditor.enabled = true;
    app.setStyleSheet(buildStyleSheet(readStyleSheetTemplate(QString())));
    int shots = 0;
    for (const char *name : {"result.jpg", "result.tif", "result.png"}) {
        saveResult d(nullptr, name);
        d.setResultSize(6000, 4000);
        d.show();
        // Lets the pending layout and paint events run first, so that the grab shows a finished
        // dialog.
        QApplication::processEvents();
        // section('.', 1) keeps what follows the first dot: "result.jpg" becomes save_jpg.png, and
        // the three names stay distinct.
        d.grab().save(out + "/save_" + QString(name).section('.', 1) + ".png");
        ++shots;
    }
    for (int format : {0, 1}) {
        savePreprocessedDialog d(nullptr, nullptr, QDir::homePath());
        // The combo is found by its object name, which has to match the one set in the dialog.
        // Index 0 gives the JPEG panel, 1 the TIFF one.
        d.findChild<QComboBox *>("formatCombo")->setCurrentIndex(format);
        d.show();
        QApplication::processEvents();
        d.grab().save(out + (format == 0 ? "/preprocessed_jpeg.png" : "/preprocessed_tiff.png"));
        ++shots;
    }
    programOptions options(nullptr, nullptr);
    options.show();
    const QTabWidget *pages = options.findChild<QTabWidget *>("tabs");
    // If no child is called "tabs", the loop takes no picture. Otherwise files count from 0, so
    // six tabs give options_0.png to options_5.png.
    for (int i = 0; pages && i < pages->count(); ++i) {
        options.setCurrentPage(i);
        QApplication::processEvents();
        options.grab().save(out + QString("/options_%1.png").arg(i));
        ++shots;
    }
    std::printf("%d pictures in %s\n", shots, qPrintable(out));
    optionsInstance = nullptr;
    return 0;
}
