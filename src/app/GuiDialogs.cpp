/*
 * Implements the dialog interface with modal Qt boxes parented to `owner_`. Each call blocks until
 * the user closes the box. Only `AskYesNo` and `InputBox` return the user's answer.
 */
#include "app/GuiDialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace qrx {

void GuiDialogs::ShowMessage(MessageKind kind, const QString& text, const QString& caption) {
    switch (kind) {
    case MessageKind::Error: QMessageBox::critical(owner_, caption, text); break;
    case MessageKind::Warning: QMessageBox::warning(owner_, caption, text); break;
    case MessageKind::Information: QMessageBox::information(owner_, caption, text); break;
    // A confirmation offers only Ok, and its result is ignored.
    case MessageKind::Confirmation: QMessageBox::question(owner_, caption, text, QMessageBox::StandardButtons(QMessageBox::Ok)); break;
    }
}

bool GuiDialogs::AskYesNo(const QString& text, const QString& caption) {
    return QMessageBox::question(owner_, caption, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> GuiDialogs::InputBox(const QString& caption, const QString& prompt, const QString& initial) {
    bool ok = false;
    const QString text = QInputDialog::getText(owner_, caption, prompt, QLineEdit::Normal, initial, &ok);
    // Cancel gives nullopt, while an accepted empty field returns an empty string.
    if (!ok) return std::nullopt;
    return text;
}

} // namespace qrx
