/*
 * Ties window controls to one settings file through "Control.Property" entry strings. The
 * constructor loads the file once. Each Bind call builds a TWindowSettings for a catalogue
 * section, lets the caller add its own entries, adds a getter/setter pair for each catalogue
 * entry, restores the values at once and keeps the object. Save copies every kept window into the
 * file before writing it, and Reset passes the file and buffer file to ResetSessionSettings with
 * the dialog confirmation.
 */
#include "app/AppSettings.h"

#include "app/ViewerWidgets.h"
#include "platform/Dialogs.h"
#include "platform/SessionSettings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>

namespace qrx {

namespace {

// Binds one "Control.Property" (or a window property) of `window`; unknown ones are left out.
void BindProperty(TWindowSettings& ws, QWidget* window, const QString& entry) {
    // "HUnits_ComboBox.ItemIndex" splits into control "HUnits_ComboBox" and property "ItemIndex",
    // while a bare "Width" leaves the property empty.
    const QString controlName = entry.section(QLatin1Char('.'), 0, 0);
    const QString property = entry.section(QLatin1Char('.'), 1);
    if (property.isEmpty()) {
        // A window's own place and size.
        auto get = [window, controlName]() -> int {
            if (controlName == QLatin1String("Left")) return window->x();
            if (controlName == QLatin1String("Top")) return window->y();
            if (controlName == QLatin1String("Width")) return window->width();
            // Anything not matched above falls through to the height, so the name check at the end
            // of this branch must stay.
            return window->height();
        };
        auto set = [window, controlName](int v) {
            if (controlName == QLatin1String("Left")) window->move(v, window->y());
            else if (controlName == QLatin1String("Top")) window->move(window->x(), v);
            else if (controlName == QLatin1String("Width") && v > 100) window->resize(v, window->height());
            else if (controlName == QLatin1String("Height") && v > 100) window->resize(window->width(), v);
        };
        // Only these four window entries are registered; any other bare name is dropped.
        if (QStringList{"Left", "Top", "Width", "Height"}.contains(controlName)) ws.AddInt(entry, get, set);
        return;
    }
    // The control is searched for by object name among all of the window's descendants, and a
    // missing control drops the entry without a message.
    QWidget* control = window->findChild<QWidget*>(controlName);
    if (!control) return;
    if (property == QLatin1String("Checked")) {
        if (auto* b = qobject_cast<QAbstractButton*>(control))
            ws.AddBool(entry, [b] { return b->isChecked(); }, [b](bool v) { b->setChecked(v); });
    } else if (property == QLatin1String("Value")) {
        if (auto* d = qobject_cast<QDoubleSpinBox*>(control))
            ws.AddDouble(entry, [d] { return d->value(); }, [d](double v) { d->setValue(v); });
        else if (auto* i = qobject_cast<QSpinBox*>(control))
            ws.AddInt(entry, [i] { return i->value(); }, [i](int v) { i->setValue(v); });
    } else if (property == QLatin1String("ItemIndex")) {
        if (auto* c = qobject_cast<QComboBox*>(control))
            ws.AddInt(entry, [c] { return c->currentIndex(); }, [c](int v) {
                // Stored indexes outside -1 (no selection) to count-1 are ignored, so a stored 5
                // for a three-item list keeps the current item.
                if (v >= -1 && v < c->count()) c->setCurrentIndex(v);
            });
        else if (auto* r = qobject_cast<TRadioGroup*>(control))
            ws.AddInt(entry, [r] { return r->ItemIndex(); }, [r](int v) {
                if (v >= -1 && v < r->Count()) r->SetItemIndex(v);
            });
    } else if (property == QLatin1String("Text")) {
        if (auto* e = qobject_cast<QLineEdit*>(control))
            ws.AddText(entry, [e] { return e->text(); }, [e](const QString& v) { e->setText(v); });
    }
}

} // namespace

AppSettings::AppSettings(const QString& file, const QString& bufferFile) : file_(file), bufferFile_(bufferFile) {
    load_ = file_.Load();
}

AppSettings::~AppSettings() = default;

void AppSettings::Bind(QWidget* window, const QString& section, const std::function<void(TWindowSettings&)>& extra) {
    const TWindowSettingsCatalog* catalog = FindSettingsCatalog(section);
    // Without a window or a catalogue for the section, nothing is bound and nothing is kept for
    // Save.
    if (!window || !catalog) return;
    auto ws = std::make_unique<TWindowSettings>(file_, section);
    // The caller's own entries are added before the catalogue's.
    if (extra) extra(*ws);
    for (const QString& entry : catalog->Properties) BindProperty(*ws, window, entry);
    ws->Restore();
    windows_.push_back(std::move(ws));
}

bool AppSettings::Save(QString* message) {
    // Each window's current values go into file_ first, so the file written next holds them.
    for (const auto& ws : windows_) ws->Save();
    return file_.Save(message);
}

bool AppSettings::Reset(const std::function<void()>& stopAcquisition, QString* message) {
    return ResetSessionSettings(file_, bufferFile_, DialogsConfirm(), stopAcquisition, message);
}

} // namespace qrx
