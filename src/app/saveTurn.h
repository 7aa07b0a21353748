#ifndef SAVETURN_H
#define SAVETURN_H

// One save of a file at a time, across runs of the program.
//
// Saving a file is more than its write: the picture goes to a temporary
// name, is moved to its name and then given its metadata there (or the other
// way round). Two runs saving the same name at once (a script started twice,
// a batch and the window, two windows) could otherwise mix their steps: one
// run's metadata on the other's picture, one run moving away a file the other
// one is still finishing. A save therefore holds its file's turn, a lock file
// beside it (NAME + "~.lock"), from before its first write until the file is
// complete under its name; another save of the same name waits for it or
// takes another name. A name that is a link to a file takes the linked
// file's turn (the lock beside that file): the save writes that file and its
// temporary files beside it, so a save through the link and one of the file
// itself (or through another link) must not run at once.
//
// A turn left by a process that has ended (killed in the middle of a save)
// is taken over at once. A folder that takes no lock file (read-only, gone)
// gives no turn at all: the save goes on and fails with its own cause.
//
// The turn is no thread's: it may be taken on a worker and given back on the
// GUI thread. It is given back when the object goes.

#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QLockFile;

class saveTurn
{
public:
    // How long a save waits for another save of the same file to end.
    static constexpr int WAIT_MS = 120000;

    explicit saveTurn(const QString &target);
    ~saveTurn();
    saveTurn(const saveTurn &) = delete;
    saveTurn &operator=(const saveTurn &) = delete;

    // Takes the turn, waiting at most waitMs while another save holds it
    // (0: not at all). stop (when given) ends the wait early when it becomes
    // true. caller names the saving method in the debug log. True when the
    // turn is held now, or when the folder gives no turn (see above); false
    // when another save still holds it (busy()) or the wait was stopped.
    bool take(int waitMs, const char *caller, const std::atomic<bool> *stop = nullptr);

    // The last take() failed because another save holds the turn.
    bool busy() const { return otherHolds; }
    // The turn is held by this object.
    bool held() const;

    // Gives the turn back (the next save of the file may start).
    void release();

    // The name the turn was made for (a link stays the link here).
    QString targetPath() const { return target; }
    // The lock file of a save of target: beside the file written (see
    // checkedSaveFile::savedFileOf()), NAME + "~.lock"; for a name too
    // long for that, its beginning and a digest of the whole name, so that
    // the lock name fits a folder and is the same in every run.
    static QString lockPathFor(const QString &target);

    // Called on the saving thread when a save begins to wait for another
    // one of its file (tests watch for it; nullptr: none).
    using waitHook_t = std::function<void(const QString &target)>;
    static void setWaitHook(waitHook_t hook);

private:
    QString target;
    std::unique_ptr<QLockFile> lock;
    bool otherHolds = false;
};

#endif // SAVETURN_H
