#ifndef INPUTFILE_H
#define INPUTFILE_H

// The one way into a file a person chose: a photo, a settings file, a
// project, a task list, a mask. Before anything is read, the path must name
// a regular file this process may read, no longer than the format read from
// it can be. Nothing else is ever opened: the open of a named pipe waits for
// a writer for ever, a device such as /dev/zero never ends, and a folder is
// no file at all (a symbolic link counts as what it points to). The open
// itself cannot wait either (the path may change between the check and the
// open), and what it opened is checked once more.
//
// Readers that take the whole file into memory pass the size their format can
// hold; readers that seek (a project, a photo) pass INPUT_FILE_ANY_SIZE and
// check every offset they read against the file's size themselves.

#include <QString>
#include <QtGlobal>

#include <cstdio>

class QByteArray;
class QFile;

constexpr qint64 INPUT_FILE_ANY_SIZE = -1;

// "" when path names a regular file this process may read of at most maxBytes
// (any size for INPUT_FILE_ANY_SIZE); else a one-line reason: it does not
// exist, it is a folder, a named pipe or a device, it is too long, the system
// refuses reading. Only stat() and access() are asked.
QString inputFileProblem(const QString &path, qint64 maxBytes = INPUT_FILE_ANY_SIZE);

// Opens path for reading once it passed inputFileProblem. False with the
// reason in *problem (when given); file is then closed.
bool openInputFile(QFile &file, const QString &path, qint64 maxBytes, QString *problem = nullptr);

// The whole file, read after openInputFile with maxBytes (at least 0). A file
// that grew beyond maxBytes while it was read is refused; nothing beyond
// maxBytes + 1 bytes is ever read.
bool readInputFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString *problem = nullptr);

// The same check and open for stdio readers ("rb"); null with the reason.
FILE *openInputFileStdio(const QString &path, qint64 maxBytes, QString *problem = nullptr);

#endif // INPUTFILE_H
