/*
 * Checks the in-place pixel transforms, picked by mode number, against three kinds of expectation:
 * a per-pixel source formula, a round trip back to the input, and pinned digests of the output
 * bytes. A test builds a deterministic buffer, copies it where the original is needed for
 * comparison, passes it to transformBuffer, then reads the result from the same memory. A quarter
 * turn or crop changes the row length, so the reader must index with the output width. The tests
 * share no mutable state and can run in any order.
 */
#include "project/imageTransform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Values run from 1 to 250, so they fit uint8_t and are never 0, which lets a test tell a cleared
// sample from a copied one. 7919 leaves 169 modulo 250, which shares no factor with 250, so any
// 250 consecutive samples differ: the first three are 1, 170 and 89. A sample fetched from the
// wrong place in a small image therefore shows up.
template <typename T>
std::vector<T> ramp(int w, int h, int channels)
{
    std::vector<T> v(size_t(w) * h * channels);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = T((i * 7919) % 250 + 1);
    return v;
}

// FNV-1a digest of a buffer's bytes, for pinning a transform's exact output.
uint64_t imageDigestOf(const void *data, size_t bytes)
{
    // Bytes are taken in memory order, so for 16-bit and float samples the digest also depends on
    // the host's byte order.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bytes; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

} // namespace

TEST(imageTransform, rotationsAndMirrorsFollowTheirFormulas)
{
    const int W = 5, H = 3;
    const std::vector<uint8_t> src = ramp<uint8_t>(W, H, 1);
    auto at = [&](int x, int y) { return src[size_t(y) * W + x]; };
    // ow and oh are the output's size: the quarter turns, modes 0 and 2, swap width and height.
    struct testCase {
        int mode, ow, oh;
    } cases[] = {{0, H, W}, {1, W, H}, {2, H, W}, {3, W, H}, {4, W, H}};
    for (const testCase &tc : cases) {
        std::vector<uint8_t> buf = src;
        ASSERT_TRUE(transformBuffer(buf.data(), W, H, 1, tc.mode, 0, 0, 0, 0, 0, 0, 0, 0));
        for (int y = 0; y < tc.oh; ++y)
            for (int x = 0; x < tc.ow; ++x) {
                uint8_t expected = 0;
                switch (tc.mode) {
                // The source's right column becomes the top row, a counterclockwise turn: output
                // (0,0) comes from source (4,0). Mode 2 is the clockwise one, where output (0,0)
                // comes from source (0,2).
                case 0: expected = at(W - 1 - y, x); break;
                case 1: expected = at(W - 1 - x, H - 1 - y); break;
                case 2: expected = at(y, H - 1 - x); break;
                case 3: expected = at(W - 1 - x, y); break;
                case 4: expected = at(x, H - 1 - y); break;
                }
                // The stride is the output width: after a quarter turn of the 5 x 3 image, rows
                // are 3 samples long.
                ASSERT_EQ(buf[size_t(y) * tc.ow + x], expected) << tc.mode << ": " << x << "," << y;
            }
    }
}

