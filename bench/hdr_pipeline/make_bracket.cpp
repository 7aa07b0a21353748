// Writes a synthetic bracket of JPEG files photographed through a gamma-2.2
// camera at EV steps of `step`, centred on 0.
//   make_bracket OUTDIR WIDTH HEIGHT FRAMES [STEP] [--figure] [--still K] [--handheld] [--truth]
// Default scene: a smooth scene of about 12 EV (gradients, discs and stripes).
// --handheld: a textured scene (random patches over the smooth scene, no
// repeating pattern) and every frame but the middle one taken from a moved
// camera: shift up to 16 px, roll up to 0.4 degrees about the centre and a
// little perspective, all known. OUTDIR/truth.txt then holds per moved
// frame "transform FILE a0 .. a7", the homography mapping a position of the
// middle frame to the frame's position of the same scene point (the format
// of hdr_pipeline --align).
// --figure: a person-sized figure (dark coat, lighter face and trousers) walking
// across a brick wall, moving 5 % of the image height to the right between
// frames; --still K keeps it where frame K shows it in every frame (the
// still scene to compare a ghost-free merge with).
// --truth: also OUTDIR/truth_K.hdr, the linear light of the scene frame K
// photographs (1 = white at EV 0, before the exposure and the camera), so a
// merge can be measured against what each photo saw.
// Files are named OUTDIR/frame_K_evE.jpg.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>

#include "imageio/radianceRGBE.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>
#include <cstdlib>
#include <cstring>

namespace {

double smoothSceneEv(int x, int y, int w, int h)
{
    const double u = double(x) / w, v = double(y) / h;
    double sceneEv = -8.0 + 12.0 * u + 1.5 * std::sin(v * 12.0);
    const double dx = u - 0.7, dy = v - 0.3;
    if (dx * dx + dy * dy < 0.01)
        sceneEv += 3.0;   // a bright disc
    if ((x / 64 + y / 64) % 7 == 0)
        sceneEv -= 1.0;   // some texture
    return sceneEv;
}

// Left edge of the figure in frame k of a w x h picture.
int figureLeft(int k, int w, int h)
{
    return int(w * 0.4) + k * h / 20;
}

// Linear radiance of the wall-and-figure scene (1 = white at EV 0), per channel.
void figureScene(int x, int y, int w, int h, int left, double rgb[3])
{
    const double s = h / 240.0;   // the scene is drawn for a height of 240
    const int bodyTop = int(96 * s), bottom = int(230 * s), width = int(44 * s);
    const int headTop = int(60 * s), headBottom = int(94 * s), headHalf = int(13 * s);
    const int legsTop = int(170 * s);
    const int cx = left + width / 2;
    if (y >= bodyTop && y < bottom && x >= left && x < left + width) {
        if (y >= legsTop) {   // trousers, light grey-blue
            rgb[0] = 0.20; rgb[1] = 0.22; rgb[2] = 0.30;
        } else {              // a dark red coat
            rgb[0] = 0.030; rgb[1] = 0.010; rgb[2] = 0.008;
        }
        return;
    }
    if (y >= headTop && y < headBottom && std::abs(x - cx) <= headHalf) {
        rgb[0] = 0.50; rgb[1] = 0.36; rgb[2] = 0.28;   // face
        return;
    }
    // Bricks of 30 x 12 (at height 240) in running bond, each a little
    // different, with 2-pixel mortar joints; a bright lamp high on the right.
    const int bw = std::max(4, int(30 * s)), bh = std::max(3, int(12 * s)), joint = std::max(1, int(2 * s));
    const int row = y / bh;
    const int shifted = x + (row % 2) * bw / 2;
    const int brick = shifted / bw;
    const double lx = x - w * 0.85, ly = y - h * 0.2;
    if (lx * lx + ly * ly < (h * 0.06) * (h * 0.06)) {
        rgb[0] = 6.0; rgb[1] = 5.0; rgb[2] = 3.5;
        return;
    }
    if (y % bh < joint || shifted % bw < joint) {
        rgb[0] = rgb[1] = rgb[2] = 0.05;
        return;
    }
    const unsigned hash = unsigned(row * 7919 + brick * 104729) % 97u;
    const double v = 0.10 + 0.08 * hash / 97.0;
    rgb[0] = v * 1.3; rgb[1] = v * 0.75; rgb[2] = v * 0.55;
}

// The homography of moved frame k (base position -> frame position).
std::array<double, 8> handheldTransform(int k, int frames, int w, int h)
{
    static const double shifts[][2] = {{12.3, -7.6}, {-4.4, 3.1}, {6.25, 9.8}, {-15.5, -3.3}, {9.1, 14.2}, {-11.7, 6.4}};
    static const double rolls[] = {0.30, -0.18, 0.12, -0.40, 0.22, -0.35}; // degrees
    static const double persp[][2] = {{1e-7, -2e-7}, {0, 0}, {-1e-7, 1e-7}, {2e-7, 0}, {0, 1.5e-7}, {-1.5e-7, -1e-7}};
    const int mid = (frames - 1) / 2;
    if (k == mid)
        return {1, 0, 0, 0, 1, 0, 0, 0};
    const int i = (k < mid ? k : k - 1) % 6;
    // Perspective terms scale with the size so that a corner moves alike.
    const double scale = 6000.0 / std::max(w, h);
    const double a = rolls[i] * M_PI / 180.0, c = std::cos(a), s = std::sin(a), cx = w / 2.0, cy = h / 2.0;
    return {c, -s, cx - c * cx + s * cy + shifts[i][0], s, c, cy - s * cx - c * cy + shifts[i][1],
            persp[i][0] * scale, persp[i][1] * scale};
}

// Inverse of a homography (frame position -> base position), 3 x 3, last 1.
std::array<double, 9> inverse(const std::array<double, 8> &t)
{
    const double a[9] = {t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], 1};
    std::array<double, 9> m = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                               a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                               a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
    for (double &v : m)
        v /= m[8] != 0 ? m[8] : 1;
    return m;
}

