/*
 * Keeps the Events box's widgets and the shared `TEventMarks` object in step. The constructor
 * builds the box and wires the buttons, the check box, the code box and the list's Enter key to
 * handlers. It also adds nine window-wide Ctrl + digit keys that call `HotKey`. Each button
 * handler first writes what the user typed into the marks object, calls one `TEventMarks`
 * operation, then calls `ShowMarks`. `ShowMarks` rebuilds the list and the code box from the marks
 * object with their signals blocked, so the rebuild does not run the handlers again.
 */
#include "app/ViewerMarks.h"

#include "app/ViewerWidgets.h"
#include "record/EventMarks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>

namespace qrx {

// The window is the QObject parent, so this object lives as long as the window. The box must be
// built first because every connection below needs its widgets.
ViewerMarks::ViewerMarks(QWidget& window, TEventMarks& marks, QWidget* parent) : QObject(&window), marks_(marks) {
    BuildBox(parent);
    connect(RecCommButton, &QPushButton::clicked, this, &ViewerMarks::MarkClicked);
    connect(RecCommAddButton, &QPushButton::clicked, this, &ViewerMarks::AddClicked);
    connect(RecCommRemoveButton, &QPushButton::clicked, this, &ViewerMarks::RemoveClicked);
    connect(RecCommResetButton, &QPushButton::clicked, this, &ViewerMarks::ResetClicked);
    // The check box and the code box write straight into the marks object on each change, so the
    // core always holds their current values.
    connect(RecCommHKCheckBox, &QCheckBox::toggled, this, [this](bool on) { marks_.HotKeyOn = on; });
    connect(RecCommTrigSpinEdit, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int code) { marks_.Code = code; });
    // Enter in the list adds what was typed, as "Add" does.
    RecCommComboBox->setInsertPolicy(QComboBox::NoInsert);
    connect(RecCommComboBox->lineEdit(), &QLineEdit::returnPressed, this, &ViewerMarks::AddClicked);
    // `activated` comes only from a user's choice, never from the programmatic rebuild in
    // `ShowMarks`. Selecting and then calling `ShowMarks` therefore cannot loop.
    connect(RecCommComboBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        marks_.Select(index);
        ShowMarks();
    });
    for (int digit = 1; digit <= 9; ++digit) {
        // `Qt::Key_0 + digit` gives Key_1..Key_9; for example, digit 3 becomes Ctrl+3. The
        // window-wide context lets the key work wherever focus is in the main window, not only
        // inside the box.
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + digit)), &window);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this, digit] { HotKey(digit); });
        // Slot `digit - 1` keeps the nine shortcuts at indexes 0..8.
        hotKeys_[static_cast<std::size_t>(digit - 1)] = key;
    }
    // The core takes the widgets' starting values (Hot Key checked by `BuildBox`, the spin box's
    // initial value) before the first `ShowMarks`. That way the first rebuild writes back the same
    // code instead of a stale one.
    marks_.HotKeyOn = RecCommHKCheckBox->isChecked();
    marks_.Code = RecCommTrigSpinEdit->value();
    ShowMarks();
}

