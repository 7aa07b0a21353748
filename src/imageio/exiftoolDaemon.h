#ifndef EXIFTOOLDAEMON_H
#define EXIFTOOLDAEMON_H

// The one exiftool process of the program, kept running in exiftool's
// stay-open mode and fed one command at a time through its standard input.
//
// Protocol: the arguments of a command go one per line, followed by
// "-execute<N>" where N numbers the command; exiftool ends the reply with
// "{ready<N>}". A reply whose number is not the current command's is the late
// answer of an earlier command (one that timed out or hit the line cap) and is
// thrown away, so an answer is never taken for the wrong command.
//
// Commands come from the GUI thread and from worker threads. The child is a
// childProcess (pipes, no thread affinity), and one mutex serialises whole
// commands (write + read of the reply); it is a one-slot semaphore because the
// start-up version query takes it on the GUI thread and gives it back from
// the worker that reads the answer. While the GUI thread waits for the
// lock it keeps painting (events other than user input are processed), so no
// user action runs in the middle of a metadata call.
//
// An argument that holds a line break cannot travel in this one-per-line
// protocol (it would split into two arguments and could inject options): such
// a command is refused with a log line and a false result. File names (Linux
// allows "\n" and "\r" in them) are given through exiftoolFileNames, which
// puts a link with a plain name in place of such a name.
//
// A file is never rewritten in place by exiftool: exiftool's own temporary
// ("<file>_exiftool_tmp") outlives a kill, and exiftool refuses to write that
// file again while it exists. The writers have exiftool write a copy under a
// temporary name of ours (checkedSaveFile's form, which carries our process
// id, so a later save of the file removes it once we no longer run) and put
// the copy in place of the file when exiftool has written it.
//
// The writers say why they failed, when asked (why): exiftool missing, not
// answering, or its own error.

#include <QFuture>
#include <QSemaphore>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class childProcess;
class QTemporaryDir;
struct exifInfo_t;

// The names of the files of one exiftool command. exiftool reads a name
// given to -tagsfromfile, -o or "<=" as a pattern ("%d", "%f", "%e" and a
// few more stand for parts of the file it writes, and no escape gives a
// literal "%"), and the protocol cannot carry a line break at all (its
// "#[CSTR]" lines could, but they turn "$" and "@" into "\$" and "\@"). Such
// a name goes through a symbolic link with a plain name, made in a folder of
// ours that lives as long as this object: keep it until the command has
// been answered. Every name goes as an absolute path, so that one beginning
// with "-" is never taken for an option. A tag's value the protocol cannot
// carry (the photos' names in the result's comment) goes into a file of that
// folder, which exiftool reads with "-TAG<=FILE". Any thread.
class exiftoolFileNames
{
public:
    exiftoolFileNames();
    ~exiftoolFileNames();
    exiftoolFileNames(const exiftoolFileNames &) = delete;
    exiftoolFileNames &operator=(const exiftoolFileNames &) = delete;

    // What to give exiftool for path: its absolute path, or a link to it
    // (path need not exist yet: exiftool writes through a link to nothing).
    // The absolute path when no link can be made (a command given a line
    // break is then refused).
    QString of(const QString &path);
    // Whether a name cannot go as it is.
    static bool needsLink(const QString &path);
    // A file holding value (UTF-8, nothing added) under a plain name; empty
    // when none can be written.
    QString valueFile(const QString &value);

private:
    // The folder of the links and value files, made on first use; null
    // when it cannot be.
    QTemporaryDir *folder();
    std::unique_ptr<QTemporaryDir> links;
    int count = 0;
};

// Fixed texts of the metadata writers.
#define EXIFTOOL_PRODUCT_TEXT "Lumidra"
#define EXIFTOOL_VERSION_TEXT LUMIDRA_VERSION
#define EXIFTOOL_PLATFORM_TEXT "(Linux)"

class exiftoolDaemon : public QObject
{
    Q_OBJECT

public:
    static constexpr int DEFAULT_POLL_LIMIT = 70;  // polls of 100 ms without output
    static constexpr int MAX_REPLY_LINES = 256;    // lines taken from one reply
    static constexpr int LOCK_ATTEMPTS = 65;       // timed lock attempts of 250 ms
    // The version answer is polled often, so that the first real command
    // (often the first photo's metadata) does not wait for a reply that
    // came long before; the patience is VERSION_POLL_MS x VERSION_RETRIES
    // (about 21 s).
    static constexpr int VERSION_POLL_MS = 50;
    static constexpr int VERSION_RETRIES = 420;
    static constexpr int VERSION_SLICE_MS = 5;     // between version polls

