#pragma once
// Validation window ("Shield" tab): created at program start, hidden rather than
// destroyed when closed. It binds its controls to a TValidation engine (Bind)
// and fills its grid when the engine's results are in; the engine itself runs
// in the session's per-sample chain. The main window tells it the headset's
// labels, sensor count and sampling rate (SetHeadset). UI thread only.
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace qrx {

class TValidation;
class IClock;

class TfrmValidate : public QWidget {
    Q_OBJECT
public:
    explicit TfrmValidate(QWidget* parent = nullptr);
    ~TfrmValidate() override;

    void Bind(TValidation& validation, const IClock& clock);
    // `labels`: channels 1..numSensors and the entry that selects no sensor.
    void SetHeadset(const QStringList& labels, int numSensors, int sampleRate);

    // Controls under their layout names.
    QTableWidget* Sh_StringGrid;
    QCheckBox* RunCheckBox;
    QWidget* Panel1;
    QPushButton* RunShButton;
    QComboBox* ShRefComboBox;
    QSpinBox* ShDurSpinEdit;
    QProgressBar* Sh_ProgressBar;
    QPlainTextEdit* Sh_Memo;
    QPushButton* ShSaveButton;
    QPushButton* ClearButton;

    // "Save" with a file name already chosen (the button asks with a dialog).
    bool SaveTo(const QString& fileName);

private:
    void Refresh();
    void FillGrid();

    TValidation* validation_ = nullptr;
    const IClock* clock_ = nullptr;
    QStringList labels_;
    int numSensors_ = 0;
    int sampleRate_ = 300;
    int shownState_ = 0;
};

} // namespace qrx
