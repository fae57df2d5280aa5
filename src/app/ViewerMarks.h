#pragma once
// The Record tab's "Events" box bound to the session's named events: the list
// and its text, the code box, Mark / Add / Remove / Reset, the "Hot Key" box
// and Ctrl + 1..9 anywhere in the main window. The marks themselves go to the
// recording and the marker stream through the session; this class only keeps
// the widgets and `TEventMarks` in step. Owned by TViewer; UI thread.
#include <QObject>

#include <array>

class QShortcut;

namespace qrx {

class TViewer;
class TEventMarks;

class ViewerMarks : public QObject {
    Q_OBJECT
public:
    explicit ViewerMarks(TViewer& viewer);

    // Entries restored from the settings (an empty list gets the defaults).
    void SetEntries(const QStringList& entries);
    QStringList Entries() const;

    void MarkClicked();
    void AddClicked();
    void RemoveClicked();
    void ResetClicked();
    // Ctrl + `digit` (1..9).
    void HotKey(int digit);

private:
    // The list's entries and text, and the code box, from the core.
    void ShowMarks();
    // The list's text and the code box into the core.
    void TakeTyped();

    TViewer& v_;
    TEventMarks& marks_;
    std::array<QShortcut*, 9> hotKeys_{};
};

} // namespace qrx
