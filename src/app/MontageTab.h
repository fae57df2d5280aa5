#pragma once
// The main window's "Montage" tab: the rows with their captions, scales and auto-scale marks, the
// two drop-down lists that rebuild the chosen row, the sensor and average-reference lists, the
// header (Scale Y, All, Plots on Screen, default montage, save and load) and the colour buttons.
// It edits a TMontage and the plot's scales; the window re-lays out the chart on montageChanged.
#include "app/K_DrawPlot.h"
#include "dsp/K_montage.h"

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qrx {

class MontageTab : public QWidget {
    Q_OBJECT
public:
    MontageTab(TMontage& montage, TDrawPlot& plot, QWidget* parent = nullptr);

    TMontage& Mont;
    TDrawPlot& Plot;

    // Controls back in step with the montage (after a model change or a load elsewhere).
    void refresh();
    // What the Save and Load buttons do once a file is chosen. A save never goes
    // into the shipped montages' folder (the operator is told where to save instead);
    // a saved file becomes the montage in use.
    bool saveTo(const QString& fileName);
    int loadFrom(const QString& fileName);

    // The header's scale list ("Scale Y:") and "All", mirrored by the Data Source tab's pair.
    void mirrorScaleList(const QString& text, bool isEntry);
    void mirrorAutoAll(bool on);

    // The operator's own montages (the window sets the data folder's "Montages");
    // made when missing, and where the Save dialog starts.
    void setUserFolder(const QString& folder) { userFolder_ = folder; }
    QString userFolder() const;
    // Asks for the file name to save to, starting at the given path; empty when
    // cancelled. The file dialog unless replaced (tests answer it themselves).
    std::function<QString(const QString& start)> AskSaveName;
    // The Save button: makes the user folder, asks, saves; false when cancelled or refused.
    bool saveWithDialog();
    // "Montage in use: <name>".
    QLabel* inUseLabel() const { return inUse_; }

    QComboBox* activeList() const { return active_; }
    QComboBox* refList() const { return ref_; }
    QTableWidget* rowGrid() const { return rows_; }
    QComboBox* scaleList() const { return scaleY_; }
    QCheckBox* allBox() const { return all_; }
    QSpinBox* plotsOnScreen() const { return plots_; }
    QListWidget* sensorList() const { return sens_; }
    QListWidget* averageList() const { return ave_; }

signals:
    // Rows, captions, plot count or colours changed: re-lay out the side columns with labels.
    void montageChanged();
    // The header's scale list or "All" changed, for the other pair to mirror.
    void scaleListChanged(const QString& text, bool isEntry);
    void autoAllChanged(bool on);
    // Ax, Ay or Az colour changed (for the accelerometer part).
    void accelColorsChanged();

private:
    void showInUse();
    void editRow();
    void moveLabels(bool toAverage);
    void scaleTextChanged(const QString& text);
    void cellChanged(int row, int column);
    void fillRows();
    void fillLists();
    void fillCombos();
    QPushButton* colourButton(const QString& caption, const std::function<QColor&()>& colour);

    QComboBox* active_ = nullptr;
    QComboBox* ref_ = nullptr;
    QTableWidget* rows_ = nullptr;
    QComboBox* scaleY_ = nullptr;
    QCheckBox* all_ = nullptr;
    QSpinBox* plots_ = nullptr;
    QCheckBox* defaultBox_ = nullptr;
    QLabel* inUse_ = nullptr;
    QString userFolder_;
    QListWidget* sens_ = nullptr;
    QListWidget* ave_ = nullptr;
    bool updating_ = false;
};

} // namespace qrx
