/*
 * Collects helpers for thread counts, paths and files, rich text, disk space, preset lists, icons
 * and output names. The path functions first turn backslashes into slashes and then work on the
 * text, while the file functions ask the file system. What persists between calls is the pair of
 * published core limits and the replaceable disk-space meter. The settings record may be absent:
 * thread counts then have no limit, and icons use a pixel ratio of 1 and skin 0.
 */
#include "app/utils.h"

#include "app/programOptionsSettings.h"
#include "platform/systemShutdown.h"
#include "platform/processorCount.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QThread>
#include <algorithm>
#include <atomic>

#include <sys/stat.h>

namespace {

// The thread that initialised the program's statics: the main thread, where
// the settings record lives.
QThread *const mainThread = QThread::currentThread();
// Copies of the two core limits from the settings, atomic so that workers can read them without
// touching the settings record. 0 means no limit.
std::atomic<int> coreLimit{0};
std::atomic<int> coreLimitBatch{0};

bool onMainThread()
{
    // Before the application object exists, the thread that ran the static initialisation stands
    // in for its thread.
    const QCoreApplication *app = QCoreApplication::instance();
    return QThread::currentThread() == (app ? app->thread() : mainThread);
}

} // namespace

// Makes the limits visible to other threads; a worker sees the values last stored here.
void publishThreadLimits(int coreCount, int coreCountBatch)
{
    coreLimit.store(coreCount);
    coreLimitBatch.store(coreCountBatch);
}

int idealThreadCount(bool batch)
{
    // At most 64 threads, however many processors there are. With 16 processors a limit of 4 gives
    // 4, a limit of 32 gives 16, and 0 or a negative limit leaves 16.
    int n = std::min(processorCount(), 64);
    // Only the main thread reads the settings record, and each call from it refreshes the
    // published limits. Other threads fall through to the stored copies.
    if (onMainThread())
        publishThreadLimits(optionsInstance ? optionsInstance->performance.coreCount : 0,
                            optionsInstance ? optionsInstance->performance.coreCountBatch : 0);
    const int limit = batch ? coreLimitBatch.load() : coreLimit.load();
    if (limit >= 1)
        n = std::min(n, limit);
    return n;
}

// ---------------------------------------------------------------------------
// paths and files

static QString slashed(const QString &path)
{
    QString p = path;
    p.replace('\\', '/');
    return p;
}

QString completeDirPath(const QString &path)
{
    QStringList parts = slashed(path).split('/');
    // A last part with a dot is taken for a file name: "/home/a/out.tif" gives "/home/a", while
    // "/home/a/out" stays whole. A path ending in a separator has an empty last part, so a folder
    // name with a dot before it is kept.
    if (!parts.isEmpty() && parts.last().contains('.'))
        parts.removeLast();
    const QString dir = QDir::cleanPath(parts.join('/'));
    // A relative result is completed from the current working directory, so it depends on that
    // directory at the time of the call.
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(dir)));
}

QString fileNameOf(const QString &path)
{
    const QString p = slashed(path);
    // Without a slash lastIndexOf gives -1, and the whole text is the name. A path ending in a
    // slash gives an empty name.
    return p.mid(p.lastIndexOf('/') + 1);
}

QString splitPathParts(const QString &path)
{
    const QString name = fileNameOf(path);
    // Only the last dot counts: "a/b.tar.gz" gives "b.tar" here and "gz" in fileSuffixOf. Looking
    // at the name alone keeps dots in folder names out of it.
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? name : name.left(dot);
}

