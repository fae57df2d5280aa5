#pragma once
// Removable drives: where a volume with a given label is mounted, and a watch
// that notices such drives arriving and leaving by looking once a second.
// Folders named by tests or the simulator count as drives with that label.
// UI thread only (the watch runs on a QTimer of the calling thread).
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace qrx {

class IRemovableDrives {
public:
    virtual ~IRemovableDrives() = default;
    // Roots (folders) of the ready drives labelled `label`, named folders first.
    virtual QStringList RootsLabelled(const QString& label) const = 0;
};

// Mounted volumes (QStorageInfo) plus the folders added here.
class TRemovableDrives : public IRemovableDrives {
public:
    QStringList RootsLabelled(const QString& label) const override;
    // A folder that counts as a drive labelled `label` while it exists; with
    // `needMarker` only while it holds the marker file (a simulated headset
    // writes it when it presents its memory as a drive).
    void AddFolder(const QString& folder, const QString& label, bool needMarker = false);
    static QString MarkerFileName() { return QStringLiteral(".qrx-drive-label"); }
    void RemoveFolder(const QString& folder);
    // Without mounted volumes: only the named folders count (tests).
    bool ScanMountedVolumes = true;

private:
    struct Named {
        QString Folder;
        QString Label;
        bool NeedMarker = false;
    };
    std::vector<Named> named_;
};

// Tells `onChange(true)` when a drive labelled `label` appears and
// `onChange(false)` when the last one goes away.
class TDriveWatch : public QObject {
public:
    TDriveWatch(const IRemovableDrives& drives, QString label, std::function<void(bool inserted)> onChange,
                QObject* parent = nullptr);
    void Start(int intervalMs = 1000);
    void Stop();
    // One look; also what the timer calls. True when something changed.
    bool Poll();
    bool Present() const { return present_; }

private:
    const IRemovableDrives& drives_;
    QString label_;
    std::function<void(bool)> onChange_;
    QTimer timer_;
    QStringList last_;
    bool present_ = false;
};

} // namespace qrx
