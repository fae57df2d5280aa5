/*
 * Finds the root folders of drives that carry a given label, and watches them. TRemovableDrives
 * joins the folders registered by AddFolder, which can require a marker file, with mounted volumes
 * of that name when ScanMountedVolumes is set. TDriveWatch polls that list on a timer and calls
 * onChange with true when a new root appears and false when the last one goes.
 */
#include "platform/RemovableDrives.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

namespace qrx {

QStringList TRemovableDrives::RootsLabelled(const QString& label) const
{
    QStringList roots;
    for (const Named& n : named_)
        if (n.Label == label && QFileInfo(n.Folder).isDir() &&
            (!n.NeedMarker || QFileInfo::exists(QDir(n.Folder).filePath(MarkerFileName()))))
            roots << n.Folder;
    // The contains check skips a volume whose root path text is already listed as a registered
    // folder.
    if (ScanMountedVolumes) {
        for (const QStorageInfo& v : QStorageInfo::mountedVolumes())
            if (v.isValid() && v.isReady() && v.name() == label && !roots.contains(v.rootPath()))
                roots << v.rootPath();
    }
    return roots;
}

void TRemovableDrives::AddFolder(const QString& folder, const QString& label, bool needMarker)
{
    // Removing first keeps one entry per cleaned path; adding again replaces its label and marker
    // setting.
    RemoveFolder(folder);
    named_.push_back({QDir::cleanPath(folder), label, needMarker});
}

void TRemovableDrives::RemoveFolder(const QString& folder)
{
    const QString clean = QDir::cleanPath(folder);
    std::erase_if(named_, [&](const Named& n) { return n.Folder == clean; });
}

TDriveWatch::TDriveWatch(const IRemovableDrives& drives, QString label, std::function<void(bool)> onChange,
                         QObject* parent)
    : QObject(parent), drives_(drives), label_(std::move(label)), onChange_(std::move(onChange))
{
    // The starting list is taken here, so drives present at construction never trigger onChange.
    last_ = drives_.RootsLabelled(label_);
    present_ = !last_.isEmpty();
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        // Stopping during Poll keeps a slow scan or callback from stacking timeouts; the restart
        // begins a fresh interval.
        timer_.stop();
        Poll();
        timer_.start();
    });
}

void TDriveWatch::Start(int intervalMs)
{
    timer_.setInterval(intervalMs);
    timer_.start();
}

void TDriveWatch::Stop() { timer_.stop(); }

bool TDriveWatch::Poll()
{
    const QStringList now = drives_.RootsLabelled(label_);
    if (now == last_)
        return false;
    // A drive that arrived (or another one in its place) is news; so is the last one leaving.
    bool arrived = false;
    for (const QString& r : now)
        arrived = arrived || !last_.contains(r);
    last_ = now;
    present_ = !now.isEmpty();
    if (onChange_) {
        if (arrived)
            onChange_(true);
        else if (now.isEmpty())
            onChange_(false);
    }
    return true;
}

} // namespace qrx
