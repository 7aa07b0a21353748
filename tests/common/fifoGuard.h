#ifndef FIFOGUARD_H
#define FIFOGUARD_H

// A named pipe for tests of readers that must never open one. A writer waits
// for the pipe in a thread of its own: should the code under test open it
// after all, each of its opens meets the writer, which closes at once, so the
// read ends on an empty file and the test fails on its result instead of
// waiting for ever. Nothing depends on timing: when the guard ends, it opens
// the pipe itself (without waiting) to set the writer free.

#include <QFile>
#include <QString>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class fifoGuard
{
public:
    explicit fifoGuard(const QString &path) : name(QFile::encodeName(path))
    {
        made = ::mkfifo(name.constData(), 0600) == 0;
        if (made)
            writer = std::thread([this] {
                for (;;) {
                    const int fd = ::open(name.constData(), O_WRONLY);
                    if (fd >= 0)
                        ::close(fd);
                    if (released || fd < 0)
                        return;
                }
            });
    }
    ~fifoGuard()
    {
        if (!made)
            return;
        released = true;
        // Held open until the writer has ended: its last open cannot wait.
        const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (fd >= 0)
            ::close(fd);
    }
    fifoGuard(const fifoGuard &) = delete;
    fifoGuard &operator=(const fifoGuard &) = delete;
    bool ok() const { return made; }

private:
    QByteArray name;
    bool made = false;
    std::atomic<bool> released{false};
    std::thread writer;
};

#endif // FIFOGUARD_H