    // program: the exiftool executable to run; empty = findExecutable().
    // Any program that honours the numbered stay-open protocol can stand in.
    explicit exiftoolDaemon(const QString &program = QString());
    ~exiftoolDaemon() override;

    bool start();
    bool stop(bool takeLock);
    // Starts exiftool again when the process that ran has ended since (a
    // crash, a kill): every later command would fail otherwise. Nothing is
    // done for a process that runs, one that never started (exiftool is not
    // installed) or one told to quit. GUI thread. onlyWhenIdle: nothing is
    // done either while another thread's command holds the process (no
    // wait for it; that command finds out itself whether exiftool runs).
    enum class restart_t { notNeeded, restarted, failed };
    restart_t startAgainIfEnded(bool onlyWhenIdle = false);
    // When no command can follow (the program ends): exiftool is told to
    // quit and left to it while the caller goes on; stop() or the
    // destructor then only waits for it. GUI thread.
    void requestStop();
    bool restart();
    QStringList listTempDirs();

    bool execute(QStringList args, QStringList *out, bool noLock, int pollLimit, bool reportError);
    bool run(const QStringList &args, QStringList *out);

    // exiftool's version text ("?" when it could not be had, empty while the
    // query runs or when the program did not start). GUI thread only.
    QString getVersion() const { return version; }
    bool isRunning() const { return running; }
    QString executablePath() const { return exePath; }

    // Metadata operations (one exiftool command each).
    bool writeTags(const QString &fileName, const exifInfo_t *exif, bool aligned, QString *why = nullptr);
    // removeExposureTime: the stored "SavingResult/HdrRemoveExpTime", copied by
    // the caller on the GUI thread (the daemon reads no settings).
    // pixelSize, when valid, is the size of the picture written into target:
    // the copied EXIF pixel dimensions (ExifImageWidth and ExifImageHeight)
    // are set to it, since the source photo's describe the uncropped,
    // unresized picture.
    bool transferExif(const QString &target, const QString &source, const QString &methodText,
                      bool aligned, int resolution, bool keepGps, bool copyOnly, bool removeExposureTime,
                      const QString &iccFile = QString(), QString *why = nullptr,
                      const QSize &pixelSize = QSize());
    // Writes the profile embedded in source to iccFile (nothing when it has
    // none; an older iccFile is removed first). A JPEG is read here, without
    // exiftool; other files, or a JPEG whose profile chunks do not add up,
    // go to exiftool.
    bool readIccProfile(const QString &source, const QString &iccFile);
    bool writeIccProfile(const QString &target, const QString &iccFile, QString *why = nullptr);
    // The profile of a JPEG from its APP2 "ICC_PROFILE" chunks, in their
    // sequence order. jpegIccNone: a JPEG without one; jpegIccUnreadable:
    // not a JPEG, or chunks missing, repeated or inconsistent.
    enum jpegIccResult_t { jpegIccFound, jpegIccNone, jpegIccUnreadable };
    static jpegIccResult_t readJpegIccProfile(const QString &path, QByteArray *profile);
    bool readCameraLens(const QString &fileName, QString &camera, QString &lens, double &focalLength);

    // exiftool loads its writing code on the first command that writes,
    // which takes a second or more. warmUp runs a command of the EXIF
    // transfer's form on a tiny JPEG it writes under scratchStem (".jpg",
    // removed after); startWarmUp runs it on a worker (when exiftool runs),
    // so that the result's metadata does not wait for it at the end.
    // source, when given, is a photo the tags are copied from (only read):
    // exiftool then also loads the code for that camera's maker notes and
    // the photo's other blocks, which a transfer from one of its photos
    // would otherwise load at the end. Without it the tiny file is its own
    // source.
    // The destructor stops a warm-up still waiting for the lock and waits
    // for one that runs.
    bool warmUp(const QString &scratchStem, const QString &source = QString());
    void startWarmUp(const QString &scratchStem, const QString &source = QString());

