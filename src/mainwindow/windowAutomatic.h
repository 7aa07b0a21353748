#ifndef WINDOWAUTOMATIC_H
#define WINDOWAUTOMATIC_H

// The main window's automatic-run role (--auto, and the plug-in mode on top
// of it): whether the run can start, the result's name, the end after the
// merge (start settings, tone-mapping preparation, the save through the
// saving role, the read-back of the written file), the end of a run that
// cannot go on with its exit code, and the plug-in host's answer file.
// Owned by the window (mainWindow::automatic); it reaches the project, the
// other roles and the frame through windowFrame.h.

#include <QObject>
#include <QString>
#include <memory>

class windowFrame;
struct windowRoles;
class saveResult;
struct startParams_t;

class windowAutomatic : public QObject
{
    Q_OBJECT

public:
    windowAutomatic(windowFrame &frame, windowRoles &roles);
    ~windowAutomatic() override;

    // Why the automatic run cannot start (no output name, a folder that
    // cannot be written), empty when it can.
    static QString automaticRunProblem(const startParams_t &params);
    // The result name of the automatic run: the output name itself, or in
    // plug-in mode a free name in its folder built from the photos.
    QString automaticResultName() const;
    // The result name the run goes on with: in plug-in mode held at once by
    // an empty file in its place, so that no other run chooses it too.
    QString takeAutomaticResultName();
    // After the merge in the automatic run: the start settings, the
    // tone-mapping preparation, then the save as an interactive save does it
    // (saveResultNoDialog), then the end of the run with its exit code.
    void startAutomaticFinish();
    // The save options of the automatic run: the format by the name's
    // suffix (else the one of the command line), the TIFF bit depth of the
    // command line, the stored options otherwise. Null outside that run.
    std::unique_ptr<saveResult> automaticSaveDialog(const QString &fileName);
    // Ends the automatic run once the save has ended: its exit code is 0 only
    // when the file under the final name decodes with the result's size.
    void automaticResultSaved(bool saved, const QString &fileName);
    // The automatic run's save options (made for fileName when not made yet).
    saveResult *automaticSaveOptions(const QString &fileName);

    // Ends an automatic or plug-in run that cannot go on: logs the reason
    // (and writes it to standard error), closes the window and leaves the
    // event loop with code. Once the program is asked to end by a signal the
    // code and the reason are the signal's, and a second call does nothing.
    void endRun(int code, const QString &reason);
    // The exit code the run asked for (0 until it ends otherwise).
    int requestedExitCode() const { return exitCode; }
    // The run has come to its end and its exit code is decided (a signal
    // that comes now changes neither: the result is in place, or the reason
    // why not has been given).
    bool runEnded() const { return ended; }

    // The host's answer holds the result's path between double quotes on one
    // line, with no way to escape anything: a double quote or a line break in
    // it (both allowed in Linux names) would cut the path short for the
    // host. hostAnswerSafeName gives a file name with such characters
    // replaced by "_"; hostCanBeTold says whether a path holds none.
    static QString hostAnswerSafeName(QString name);
    static bool hostCanBeTold(const QString &path);
    // Why a result in folder (as it is to be shown) cannot be named to the host.
    static QString hostCannotBeToldText(const QString &folder);

    // Plug-in mode: the file that tells the host where the result went
    // ("Lumidra3_pluginCallback" in the start parameters' callback folder,
    // else the current folder). It holds the quoted native path of the saved
    // result, or two double quotes when nothing was saved.
    static QString pluginCallbackPath();
    // The same for a callback folder (empty: the current folder).
    static QString pluginCallbackPathIn(const QString &folder);
    bool writePluginCallback();
    // Writes the host's answer file for resultFileName ("" when nothing was
    // saved); false, with the reason, when it could not be written (an
    // earlier answer that cannot be replaced is then rewritten in place, or
    // emptied, so that it never passes for this run's). A plug-in
    // run writes "no result" at its start, so that a run that ends early (no
    // display, no memory) never leaves an earlier run's answer for the host.
    static bool writePluginAnswer(const QString &resultFileName, QString *errorText = nullptr);
    // The callback could not be written: the reason went to standard error
    // and the program ends with a non-zero code (the host has no answer).
    bool pluginCallbackFailed() const { return callbackFailed; }

private:
    // Removes the empty file that held the result's name (a run that ends
    // without its result).
    void dropClaimedName();

    windowFrame &window;
    windowRoles &roles;
    int exitCode = 0;
    bool callbackFailed = false;
    bool automaticFinishing = false;
    bool endedOnSignal = false;
    bool ended = false;
    QString claimedName; // the name an empty file holds for the result
    QMetaObject::Connection automaticPrepared;
    // The run's save options, made while the preparation runs (the window
    // has nothing else to do then); the save and the check of the written
    // file read them.
    std::unique_ptr<saveResult> automaticOptions;
};

#endif // WINDOWAUTOMATIC_H
