#pragma once
// The Record tab's "Events" box bound to the session's named events: builds and
// owns the box (the list and its text, the code box, Mark / Add / Remove /
// Reset, the "Hot Key" box) and the Ctrl + 1..9 keys anywhere in the main
// window. The marks themselves go to the recording and the marker stream
// through the session; this class only keeps the widgets and `TEventMarks` in
// step. Owned by the Record tab's part; UI thread.
#include <QObject>

#include <array>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QShortcut;
class QSpinBox;
class QWidget;

namespace qrx {

class TEventMarks;

class ViewerMarks : public QObject {
    Q_OBJECT
public:
    // The box is made a child of `parent`; the keys act in `window`.
    ViewerMarks(QWidget& window, TEventMarks& marks, QWidget* parent);

    QWidget* Box() const { return box_; }

    // Entries restored from the settings (an empty list gets the defaults).
    void SetEntries(const QStringList& entries);
    QStringList Entries() const;

    void MarkClicked();
    void AddClicked();
    void RemoveClicked();
    void ResetClicked();
    // Ctrl + `digit` (1..9).
    void HotKey(int digit);
    // The marks of the running recording, one row each, oldest first; the newest is kept in view.
    void ShowRecordedMarks(const QStringList& rows);

private:
    // The list's entries and text, and the code box, from the core.
    void ShowMarks();
    // The list's text and the code box into the core.
    void TakeTyped();

    void BuildBox(QWidget* parent);

    TEventMarks& marks_;
    QWidget* box_ = nullptr;
    QComboBox* RecCommComboBox = nullptr;
    QSpinBox* RecCommTrigSpinEdit = nullptr;
    QPushButton* RecCommButton = nullptr;
    QPushButton* RecCommAddButton = nullptr;
    QPushButton* RecCommRemoveButton = nullptr;
    QPushButton* RecCommResetButton = nullptr;
    QCheckBox* RecCommHKCheckBox = nullptr;
    QListWidget* RecMarksList = nullptr; // marks of the running recording
    std::array<QShortcut*, 9> hotKeys_{};
};

} // namespace qrx
