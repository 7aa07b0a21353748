#ifndef TASKPHOTOCHECK_H
#define TASKPHOTOCHECK_H

// Whether a set of photos can make one batch task: every file of a type the
// program reads, at most one HDR image in a set of several files, and all
// photos of one size where their EXIF summaries tell it.

#include "batch/taskCreation.h"

#include <QString>
#include <QStringList>

// The reason the set cannot be one task (the rich text for the Error box,
// the path in it escaped), or an empty string when it can. readExif may be
// empty (sizes are not compared).
QString taskPhotosProblem(const QStringList &files, const taskExifReader_t &readExif);

#endif // TASKPHOTOCHECK_H
