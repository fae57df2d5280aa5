// Every window opens wide enough for its whole title, and every input field
// carries a label the operator can read beside it.
#include "windows/SimpMsg.h"
#include "windows/fusdcard.h"
#include "windows/uF_edf.h"
#include "windows/ufAccel.h"
#include "windows/ufCalUserView.h"
#include "windows/ufCaliView.h"
#include "windows/ufComStat.h"
#include "windows/ufCommCntr.h"
#include "windows/ufLed.h"
#include "windows/ufMath.h"
#include "windows/ufValidate.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace qrx;

// Room the title bar's icon and buttons take besides the text.
constexpr int kTitleBarControls = 120;

struct Window {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
};

const Window kWindows[] = {
    {"SimpleMsg", [] { return std::make_unique<TSimpleMsg>(); }},
    {"QRX_SD", [] { return std::make_unique<TQRX_SD>(); }},
    {"EDF_Form", [] { return std::make_unique<TEDF_Form>(); }},
    {"Accel", [] { return std::make_unique<TAccel>(); }},
    {"CalUserView", [] { return std::make_unique<TfrmCalUserView>(); }},
    {"Calibrate", [] { return std::make_unique<TfrmCalibrate>(); }},
    {"ComStats", [] { return std::make_unique<TFrmComStats>(); }},
    {"CommCntr", [] { return std::make_unique<TfrmCommCntr>(); }},
    {"Led", [] { return std::make_unique<TFrmLed>(); }},
    {"Math", [] { return std::make_unique<TFMath>(); }},
    {"Validate", [] { return std::make_unique<TfrmValidate>(); }},
};

// The layout item that holds `w`, searched from `layout` down.
bool FindInLayout(QLayout* layout, QWidget* w, QLayout** holder, int* index)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == w) {
            *holder = layout;
            *index = i;
            return true;
        }
        if (item->layout() && FindInLayout(item->layout(), w, holder, index))
            return true;
    }
    return false;
}

bool IsLabel(QLayoutItem* item)
{
    auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label && !label->text().trimmed().isEmpty();
}

// A field is labelled by a label naming it as its buddy, a form row's label, the label just
// before it (left of it or above it in a grid), a titled group holding it alone, or a hint text.
bool Labelled(QWidget* field)
{
    if (!field->accessibleName().isEmpty())
        return true;
    if (auto* edit = qobject_cast<QLineEdit*>(field); edit && !edit->placeholderText().isEmpty())
        return true;
    for (QLabel* label : field->window()->findChildren<QLabel*>())
        if (label->buddy() == field)
            return true;
    QWidget* parent = field->parentWidget();
    if (!parent || !parent->layout())
        return false;
    QLayout* holder = nullptr;
    int index = -1;
    if (!FindInLayout(parent->layout(), field, &holder, &index))
        return false;
    if (auto* form = qobject_cast<QFormLayout*>(holder))
        return form->labelForField(field) != nullptr;
    if (auto* grid = qobject_cast<QGridLayout*>(holder)) {
        int row = 0, column = 0, rows = 0, columns = 0;
        grid->getItemPosition(index, &row, &column, &rows, &columns);
        // Beside or above it, or heading its row or its column (a table of fields).
        return (column > 0 && IsLabel(grid->itemAtPosition(row, column - 1))) ||
               (row > 0 && IsLabel(grid->itemAtPosition(row - 1, column))) ||
               (column > 0 && IsLabel(grid->itemAtPosition(row, 0))) || (row > 0 && IsLabel(grid->itemAtPosition(0, column)));
    }
    if (index > 0 && IsLabel(holder->itemAt(index - 1)))
        return true;
    auto* group = qobject_cast<QGroupBox*>(parent);
    return group && !group->title().isEmpty();
}

TEST(WindowPlaces, EachWindowOpensWideEnoughForItsTitle)
{
    for (const Window& entry : kWindows) {
        std::unique_ptr<QWidget> w = entry.make();
        w->show();
        QApplication::processEvents();
        const QString title = w->windowTitle();
        EXPECT_FALSE(title.trimmed().isEmpty()) << entry.name;
        const int needed = QFontMetrics(QApplication::font()).horizontalAdvance(title) + kTitleBarControls;
        EXPECT_GE(w->width(), needed) << entry.name << " \"" << title.toStdString() << "\"";
        w->hide();
    }
}

TEST(WindowPlaces, EveryInputFieldHasALabel)
{
    for (const Window& entry : kWindows) {
        std::unique_ptr<QWidget> w = entry.make();
        QList<QWidget*> fields;
        for (QLineEdit* e : w->findChildren<QLineEdit*>())
            // The text part of an editable list or a spin box belongs to that control.
            if (!qobject_cast<QComboBox*>(e->parentWidget()) && !qobject_cast<QAbstractSpinBox*>(e->parentWidget()))
                fields << e;
        for (QAbstractSpinBox* s : w->findChildren<QAbstractSpinBox*>()) fields << s;
        for (QComboBox* c : w->findChildren<QComboBox*>()) fields << c;
        for (QWidget* field : fields)
            EXPECT_TRUE(Labelled(field)) << entry.name << ": " << field->metaObject()->className() << " "
                                         << field->objectName().toStdString();
    }
}

} // namespace
