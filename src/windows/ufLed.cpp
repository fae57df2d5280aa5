/*
 * Builds the LED control window as a layout only: two group boxes, four single LEDs and three lamp
 * colours, each a grid with a "modify" row above a "Set on/off" row and an "(all)" column. Every
 * on/off box starts disabled and follows its "modify" box's checked state through a signal
 * connection. Both send buttons are created disabled and nothing here connects them, so the window
 * only holds check states.
 */
#include "windows/ufLed.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qrx {

namespace {

// Creates a child check box under an object name, so it can be found by name later.
QCheckBox* Box(QWidget* parent, const QString& name, const QString& text)
{
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(name);
    return b;
}

// A "modify" box enables its on/off box.
void Pair(QCheckBox* modify, QCheckBox* set)
{
    // Starts disabled to match an unchecked modify box; from then on the connection keeps its
    // enabled state equal to the modify box's checked state.
    set->setEnabled(false);
    QObject::connect(modify, &QCheckBox::toggled, set, &QCheckBox::setEnabled);
}

} // namespace

TFrmLed::TFrmLed(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("FrmLed"));
    setWindowTitle(QStringLiteral("Led control"));
    auto* outer = new QVBoxLayout(this);

    auto* leds = new QGroupBox(QStringLiteral("LEDs"), this);
    auto* g1 = new QGridLayout(leds);
    g1->addWidget(new QLabel(QStringLiteral("modify"), leds), 0, 0);
    g1->addWidget(new QLabel(QStringLiteral("Set on/off"), leds), 1, 0);
    // Indices start at 1, so cbLed[1..4] are the modify boxes and cbLed[5..8] their on/off
    // partners; for example i=2 pairs cbLed2 with cbLed6, both in grid column 2.
    for (int i = 1; i <= 4; ++i) {
        cbLed[i] = Box(leds, QStringLiteral("cbLed%1").arg(i), QStringLiteral("LED %1").arg(i));
        // The Tag property carries the LED number, 1 to 4.
        cbLed[i]->setProperty("Tag", i);
        cbLed[i + 4] = Box(leds, QStringLiteral("cbLed%1").arg(i + 4), QString());
        Pair(cbLed[i], cbLed[i + 4]);
        g1->addWidget(cbLed[i], 0, i);
        g1->addWidget(cbLed[i + 4], 1, i);
    }
    cbLedAllEnable = Box(leds, QStringLiteral("cbLedAllEnable"), QStringLiteral("(all)"));
    cbLedAllSet = Box(leds, QStringLiteral("cbLedAllSet"), QStringLiteral("(all)"));
    Pair(cbLedAllEnable, cbLedAllSet);
    g1->addWidget(cbLedAllEnable, 0, 5);
    g1->addWidget(cbLedAllSet, 1, 5);
    BtnSend1 = new QPushButton(QStringLiteral("Send"), leds);
    BtnSend1->setObjectName(QStringLiteral("BtnSend1"));
    BtnSend1->setEnabled(false);
    // Spans both rows in column 6, to the right of the "(all)" column 5.
    g1->addWidget(BtnSend1, 0, 6, 2, 1);
    outer->addWidget(leds);

    auto* lamp = new QGroupBox(QStringLiteral("Tri-colour LED"), this);
    auto* g2 = new QGridLayout(lamp);
    g2->addWidget(new QLabel(QStringLiteral("modify"), lamp), 0, 0);
    g2->addWidget(new QLabel(QStringLiteral("Set on/off"), lamp), 1, 0);
    const QString colours[] = {QStringLiteral("Green"), QStringLiteral("Red"), QStringLiteral("Blue")};
    for (int i = 1; i <= 3; ++i) {
        // colours is indexed from 0, hence i - 1: i=1..3 gives Green, Red, Blue, each paired with
        // cbLedTri[i + 3].
        cbLedTri[i] = Box(lamp, QStringLiteral("cbLedTri%1").arg(i), colours[i - 1]);
        cbLedTri[i]->setProperty("Tag", i);
        cbLedTri[i + 3] = Box(lamp, QStringLiteral("cbLedTri%1").arg(i + 3), QString());
        Pair(cbLedTri[i], cbLedTri[i + 3]);
        g2->addWidget(cbLedTri[i], 0, i);
        g2->addWidget(cbLedTri[i + 3], 1, i);
    }
    cbLedTriAllEnable = Box(lamp, QStringLiteral("cbLedTriAllEnable"), QStringLiteral("(all)"));
    cbLedTriAllSet1 = Box(lamp, QStringLiteral("cbLedTriAllSet1"), QStringLiteral("(all)"));
    Pair(cbLedTriAllEnable, cbLedTriAllSet1);
    g2->addWidget(cbLedTriAllEnable, 0, 4);
    g2->addWidget(cbLedTriAllSet1, 1, 4);
    BtnSend2 = new QPushButton(QStringLiteral("Send"), lamp);
    BtnSend2->setObjectName(QStringLiteral("BtnSend2"));
    BtnSend2->setEnabled(false);
    g2->addWidget(BtnSend2, 0, 5, 2, 1);
    outer->addWidget(lamp);
}

} // namespace qrx
