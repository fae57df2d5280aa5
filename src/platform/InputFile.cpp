#include "platform/InputFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qrx {

bool OpenRegularFile(QFile& file, const QString& name, std::int64_t maxBytes, QString& error)
{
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
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace qrx
