#pragma once
// The one way files get into a BIDS dataset. Every file is written under a
// temporary name in its own folder and renamed when complete, so a reader
// never sees half a file; a file that exists is never overwritten: a new file
// over an existing one is refused, and the shared tables (participants,
// scans) only grow by rows, the rows they have kept as they are.
//
// Paths are relative to the dataset's root and must stay inside it. UI thread
// or any single thread; one writer per export.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace qrx {

class TBidsWriter {
public:
    explicit TBidsWriter(const QString& root);

    const QString& Root() const { return root_; }
    // The absolute name of `relativePath`; empty when it would leave the root.
    QString PathOf(const QString& relativePath) const;

    // A new file. False when it exists (it is kept as it is) or cannot be written.
    bool WriteNew(const QString& relativePath, const QByteArray& bytes, QString* error);
    // A file the dataset needs once (README, descriptions): written when missing,
    // left alone when it exists. False only when it cannot be written.
    bool WriteIfMissing(const QString& relativePath, const QByteArray& bytes, QString* error);
    // A table that grows: `grow` gets the present text (empty for none) and
    // gives the new one, which must begin with the present text. Replaced
    // as a whole by a rename, so it is never seen half written.
    bool Extend(const QString& relativePath, const std::function<QByteArray(const QByteArray&)>& grow,
                QString* error);
    // Moves a finished file (on the same disk) to `relativePath`; never over an existing file.
    bool MoveIn(const QString& sourceFile, const QString& relativePath, QString* error);

    // Files made or changed, absolute, in order.
    const QStringList& Written() const { return written_; }

private:
    bool Prepare(const QString& relativePath, QString& path, QString* error);
    // Prepare, refusing a file that exists already.
    bool PrepareNew(const QString& relativePath, QString& path, QString* error);
    bool WriteTemporary(const QString& path, const QByteArray& bytes, QString& temporary, QString* error);

    QString root_;
    QStringList written_;
};

} // namespace qrx
