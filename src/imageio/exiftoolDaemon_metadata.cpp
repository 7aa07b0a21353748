// Metadata operations of exiftoolDaemon: each builds one exiftool command,
// runs it through execute() and, for the readers, interprets the reply.

#include "imageio/exiftoolDaemon.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/utils.h"
#include "imageio/exifReader.h"
#include "platform/backgroundTask.h"

#include <QFile>
#include <QVector>
#include <QImage>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

QString softwareText()
{
    return QStringLiteral(EXIFTOOL_PRODUCT_TEXT " " EXIFTOOL_VERSION_TEXT " " EXIFTOOL_PLATFORM_TEXT);
}

QString alignedComment()
{
    return QStringLiteral("Image aligned with " EXIFTOOL_PRODUCT_TEXT " " EXIFTOOL_VERSION_TEXT ".");
}

// File names go as absolute paths, so that a name beginning with "-" can
// never be taken for an option.
QString fileArg(const QString &path)
{
    return path.isEmpty() ? path : QFileInfo(path).absoluteFilePath();
}

// The text after the first ": " of a reply line, at most 63 characters.
QString valueOf(const QString &line)
{
    const int p = line.indexOf(QLatin1String(": "));
    if (p < 0)
        return QString();
    return line.mid(p + 2).left(63);
}

} // namespace

exiftoolFileNames::exiftoolFileNames() = default;
exiftoolFileNames::~exiftoolFileNames() = default;

bool exiftoolFileNames::needsLink(const QString &path)
{
    static const QRegularExpression code(QStringLiteral("%[-+]?\\d*[.:]?\\d*[lu]?[dDfFeEtgsoc]"));
    return path.contains(QLatin1Char('\n')) || path.contains(QLatin1Char('\r')) || path.contains(QChar(0))
           || code.match(path).hasMatch();
}

QTemporaryDir *exiftoolFileNames::folder()
{
    // The system's temporary folder: the writers also run on workers,
    // which read no settings (the scratch-pad folder is one).
    if (!links)
        links = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lumidra-names-XXXXXX"));
    return links->isValid() && !needsLink(links->path()) ? links.get() : nullptr;
}

QString exiftoolFileNames::of(const QString &path)
{
    const QString absolute = fileArg(path);
    if (!needsLink(absolute))
        return absolute;
    // The link keeps the name's suffix when that is plain: exiftool goes by
    // it for a file it writes.
    QTemporaryDir *dir = folder();
    const QString suffix = QFileInfo(absolute).suffix();
    const QString link = dir ? dir->filePath(QStringLiteral("f%1").arg(++count)
                                             + (suffix.isEmpty() || needsLink(suffix) ? QString() : "." + suffix))
                             : QString();
    if (link.isEmpty() || !QFile::link(absolute, link)) {
        debugLog("%s: no plain name for '%s'\n", "exiftoolFileNames::of", qUtf8Printable(absolute));
        return absolute;
    }
    return link;
}

QString exiftoolFileNames::valueFile(const QString &value)
{
    QTemporaryDir *dir = folder();
    if (!dir)
        return QString();
    const QString path = dir->filePath(QStringLiteral("v%1.txt").arg(++count));
    const QByteArray bytes = value.toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        debugLog("%s: cannot write '%s'\n", "exiftoolFileNames::valueFile", qUtf8Printable(path));
        return QString();
    }
    return path;
}

QStringList exiftoolDaemon::writeTagsArgs(const QString &fileName, const exifInfo_t *exif,
                                          bool aligned)
{
    const QString sw = softwareText();
    auto number = [](float v) { return QString::number(double(v), 'g', 6); };
    // The EXIF texts are zero-terminated within their fields (cut to size
    // should a record lack the terminator).
    auto text = [](const char *field, size_t size) {
        return QString::fromUtf8(field, int(qstrnlen(field, uint(size))));
    };
    QStringList args{QStringLiteral("-v0"), QStringLiteral("-ver"), QStringLiteral("-overwrite_original")};
    // An aligned photo keeps its Software tag (see transferExifArgs).
    if (!aligned)
        args << QStringLiteral("-Software=") + sw;
    args << QStringLiteral("-CreatorTool=") + sw << QStringLiteral("-HistorySoftwareAgent=") + sw
         << QStringLiteral("-Orientation=Horizontal (normal)")
         << QStringLiteral("-comment=") + (aligned ? alignedComment() : QString())
         << QStringLiteral("-ExposureTime=") + number(exif->exposureTime)
         << QStringLiteral("-Fnumber=") + number(exif->fNumber)
         << QStringLiteral("-ISO=") + QString::number(exif->iso)
         << QStringLiteral("-FocalLength=") + number(exif->focalLength)
         << QStringLiteral("-DateTimeOriginal=") + text(exif->dateTime, sizeof(exif->dateTime))
         << QStringLiteral("-Make=") + text(exif->make, sizeof(exif->make))
         // exiftool knows the model as "Model" ("Camera Model Name" is
         // only its printed label): "-CameraModelName=" is refused.
         << QStringLiteral("-Model=") + text(exif->model, sizeof(exif->model)) << fileArg(fileName);
    return args;
}

