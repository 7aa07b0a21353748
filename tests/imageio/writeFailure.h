#ifndef WRITEFAILURE_H
#define WRITEFAILURE_H

// Ways to make a file write fail in a test: a folder nobody can create files
// in (also for root), and a file-size limit that cuts a write short as a full
// disk would.

#include <QDir>
#include <QFile>
#include <QString>
#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace writeFailure {

// A folder in which creating a file fails. A 0555 folder stops ordinary
// users; root ignores its mode, so root gets a folder under /proc instead.
inline QString readOnlyFolder(const QString &scratch)
{
    if (geteuid() == 0)
        return QStringLiteral("/proc/self");
    QDir().mkpath(scratch);
    QFile::setPermissions(scratch, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return scratch;
}

// While alive, no file of this process can grow beyond maxBytes: a write past
// it fails with EFBIG (SIGXFSZ is ignored meanwhile).
class fileSizeLimit
{
public:
    explicit fileSizeLimit(rlim_t maxBytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old;
        lim.rlim_cur = maxBytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~fileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
    }

private:
    rlimit old {};
    void (*oldHandler)(int) = nullptr;
};

// While alive, path can no longer be changed as a whole: in a folder no file
// can be made, renamed or removed, while the files already in it can still
// be written; a file cannot be written at all. Root, who ignores the mode,
// gets the immutable attribute (ext4 and most Linux file systems); others
// get a read-only mode, which stops them for a folder only (the owner of a
// file may make it writable again). held() is false when nothing could be
// set: the test then has nothing to show.
class frozenPath
{
public:
    explicit frozenPath(const QString &path) : name(QFile::encodeName(path))
    {
        held_ = geteuid() == 0 ? setImmutable(true) : QFile::setPermissions(path, readOnlyMode());
    }
    ~frozenPath()
    {
        if (!held_)
            return;
        if (geteuid() == 0)
            setImmutable(false);
        else
            QFile::setPermissions(QFile::decodeName(name), readOnlyMode() | QFileDevice::WriteOwner);
    }
    frozenPath(const frozenPath &) = delete;
    frozenPath &operator=(const frozenPath &) = delete;
    bool held() const { return held_; }

private:
    static QFileDevice::Permissions readOnlyMode()
    {
        return QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    }
    bool setImmutable(bool on)
    {
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray name;
    bool held_ = false;
};

} // namespace writeFailure

#endif // WRITEFAILURE_H
