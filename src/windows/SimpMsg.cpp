/*
 * Shows an information window made of a label and an OK button in a fixed-size layout. ShowMsg
 * stores the text and shows it, and Text reads it back, preferring what the label currently shows.
 */
#include "windows/SimpMsg.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrx {

TSimpleMsg::TSimpleMsg(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SimpleMsg"));
    setWindowTitle(QStringLiteral("Information"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    lbMsg = new QLabel(QStringLiteral("msg"), this);
    lbMsg->setObjectName(QStringLiteral("lbMsg"));
    QFont f = lbMsg->font();
    f.setPointSize(16);
    lbMsg->setFont(f);
    lbMsg->setAlignment(Qt::AlignCenter);
    // Wide enough for the whole title beside the title bar's buttons, however short the message.
    lbMsg->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(windowTitle()) + 160);
    layout->addWidget(lbMsg);
    btnclose = new QPushButton(QStringLiteral("OK"), this);
    btnclose->setObjectName(QStringLiteral("btnclose"));
    btnclose->setDefault(true);
    layout->addWidget(btnclose, 0, Qt::AlignHCenter);
    // With a fixed-size constraint the window always takes its layout's size hint, so each new
    // text resizes it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(btnclose, &QPushButton::clicked, this, [this] { btncloseClick(); });
}

void TSimpleMsg::ShowMsg(const QString& text)
{
    // Longer texts are cut to 255 characters.
    text_ = text.left(kMaxText);
    lbMsg->setText(text_ + QStringLiteral("  "));
    show();
    // Sized after show so the label's new text is laid out before the window is centred.
    adjustSize();
    if (QWidget* owner = parentWidget())
        move(owner->geometry().center() - rect().center());
    raise();
}

QString TSimpleMsg::Text() const
{
    const QString shown = lbMsg->text();
    // The label reads "msg" before the first ShowMsg and is empty after OK; in both cases the
    // stored text is returned.
    if (shown.isEmpty() || shown == QLatin1String("msg"))
        return text_;
    // Drops the two blanks that ShowMsg appends.
    return shown.endsWith(QLatin1String("  ")) ? shown.chopped(2) : shown;
}

void TSimpleMsg::btncloseClick()
{
    // After clearing, Text falls back to text_.
    lbMsg->clear();
    close();
}

} // namespace qrx
