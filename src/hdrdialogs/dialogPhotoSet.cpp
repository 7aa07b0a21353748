/*
 * Takes a snapshot by value of the project's size, photo ids and file paths, so later project
 * changes leave it untouched.
 */
#include "hdrdialogs/dialogPhotoSet.h"

#include "project/processingProject.h"

dialogPhotoSet_t dialogPhotoSet(const processingProject *project)
{
    dialogPhotoSet_t set;
    if (!project)
        return set;
    set.width = project->width;
    set.height = project->height;
    for (const photoInfo_t &p : project->photos) {
        set.ids.append(p.id);
        set.paths.append(p.filePath);
    }
    return set;
}