QString fileSuffixOf(const QString &path)
{
    const QString name = fileNameOf(path);
    const int dot = name.lastIndexOf('.');
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString htmlText(const QString &plain)
{
    // Rich text folds a run of white space into one space and drops it at a
    // line's ends: a space that is not alone between two other characters
    // stays as a non-breaking one.
    auto blank = [&plain](int i) {
        // Line breaks count as blanks too, because the space beside a <br> would be dropped just
        // like one beside another space.
        return plain[i] == QLatin1Char(' ') || plain[i] == QLatin1Char('\n') || plain[i] == QLatin1Char('\r');
    };
    const int n = plain.size();
    QString html;
    html.reserve(n + n / 8);
    for (int i = 0; i < n; ++i) {
        const QChar c = plain[i];
        switch (c.unicode()) {
        case '<': html += QLatin1String("&lt;"); break;
        case '>': html += QLatin1String("&gt;"); break;
        case '&': html += QLatin1String("&amp;"); break;
        case '"': html += QLatin1String("&quot;"); break;
        case '\r':
            if (i + 1 < n && plain[i + 1] == QLatin1Char('\n'))
                break; // "\r\n" is one line break
            html += QLatin1String("<br>");
            break;
        case '\n': html += QLatin1String("<br>"); break;
        case ' ':
            // "a b" keeps its ordinary space, where a line may wrap; both spaces of "a  b" become
            // non-breaking. The index tests come first, so blank() is not asked about a position
            // outside the text.
            html += i > 0 && i + 1 < n && !blank(i - 1) && !blank(i + 1) ? QLatin1String(" ") : QLatin1String("&nbsp;");
            break;
        default: html += c; break;
        }
    }
    return html;
}

QString plainToolTip(const QString &plain)
{
    // Qt decides by this same test whether a tool tip is rich text. Plain text passes unchanged;
    // text that merely looks like markup is escaped and wrapped, so that it shows literally.
    if (!Qt::mightBeRichText(plain))
        return plain;
    return QStringLiteral("<html>") + htmlText(plain) + QStringLiteral("</html>");
}

QString menuText(const QString &plain)
{
    // Menus take a single "&" as the mark of a shortcut letter and show "&&" as one ampersand.
    return QString(plain).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString nativeAbsolutePath(const QString &path)
{
    // An empty path stays empty instead of being resolved against the current directory.
    if (path.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QFileInfo(slashed(path)).absoluteFilePath());
}

bool fileExists(const QString &path)
{
    if (path.isEmpty())
        return false;
    QFileInfo fi(path);
    return fi.exists() && !fi.isDir();
}

QString writeFailureText(int error)
{
    // The texts are looked up under the context "utils", which translations have to use as well.
    auto text = [](const char *s) { return QCoreApplication::translate("utils", s); };
    switch (error) {
    case 0: return QString();
    case EFBIG: return text("The file-size limit of this process (ulimit -f) is reached.");
    case ENOSPC: return text("The disk is full.");
    case EDQUOT: return text("The disk quota is used up.");
    case EACCES:
    case EPERM: return text("You may not have the required permissions.");
    case EROFS: return text("The file system is read-only.");
    case ENAMETOOLONG: return text("The file name is too long.");
    default: return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
    }
}

QString cannotWriteCause(int error)
{
    // Only these four causes keep their own text; each other error number, 0 included, is reported
    // as missing permissions.
    if (error == ENOSPC || error == EFBIG || error == EDQUOT || error == ENAMETOOLONG)
        return writeFailureText(error);
    return writeFailureText(EACCES);
}

bool sameExistingFile(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    // Device and inode together identify a file, so two spellings of a path, a symbolic link and
    // its target, or two hard links compare equal. If either file cannot be examined, the answer
    // is false.
    struct stat sa, sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) != 0 || ::stat(QFile::encodeName(b).constData(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool dirExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool makeDir(const QString &path)
{
    if (dirExists(path))
        return true;
    // Creates one level only: the parent folder has to exist already. A folder that is already
    // there counts as success.
    return !path.isEmpty() && QDir().mkdir(path);
}

bool removeEmptyDir(const QString &path)
{
    // rmdir refuses a folder that still holds something, so no content is lost here.
    return !path.isEmpty() && QDir().rmdir(path);
}

bool removeDirRecursive(const QString &path)
{
    QDir dir(path);
    if (path.isEmpty() || !dir.exists())
        return true;
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // Sub-folders first. A symbolic link is removed as a link: never followed,
    // so nothing outside the folder is touched.
    for (const QFileInfo &fi : entries)
        if (fi.isDir() && !fi.isSymLink() && !removeDirRecursive(fi.filePath()))
            return false;
    for (const QFileInfo &fi : entries)
        if ((!fi.isDir() || fi.isSymLink()) && !QFile::remove(fi.filePath()))
            return false;
    return true;
}

quint8 fileTypeOf(const QString &fileName)
{
    const QString ext = fileSuffixOf(fileName).toLower();
    if (ext.contains("-lmpx"))
        return FILETYPE_PROJECT;
    struct typeEntry_t {
        quint8 type;
        std::initializer_list<const char *> extensions;
    };
    static const typeEntry_t TYPES[] = {
        {FILETYPE_JPEG, {"jpg", "jpeg"}},
        {FILETYPE_TIFF, {"tif", "tiff"}},
        {FILETYPE_BMP, {"bmp"}},
        {FILETYPE_PNG, {"png"}},
        {FILETYPE_FITS, {"fit", "fts", "fits"}},
        {FILETYPE_HDR, {"hdr"}},
        {FILETYPE_EXR, {"exr"}},
        {FILETYPE_RAW, {"crw", "cr2", "nef", "nrw", "raf", "orf", "srf", "sr2", "arw", "srw", "pef",
                        "mrw", "mdc", "dcr", "dcs", "kdc", "raw", "dng", "x3f", "3fr", "erf", "rw2",
                        "rwl"}},
    };
    // The whole lower-cased suffix has to match: "JPG" is a JPEG, while "jpgx" matches nothing and
    // ends as unknown.
    for (const typeEntry_t &t : TYPES)
        for (const char *e : t.extensions)
            if (ext == QLatin1String(e))
                return t.type;
    return FILETYPE_UNKNOWN;
}

// ---------------------------------------------------------------------------
// system

bool shutdownWindows()
{
    return systemShutdown();
}

namespace {
std::function<double(const QString &)> &freeDiskSpaceMeter()
{
    // Created on first use, so it is ready even when called during static initialisation. An empty
    // function means that the real disk is measured.
    static std::function<double(const QString &)> meter;
    return meter;
}
} // namespace

void setFreeDiskSpaceMeter(std::function<double(const QString &path)> meter)
{
    freeDiskSpaceMeter() = std::move(meter);
}

double freeDiskSpaceMB(const QString &path)
{
    // A meter that has been set answers for every path, before the checks below.
    if (freeDiskSpaceMeter())
        return freeDiskSpaceMeter()(path);
    // -1 stands for "unknown" and has to be told apart from 0, a full disk.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return -1.0;
    QStorageInfo info(path);
    if (!info.isValid() || !info.isReady())
        return -1.0;
    return double(info.bytesAvailable()) / 1048576.0;
}

bool isDirWritable(const QString &path)
{
    if (!dirExists(path))
        return false;
    // A unique name: a user's own file in that folder is never touched.
    QTemporaryFile probe(QDir(path).filePath("rw_test_XXXXXX"));
    if (!probe.open())
        return false;
    // The flush pushes the byte out of the buffer, so that a disk that accepts a new file but no
    // data is noticed. The answer comes from a real write instead of from the permission bits.
    const bool written = probe.write(".", 1) == 1 && probe.flush();
    probe.close();
    return written && probe.remove();
}

void listPresetFiles(QStringList &list, bool topLevelOnly, const QString &folder)
{
    const QStringList filter{"*.lmsx"};
    QDir dir(folder);
    const QStringList files = dir.entryList(filter, QDir::Files | QDir::NoDotAndDotDot);
    // Top level only replaces the caller's list; otherwise the files are added to it, with those
    // one folder down as "sub/name.lmsx". Deeper folders are not searched.
    if (topLevelOnly) {
        list = files;
    } else {
        list.append(files);
        const QStringList subs = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &sub : subs) {
            const QStringList subFiles =
                QDir(dir.filePath(sub)).entryList(filter, QDir::Files | QDir::NoDotAndDotDot);
            for (const QString &f : subFiles)
                list.append(sub + "/" + f);
        }
    }
    const int MAX_PRESETS = 512;
    // The cut comes before the sort. Entries already in the list count towards the 512, then the
    // top-level files, then those of the sub-folders.
    if (list.size() > MAX_PRESETS)
        list.erase(list.begin() + MAX_PRESETS, list.end());
    list.sort(Qt::CaseSensitive);
}

// ---------------------------------------------------------------------------
// icons

static QPixmap tintedPixmap(const QImage &source, const QColor &color, int factor, double dpr)
{
    // This format stores unmultiplied 32-bit pixels, which the QRgb access below needs; the
    // colours can then be scaled without regard to alpha, which is kept.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const qint64 cr = color.red(), cg = color.green(), cb = color.blue();
    for (int y = 0; y < img.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = line[x];
            // Each channel is colour x brightness x factor / 128, capped at 255. With colour 128
            // and factor 12, a source value of 20 gives 240 and one of 100 is capped.
            auto channel = [factor](qint64 c, int v) {
                return int(std::min<qint64>(255, c * (qint64(v) * factor) / 128));
            };
            line[x] = qRgba(channel(cr, qRed(p)), channel(cg, qGreen(p)), channel(cb, qBlue(p)),
                            qAlpha(p));
        }
    }
    QPixmap pm = QPixmap::fromImage(img);
    pm.setDevicePixelRatio(dpr);
    return pm;
}

QIcon recolorIconImage(const QString &imageFile, const QColor &colorIn)
{
    const double dpr = optionsInstance ? optionsInstance->devicePixelRatio : 1.0;
    const int skin = optionsInstance ? optionsInstance->activeSkin : 0;
    QColor color = colorIn;
    int normal = 12, disabled = 7, active = 16;
    if (skin == 1) {
        normal = 3;
        disabled = 9;
        active = 1;
        // Greys skip this step: they have no hue that could be strengthened.
        if (color.hsvSaturationF() > 0.05) {
            if (color == QColor(150, 150, 128)) {
                color = QColor(212, 212, 85);
            } else {
                // Darkening by 120 divides the brightness by 1.2 and the factor 1.2 below restores
                // it, apart from rounding. What remains is five times the saturation: 0.1 becomes
                // 0.5, and anything from 0.2 up becomes 1.
                color = color.darker(120);
                qreal h, s, v, a;
                color.getHsvF(&h, &s, &v, &a);
                color.setHsvF(h, std::min<qreal>(1.0, s * 5.0), std::min<qreal>(1.0, v * 1.2), a);
            }
        }
    }
    const QImage source(imageFile);
    QIcon icon;
    // An image that cannot be loaded gives an empty icon.
    if (source.isNull())
        return icon;
    icon.addPixmap(tintedPixmap(source, color, normal, dpr), QIcon::Normal, QIcon::Off);
    icon.addPixmap(tintedPixmap(source, color, disabled, dpr), QIcon::Disabled, QIcon::Off);
    const QPixmap activePm = tintedPixmap(source, color, active, dpr);
    icon.addPixmap(activePm, QIcon::Active, QIcon::Off);
    icon.addPixmap(activePm, QIcon::Selected, QIcon::Off);
    return icon;
}

QIcon makeColoredIcon(const QString &imageFile)
{
    // A neutral grey of 128 cancels the division by 128 in tintedPixmap, so the icon is the source
    // brightened by the state's factor alone.
    return recolorIconImage(imageFile, QColor(128, 128, 128));
}

// ---------------------------------------------------------------------------
// output names

QString joinFileNamesShort(const QStringList &paths, const QString &middlePhoto,
                           const QString &pattern, bool keepP, bool wholePattern)
{
    if (paths.isEmpty())
        return QString();
    QStringList names;
    for (const QString &p : paths)
        names.append(splitPathParts(p));
    // Sorting makes the result independent of the order of the paths, except for the extension,
    // which comes from the first path as given.
    names.sort(Qt::CaseSensitive);
    const QString extension = fileSuffixOf(paths.first());

    // Longest prefix every name shares with the first sorted name.
    const QString &first = names.first();
    // The prefix starts as the whole first name and can only shrink. "IMG_001", "IMG_002" and
    // "IMG_003" leave "IMG_00"; a single name is its own common part.
    int common = first.size();
    for (const QString &n : names) {
        int i = 0;
        while (i < common && i < n.size() && n[i] == first[i])
            ++i;
        common = i;
    }
    const QString commonPart = first.left(common);

    QString uncommon;
    if (names.size() >= 2) {
        // With a shared prefix only the remainders are joined, here "1_2_3"; without one the full
        // names are, as in "cat_dog".
        if (commonPart.isEmpty()) {
            uncommon = names.join('_');
        } else {
            uncommon = first.mid(common);
            for (int i = 1; i < names.size(); ++i) {
                const QString rest = names[i].mid(common);
                // A name that equals the prefix, such as a repeated one, has no remainder and adds
                // no stray underscore.
                if (!rest.isEmpty())
                    uncommon += "_" + rest;
            }
        }
    }

    QString result = pattern;
    if (!wholePattern) {
        // The pattern is cut behind "%L" before anything is filled in: "%C%L_%F" becomes "%C%L",
        // and the three names above give "IMG_001_2_3".
        const int l = result.indexOf("%L");
        // Without "%L" the whole pattern is kept rather than one character.
        if (l >= 0)
            result = result.left(l + 2);
    }
    result.replace("%C", commonPart);
    result.replace("%E", extension);
    result.replace("%L", uncommon);
    if (!keepP)
        result.remove("%P");
    result.replace("%F", names.join('_'));

    const int MAX_NAME = 64;
    // A single long name is not shortened. For several, the cut leaves 64 characters plus the
    // ending, 73 in all; the values of "%0" and "%N" are filled in afterwards and can lengthen
    // that.
    if (result.size() > MAX_NAME && names.size() >= 2)
        result = result.left(MAX_NAME) + "_and_more";

    // Without a middle photo the underscore before "%0" goes too; a "%0" without one is replaced
    // by nothing below.
    if (middlePhoto.isEmpty())
        result.remove("_%0");
    result.replace("%0", splitPathParts(middlePhoto));
    // The count is padded to three digits: 5 gives "005", while 1200 stays "1200".
    result.replace("%N", QString("%1").arg(paths.size(), 3, 10, QChar('0')));
    return result;
}

QString joinFileNamesShortDefault(const QStringList &paths, const QString &middlePhoto,
                                  const QString &pattern)
{
    // Uses the whole pattern, including what follows "%L", and drops "%P".
    return joinFileNamesShort(paths, middlePhoto, pattern, false, true);
}
