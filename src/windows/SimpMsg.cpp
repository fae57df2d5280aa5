#include "windows/SimpMsg.h"

#include <QLabel>
#include <QVBoxLayout>

namespace qrx {

TSimpleMsg::TSimpleMsg(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("SimpleMsg"));
    setWindowTitle(QStringLiteral("Information"));
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("MsgLabel"));
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    layout->addWidget(label_);
    resize(320, 90);
}

void TSimpleMsg::ShowText(const QString& text) {
    label_->setText(text);
    show();
    raise();
}

QString TSimpleMsg::Text() const { return label_->text(); }

} // namespace qrx
