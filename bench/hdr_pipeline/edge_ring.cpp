// Measures how much hard edge a tone-mapped picture shows in a ring around a
// point: the share of the ring's pixels whose Sobel gradient of the 8-bit
// luminance exceeds a limit. A merge that jumps from one photo to another
// where the scene is smooth (a glare fading away from a lamp) leaves a ragged
// contour there; a smooth glare has almost none.
//   edge_ring IMAGE [CX CY INNER OUTER [LIMIT]] [--dump OUT.png] [--photos PHOTO...]
// Defaults: the lamp of the room bracket (640 x 427): centre (145, 97),
// ring 45 to 110 pixels, limit 60. Coordinates are scaled when the picture
// has another size than 640 pixels across. Prints "edge_share S (N of M)".
//
// --photos (the merged photos, the picture's size, last on the line) tells
// where the strong edges come from: each strong-edge pixel is counted under
// a key of one letter per photo, in the order given, for the band of that
// photo's brightest 8-bit channel there: C clipped (250 and up), H high
// (200-249), M middle (40-199), L low (under 40). Prints "class KEY N" per key.
// A key such as "CLL" (only the middle photo measures the light, in its
// lowest levels) points at noise of one photo; edges under keys whose
// photos all agree in band are the scene's own.

#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

char bandOf(QRgb px)
{
    const int v = std::max(qRed(px), std::max(qGreen(px), qBlue(px)));
    return v >= 250 ? 'C' : v >= 200 ? 'H' : v >= 40 ? 'M' : 'L';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    QString dump;
    const int d = int(args.indexOf("--dump"));
    if (d > 0 && d + 1 < args.size()) {
        dump = args[d + 1];
        args.removeAt(d + 1);
        args.removeAt(d);
    }
    QStringList photoFiles;
    const int ph = int(args.indexOf("--photos"));
    if (ph > 0) {
        photoFiles = args.mid(ph + 1);
        args = args.mid(0, ph);
    }
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: edge_ring IMAGE [CX CY INNER OUTER [LIMIT]] [--dump OUT.png] [--photos PHOTO...]\n");
        return 2;
    }
    QImage img(args[1]);
    if (img.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args[1]));
        return 1;
    }
    img = img.convertToFormat(QImage::Format_RGB888);
    double cx = 145, cy = 97, inner = 45, outer = 110, limit = 60;
    if (args.size() >= 6) {
        cx = args[2].toDouble();
        cy = args[3].toDouble();
        inner = args[4].toDouble();
        outer = args[5].toDouble();
    }
    if (args.size() >= 7)
        limit = args[6].toDouble();
    const double scale = img.width() / 640.0;
    if (args.size() < 6) {
        cx *= scale;
        cy *= scale;
        inner *= scale;
        outer *= scale;
    }
    const int w = img.width(), h = img.height();
    std::vector<QImage> photos;
    for (const QString &file : photoFiles) {
        QImage photo(file);
        if (photo.isNull() || photo.size() != img.size()) {
            std::fprintf(stderr, "%s: not a picture of %d x %d\n", qPrintable(file), w, h);
            return 1;
        }
        photos.push_back(photo.convertToFormat(QImage::Format_RGB32));
    }
    std::map<std::string, long> classes;
    std::vector<double> lum(size_t(w) * h);
    for (int y = 0; y < h; y++) {
        const uchar *line = img.constScanLine(y);
        for (int x = 0; x < w; x++)
            lum[size_t(y) * w + x] = 0.299 * line[3 * x] + 0.587 * line[3 * x + 1] + 0.114 * line[3 * x + 2];
    }
    auto at = [&](int x, int y) { return lum[size_t(std::clamp(y, 0, h - 1)) * w + std::clamp(x, 0, w - 1)]; };
    QImage marks;
    if (!dump.isEmpty())
        marks = img.copy();
    long strong = 0, total = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double r = std::hypot(x - cx, y - cy);
            if (r < inner || r > outer)
                continue;
            const double gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1))
                              - (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
            const double gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1))
                              - (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
            total++;
            if (std::hypot(gx, gy) > limit) {
                strong++;
                if (!photos.empty()) {
                    std::string key;
                    for (const QImage &photo : photos)
                        key += bandOf(photo.pixel(x, y));
                    classes[key]++;
                }
                if (!marks.isNull())
                    marks.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    std::printf("edge_share %.3f (%ld of %ld)\n", total ? double(strong) / total : 0.0, strong, total);
    for (const auto &c : classes)
        std::printf("class %s %ld\n", c.first.c_str(), c.second);
    if (!marks.isNull())
        marks.save(dump);
    return 0;
}