void ViewerMarks::BuildBox(QWidget* parent) {
    box_ = NamedGroup(QStringLiteral("Events"), "RecCommGroupBox", parent);
    auto* ml = new QGridLayout(box_);
    ml->setContentsMargins(6, 4, 6, 4);
    ml->setVerticalSpacing(3);
    RecCommComboBox = Named(new QComboBox(box_), "RecCommComboBox");
    RecCommComboBox->setEditable(true);
    RecCommComboBox->setMinimumWidth(180);
    // Codes run from 1 to 255. `ShowMarks` pushes a core code back only when it is at least this
    // minimum.
    RecCommTrigSpinEdit = IntSpin(1, 255, 1, "RecCommTrigSpinEdit", box_);
    RecCommButton = NamedButton(QStringLiteral("Mark"), "RecCommButton", box_);
    RecCommAddButton = NamedButton(QStringLiteral("Add"), "RecCommAddButton", box_);
    RecCommRemoveButton = NamedButton(QStringLiteral("Remove"), "RecCommRemoveButton", box_);
    RecCommResetButton = NamedButton(QStringLiteral("Reset"), "RecCommResetButton", box_);
    RecCommHKCheckBox = Named(new QCheckBox(QStringLiteral("Hot Key"), box_), "RecCommHKCheckBox");
    RecCommHKCheckBox->setChecked(true);
    ml->addWidget(RecCommComboBox, 0, 0, 1, 3);
    ml->addWidget(RecCommTrigSpinEdit, 0, 3);
    ml->addWidget(RecCommButton, 1, 0);
    ml->addWidget(RecCommAddButton, 1, 1);
    ml->addWidget(RecCommRemoveButton, 1, 2);
    ml->addWidget(RecCommResetButton, 1, 3);
    ml->addWidget(RecCommHKCheckBox, 2, 0, 1, 2);
    // The list sits in column 4 and spans all three rows, to the right of the other controls.
    RecMarksList = Named(new QListWidget(box_), "RecMarksList");
    RecMarksList->setToolTip(QStringLiteral("Marks of this recording: time in the file | code | text"));
    RecMarksList->setMinimumWidth(190);
    // With no focus, clicking the list does not take keyboard focus away from the text and code
    // boxes.
    RecMarksList->setFocusPolicy(Qt::NoFocus);
    ml->addWidget(RecMarksList, 0, 4, 3, 1);
}

void ViewerMarks::ShowRecordedMarks(const QStringList& rows) {
    RecMarksList->clear();
    RecMarksList->addItems(rows);
    RecMarksList->scrollToBottom();
}

void ViewerMarks::SetEntries(const QStringList& entries) {
    marks_.SetEntries(entries);
    ShowMarks();
}

QStringList ViewerMarks::Entries() const { return marks_.Entries; }

void ViewerMarks::ShowMarks() {
    // Blocking the combo box stops `clear`, `addItems` and `setCurrentIndex` from emitting to the
    // handlers. Blocking the spin box stops `setValue` from running the lambda that writes
    // `marks_.Code`.
    const QSignalBlocker block(RecCommComboBox);
    const QSignalBlocker blockCode(RecCommTrigSpinEdit);
    RecCommComboBox->clear();
    RecCommComboBox->addItems(marks_.Entries);
    // The index is cleared before the edit text is set, so the edit shows the core's `ListText`
    // even when it matches no entry.
    RecCommComboBox->setCurrentIndex(-1);
    RecCommComboBox->setEditText(marks_.ListText);
    // A core code below 1, such as 0, is skipped. The spin box keeps its current value rather than
    // being clamped to 1.
    if (marks_.Code >= RecCommTrigSpinEdit->minimum()) RecCommTrigSpinEdit->setValue(marks_.Code);
}

void ViewerMarks::TakeTyped() {
    // On an editable combo box, `currentText` is whatever is typed in its edit, whether or not it
    // is an entry.
    marks_.ListText = RecCommComboBox->currentText();
    marks_.Code = RecCommTrigSpinEdit->value();
}

void ViewerMarks::MarkClicked() {
    TakeTyped();
    marks_.Mark();
    ShowMarks();
}

void ViewerMarks::AddClicked() {
    // Only the code is copied here; the typed text goes to `AddTyped` as an argument instead of
    // through `ListText`.
    marks_.Code = RecCommTrigSpinEdit->value();
    marks_.AddTyped(RecCommComboBox->currentText());
    ShowMarks();
}

void ViewerMarks::RemoveClicked() {
    const QString text = RecCommComboBox->currentText();
    // `indexOf` returns -1 when the typed text matches no entry, and that -1 is passed to `Remove`
    // unchanged.
    marks_.Remove(static_cast<int>(marks_.Entries.indexOf(text)));
    ShowMarks();
}

void ViewerMarks::ResetClicked() {
    marks_.ResetEvents();
    ShowMarks();
}

void ViewerMarks::HotKey(int digit) {
    // Unlike the button handlers, this path calls no `ShowMarks`, so the widgets are not rebuilt
    // after a hot key.
    marks_.HotKey(digit, true);
}

} // namespace qrx
