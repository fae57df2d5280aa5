#pragma once
// The signal analyses the session runs beside the per-sample chain, in one place: diagnostics,
// spectrum, accelerometer and temperature. The session makes one, calls OnSample for every sample
// the chain releases and OncePerSecond from the once-per-second analyses; the windows bind to the
// three parts (HeadDiagram to Diagn, TFMath to Psd, TAccel to Accel).
//
// Thread: UI thread. Units: microvolts (raw = calibrated, before filters; working = after filters
// and montage, plot line 1 first), packet ticks of 1/1800 s. No allocation per sample.
#include "dsp/K_Accel.h"
#include "dsp/K_Diagn.h"
#include "dsp/K_Impedance.h"
#include "dsp/K_PSD.h"

#include <span>

namespace qrx
{

class TAnalyses
{
  public:
    TAnalyses() = default;

    // After a model change: diagnostics tables and guide, the temperature channel.
    void OnModelChanged(const TDefPar& dp, const QString& guidePath)
    {
        Diagn.InitDiagnostics(dp);
        Diagn.LoadGuide(guidePath);
        Accel.FindTemperatureChannel(dp.SensorLabels, dp.NumSensors);
        SetSampleRate(dp.SampleRate);
    }
    void SetSampleRate(int rate)
    {
        if (rate <= 0)
            return;
        rate_ = rate;
        Diagn.SetSampleRate(rate);
        Psd.SetSampleRate(rate);
        Accel.SetSampleRate(rate);
    }

    // Per sample, after the trigger fix released it.
    void OnSample(std::span<const float> raw, std::span<const float> working)
    {
        if (DiagnosticsOn)
            Diagn.ClipCheck(raw);
        Diagn.RecordRawHistory(raw);
        Accel.AccumulateTemperature(raw);
        if (Psd.Enabled)
            Psd.PushSpectrumSample(working);
    }

    // Once per second, after the impedance step. `impedance` null when no impedances were computed
    // this second; `recordingSeconds` >= 0 while a binary recording runs.
    void OncePerSecond(const TImpedance* impedance, std::uint32_t packetTime, double recordingSeconds = -1.0)
    {
        if (DiagnosticsOn)
            Diagn.DiagnoseAll(impedance);
        if (Psd.Enabled)
            Psd.ComputeSpectrum(packetTime, recordingSeconds);
        if (Accel.RunChecked && Accel.AccelRate > 0)
            Accel.OncePerSecond();
        Accel.ShowTemperature(1, rate_);
    }

    bool DiagnosticsOn = true; // "Run Diagn"
    TDiagn Diagn;
    TPsd Psd;
    TAccelerometer Accel;

  private:
    int rate_ = 300;
};

} // namespace qrx
