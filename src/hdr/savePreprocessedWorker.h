#ifndef SAVEPREPROCESSEDWORKER_H
#define SAVEPREPROCESSEDWORKER_H

// Writes every photo of the project as it is after lens correction and
// alignment (the photo's current full-size image in the session) into a
// folder, as JPEG, TIFF or PNG. The main window fills the fields on the GUI
// thread, runs doSavePreprocessed() on a background job and adds the
// metadata once the job has ended. Each photo is read into the worker's own buffer: the project's
// tone-mapped result stays as it is.

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class processingProject;
class saveTurn;

class savePreprocessedWorker : public QObject
{
    Q_OBJECT

public:
    explicit savePreprocessedWorker(QObject *parent = nullptr);
    ~savePreprocessedWorker() override;

    bool allSaved = false;    // every photo was written
    QString folder;           // target folder
    QString prefix;           // placed before the photo's base name (may be empty)
    QString suffix;           // placed after it (may be empty)
    int format = 0;           // 0 JPEG, 1 TIFF, 2 PNG
    int jpegQuality = 100;
    int tiffCompression = 0;  // 0 uncompressed, 1 LZW, 2 Deflate (ZIP)
    int tiffBitDepth = 1;     // 1 = 8 bits, 2 = 16 bits
    QStringList savedFiles;   // names written, in photo order
    int dpi = 0;              // resolution for the metadata step
    processingProject *project = nullptr;
    QString failedFile;       // the first photo that could not be written
    int failedErrno = 0;      // the system's error code of that failure (0: none known)
    bool memoryShort = false; // not every photo was written, and memory ran short meanwhile

    // The file name for one photo: folder/prefix + base + suffix + counter +
    // extension, the counter empty at first, then "_1", "_2", ... until no
    // file of that name exists and no other save (another run of the
    // program) is writing one: the name's turn (see saveTurn) is taken and
    // kept in nameTurns. Folder separators in the parts are replaced so that
    // the name stays inside folder.
    QString freeName(const QString &folder, const QString &prefix, const QString &baseName,
                     const QString &suffix, const QString &extension);
    // The turns of the names given out, held until the worker goes: the
    // window adds the metadata to the files first.
    std::vector<std::unique_ptr<saveTurn>> nameTurns;
    static QString extensionOf(int format);

    // Writes the photos; allSaved, savedFiles and failedFile tell how it went.
    void doSavePreprocessed();
};

#endif // SAVEPREPROCESSEDWORKER_H
