/*
 * `owner_` parents every box this class shows. It may be null, and `SetOwner` changes it for later
 * calls only.
 */
#pragma once
// Dialogs shown as real message boxes and input boxes.
#include "platform/Dialogs.h"

class QWidget;

namespace qrx {

class GuiDialogs : public IDialogs {
public:
    explicit GuiDialogs(QWidget* owner = nullptr) : owner_(owner) {}
    void SetOwner(QWidget* owner) { owner_ = owner; }
    void ShowMessage(MessageKind kind, const QString& text, const QString& caption) override;
    bool AskYesNo(const QString& text, const QString& caption) override;
    std::optional<QString> InputBox(const QString& caption, const QString& prompt,
                                    const QString& initial) override;

private:
    QWidget* owner_;
};

} // namespace qrx
