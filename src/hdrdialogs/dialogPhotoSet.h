#ifndef DIALOGPHOTOSET_H
#define DIALOGPHOTOSET_H

// Which photos a manual HDR dialog (alignment, lens correction, ghost
// removal) was set up for. The dialogs are made once and opened again and
// again; one that finds another set when it opens (photos added, removed or
// reordered, another working size) starts afresh instead of putting the old
// photos' pins, corrections or undo steps on the new ones. A new project is
// announced to them (generateHDR::projectClosed): its photos may carry the
// old ids and names.

#include <QString>
#include <QVector>
#include <cstdint>

class processingProject;

struct dialogPhotoSet_t {
    int32_t width = 0;
    int32_t height = 0;
    QVector<int> ids;      // in the project's order
    QVector<QString> paths;

    bool operator==(const dialogPhotoSet_t &o) const
    {
        return width == o.width && height == o.height && ids == o.ids && paths == o.paths;
    }
    bool operator!=(const dialogPhotoSet_t &o) const { return !(*this == o); }
    // The same photos, whatever their size now (the window turned,
    // mirrored or cropped them all).
    bool samePhotosAs(const dialogPhotoSet_t &o) const { return ids == o.ids && paths == o.paths; }
};

// The project's photos as they are now (an empty set without a project).
dialogPhotoSet_t dialogPhotoSet(const processingProject *project);

#endif // DIALOGPHOTOSET_H
