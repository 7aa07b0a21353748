#ifndef PROFILETOEMBED_H
#define PROFILETOEMBED_H

#include <QString>

class processingProject;
struct photoInfo_t;

// The colour profile a file written from photo's pixels (the result, a
// preprocessed photo, the merged HDR image) is to carry: the profile the
// project's transforms read those pixels in, when colour management is on,
// the transforms are made and the profile's file is there; empty otherwise
// (nothing to embed). A photo used as it is without a profile of its own has
// none; a grey or CMYK profile cannot describe the RGB pixels and left the
// transforms on sRGB, which is what they carry then.
QString profileToEmbed(const processingProject &project, const photoInfo_t &photo);

#endif // PROFILETOEMBED_H
