#pragma once
// "Calibrations stored in headset": the binary memory window. It shows the
// image of a TCalFlashMemory as 32-, 16- and 8-bit records, hands edits of the
// grids back to it, and forwards the buttons and menus; the reading, writing,
// comparing and files are the core's. Created at program start, hidden rather
// than destroyed when closed; unbound (controls disabled) until Bind().
#include "model/CalImage.h"

#include <QWidget>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace qrx
{

class TCalFlashMemory;

class TfrmCalibrate : public QWidget
{
    Q_OBJECT
  public:
    explicit TfrmCalibrate(QWidget* parent = nullptr);
    ~TfrmCalibrate() override;

    void Bind(TCalFlashMemory& core);
    TCalFlashMemory* Core() const { return core_; }

    // Redisplays every grid, the status and the buttons from the core.
    void Redisplay();
    // Menu and button handlers (public so the manager window and tests reach them).
    void MnuNewClick();
    void MnuOpenfileClick();
    void MnuSaveFileClick();
    void OpenFile(const QString& path);
    void SaveFile(const QString& path);
    // A grid edit is done: every data row of that grid is read back.
    void GridEditingDone(QTableWidget* grid);

    QTableWidget* StrGrdFloat = nullptr;
    QTableWidget* StrGrdWords = nullptr;
    QTableWidget* StrGrdByte = nullptr;
    QRadioButton *QuadU32 = nullptr, *QuadS32 = nullptr, *QuadFloat = nullptr;
    QCheckBox* QuadHex = nullptr;
    QRadioButton *WordU16 = nullptr, *WordS16 = nullptr;
    QCheckBox* WordHex = nullptr;
    QRadioButton *ByteU8 = nullptr, *ByteS8 = nullptr, *ByteChar = nullptr;
    QCheckBox* ByteHex = nullptr;
    QPushButton* BtnReadFlash = nullptr;
    QPushButton* BtnCompare2Flash = nullptr;
    QPushButton* BtnSave2Flash = nullptr;
    QCheckBox* cbProtect = nullptr;
    QLabel* StatusText = nullptr;
    QMenu* pMnuClrFls = nullptr; // "clear page 0" .. "clear page 7"

  private:
    TQuadView QuadView() const;
    TWordView WordView() const;
    TByteView ByteView() const;
    void FillGrid(QTableWidget* grid, const std::vector<QStringList>& rows);
    void OptionsChanged();

    TCalFlashMemory* core_ = nullptr;
    bool filling_ = false;
};

} // namespace qrx