    // Argument lists of the metadata operations (what the operation sends).
    static QStringList writeTagsArgs(const QString &fileName, const exifInfo_t *exif, bool aligned);
    // iccFile, when given, is embedded in the same command (the colour
    // profile of the pixels, in place of one copied from the source).
    static QStringList transferExifArgs(const QString &target, const QString &source,
                                        const QString &methodText, bool aligned, int resolution,
                                        bool keepGps, bool copyOnly, bool removeExposureTags,
                                        const QString &iccFile = QString(),
                                        const QSize &pixelSize = QSize());
    // The arguments of a rewrite in place, as the writers above build them
    // ("-overwrite_original" among them, the file last), turned into a copy
    // of the file into output: exiftool then leaves the file as it is.
    static QStringList copyToArgs(const QStringList &inPlace, const QString &output);
    // Why a command could not be run: exiftool not found, not started, not
    // answering its first command, or ended since; empty while it runs.
    QString notRunningReason() const;

    // Whether exiftool's reply to a writing command says the file was not
    // written ("1 files weren't updated due to errors": a full disk, a
    // file-size limit, a file it cannot read). A reply without exiftool's
    // summary lines (a stand-in program) counts as written.
    static bool writeReplyFailed(const QStringList &lines);
    // Parses the reply lines of readCameraLens.
    static bool parseCameraLens(const QStringList &lines, QString &camera, QString &lens,
                                double &focalLength);

    // The system's limit that explains a copy of target exiftool could not
    // write (its file-size limit, a full disk), in words; "" when neither
    // comes near the copy's size. Callers tell a metadata write the system
    // stopped from one exiftool refused (a source without tags).
    QString copyLimitCause(const QString &target) const;

    // exiftool beside the executable, else on PATH; empty when not found.
    static QString findExecutable();
    // The environment for the child: TEMP, TMP and TMPDIR (by variable name)
    // point to the scratch-pad folder; every other entry is kept as it is.
    static QStringList processEnvironment(const QStringList &systemEnvironment,
                                          const QString &scratchDir);
    // One protocol line for arg (without the line end); false when the
    // argument cannot be passed faithfully (line break, NUL).
    static bool encodeArgument(const QString &arg, QByteArray *line);
    // The scratch-pad folder in use (settings), else the system temp folder.
    static QString scratchDir();

signals:
    void showError();

private slots:
    // Takes the version the start-up query read (GUI thread).
    void checkExiftoolSlot();

private:
    // Reads the answer of the start-up version query, then gives the lock
    // back (worker thread).
    void readVersionReply();
    // Tells exiftool to quit after what it was given (no command can follow).
    void sendQuit();
    bool lockWait();
    void reportErrorOnce();
    // execute() that also says why it failed (into why, when given), and
    // hands over what exiftool wrote to its standard error meanwhile.
    bool executeCommand(QStringList args, QStringList *out, bool noLock, int pollLimit, bool reportError,
                        QString *why, QByteArray *errors);
    // A command that rewrites target (built to rewrite it in place, see
    // copyToArgs): exiftool writes a copy beside it, which replaces target
    // when exiftool says it was written.
    bool rewriteFile(const QStringList &inPlaceArgs, const QString &target, QString *why);
    QStringList versionLines;                      // written by readVersionReply only
    QStringList processArgs;
    QString exePath;
    QString requestedProgram;
    std::atomic<bool> running{false};
    std::atomic<bool> everStarted{false};          // a process was started once
    // The file-size limit (RLIMIT_FSIZE, bytes) the running exiftool took over
    // from us at its start; -1 when it has none.
    std::atomic<qint64> startedFileSizeLimit{-1};
    std::atomic<bool> errorReported{false};
    std::atomic<bool> waitsCancelled{false};
    bool stopRequested = false;                    // the quit command was sent
    QFuture<bool> warmUpRun;
    QFuture<void> versionRun;
    std::atomic<bool> versionCancelled{false};     // stop() cuts the version query short
    QSemaphore commandLock{1};
    std::unique_ptr<childProcess> process;
    QString version;
    // Why commands cannot run (notRunningReason).
    enum class deadCause_t { none, notFound, notStarted, noAnswer, ended };
    std::atomic<deadCause_t> deadCause{deadCause_t::none};

    // Set while the start-up version query holds the lock.
    std::atomic<bool> versionPending{false};
    // Number of the last command sent and of the last one answered.
    int commandNumber = 0;
    int answeredCommand = 0;
};

#endif // EXIFTOOLDAEMON_H
