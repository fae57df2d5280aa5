#pragma once
// Montages: what each plot line shows (a sensor, a difference of two sensors, a sensor against the
// average of a chosen set, or nothing), applied to every filtered sample vector, and the ".mtg"
// montage files.
//
// The montage owns its rows (what each line shows, its caption, scale and colour) and the chart
// colours a montage file carries (background, tracer, grid, trigger). The core keeps the Montage
// tab's state as plain fields (the two reference lists, the scale column, the auto-scale marks, the
// default-montage box); the window keeps its controls in step with them and drives the operations
// below. Messages go to `Messages`, which the owner supplies (the session passes them on as its
// reports; without one they are logged).
#include "dsp/K_Filters.h"
#include "model/K_Defpar.h"
#include "platform/OperatorReport.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <vector>

namespace qrx {

// One montage row. The arithmetic uses `Active` and `Ref`; `Sign` is kept for display.
struct TMontage_Record {
    std::int32_t Active = 0; // plotted index: 0 none, 1..N sensor, N+1 reference position, N+2 average
    std::int32_t Sign = 0;   // -1 when the row subtracts its reference
    std::int32_t Ref = 0;    // reference index, same index space as `Active`
    QString Caption;         // shown beside the plot
    float Scale = -1.0f;     // fixed display scale in microvolts, -1 = none
    QColor Colour{0, 0, 0};  // the row's trace
    bool operator==(const TMontage_Record&) const = default;
};
using TMontage_Updated = IndexedArray<TMontage_Record, 1, MaxPlots>;

class TMontage {
public:
    explicit TMontage(TDefPar& def);

    TDefPar& Def;

    // Average-reference set and the other sensors (labels); each label is in exactly one list.
    QStringList MontAveListBox;
    QStringList MontSensListBox;
    // Rows 1..25 (plot lines; the file keeps N of them and N + 1 colours).
    TMontage_Updated Rows{};
    // Chart colours saved with a montage besides the rows' own.
    QColor BackgroundColor{0xFF, 0xFF, 0xFF};
    QColor TracerColor{0x80, 0x80, 0x80};
    QColor GridColor{0xC0, 0xC0, 0xC0};
    QColor TriggerColor{0x00, 0x00, 0xFF};
    // Per row 1..25 (element 0 = row 1): automatic scaling mark and the scale column's text.
    std::array<bool, MaxPlots> AutoScale{};
    std::array<QString, MaxPlots> ScaleCells{};
    bool DefaultLoad = true; // "Headset Default Montage"
    QString FileName;        // current montage file (persisted as "Montage")
    QString TabCaption;      // "Montage:" + name
    // Folder holding "Montages"; beside the program unless set.
    QString ProgramDir;
    // Copy of the montaged vector for the outputs ("Rec by Montage").
    TWorkVector MontageOutput{};
    // Where loading, saving and the tab's operations tell the operator what went wrong.
    MessageSink Messages;
    // Called after a successful load so the window rebuilds its plot panel and diagnostics order.
    std::function<void()> OnLoaded;

    // Default rows of a model (rows' indices, colours, scales; captions come from RebuildRows).
    void InitMontageOrder(HeadsetModel model);
    // Makes one row from an active and a reference index, setting its caption.
    void BuildMontageRecord(int row, int active, int ref);
    // BuildMontageRecord on rows 1..25 from their own indices, 0 read as the reference position.
    void RebuildRows();
    // After a model change: default rows, captions, lists, then the model's default file when
    // "Headset Default Montage" is checked.
    void ApplyModelChange(HeadsetModel model);

    // Re-references the working vector in place (rows 1..min(NumPlots, 24)) and copies it to
    // MontageOutput. No allocation.
    void ApplyMontage(TWorkVector& x);

    bool SaveMontage(const QString& fileName);
    // Number of lines of the file on success, 0 on failure (its messages shown).
    int LoadMontage(const QString& fileName);
    // The folder of the montages shipped with the program (read-only to the operator).
    QString ShippedMontageFolder() const;
    // The model's default file, or empty when it does not exist (or no model is given).
    QString DefaultMontageFile(std::optional<HeadsetModel> model) const;
    bool LoadDefaultMontage();

    // Captions of the plot lines: rows 1..NumPlots.
    QStringList PlotCaptions() const;

    // First index 0..26 whose label equals `text` with its blanks removed, or -1.
    int LabelIndex(const QString& text) const;

    // --- Montage tab editor ---
    // Entries of both drop-down lists: SensorLabels[1..N+2] in alphabetical order.
    QStringList ComboLabels() const;
    struct TRowEdit {
        int Row = 0;    // chosen row 1..25, 0 = none
        QString Active; // chosen entries of the two lists, empty = none
        QString Ref;
    };
    // Rebuilds the chosen row from the chosen labels after the editor's checks. A list whose choice
    // was refused is set back in `edit`. False when a check stopped the edit.
    bool EditRow(TRowEdit& edit);
    // Move labels into or out of the average-reference set. True when rows that used the average
    // had to fall back to the reference position (the lists showing it go back to its label).
    bool MoveToAverage(const QStringList& labels);
    bool MoveToSensors(const QStringList& labels);
    // A scale cell of row 1..25 edited: a positive number becomes the row's scale, else -1.
    void SetScaleCell(int row, const QString& text);
    // Resolves the average set's channels; ApplyMontage calls it again whenever the labels, the set
    // or the sensor count have changed since.
    void RefreshAverage();

private:
    int N() const { return Def.NumSensors; }
    QString Label(int index) const;
    int RowLabelIndex(const QString& label) const;
    void SyncSensorList();
    bool FallBackFromAverage();

    std::vector<int> aveChannels_; // 1..N entries of the average set
    int aveCount_ = 0;             // entries that count (the reference position adds 0)
    int aveSensors_ = -1;          // NumSensors the cache was built for
    // Labels and set the cache was built from (shared copies, so a change shows without comparing text).
    TSensLabelsArr aveLabels_;
    QStringList aveList_;
};

} // namespace qrx
