// Fuzz target: the anti-ghosting mask file (".lmmx") parser. The first two
// bytes choose the preview size the mask must have; the rest is the file.
// An accepted file has exactly that size, 1..100 name lines with values in
// 1..100, and writing it out again gives a file that is accepted again.
#include "documents/ghostMaskFile.h"

#include <cstdint>
#include <cstdlib>

namespace
{
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const int w = 1 + data[0] % 64;
    const int h = 1 + data[1] % 64;
    const QByteArray file(reinterpret_cast<const char *>(data + 2), int(size - 2));
    ghostMaskFileContents_t contents;
    QString error;
    if (!parseGhostMaskFile(file, w, h, QStringLiteral("fuzz.lmmx"), contents, error)) {
        check(!error.isEmpty());
        return 0;
    }
    check(contents.width == w && contents.height == h);
    check(contents.mask.size() == w * h);
    check(!contents.names.isEmpty() && contents.names.size() <= GHOST_MASK_MAX_IMAGES);
    for (const auto &n : contents.names)
        check(n.second >= 1 && n.second <= GHOST_MASK_MAX_IMAGES);
    const QByteArray again = ghostMaskFileBytes(w, h, contents.names,
                                                reinterpret_cast<const uint8_t *>(contents.mask.constData()));
    ghostMaskFileContents_t second;
    QString error2;
    // Written again, the file is accepted with the same values and mask (the
    // names may lose one more trailing "-lmpx").
    check(parseGhostMaskFile(again, w, h, QStringLiteral("fuzz.lmmx"), second, error2));
    check(second.names.size() == contents.names.size() && second.mask == contents.mask);
    for (int i = 0; i < second.names.size(); i++)
        check(second.names[i].second == contents.names[i].second);
    return 0;
}
