#ifndef PROJECTMEMORY_H
#define PROJECTMEMORY_H

// The memory a project's image buffers take, known from its size before any
// of them is allocated: an open project is given up for another one only
// when the other one's buffers can be had (processingProject_sizes.cpp).

#include <QtGlobal>
#include <cstdint>

class processingProject;

// What allocatePyramids() and allocatePreview() take for an image of
// width x height with the current device-pixel ratio setting.
qint64 projectImageBytes(int32_t width, int32_t height);

// What a project of width x height with photoCount photos and maskCount
// layer masks holds at once while it is opened: its image buffers, each
// photo's own buffers, and the larger of one photo loader's image and the
// layer masks (each read from the file while all of them are kept).
qint64 projectOpeningBytes(int32_t width, int32_t height, int photoCount, int maskCount);

// What the project's large buffers hold now, all of which closing it gives
// back: the same buffers projectImageBytes() counts, the photos' own, and
// the layers' masks.
qint64 projectHeldBytes(const processingProject &project);

// Whether needed bytes of large buffers, kept together, fit in an address
// space with left bytes free (-1: no cap) once released bytes are given
// back, ALLOCATION_HEADROOM_BYTES kept as for every large buffer.
bool openingFitsAddressSpace(qint64 left, qint64 needed, qint64 released);

// The same against the process's own cap, and refused as the first of the
// buffers would be by a simulated shortage (platform/resourceShortage.h).
bool openingBuffersFit(qint64 needed, qint64 released);

#endif // PROJECTMEMORY_H
