/*
 * Puts files into one dataset folder whose root is fixed, absolute and cleaned at construction.
 * Every relative path first goes through PathOf, and Prepare then makes its folder. WriteNew
 * writes the bytes to a hidden temporary file beside the target and renames it in. MoveIn renames
 * a finished file in. Extend rewrites a table through QSaveFile, and only when the new text begins
 * with the old. Each file made or changed is appended to written_ once its operation succeeds, so
 * Written lists only completed files in the order they were done.
 */
#include "record/BidsWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

namespace qrx {

namespace {

void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

// Cleaning once here lets PathOf compare plain string prefixes; a relative root such as
// "data/../ds" run from /home/x becomes "/home/x/ds".
TBidsWriter::TBidsWriter(const QString& root) : root_(QDir::cleanPath(QFileInfo(root).absoluteFilePath())) {}

QString TBidsWriter::PathOf(const QString& relativePath) const
{
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath))
        return {};
    // ".." parts and backslashes are refused before cleaning, so cleanPath cannot fold "a/../../x"
    // upward and a backslash cannot act as a separator where the platform takes it as one.
    for (const QString& part : relativePath.split(QLatin1Char('/')))
        if (part == QLatin1String("..") || part.contains(QLatin1Char('\\')))
            return {};
    const QString path = QDir::cleanPath(root_ + QLatin1Char('/') + relativePath);
    // The path must lie strictly below the root: "." cleans to the root itself and a sibling
    // "ds2/x" does not start with "ds/", so both give empty.
    return path.startsWith(root_ + QLatin1Char('/')) ? path : QString();
}

bool TBidsWriter::Prepare(const QString& relativePath, QString& path, QString* error)
{
    path = PathOf(relativePath);
    if (path.isEmpty()) {
        SetError(error, relativePath + QStringLiteral(" would lie outside the dataset ") + root_);
        return false;
    }
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder exists already, so only a folder that cannot be made
    // stops the write.
    if (!QDir().mkpath(folder)) {
        SetError(error, QStringLiteral("Cannot make the folder ") + folder);
        return false;
    }
    return true;
}

bool TBidsWriter::WriteTemporary(const QString& path, const QByteArray& bytes, QString& temporary, QString* error)
{
    const QFileInfo fi(path);
    // The temporary file sits in the target's own folder, so the later rename stays on one disk;
    // its name starts with a dot and ends with a random suffix.
    QTemporaryFile file(fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".XXXXXX"));
    // The file must survive close for the rename, so every failing path after this removes it
    // explicitly.
    file.setAutoRemove(false);
    if (!file.open()) {
        SetError(error, QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    temporary = file.fileName();
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    const QString why = file.errorString();
    file.close();
    if (!written) {
        // A partly written temporary is deleted so no stray file is left beside the target.
        QFile::remove(temporary);
        SetError(error, QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
        return false;
    }
    return true;
}

bool TBidsWriter::PrepareNew(const QString& relativePath, QString& path, QString* error)
{
    if (!Prepare(relativePath, path, error))
        return false;
    // This is only an early check; the rename in WriteNew, or the move in MoveIn, is what refuses
    // a file that appears after it.
    if (QFileInfo::exists(path)) {
        SetError(error, path + QStringLiteral(" exists already; it is kept as it is"));
        return false;
    }
    return true;
}

bool TBidsWriter::WriteNew(const QString& relativePath, const QByteArray& bytes, QString* error)
{
    QString path;
    if (!PrepareNew(relativePath, path, error))
        return false;
    QString temporary;
    if (!WriteTemporary(path, bytes, temporary, error))
        return false;
    // A rename never replaces a file that appeared meanwhile.
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        SetError(error, QStringLiteral("Cannot write ") + path + QStringLiteral(": a file of that name exists"));
        return false;
    }
    written_ << path;
    return true;
}

bool TBidsWriter::WriteIfMissing(const QString& relativePath, const QByteArray& bytes, QString* error)
{
    const QString path = PathOf(relativePath);
    // A path that leaves the root falls through to WriteNew, which reports it as outside the
    // dataset.
    if (!path.isEmpty() && QFileInfo::exists(path))
        return true;
    return WriteNew(relativePath, bytes, error);
}

bool TBidsWriter::Extend(const QString& relativePath, const std::function<QByteArray(const QByteArray&)>& grow,
                         QString* error)
{
    QString path;
    if (!Prepare(relativePath, path, error))
        return false;
    QByteArray present;
    if (QFileInfo::exists(path)) {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly)) {
            SetError(error, QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + in.errorString());
            return false;
        }
        present = in.readAll();
    }
    const QByteArray next = grow(present);
    // An unchanged text, e.g. a table returned as it was because its key is present, writes
    // nothing and is not listed in written_.
    if (next == present)
        return true;
    // Only appending is allowed; an empty or missing file passes any text, while a grow that
    // changes a header or an earlier row is refused.
    if (!next.startsWith(present)) {
        SetError(error, path + QStringLiteral(" would lose what it holds; it is kept as it is"));
        return false;
    }
    // QSaveFile writes beside the file and replaces it on commit, so a failure leaves the old
    // table whole.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(next) != next.size() || !out.commit()) {
        SetError(error, QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + out.errorString());
        return false;
    }
    written_ << path;
    return true;
}

bool TBidsWriter::MoveIn(const QString& sourceFile, const QString& relativePath, QString* error)
{
    QString path;
    if (!PrepareNew(relativePath, path, error))
        return false;
    QFile source(sourceFile);
    // A target that exists makes the rename fail, so MoveIn never overwrites.
    if (!source.rename(path)) {
        SetError(error, QStringLiteral("Cannot move ") + sourceFile + QStringLiteral(" to ") + path +
                            QStringLiteral(": ") + source.errorString());
        return false;
    }
    written_ << path;
    return true;
}

} // namespace qrx