// Textured scene in EV: random patches of 8 to 80 pixels over the smooth
// scene, drawn once at the base frame's grid (a margin around it).
struct texture_t {
    int w = 0, h = 0, margin = 64;
    std::vector<float> ev;
    void make(int width, int height)
    {
        w = width + 2 * margin;
        h = height + 2 * margin;
        ev.assign(size_t(w) * h, 0.0f);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                ev[size_t(y) * w + x] = float(smoothSceneEv(x - margin, y - margin, width, height));
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> px(0, w - 1), py(0, h - 1), size(8, 80);
        std::uniform_real_distribution<float> offset(-2.5f, 2.5f);
        for (int i = 0; i < w * h / 500; ++i) {
            const int x0 = px(rng), y0 = py(rng), sw = size(rng), sh = size(rng);
            const float d = offset(rng);
            for (int y = y0; y < std::min(h, y0 + sh); ++y)
                for (int x = x0; x < std::min(w, x0 + sw); ++x)
                    ev[size_t(y) * w + x] += d;
        }
    }
    // Bilinear EV at a base position.
    double at(double x, double y) const
    {
        x += margin;
        y += margin;
        x = std::min(std::max(x, 0.0), w - 1.001);
        y = std::min(std::max(y, 0.0), h - 1.001);
        const int ix = int(x), iy = int(y);
        const double fx = x - ix, fy = y - iy;
        const float *p = &ev[size_t(iy) * w + ix];
        return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[w] + fx * p[w + 1]);
    }
};

} // namespace

