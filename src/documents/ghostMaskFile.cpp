#include "documents/ghostMaskFile.h"

#include "app/programOptionsSettings.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

namespace {

QString ghostMaskTr(const char *text)
{
    return QCoreApplication::translate("manualDeghost", text);
}

} // namespace

QString ghostMaskDamagedText(const QString &path, const QString &reason)
{
    return ghostMaskTr("Failed to read file: %1.").arg(path) + "\n\n(" + reason + ")";
}

namespace {

QString badImageCount()
{
    return ghostMaskTr("Unsupported file version.") + "\n\n" + "(Bad image count)";
}

// A whole number standing alone in text (blanks around it allowed).
bool ghostMaskWholeNumber(const QByteArray &text, int &value)
{
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok;
}

// The name in the local 8-bit encoding, cut at a character boundary to at
// most room bytes: every line written is one the reader takes. A file name
// never comes near (at most 255 bytes), but a name read from a file may grow
// when written again (a byte the local encoding has no character for comes
// back as three).
QByteArray nameThatFits(const QString &name, int room)
{
    QByteArray bytes = name.toLocal8Bit();
    if (bytes.size() <= room)
        return bytes;
    bytes.clear();
    for (int i = 0; i < name.size();) {
        const int length = name.at(i).isHighSurrogate() && i + 1 < name.size() ? 2 : 1;
        const QByteArray one = name.mid(i, length).toLocal8Bit();
        if (bytes.size() + one.size() > room)
            break;
        bytes += one;
        i += length;
    }
    return bytes;
}

// The text after marker in line (the line holds the marker).
QByteArray after(const QByteArray &line, const char *marker)
{
    return line.mid(line.indexOf(marker) + int(std::strlen(marker)));
}

} // namespace

QString ghostMaskFileName(const QString &chosen)
{
    if (QFileInfo(chosen).suffix().toLower() == QLatin1String(GHOST_MASK_FILE_SUFFIX))
        return chosen;
    return chosen + "." + GHOST_MASK_FILE_SUFFIX;
}

// A header line cannot hold a line break: a name is written with spaces for
// them, and compared so.
static QString oneLineName(QString name)
{
    return name.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString ghostMaskComparableName(const QString &fileName)
{
    QString name = fileName.toLower();
    if (name.endsWith(QLatin1String("-lmpx")))
        name.chop(5);
    return oneLineName(name);
}

QByteArray ghostMaskFileBytes(int32_t width, int32_t height, const QList<QPair<QString, int>> &names,
                              const uint8_t *mask)
{
    QByteArray out;
    out += QByteArray("Lumidra ") + PROGRAM_VERSION + ", anti-ghosting mask\n";
    out += "File version = " + QByteArray::number(GHOST_MASK_FILE_VERSION) + "\n";
    out += "Size = " + QByteArray::number(width) + " x " + QByteArray::number(height) + "\n";
    out += "Compression = 0\n";
    out += "Image count = " + QByteArray::number(names.size()) + "\n";
    for (const auto &n : names) {
        const QByteArray value = QByteArray::number(n.second);
        out += "\"" + nameThatFits(oneLineName(n.first), GHOST_MASK_MAX_LINE - 3 - value.size()) + "\" " + value +
               "\n";
    }
    out += "\n";
    const qint64 bytes = qint64(width) * height;
    if (mask && bytes > 0)
        out.append(reinterpret_cast<const char *>(mask), int(bytes));
    return out;
}

bool parseGhostMaskFile(const QByteArray &data, int32_t expectedWidth, int32_t expectedHeight,
                        const QString &path, ghostMaskFileContents_t &out, QString &errorText)
{
    out = ghostMaskFileContents_t();
    int pos = 0;
    int lines = 0;
    int imageCount = -1;
    bool sizeSeen = false;
    bool headerEnded = false;
    while (lines < GHOST_MASK_MAX_HEADER_LINES) {
        const int end = data.indexOf('\n', pos);
        if (end < 0 || end - pos > GHOST_MASK_MAX_LINE) {
            errorText = ghostMaskDamagedText(path, end < 0 ? ghostMaskTr("the header has no end") : ghostMaskTr("a header line is too long"));
            return false;
        }
        const QByteArray line = data.mid(pos, end - pos);
        pos = end + 1;
        ++lines;
        // The empty line ends the header (a line of up to two characters does too).
        if (line.size() <= 2) {
            headerEnded = true;
            break;
        }
        if (line.contains("File version =")) {
            int version = 0;
            if (!ghostMaskWholeNumber(after(line, "File version ="), version) || version != GHOST_MASK_FILE_VERSION) {
                errorText = ghostMaskTr("Unsupported file version.");
                return false;
            }
        } else if (line.contains("Size =")) {
            const QList<QByteArray> parts = after(line, "Size =").split('x');
            int w = 0, h = 0;
            if (parts.size() != 2 || !ghostMaskWholeNumber(parts[0], w) || !ghostMaskWholeNumber(parts[1], h) || w != expectedWidth ||
                h != expectedHeight || w <= 0 || h <= 0) {
                errorText = ghostMaskTr("Wrong size! Mask does not fit this image.");
                return false;
            }
            out.width = w;
            out.height = h;
            sizeSeen = true;
        } else if (line.contains("Compression =")) {
            // Always 0 (raw); nothing else was ever written.
        } else if (line.contains("Image count =")) {
            if (!ghostMaskWholeNumber(after(line, "Image count ="), imageCount) || imageCount < 1 ||
                imageCount > GHOST_MASK_MAX_IMAGES) {
                errorText = badImageCount();
                return false;
            }
        } else if (imageCount > 0) {
            // "name" value: the value follows the last double quote, so a
            // quote inside the name stays part of it.
            const int close = line.lastIndexOf('"');
            int value = 0;
            if (line.at(0) != '"' || close < 1 || !ghostMaskWholeNumber(line.mid(close + 1), value) || value < 1 ||
                value > GHOST_MASK_MAX_IMAGES) {
                errorText = ghostMaskDamagedText(path, ghostMaskTr("bad photo line %1").arg(lines));
                return false;
            }
            if (out.names.size() >= imageCount) {
                errorText = badImageCount();
                return false;
            }
            const QString name = QString::fromLocal8Bit(line.mid(1, close - 1));
            out.names.append(qMakePair(ghostMaskComparableName(name), value));
        }
    }
    if (!headerEnded) {
        errorText = ghostMaskDamagedText(path, ghostMaskTr("the header has no end"));
        return false;
    }
    if (!sizeSeen) {
        errorText = ghostMaskTr("Wrong size! Mask does not fit this image.");
        return false;
    }
    if (imageCount < 1 || out.names.size() != imageCount) {
        errorText = badImageCount();
        return false;
    }
    const qint64 bytes = qint64(out.width) * out.height;
    const qint64 left = qint64(data.size()) - pos;
    if (left < bytes) {
        errorText = ghostMaskDamagedText(path, ghostMaskTr("the file is truncated"));
        return false;
    }
    if (left > bytes) {
        errorText = ghostMaskDamagedText(path, ghostMaskTr("the file is longer than its mask"));
        return false;
    }
    out.mask = data.mid(pos);
    return true;
}

