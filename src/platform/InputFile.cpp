/*
 * Opens input files through a raw descriptor so that the type and size checks apply to the very
 * object later read, then hands that descriptor to QFile, which closes it from then on. WriteAllTo
 * writes through the descriptor at QFile's position, retrying interrupted writes, and afterwards
 * moves QFile's position past the written bytes. PartialName and CommitPartial work as a pair:
 * output is written to the name plus ".part" and then renamed onto the final name.
 */
#include "platform/InputFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrx {

bool OpenRegularFile(QFile& file, const QString& name, std::int64_t maxBytes, QString& error)
{
    // Closing first means that on any failure below `file` is left closed.
    if (file.isOpen())
        file.close();
    const QByteArray path = QFile::encodeName(name);
    // Non-blocking, so that opening a FIFO without a writer returns at once.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("Cannot read ") + name + QStringLiteral(": not a regular file");
        ::close(fd);
        return false;
    }
    // E.g. a 2 MiB file checked against MaxMontageFileBytes (1 MiB) is refused, with both numbers
    // in the text.
    if (std::int64_t(st.st_size) > maxBytes) {
        error = QStringLiteral("Cannot read ") + name + QStringLiteral(": the file is too large (") +
                QString::number(qint64(st.st_size)) + QStringLiteral(" bytes; at most ") + QString::number(maxBytes) +
                QStringLiteral(")");
        ::close(fd);
        return false;
    }
    // A regular file never blocks; reads from here on wait as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.setFileName(name);
    // With AutoCloseHandle, QFile owns fd once this succeeds; on failure fd is still ours and is
    // closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool WriteAllTo(QFile& file, const char* data, qint64 size, QString& error)
{
    const int fd = file.handle();
    if (fd < 0) {
        error = QStringLiteral("the file is not open");
        return false;
    }
    // Qt's position and the descriptor's agree for an unbuffered file; go on from there.
    if (::lseek(fd, off_t(file.pos()), SEEK_SET) < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qint64 done = 0;
    while (done < size) {
        // size - done is the count still unwritten; a short write advances done and the loop
        // continues from there.
        const ssize_t n = ::write(fd, data + done, std::size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes would otherwise loop forever, so it fails with "no progress".
            error = n < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("no progress");
            return false;
        }
        done += n;
    }
    // Brings QFile's position level with the descriptor's, so the next call starts right after
    // these bytes.
    file.seek(file.pos() + done);
    return true;
}

QString PartialName(const QString& finalName)
{
    return finalName + QStringLiteral(".part");
}

bool CommitPartial(const QString& finalName, QString& error)
{
    const QByteArray from = QFile::encodeName(PartialName(finalName));
    const QByteArray to = QFile::encodeName(finalName);
    // std::rename replaces an existing file of the final name; it fails when the .part file is
    // missing.
    if (std::rename(from.constData(), to.constData()) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace qrx