int main(int argc, char **argv)
{
    bool figure = false, handheld = false, writeTruth = false;
    int still = -1;
    int positional = 0;
    const char *pos[5] = {};
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--figure") == 0)
            figure = true;
        else if (std::strcmp(argv[i], "--handheld") == 0)
            handheld = true;
        else if (std::strcmp(argv[i], "--truth") == 0)
            writeTruth = true;
        else if (std::strcmp(argv[i], "--still") == 0 && i + 1 < argc)
            still = std::atoi(argv[++i]);
        else if (positional < 5)
            pos[positional++] = argv[i];
    }
    if (positional < 4) {
        std::fprintf(stderr, "usage: make_bracket OUTDIR WIDTH HEIGHT FRAMES [STEP] [--figure] [--still K] [--handheld] [--truth]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(pos[0]);
    const int w = std::atoi(pos[1]), h = std::atoi(pos[2]), frames = std::atoi(pos[3]);
    const double step = positional > 4 ? std::atof(pos[4]) : 2.0;
    QDir().mkpath(dir);
    texture_t texture;
    FILE *truth = nullptr;
    if (handheld) {
        texture.make(w, h);
        truth = std::fopen(qPrintable(dir + "/truth.txt"), "w");
        if (!truth) {
            std::fprintf(stderr, "cannot write %s/truth.txt\n", qPrintable(dir));
            return 1;
        }
    }
    for (int k = 0; k < frames; k++) {
        const double ev = (k - (frames - 1) / 2.0) * step;
        const int left = figureLeft(still >= 0 ? still : k, w, h);
        const std::array<double, 8> move = handheldTransform(k, frames, w, h);
        const std::array<double, 9> back = inverse(move);
        QImage img(w, h, QImage::Format_RGB888);
        std::vector<float> light(writeTruth ? size_t(w) * h * 3 : 0);
        for (int y = 0; y < h; y++) {
            uchar *line = img.scanLine(y);
            for (int x = 0; x < w; x++) {
                double rgb[3];
                if (handheld) {
                    const double d = back[6] * x + back[7] * y + back[8];
                    const double bx = (back[0] * x + back[1] * y + back[2]) / d;
                    const double by = (back[3] * x + back[4] * y + back[5]) / d;
                    const double sceneEv = texture.at(bx, by);
                    for (int c = 0; c < 3; c++)
                        rgb[c] = std::exp2(sceneEv + 0.3 * (c - 1));
                } else if (figure) {
                    figureScene(x, y, w, h, left, rgb);
                } else {
                    const double sceneEv = smoothSceneEv(x, y, w, h);
                    for (int c = 0; c < 3; c++)
                        rgb[c] = std::exp2(sceneEv + 0.3 * (c - 1));
                }
                if (writeTruth)
                    for (int c = 0; c < 3; c++)
                        light[(size_t(y) * w + x) * 3 + c] = float(rgb[c]);
                for (int c = 0; c < 3; c++) {
                    const double linear = rgb[c] * std::exp2(ev);
                    const double s = std::pow(std::min(1.0, linear), 1.0 / 2.2);
                    line[x * 3 + c] = uchar(std::lround(s * 255.0));
                }
            }
        }
        const QString name = QString("%1/frame_%2_ev%3.jpg").arg(dir).arg(k).arg(ev, 0, 'f', 1);
        if (!img.save(name, "JPEG", 92)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
        std::printf("%s\n", qPrintable(name));
        if (writeTruth) {
            const QString truthName = QString("%1/truth_%2.hdr").arg(dir).arg(k);
            if (!imageSaver::saveRadianceRGBE(truthName, w, h, light.data(), false, 0.0, 1.0)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(truthName));
                return 1;
            }
        }
        if (truth && k != (frames - 1) / 2)
            std::fprintf(truth, "transform %s %.12g %.12g %.12g %.12g %.12g %.12g %.12g %.12g\n",
                         qPrintable(QFileInfo(name).fileName()), move[0], move[1], move[2], move[3], move[4],
                         move[5], move[6], move[7]);
    }
    if (truth)
        std::fclose(truth);
    return 0;
}
