#include "app/ViewerMarks.h"

#include "app/uFViewer.h"
#include "record/EventMarks.h"
#include "session/AcqSession.h"
#include "session/SessionRecording.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>

namespace qrx {

ViewerMarks::ViewerMarks(TViewer& viewer)
    : QObject(&viewer), v_(viewer), marks_(viewer.Session().Recording().Marks) {
    connect(v_.RecCommButton, &QPushButton::clicked, this, &ViewerMarks::MarkClicked);
    connect(v_.RecCommAddButton, &QPushButton::clicked, this, &ViewerMarks::AddClicked);
    connect(v_.RecCommRemoveButton, &QPushButton::clicked, this, &ViewerMarks::RemoveClicked);
    connect(v_.RecCommResetButton, &QPushButton::clicked, this, &ViewerMarks::ResetClicked);
    connect(v_.RecCommHKCheckBox, &QCheckBox::toggled, this, [this](bool on) { marks_.HotKeyOn = on; });
    connect(v_.RecCommTrigSpinEdit, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int code) { marks_.Code = code; });
    // Enter in the list adds what was typed, as "Add" does.
    v_.RecCommComboBox->setInsertPolicy(QComboBox::NoInsert);
    connect(v_.RecCommComboBox->lineEdit(), &QLineEdit::returnPressed, this, &ViewerMarks::AddClicked);
    connect(v_.RecCommComboBox, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        marks_.Select(index);
        ShowMarks();
    });
    connect(&v_.Session().Recording(), &TSessionRecording::MarkPlaced, this, [this](int, const QString& comment) {
        v_.CommentLabel->setText(QStringLiteral("Comment: ") + comment);
    });
    for (int digit = 1; digit <= 9; ++digit) {
        auto* key = new QShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_0 + digit)), &v_);
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, [this, digit] { HotKey(digit); });
        hotKeys_[static_cast<std::size_t>(digit - 1)] = key;
    }
    marks_.HotKeyOn = v_.RecCommHKCheckBox->isChecked();
    marks_.Code = v_.RecCommTrigSpinEdit->value();
    ShowMarks();
}

void ViewerMarks::SetEntries(const QStringList& entries) {
    marks_.SetEntries(entries);
    ShowMarks();
}

QStringList ViewerMarks::Entries() const { return marks_.Entries; }

void ViewerMarks::ShowMarks() {
    const QSignalBlocker block(v_.RecCommComboBox);
    const QSignalBlocker blockCode(v_.RecCommTrigSpinEdit);
    v_.RecCommComboBox->clear();
    v_.RecCommComboBox->addItems(marks_.Entries);
    v_.RecCommComboBox->setCurrentIndex(-1);
    v_.RecCommComboBox->setEditText(marks_.ListText);
    if (marks_.Code >= v_.RecCommTrigSpinEdit->minimum()) v_.RecCommTrigSpinEdit->setValue(marks_.Code);
}

void ViewerMarks::TakeTyped() {
    marks_.ListText = v_.RecCommComboBox->currentText();
    marks_.Code = v_.RecCommTrigSpinEdit->value();
}

void ViewerMarks::MarkClicked() {
    TakeTyped();
    marks_.Mark();
    ShowMarks();
}

void ViewerMarks::AddClicked() {
    marks_.Code = v_.RecCommTrigSpinEdit->value();
    marks_.AddTyped(v_.RecCommComboBox->currentText());
    ShowMarks();
}

void ViewerMarks::RemoveClicked() {
    const QString text = v_.RecCommComboBox->currentText();
    marks_.Remove(static_cast<int>(marks_.Entries.indexOf(text)));
    ShowMarks();
}

void ViewerMarks::ResetClicked() {
    marks_.ResetEvents();
    ShowMarks();
}

void ViewerMarks::HotKey(int digit) {
    marks_.HotKey(digit, true);
}

} // namespace qrx