bool exiftoolDaemon::writeReplyFailed(const QStringList &lines)
{
    static const QRegularExpression notWritten(QStringLiteral("^\\s*(\\d+) files? weren't updated due to errors"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = notWritten.match(line);
        if (m.hasMatch() && m.captured(1).toLongLong() > 0)
            return true;
    }
    return false;
}

QStringList exiftoolDaemon::copyToArgs(const QStringList &inPlace, const QString &output)
{
    QStringList args = inPlace;
    args.removeAll(QStringLiteral("-overwrite_original"));
    const QString file = args.isEmpty() ? QString() : args.takeLast();
    args << QStringLiteral("-o") << fileArg(output) << file;
    return args;
}

QString exiftoolDaemon::copyLimitCause(const QString &target) const
{
    // The copy is the file and its metadata: the tags, a colour profile and
    // a thumbnail stay well under a megabyte.
    const qint64 needed = QFileInfo(target).size() + (qint64(1) << 20);
    const qint64 limit = startedFileSizeLimit.load();
    if (limit >= 0 && limit < needed)
        return writeFailureText(EFBIG);
    const double freeMB = freeDiskSpaceMB(QFileInfo(target).absolutePath());
    if (freeMB >= 0.0 && freeMB * 1048576.0 < double(needed))
        return writeFailureText(ENOSPC);
    return QString();
}

bool exiftoolDaemon::rewriteFile(const QStringList &inPlaceArgs, const QString &target, QString *why)
{
    const char *fn = "exiftoolDaemon::rewriteFile";
    auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // The file rewritten: for a link to a file the linked file, so the link
    // stays a link; the copy is made beside it.
    const QString file = checkedSaveFile::savedFileOf(fileArg(target));
    // Copies that a kill left beside the file (their process has ended) go
    // first; exiftool will not write over an existing file, so the name is
    // one that does not exist.
    checkedSaveFile::removeLeftovers(file);
    QString copy;
    for (int attempt = 0; attempt < 5 && (copy.isEmpty() || QFileInfo::exists(copy)); ++attempt)
        copy = checkedSaveFile::temporaryPathFor(file);
    // The files of the command: the source of the tags, a profile to
    // embed, the copy and the file read (last). A value assigned to a tag
    // that the protocol cannot carry is read from a file.
    QStringList args = copyToArgs(inPlaceArgs, copy);
    exiftoolFileNames names;
    static const QString iccFrom = QStringLiteral("-icc_profile<=");
    static const QRegularExpression assignment(QStringLiteral("^(-[A-Za-z0-9_:]+)=(.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    for (int i = 1; i < args.size(); ++i) {
        QByteArray line;
        if (args[i - 1] == QLatin1String("-tagsfromfile") || args[i - 1] == QLatin1String("-o")) {
            args[i] = names.of(args[i]);
        } else if (args[i].startsWith(iccFrom)) {
            args[i] = iccFrom + names.of(args[i].mid(iccFrom.size()));
        } else if (!encodeArgument(args[i], &line)) {
            const QRegularExpressionMatch m = assignment.match(args[i]);
            const QString file = m.hasMatch() ? names.valueFile(m.captured(2)) : QString();
            if (!file.isEmpty())
                args[i] = m.captured(1) + QStringLiteral("<=") + file;
        }
    }
    if (!args.isEmpty())
        args.last() = names.of(args.last());
    QStringList reply;
    QByteArray errors;
    QString reason;
    const bool answered =
        executeCommand(args, &reply, false, DEFAULT_POLL_LIMIT, true, &reason, &errors);
    if (!answered || writeReplyFailed(reply)) {
        QFile::remove(copy);
        if (answered) {
            // exiftool's own words ("Error: ...") say why it did not write.
            QStringList said;
            for (const QByteArray &line : errors.split('\n'))
                if (!line.trimmed().isEmpty())
                    said << QString::fromUtf8(line.trimmed());
            debugLog("%s: exiftool did not write the file: %s (%s)\n", fn,
                     qUtf8Printable(reply.join(QLatin1String(" | "))), qUtf8Printable(said.join(QLatin1String(" | "))));
            reason = said.isEmpty() ? tr("exiftool did not write %1.").arg(QDir::toNativeSeparators(target))
                                    : tr("exiftool did not write %1: %2")
                                          .arg(QDir::toNativeSeparators(target), said.join(QLatin1Char(' ')));
            // exiftool says only that it could not write; what stopped it,
            // when the system did, is what a photographer can change.
            const QString limit = copyLimitCause(file);
            if (!limit.isEmpty())
                reason += QLatin1Char(' ') + limit;
        }
        return fail(reason);
    }
    // A program standing in for exiftool may answer without writing: the
    // file then stays as it was, as it would with an in-place rewrite.
    if (!QFileInfo(copy).isFile()) {
        debugLog("%s: no copy of %s was written; the file stays as it is\n", fn, qUtf8Printable(target));
        return true;
    }
    // The copy takes the file's place and its permissions. Nothing is synced
    // here: the file is a step on the way, whoever finishes it syncs it.
    const QByteArray from = QFile::encodeName(copy), to = QFile::encodeName(file);
    struct stat old {};
    if (::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode))
        ::chmod(from.constData(), old.st_mode & 07777);
    if (::rename(from.constData(), to.constData()) != 0) {
        const QString system = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(copy);
        debugLog("%s: cannot replace %s: %s\n", fn, to.constData(), qUtf8Printable(system));
        return fail(tr("The file with its metadata could not replace %1: %2")
                        .arg(QDir::toNativeSeparators(target), system));
    }
    return true;
}

bool exiftoolDaemon::writeTags(const QString &fileName, const exifInfo_t *exif, bool aligned, QString *why)
{
    if (!exif)
        return false;
    return rewriteFile(writeTagsArgs(fileName, exif, aligned), fileName, why);
}

QStringList exiftoolDaemon::transferExifArgs(const QString &target, const QString &source,
                                             const QString &methodText, bool aligned,
                                             int resolution, bool keepGps, bool copyOnly,
                                             bool removeExposureTags, const QString &iccFile,
                                             const QSize &pixelSize)
{
    QString comment;
    bool clearExposure = false;
    if (aligned) {
        comment = alignedComment();
    } else if (!methodText.isEmpty()) {
        comment = QStringLiteral("HDR created and tone mapped with " EXIFTOOL_PRODUCT_TEXT
                                 " " EXIFTOOL_VERSION_TEXT ": ")
                  + methodText;
        clearExposure = removeExposureTags;
    } else {
        comment = QStringLiteral("Single photo enhanced with " EXIFTOOL_PRODUCT_TEXT
                                 " " EXIFTOOL_VERSION_TEXT ".");
    }

    QStringList args{QStringLiteral("-v0"), QStringLiteral("-ver"),
                     QStringLiteral("-overwrite_original"), QStringLiteral("-tagsfromfile"),
                     fileArg(source), QStringLiteral("-all:all")};
    if (!copyOnly) {
        const QString sw = softwareText();
        // An aligned photo keeps its camera's Software tag (the copy's):
        // the batch takes a file whose Software names this program for one
        // of its results, and a TIFF cannot carry the comment that tells an
        // aligned photo from a result.
        if (!aligned)
            args << QStringLiteral("-Software=") + sw;
        args << QStringLiteral("-CreatorTool=") + sw
             << QStringLiteral("-HistorySoftwareAgent=") + sw
             << QStringLiteral("-Orientation=Horizontal (normal)");
        if (clearExposure) {
            args << QStringLiteral("-ExposureTime=") << QStringLiteral("-TargetExposureTime=")
                 << QStringLiteral("-ShutterSpeed=") << QStringLiteral("-ShutterSpeedValue=");
        }
        args << QStringLiteral("-comment=") + comment << QStringLiteral("-thumbnailimage=");
        if (!keepGps)
            args << QStringLiteral("-gps:all=") << QStringLiteral("-xmp:geotag=");
        if (resolution > 0) {
            args << QStringLiteral("-XResolution=%1").arg(resolution)
                 << QStringLiteral("-YResolution=%1").arg(resolution);
        }
    }
    // Assignments after the copy win over the tags copied with -all:all: the
    // pixel size of the picture really written (a crop, an alignment's
    // border or a resize changed it) and the profile of its pixels.
    if (pixelSize.isValid() && !pixelSize.isEmpty()) {
        args << QStringLiteral("-ExifImageWidth=%1").arg(pixelSize.width())
             << QStringLiteral("-ExifImageHeight=%1").arg(pixelSize.height());
    }
    if (!iccFile.isEmpty())
        args << QStringLiteral("-icc_profile<=") + fileArg(iccFile);
    args << fileArg(target);
    return args;
}

bool exiftoolDaemon::transferExif(const QString &target, const QString &source,
                                  const QString &methodText, bool aligned, int resolution,
                                  bool keepGps, bool copyOnly, bool removeExposureTime,
                                  const QString &iccFile, QString *why, const QSize &pixelSize)
{
    return rewriteFile(transferExifArgs(target, source, methodText, aligned, resolution, keepGps, copyOnly,
                                        removeExposureTime, iccFile, pixelSize),
                       target, why);
}

exiftoolDaemon::jpegIccResult_t exiftoolDaemon::readJpegIccProfile(const QString &path,
                                                                   QByteArray *profile)
{
    profile->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return jpegIccUnreadable;
    uchar head[4];
    if (file.read(reinterpret_cast<char *>(head), 2) != 2 || head[0] != 0xFF || head[1] != 0xD8)
        return jpegIccUnreadable;
    static const char tag[] = "ICC_PROFILE"; // followed by a zero byte
    const int tagBytes = int(sizeof tag);    // with the zero
    QVector<QByteArray> chunks;
    int count = 0;
    // The marker segments before the first scan; the profile lives there.
    for (;;) {
        if (file.read(reinterpret_cast<char *>(head), 2) != 2 || head[0] != 0xFF)
            return jpegIccUnreadable;
        const uchar marker = head[1];
        if (marker == 0xFF) { // fill byte: the marker code follows
            file.seek(file.pos() - 1);
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) // no length
            continue;
        if (file.read(reinterpret_cast<char *>(head), 2) != 2)
            return jpegIccUnreadable;
        const int length = (int(head[0]) << 8) | head[1];
        if (length < 2)
            return jpegIccUnreadable;
        const qint64 next = file.pos() + length - 2;
        if (marker == 0xE2 && length - 2 >= tagBytes + 2) {
            const QByteArray payload = file.read(length - 2);
            if (payload.size() != length - 2)
                return jpegIccUnreadable;
            if (payload.startsWith(QByteArray(tag, tagBytes))) {
                const int sequence = uchar(payload[tagBytes]);
                const int total = uchar(payload[tagBytes + 1]);
                if (total == 0 || sequence == 0 || sequence > total || (count && total != count))
                    return jpegIccUnreadable;
                if (!count) {
                    count = total;
                    chunks.resize(count);
                }
                if (!chunks[sequence - 1].isNull())
                    return jpegIccUnreadable;
                chunks[sequence - 1] = payload.mid(tagBytes + 2);
                if (chunks[sequence - 1].isNull())
                    chunks[sequence - 1] = QByteArray("");
            }
        }
        if (!file.seek(next) || next > file.size())
            return jpegIccUnreadable;
    }
    if (!count)
        return jpegIccNone;
    QByteArray joined;
    for (const QByteArray &c : chunks) {
        if (c.isNull())
            return jpegIccUnreadable; // a gap: nothing is handed out
        joined.append(c);
    }
    if (joined.isEmpty())
        return jpegIccUnreadable;
    *profile = joined;
    return jpegIccFound;
}

bool exiftoolDaemon::readIccProfile(const QString &source, const QString &iccFile)
{
    if (QFile::exists(iccFile))
        QFile::remove(iccFile);
    // A JPEG's profile is read here: no wait for exiftool on the photos' way in.
    QByteArray profile;
    switch (readJpegIccProfile(fileArg(source), &profile)) {
    case jpegIccNone:
        // As exiftool answers for a file without one: nothing read (the
        // caller warns and assumes sRGB).
        debugLog("%s: no profile in '%s'\n", "exiftoolDaemon::readIccProfile", qUtf8Printable(source));
        return false;
    case jpegIccFound: {
        QFile out(iccFile);
        const bool written = out.open(QIODevice::WriteOnly) && out.write(profile) == profile.size() && out.flush();
        out.close();
        if (!written)
            QFile::remove(iccFile);
        return written;
    }
    case jpegIccUnreadable:
        break;
    }
    // exiftool reads the -o name as a pattern: a scratch folder named like
    // "50%done" would send the profile elsewhere.
    exiftoolFileNames names;
    const QStringList args{QStringLiteral("-v0"), QStringLiteral("-ver"),
                           QStringLiteral("-icc_profile"), QStringLiteral("-b"),
                           QStringLiteral("-w"), QStringLiteral("icc"),
                           names.of(source), QStringLiteral("-o"), names.of(iccFile)};
    return execute(args, nullptr, false, DEFAULT_POLL_LIMIT, true);
}

bool exiftoolDaemon::warmUp(const QString &scratchStem, const QString &source)
{
    if (!running)
        return false;
    const QString jpeg = scratchStem + QStringLiteral(".jpg");
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(Qt::gray);
    if (!pixels.save(jpeg, "JPEG"))
        return false;
    // The EXIF transfer's own form (copy, assignments, deletions, the file
    // rewritten), so that every module it needs is loaded.
    const QString from = !source.isEmpty() && QFileInfo(source).isFile() ? source : jpeg;
    const bool done = transferExif(jpeg, from, QStringLiteral("warm-up"), false, 72, false, false, true);
    QFile::remove(jpeg);
    QFile::remove(jpeg + QStringLiteral("_original"));
    debugLog("%s: %s\n", "exiftoolDaemon::warmUp", done ? "done" : "not answered");
    return done;
}

void exiftoolDaemon::startWarmUp(const QString &scratchStem, const QString &source)
{
    if (running && !warmUpRun.isRunning())
        warmUpRun = startBackgroundTask([this, scratchStem, source] { return warmUp(scratchStem, source); });
}

bool exiftoolDaemon::writeIccProfile(const QString &target, const QString &iccFile, QString *why)
{
    const QStringList args{QStringLiteral("-v0"), QStringLiteral("-ver"), QStringLiteral("-overwrite_original"),
                           QStringLiteral("-icc_profile<=") + fileArg(iccFile), fileArg(target)};
    return rewriteFile(args, target, why);
}

bool exiftoolDaemon::parseCameraLens(const QStringList &lines, QString &camera, QString &lens,
                                     double &focalLength)
{
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Camera Model Name"))) {
            camera = valueOf(line);
        } else if (line.contains(QLatin1String("Lens ID"))) {
            lens = valueOf(line);
        } else if (line.contains(QLatin1String("Focal Length"))) {
            const int p = line.indexOf(QLatin1String(": "));
            double f = 0.0;
            if (p >= 0 && std::sscanf(line.mid(p + 2).toUtf8().constData(), "%lf", &f) == 1)
                focalLength = f;
        }
    }
    return !camera.isEmpty() && !lens.isEmpty();
}

bool exiftoolDaemon::readCameraLens(const QString &fileName, QString &camera, QString &lens,
                                    double &focalLength)
{
    camera.clear();
    lens.clear();
    focalLength = 0.0;
    QStringList lines;
    exiftoolFileNames names;
    const QStringList args{QStringLiteral("-lensId"), QStringLiteral("-model"),
                           QStringLiteral("-focalLength"), names.of(fileName)};
    if (!execute(args, &lines, false, DEFAULT_POLL_LIMIT, true))
        return false;
    const bool both = parseCameraLens(lines, camera, lens, focalLength);
    debugLog("EXIF - camera: %s\n", qUtf8Printable(camera));
    debugLog("EXIF - lens: %s\n", qUtf8Printable(lens));
    debugLog("EXIF - focal: %lf\n", focalLength);
    return both;
}