TEST(imageTransform, roundTripsRestoreTheImage)
{
    const int W = 17, H = 11;
    const std::vector<uint16_t> src = ramp<uint16_t>(W, H, 3);
    std::vector<uint16_t> buf = src;
    ASSERT_TRUE(transformBuffer(buf.data(), W, H, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_TRUE(transformBuffer(buf.data(), W, H, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(buf, src);
    ASSERT_TRUE(transformBuffer(buf.data(), W, H, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The dimensions go in swapped because the previous turn left an 11 x 17 image in the buffer.
    ASSERT_TRUE(transformBuffer(buf.data(), H, W, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(buf, src);
    // Cropping to the full image leaves the buffer unchanged.
    ASSERT_TRUE(transformBuffer(buf.data(), W, H, 3, 5, 0, 0, W, H, 0, 0, 0, 0));
    EXPECT_EQ(buf, src);
}

TEST(imageTransform, cropRectangleIsValidatedAgainstTheImage)
{
    const int W = 20, H = 10;
    const std::vector<float> src = ramp<float>(W, H, 1);
    // x2 and y2 are exclusive, so {2, 3, 12, 8} is a 10 x 5 area and W, H are valid ends. The
    // refused rows cover negative starts, ends past the image, an empty width (5 to 5) and a
    // reversed one (6 to 4).
    struct testCase {
        int x1, y1, x2, y2;
        bool ok;
    } cases[] = {
        {2, 3, 12, 8, true},   {0, 0, W, H, true},    {-1, 0, 5, 5, false}, {0, -2, 5, 5, false},
        {0, 0, W + 1, H, false}, {0, 0, W, H + 5, false}, {5, 5, 5, 8, false},  {6, 2, 4, 8, false},
    };
    for (const testCase &tc : cases) {
        for (int mode : {5, 6}) {
            std::vector<float> buf = src;
            EXPECT_EQ(transformBuffer(buf.data(), W, H, 1, mode, tc.x1, tc.y1, tc.x2, tc.y2, 0, 0,
                                      0, 0),
                      tc.ok)
                << mode << ": " << tc.x1 << "," << tc.y1 << " " << tc.x2 << "," << tc.y2;
            if (!tc.ok) {
                EXPECT_EQ(buf, src); // refused: nothing touched
                continue;
            }
            // Only the crop's pixels are compared here; for mode 6 this test checks just whether
            // the rectangle is accepted. Cropped rows are packed together: with the first
            // rectangle, output sample 0 is source sample 3 * 20 + 2 = 62.
            if (mode == 5) {
                const int ow = tc.x2 - tc.x1;
                for (int y = 0; y < tc.y2 - tc.y1; ++y)
                    for (int x = 0; x < ow; ++x)
                        ASSERT_EQ(buf[size_t(y) * ow + x], src[size_t(y + tc.y1) * W + x + tc.x1]);
            }
        }
    }
    int ow = 0, oh = 0;
    // An unknown mode and a zero width must both be refused.
    EXPECT_FALSE(transformOutputSize(9, W, H, 0, 0, 0, 0, ow, oh));
    EXPECT_FALSE(transformOutputSize(1, 0, H, 0, 0, 0, 0, ow, oh));
}

TEST(imageTransform, neutralWarpCopiesButTheLastRowAndColumn)
{
    const int W = 13, H = 9;
    const std::vector<uint16_t> src = ramp<uint16_t>(W, H, 3);
    std::vector<uint16_t> buf = src;
    ASSERT_TRUE(transformBuffer(buf.data(), W, H, 3, 6, 0, 0, W, H, 0, 0, 0, 0));
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = (size_t(y) * W + x) * 3 + c;
                // The ramp holds no 0, so a zero here can't be a copied sample.
                ASSERT_EQ(buf[i], (x == W - 1 || y == H - 1) ? 0 : src[i]) << x << "," << y;
            }
}

TEST(imageTransform, warpRotatesAboutTheCentreAndShiftKeepsUncoveredPixels)
{
    // A bright dot right of the centre moves below it with a 90-degree warp.
    const int W = 21, H = 21;
    std::vector<float> img(size_t(W) * H, 0.0f);
    img[size_t(10) * W + 15] = 8.0f;
    ASSERT_TRUE(transformBuffer(img.data(), W, H, 1, 6, 0, 0, W, H, 90.0, 0, 0, 0));
    // Starting at 0 with a strict comparison leaves bx and by at -1 if the warp produced a blank
    // image, and the position checks then fail.
    float best = 0;
    int bx = -1, by = -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (img[size_t(y) * W + x] > best) {
                best = img[size_t(y) * W + x];
                bx = x;
                by = y;
            }
    EXPECT_NEAR(best, 8.0f, 1e-3);
    EXPECT_EQ(bx, 10);
    // The dot starts 5 pixels right of the centre (10, 10), so a quarter turn puts it at row 5 or
    // 15; either direction of rotation passes.
    EXPECT_TRUE(by == 5 || by == 15) << by;

    // Mode 7 moves the content by (x1, y1); pixels without a source keep their value.
    const int w = 6, h = 4;
    std::vector<uint8_t> s = ramp<uint8_t>(w, h, 1), b = s;
    ASSERT_TRUE(transformBuffer(b.data(), w, h, 1, 7, 2, 1, 0, 0, 0, 0, 0, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // With a shift of (2, 1), output (2, 1) takes source (0, 0), while column 0, column 1
            // and row 0 keep their own values.
            const uint8_t expected = (x >= 2 && y >= 1) ? s[size_t(y - 1) * w + x - 2] : s[size_t(y) * w + x];
            ASSERT_EQ(b[size_t(y) * w + x], expected) << x << "," << y;
        }
}

// The transforms split their output rows over the task runner. On a 37 x 23
// image (ranges ending inside it, more tasks than rows) every task count
// gives the bytes of the single-loop version, pinned as digests: warps of
// each sample type, a quarter turn, a crop and a shift.
TEST(imageTransform, sameBytesAtAnyTaskCount)
{
    const int w = 37, h = 23;
    struct transformCase_t {
        const char *name;
        int channels, mode, x1, y1, x2, y2;
        double angle, distortion, px, py;
        int sampleBytes; // 1, 2 or 4 (float)
        uint64_t digest;
    };
    const transformCase_t cases[] = {
        {"16-bit warp with crop, distortion and perspective", 3, 6, 2, 1, w - 3, h - 2, 7.5, 0.12, 0.0004, -0.0003, 2,
         0x8f403d0dd0f2351full},
        {"float warp, one channel", 1, 6, 0, 0, w, h, -11.25, -0.08, 0, 0.0005, 4, 0xeb7ac7c4760f612dull},
        {"8-bit warp", 3, 6, 0, 0, w, h, 33.0, 0.05, 0, 0, 1, 0x75e9edbc86f960b4ull},
        {"quarter turn", 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x32a2d595202106deull},
        {"crop", 3, 5, 3, 2, 30, 19, 0, 0, 0, 0, 2, 0x0ffd1fe76cb8bca9ull},
        {"shift", 3, 7, -4, 5, 0, 0, 0, 0, 0, 0, 2, 0xe65cf2631367fb27ull},
    };
    for (const transformCase_t &c : cases)
        for (int tasks : {1, 2, 3, 5, 8, 64}) {
            // Reseeding for each run gives every task count the same input. The standard fixes
            // mt19937's sequence, so the pinned digests don't depend on the library.
            std::mt19937 rng(1234);
            std::vector<uint16_t> b16(size_t(w) * h * 3);
            for (auto &v : b16)
                v = uint16_t(rng());
            // The random buffer is sized for three channels; a one-channel case uses only its
            // first 851 values.
            const size_t samples = size_t(w) * h * size_t(c.channels);
            uint64_t digest = 0;
            if (c.sampleBytes == 4) {
                std::vector<float> f(samples);
                for (size_t i = 0; i < samples; ++i)
                    f[i] = float(b16[i]) / 977.0f;
                ASSERT_TRUE(transformBuffer(f.data(), w, h, c.channels, c.mode, c.x1, c.y1, c.x2, c.y2, c.angle,
                                            c.distortion, c.px, c.py, tasks));
                digest = imageDigestOf(f.data(), samples * 4);
            } else if (c.sampleBytes == 1) {
                std::vector<uint8_t> b(samples);
                for (size_t i = 0; i < samples; ++i)
                    b[i] = uint8_t(b16[i]);
                ASSERT_TRUE(transformBuffer(b.data(), w, h, c.channels, c.mode, c.x1, c.y1, c.x2, c.y2, c.angle,
                                            c.distortion, c.px, c.py, tasks));
                digest = imageDigestOf(b.data(), samples);
            } else {
                ASSERT_TRUE(transformBuffer(b16.data(), w, h, c.channels, c.mode, c.x1, c.y1, c.x2, c.y2, c.angle,
                                            c.distortion, c.px, c.py, tasks));
                // The digest spans the whole input-sized buffer, even for the crop, whose 27 x 17
                // output fills only 1377 of the 2553 samples. What remains behind the output is
                // therefore pinned too.
                digest = imageDigestOf(b16.data(), samples * 2);
            }
            EXPECT_EQ(digest, c.digest) << c.name << ", " << tasks << " tasks";
        }
}
