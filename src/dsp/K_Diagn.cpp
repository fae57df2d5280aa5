/*
 * Checks each EEG channel once per second for clipping, noise, DC offset and impedance, and turns
 * the results into diagnostic codes, marker colours, table rows and step-by-step advice from a
 * guide text. Per sample, ClipCheck latches clipping per channel and RecordRawHistory keeps the
 * last second of raw samples in a per-channel ring. Once per second DiagnoseAll combines the
 * latched clips, a low-pass noise and baseline measure of that ring and the second's impedances
 * into codes. It then clears the latches and rebuilds the markers. Thresholds are parsed from text
 * cells by ParseDiagnosticSettings and include the noise filter's cutoff, so each band or
 * sample-rate change rebuilds the filter. TDiagnGuide splits its text into a '#' index and
 * numbered advice lines, which Guided and GuideNext walk for the marker ShowChannelGuide hits.
 */
#include "dsp/K_Diagn.h"

#include "platform/DelphiFormat.h"

#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace qrx
{

namespace
{

// The same lines as data/DiagnosticGuideText.txt, used when that file is missing.
static const char* const kBuiltInGuide[] = {
    "#002 003 004 053 052",
    "#003 004 053 004 053 052",
    "#004 004 053 004 053 052",
    "#005 004 006 054 006 052",
    "#006 003 054 006 052",
    "#008 003 054 006 052",
    "#011 005 041 042 043 044 045",
    "#021 003 047 048 049",
    "#023 001 051",
    "Do nothing.",
    "Adjust contact of body ground pad to skin.",
    "Wait 30 sec or until CMF impedance drops to the \"Not Low\" value specified in the SetUp tab.",
    "Drive CMF through hair.",
    "Drive CMF through hair.",
    "Wait 30 sec or until sensor impedance drops to the \"Not Low\" value specified in the SetUp tab.",
    "Drive sensor through hair.",
    "Sensor impedance recovery forecast is under construction.",
    "Drive sensor through hair.",
    "Press Analog Reset button.",
    "Press Analog Reset button.",
    "Can be bad contact to skin: turn on impedance control.",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Press Analog Reset button.",
    "Press Analog Reset button.",
    "Turn impedance driver off.",
    "Be sure the impedance driver is ON.If it is ON, return HS to manufacturer.",
    "Be sure the impedance driver is ON.If it is ON, return HS to manufacturer.",
    "There is no contact between CMF and skin. Drive electrode of CMF through hair.",
    "Be sure the impedance driver is ON.If it is ON, return HS to manufacturer.",
    "There is no contact between sensor and skin. Drive sensor through hair. If does not help, return HS to "
    "manufacturer.",
    "Wait for 30 sec. If not recovered, return HS to manufacturer.",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Reserved",
    "Noise in all channels with a similar pattern indicates at a CMF issue. Apply the noise resolving "
    "procedures to CMF.",
    "Periodic spikes indicate at pulsation of a blood vessel. Slightly shift the sensor and drive electrodes "
    "through hair.",
    "A motion or eye blink artifact.",
    "Lotion or another cosmetic substance on skin.",
    "Normal brain activity. A patient may be tired, excited, etc.",
    "Reserved",
    "If no response to reset, top sensor board is broken - send to manufacturer.",
    "If there is response to ANALOG RESET but error periodically sweeping from positive to negative "
    "clipping, look at the impedance between clipping. If it is high, adjust contact between electrode and "
    "skin.",
    "If it did not help, return HS to manufacturer.",
    "Reserved",
    "Return Headset to manufacturer.",
    "Call to manufacturer.",
    "Wait 60 sec or until CMF impedance drops to the \"Not Low\" value specified in the SetUp tab.",
    "Wait 60 sec or until sensor impedance drops to the \"Not Low\" value specified in the SetUp tab.",
};

// A channel whose impedance text equals this is treated as clipped by NumericalsRows.
const QString kNotActiveText = QStringLiteral("xxxx");

// Writes value only on success; surrounding blanks are ignored, and a non-finite result counts as
// a failure and leaves the old value in place.
bool ParseNumber(const QString& text, double& value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(v))
        value = v;
    return ok && std::isfinite(v);
}

QString Shown(double v)
{
    return FormatFixed(v, 4, 1);
}

} // namespace

// Indexed by code value; entries 12 to 20 are blank, and codes outside 0..DiagCode::Last give an
// empty string.
QString AlarmLabel(int code)
{
    static const std::array<const char*, 30> labels{"",
                                                    "No GND contact",
                                                    "CMF imp > normal",
                                                    "CMF imp >> normal",
                                                    "CMF imp High",
                                                    "S imp > normal",
                                                    "S imp >> normal",
                                                    "S imp still High",
                                                    "S imp High",
                                                    "DC pos High",
                                                    "DC neg High",
                                                    "S Noise High",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "",
                                                    "Pos clipping",
                                                    "Neg clipping",
                                                    "Both clipping",
                                                    "High imp error",
                                                    "Very Low CMF imp",
                                                    "Very High CMF imp",
                                                    "Very low S imp",
                                                    "Very High S imp",
                                                    "Very Low S noise"};
    if (code < 0 || code > DiagCode::Last)
        return {};
    return QString::fromLatin1(labels[std::size_t(code)]);
}

// Negative codes are inactive, 0 is good, 1..DiagCode::LastWarning are warnings and anything above
// is an alarm.
DiagnSeverity SeverityOf(int code)
{
    if (code < 0)
        return DiagnSeverity::NotActive;
    if (code == 0)
        return DiagnSeverity::Good;
    if (code <= DiagCode::LastWarning)
        return DiagnSeverity::Warning;
    return DiagnSeverity::Alarm;
}

TMarkerColors MarkerColorsFor(int code)
{
    const QColor black(0, 0, 0), silver(0xC0, 0xC0, 0xC0), white(0xFF, 0xFF, 0xFF);
    const QColor navy(0, 0, 0x80), green(0, 0x80, 0), maroon(0x80, 0, 0), yellow(0xFF, 0xFF, 0),
        red(0xFF, 0, 0);
    // Three colours per severity, in TMarkerColors' member order.
    switch (SeverityOf(code)) {
    case DiagnSeverity::NotActive:
        return {black, silver, white};
    case DiagnSeverity::Good:
        return {navy, green, white};
    case DiagnSeverity::Warning:
        return {maroon, yellow, red};
    case DiagnSeverity::Alarm:
        return {maroon, red, white};
    }
    // Reached only for a value outside the four enumerators; falls back to the inactive colours.
    return {black, silver, white};
}

const QStringList& DiagnCheckNames()
{
    static const QStringList names{QStringLiteral("Clipping"), QStringLiteral("Noise"),
                                   QStringLiteral("Impedance"), QStringLiteral("DC offset")};
    return names;
}

// ---------------------------------------------------------------- guide

const QStringList& TDiagnGuide::BuiltInText()
{
    // Built once, on first use.
    static const QStringList text = [] {
        QStringList l;
        for (const char* line : kBuiltInGuide)
            l << QString::fromLatin1(line);
        return l;
    }();
    return text;
}

void TDiagnGuide::Load(const QString& path)
{
    QFile f(path);
    // Only a missing file falls back to the built-in text; a file that exists but cannot be opened
    // yields an empty list, which clears the guide.
    if (!f.exists()) {
        SetText(BuiltInText());
        return;
    }
    QStringList lines;
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream in(&f);
        while (!in.atEnd())
            lines << in.readLine();
    }
    SetText(lines);
}

void TDiagnGuide::SetText(const QStringList& lines)
{
    index_.clear();
    advice_.clear();
    bool inIndex = true;
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Only the unbroken run of '#' lines at the top is index; after the first other line, even
        // '#' lines become advice, numbered from 0. For "#007 002 010 011" the entry gets code 7
        // and keeps "007 002 010 011".
        if (inIndex && line.startsWith(u'#')) {
            const QString rest = line.mid(1);
            index_.push_back(Entry{Field(rest, 1), rest});
            continue;
        }
        inIndex = false;
        advice_ << line;
    }
}

const TDiagnGuide::Entry* TDiagnGuide::IndexFor(int code) const
{
    // Linear search; with duplicate codes the first entry wins, and the pointer stays valid until
    // the next SetText.
    for (const Entry& e : index_)
        if (e.Code == code)
            return &e;
    return nullptr;
}

int TDiagnGuide::Field(const QString& line, int k)
{
    if (k < 1)
        return -2;
    // Fields are three characters wide with one separator, so field k starts at 4k-4 and field 3
    // covers characters 8 to 10. A field past the end, a non-number or a negative number gives -2.
    const QString text = line.mid(4 * k - 4, 3).trimmed();
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok && v >= 0 ? v : -2;
}

const QString* TDiagnGuide::Advice(int n) const
{
    if (n < 0 || n >= advice_.size())
        return nullptr;
    // Pointer into advice_, valid until the next SetText.
    return &advice_[n];
}

// ---------------------------------------------------------------- diagnostics

TDiagn::TDiagn()
{
    // Each marker starts inactive, and the history is sized for 300 samples per second until a
    // model sets the real rate.
    codes_.fill(DiagCode::NotActive);
    guide_.SetText(TDiagnGuide::BuiltInText());
    SetSampleRate(300);
}

void TDiagn::InitDiagnostics(const TDefPar& dp)
{
    // Keeps channel loops inside the fixed per-channel arrays even for a bad sensor count.
    numSensors_ = std::clamp(dp.NumSensors, 1, MaxSensors);
    cmfChannel_ = dp.CMFChannel;
    nominalScale_ = dp.NominalScale;
    labels_ = dp.SensorLabels;
    diagram_ = dp.DiagramLabels;
    sortOrder_ = dp.SensorSortOrder;
    excluded_.clear();
    // Up to three auxiliary sensors, read from index 1, are excluded from diagnosis and from the
    // CMF mean.
    for (int k = 1; k <= std::clamp(dp.NumAuxSensors, 0, 3); ++k)
        excluded_.push_back(dp.AuxSensors[k]);
    // The settings start from the headset record's threshold texts.
    TDiagnSettingsText cells = SettingsText();
    // Empty headset cells keep the current thresholds; parse errors are dropped here, and a bad
    // cell keeps its previous value.
    for (int i = 0; i < 6; ++i)
        if (!dp.ImpedanceThresholds[std::size_t(i)].Value.isEmpty())
            cells.Impedance[std::size_t(i)] = dp.ImpedanceThresholds[std::size_t(i)].Value;
    for (int i = 0; i < 3; ++i)
        if (!dp.NoiseThresholds[std::size_t(i)].Value.isEmpty())
            cells.Noise[std::size_t(i)] = dp.NoiseThresholds[std::size_t(i)].Value;
    ParseDiagnosticSettings(cells);
    // Only on a real change, since SetSampleRate discards the raw history.
    if (dp.SampleRate > 0 && dp.SampleRate != rate_)
        SetSampleRate(dp.SampleRate);
    ResetDiagnostics();
}

void TDiagn::SetSampleRate(int rate)
{
    if (rate <= 0)
        return;
    rate_ = rate;
    // One second of history per channel (rate samples each), plus a counter per slot and the
    // scratch row NoiseCheck uses.
    history_.assign(MaxSensors, std::vector<float>(std::size_t(rate), 0.0f));
    counters_.assign(std::size_t(rate), 0);
    scratch_.assign(std::size_t(rate), 0.0);
    write_ = 0;
    filled_ = 0;
    BuildNoiseFilter();
}

void TDiagn::BuildNoiseFilter()
{
    constexpr double pi = 3.141593; // as the headset's own tools compute it
    // c is the cutoff as a fraction of the Nyquist frequency: 60 Hz at 300 samples per second
    // gives c = 0.4.
    const double c = 2.0 * th_.LpBandHz / std::max(rate_, 1);
    // Stored halved because NoiseCheck doubles the centre tap, while each side tap is applied to
    // both neighbours at distance k.
    h_[0] = c / 2.0;
    // Windowed sinc: the sinc at k·c times c, shaped by a raised cosine that falls to 0 at k =
    // kFilterTaps.
    for (int k = 1; k <= kFilterTaps; ++k)
        h_[std::size_t(k)] =
            std::sin(k * pi * c) * c / (k * pi * c) * 0.5 * (1.0 + std::cos(pi * k / kFilterTaps));
}

void TDiagn::ResetDiagnostics()
{
    codes_.fill(DiagCode::NotActive);
    clip_.fill(0);
    lastClip_.fill(0);
    clipExcluded_.fill(false);
    noise_.fill(0);
    baseline_.fill(0);
    for (auto& t : texts_)
        t.fill(QString());
    shownImp_.fill(0);
    shownCmfImp_.fill(0);
    shownSnr_.fill(0);
    shownCmfSnr_.fill(0);
    write_ = 0;
    filled_ = 0;
    seconds_ = 0;
    // Rebuilt so the markers show every channel inactive at once.
    BuildMarkers();
}

void TDiagn::SetExcluded(const std::vector<int>& channels)
{
    excluded_ = channels;
}

bool TDiagn::IsExcluded(int channel) const
{
    return std::find(excluded_.begin(), excluded_.end(), channel) != excluded_.end();
}

TDiagnSettingsText TDiagn::SettingsText() const
{
    TDiagnSettingsText t;
    // Up to ten significant digits.
    auto num = [](double v) { return QString::number(v, 'g', 10); };
    // The cell order here is the order ParseDiagnosticSettings reads them in.
    t.Impedance = {num(th_.VeryLowImp), num(th_.NotLowImp),   num(th_.AdjustImp),
                   num(th_.HighImp),    num(th_.VeryHighImp), num(th_.Snr)};
    t.Noise = {num(th_.VeryLowNoise), num(th_.VeryHighNoise), num(th_.LpBandHz)};
    t.DcOffset = num(th_.DcPercent);
    return t;
}

QStringList TDiagn::ParseDiagnosticSettings(TDiagnSettingsText& cells)
{
    QStringList errors;
    // Taken before any parsing, so a rejected cell reverts to the text of its still-unchanged
    // threshold.
    const TDiagnSettingsText old = SettingsText();
    std::array<double*, 6> imp{&th_.VeryLowImp, &th_.NotLowImp,   &th_.AdjustImp,
                               &th_.HighImp,    &th_.VeryHighImp, &th_.Snr};
    for (std::size_t i = 0; i < imp.size(); ++i) {
        // A good parse writes straight into the threshold; a failed one leaves it and restores the
        // cell's text.
        if (!ParseNumber(cells.Impedance[i], *imp[i])) {
            errors << QStringLiteral("Impedance parameter ") + cells.Impedance[i] +
                          QStringLiteral(" is not a number!");
            cells.Impedance[i] = old.Impedance[i];
        }
    }
    if (!ParseNumber(cells.Noise[0], th_.VeryLowNoise)) {
        errors << QStringLiteral("Noise parameter ") + cells.Noise[0] + QStringLiteral(" is not a number!");
        cells.Noise[0] = old.Noise[0];
    }
    if (!ParseNumber(cells.Noise[1], th_.VeryHighNoise)) {
        errors << QStringLiteral("Noise parameter ") + cells.Noise[1] + QStringLiteral(" is not a number!");
        cells.Noise[1] = old.Noise[1];
    }
    // Parsed into a local first, so a band below 50 Hz can be rejected without changing the
    // cutoff.
    double band = th_.LpBandHz;
    if (!ParseNumber(cells.Noise[2], band)) {
        errors << QStringLiteral("Noise parameter ") + cells.Noise[2] + QStringLiteral(" is not a number!");
        cells.Noise[2] = old.Noise[2];
    } else if (band < 50.0) {
        errors << QStringLiteral("Min LP band is ") + DelphiFormat(u"%3d", {50}) + QStringLiteral(" Hz");
        cells.Noise[2] = old.Noise[2];
    } else {
        th_.LpBandHz = band;
    }
    if (!ParseNumber(cells.DcOffset, th_.DcPercent)) {
        errors << QStringLiteral("DC Offset parameter ") + cells.DcOffset +
                      QStringLiteral(" is not a number!");
        cells.DcOffset = old.DcOffset;
    }
    // Rebuilt even when the band did not change.
    BuildNoiseFilter();
    return errors;
}

void TDiagn::ClipCheck(std::span<const float> raw)
{
    // Compared in single precision, as the samples are: a full-scale sample equals the limit.
    const float limit = float(nominalScale_ * 32767.0);
    // The CMF channel's limit is 247 times the sensor limit; with nominalScale 0.5 the sensor
    // limit is 16383.5.
    const float cmfLimit = float(nominalScale_ * 32767.0 * 247.0);
    const int n = std::min<int>(numSensors_, int(raw.size()));
    for (int i = 1; i <= n; ++i) {
        int& clip = clip_[std::size_t(i)];
        // Both directions were already seen this second.
        if (clip == DiagCode::BothClipping)
            continue;
        const float l = i == cmfChannel_ ? cmfLimit : limit;
        const float x = raw[std::size_t(i - 1)];
        // A positive clip after a negative one in the same second becomes both, and the reverse
        // likewise.
        if (x >= l)
            clip = clip == DiagCode::NegClipping ? DiagCode::BothClipping : DiagCode::PosClipping;
        else if (x <= -l)
            clip = clip == DiagCode::PosClipping ? DiagCode::BothClipping : DiagCode::NegClipping;
        // The channel stays out of this second's CMF mean even if later samples are in range.
        if (clip != 0)
            clipExcluded_[std::size_t(i)] = true;
    }
}

void TDiagn::RecordRawHistory(std::span<const float> raw)
{
    if (rate_ <= 0)
        return;
    const int n = std::min<int>(MaxSensors, int(raw.size()));
    for (int i = 0; i < n; ++i)
        history_[std::size_t(i)][std::size_t(write_)] = raw[std::size_t(i)];
    counters_[std::size_t(write_)] = counter_++;
    // write_ wraps at one second, and filled_ stops at rate_, which tells NoiseCheck whether the
    // ring is full.
    write_ = write_ + 1 == rate_ ? 0 : write_ + 1;
    if (filled_ < rate_)
        ++filled_;
}

int TDiagn::NoiseCheck(int channel, int clipCode)
{
    const int length = filled_;
    // The filter needs kFilterTaps samples on each side, so a shorter history gives code 0.
    if (length <= 2 * kFilterTaps)
        return 0;
    // One output per centre from kFilterTaps to length - kFilterTaps - 1; with 300 samples and 20
    // taps, m = 260.
    const int m = length - 2 * kFilterTaps;
    // Oldest first: the ring starts at the write position once it has wrapped.
    const std::vector<float>& ring = history_[std::size_t(channel - 1)];
    // Until the ring is full, the data start at slot 0.
    const int start = length < rate_ ? 0 : write_;
    double* x = scratch_.data();
    for (int s = 0, j = start; s < length; ++s) {
        x[s] = ring[std::size_t(j)];
        if (++j == rate_)
            j = 0;
    }
    double sum = 0;
    for (int s = 0; s < m; ++s)
        sum += x[s];
    // The baseline is the mean of the first m samples, not of the whole history.
    const double mean = sum / m;
    int code = 0;
    if (clipCode <= DiagCode::LastWarning && CheckOn(DiagnCheck::DcOffset)) {
        // The DC limit is a percentage of full scale: nominalScale 1 and 10 % give 3276.7.
        const double limit = nominalScale_ * 32767.0 * th_.DcPercent / 100.0;
        if (mean < -limit)
            code = DiagCode::DcNegHigh;
        else if (mean > limit)
            code = DiagCode::DcPosHigh;
    }
    // Removing the mean keeps the DC level out of the noise figure.
    for (int s = 0; s < length; ++s)
        x[s] -= mean;
    double energy = 0;
    for (int s = 0; s < m; ++s) {
        const double* centre = x + s + kFilterTaps;
        // Symmetric FIR: the centre tap plus pairs at distance k.
        double y = h_[0] * 2.0 * centre[0];
        for (int k = 1; k <= kFilterTaps; ++k)
            y += h_[std::size_t(k)] * (centre[k] + centre[-k]);
        energy += y * y;
    }
    // RMS of the filtered signal; text 1 holds the noise and text 2 the baseline.
    const double noise = std::sqrt(energy / m);
    noise_[std::size_t(channel)] = noise;
    baseline_[std::size_t(channel)] = mean;
    texts_[std::size_t(channel)][1] = Shown(noise);
    texts_[std::size_t(channel)][2] = Shown(mean);
    // A noise code replaces a DC code found above; noise within range keeps it.
    if (noise < th_.VeryLowNoise)
        code = DiagCode::VeryLowNoise;
    else if (noise > th_.VeryHighNoise)
        code = DiagCode::NoiseHigh;
    return code;
}

int TDiagn::ImpedanceCheck(double z, double r) const
{
    // Bands are tested in order, so a low SNR wins over any impedance. With thresholds 5, 10, 20,
    // 40, 100 and z = 15, every test fails until z < 20 gives SensorImpAboveNormal.
    if (r < th_.Snr)
        return DiagCode::HighImpError;
    if (z > th_.VeryLowImp && z < th_.NotLowImp)
        return DiagCode::Good;
    if (z < th_.VeryLowImp)
        return DiagCode::VeryLowSensorImp;
    if (z > th_.VeryHighImp)
        return DiagCode::VeryHighSensorImp;
    if (z > th_.HighImp)
        return DiagCode::SensorImpHigh;
    if (z > th_.AdjustImp)
        return DiagCode::SensorImpFarAboveNormal;
    if (z < th_.AdjustImp)
        return DiagCode::SensorImpAboveNormal;
    return DiagCode::Good;
}

int TDiagn::CmfCheck(const TImpedance& imp, double* meanOut) const
{
    double sum = 0;
    int count = 0;
    for (int i = 1; i <= numSensors_; ++i) {
        // Left out of the mean: channels that are excluded or clipped this second, and those whose
        // CMF SNR is not above the SNR threshold.
        if (IsExcluded(i) || clipExcluded_[std::size_t(i)])
            continue;
        if (imp.CMFImpSNR[std::size_t(i - 1)] > th_.Snr) {
            sum += imp.CMFImpedance[std::size_t(i - 1)];
            ++count;
        }
    }
    // With no usable channel, meanOut is left untouched.
    if (count == 0)
        return DiagCode::NotActive;
    const double mean = sum / count;
    if (meanOut)
        *meanOut = mean;
    int code = DiagCode::Good;
    if (mean < th_.VeryLowImp)
        code = DiagCode::VeryLowCmfImp;
    if (mean > th_.VeryHighImp)
        code = DiagCode::VeryHighCmfImp;
    // Only within the extremes; later tests overwrite earlier ones, so the highest threshold
    // passed wins. With NotLow 10, Adjust 20 and High 40, a mean of 25 gives CmfImpFarAboveNormal.
    if (code == DiagCode::Good) {
        if (mean > th_.NotLowImp)
            code = DiagCode::CmfImpAboveNormal;
        if (mean > th_.AdjustImp)
            code = DiagCode::CmfImpFarAboveNormal;
        if (mean > th_.HighImp)
            code = DiagCode::CmfImpHigh;
    }
    return code;
}

void TDiagn::DiagnoseAll(const TImpedance* imp)
{
    for (int i = 1; i <= numSensors_; ++i) {
        auto& texts = texts_[std::size_t(i)];
        // Without impedances this second, the previous values and texts stay shown.
        if (imp) {
            const std::size_t k = std::size_t(i - 1);
            shownImp_[std::size_t(i)] = imp->SensorImpedance[k];
            shownCmfImp_[std::size_t(i)] = imp->CMFImpedance[k];
            shownSnr_[std::size_t(i)] = imp->SensorImpSNR[k];
            shownCmfSnr_[std::size_t(i)] = imp->CMFImpSNR[k];
            texts[0] = FormatFixed(imp->SensorImpedance[k], 4, 2);
            texts[3] = FormatFixed(imp->SensorImpSNR[k], 4, 1);
        }
        // The CMF channel is judged through its own marker after the loop.
        if (i == cmfChannel_ || IsExcluded(i)) {
            codes_[std::size_t(i)] = DiagCode::NotActive;
            continue;
        }
        int code = DiagCode::Good;
        const int clip = clip_[std::size_t(i)];
        if (clip != 0) {
            // A clip code overrides every other check and blanks all four texts.
            code = clip;
            texts.fill(kNotActiveText);
        } else {
            if (CheckOn(DiagnCheck::Noise)) {
                const int c = NoiseCheck(i, clip);
                if (c > 0)
                    code = c;
            }
            // Runs only when the noise check found no alarm; a nonzero result replaces a noise
            // warning.
            if (code <= DiagCode::LastWarning && CheckOn(DiagnCheck::Impedance) && imp) {
                const std::size_t k = std::size_t(i - 1);
                const int c = ImpedanceCheck(imp->SensorImpedance[k], imp->SensorImpSNR[k]);
                if (c > 0)
                    code = c;
            }
        }
        codes_[std::size_t(i)] = code;
    }
    // The CMF marker follows the last sensor's marker.
    const int cmfMarker = numSensors_ + 1;
    cmfMean_ = 0;
    codes_[std::size_t(cmfMarker)] = imp ? CmfCheck(*imp, &cmfMean_) : DiagCode::NotActive;
    auto& cmfTexts = texts_[std::size_t(cmfMarker)];
    if (codes_[std::size_t(cmfMarker)] == DiagCode::NotActive)
        cmfTexts.fill(QStringLiteral("NA"));
    else
        cmfTexts = {FormatFixed(cmfMean_, 4, 2), QString(), QString(), QString()};
    // The clip latches become the last second's flags and restart, so each DiagnoseAll must follow
    // that second's ClipCheck calls.
    lastClip_ = clip_;
    clip_.fill(0);
    clipExcluded_.fill(false);
    ++seconds_;
    BuildMarkers();
}

std::array<bool, MaxSensors> TDiagn::ClippingFlags() const
{
    std::array<bool, MaxSensors> flags{};
    // flags[0] is channel 1, taken from the last finished second.
    for (int i = 1; i <= MaxSensors; ++i)
        flags[std::size_t(i - 1)] = lastClip_[std::size_t(i)] != 0;
    return flags;
}

std::array<std::uint8_t, MaxSensors> TDiagn::StatusCodes() const
{
    std::array<std::uint8_t, MaxSensors> out{};
    // Negative (inactive) codes become 0.
    for (int i = 1; i <= MaxSensors; ++i)
        out[std::size_t(i - 1)] = std::uint8_t(std::clamp(codes_[std::size_t(i)], 0, 255));
    return out;
}

void TDiagn::BuildMarkers()
{
    markers_.clear();
    // Markers 0 to numSensors+1, the last being the CMF marker; each marker's Index equals its
    // position, which Guided relies on.
    markers_.reserve(std::size_t(numSensors_ + 2));
    for (int i = 0; i <= numSensors_ + 1; ++i) {
        // A marker number outside the diagram table reuses the nearest end entry.
        const TDiagramEntry& d = diagram_[std::clamp(i, TDiagnLabelsArr::Low, TDiagnLabelsArr::High)];
        TDiagnMarker m;
        m.Index = i;
        m.X = d.X;
        m.Y = d.Y;
        m.Size = d.Size > 0 ? d.Size : 35;
        m.Name = i == numSensors_ + 1 ? QStringLiteral("cmf") : d.Name;
        m.Code = codes_[std::size_t(i)];
        markers_.push_back(m);
    }
}

std::vector<TDiagnRow> TDiagn::NumericalsRows(bool cmf) const
{
    std::vector<int> channels;
    for (int c = 1; c <= numSensors_; ++c)
        channels.push_back(c);
    // Ordered by sortOrder_ rank, or by the channel's own number past its end; the stable sort
    // keeps equal ranks in channel order.
    std::stable_sort(channels.begin(), channels.end(), [&](int a, int b) {
        const int ra = a - 1 < int(sortOrder_.size()) ? sortOrder_[std::size_t(a - 1)] : a;
        const int rb = b - 1 < int(sortOrder_.size()) ? sortOrder_[std::size_t(b - 1)] : b;
        return ra < rb;
    });
    std::vector<TDiagnRow> rows;
    rows.reserve(channels.size());
    for (int c : channels) {
        const auto& t = texts_[std::size_t(c)];
        TDiagnRow row;
        row.Channel = c;
        row.Label = c == cmfChannel_ ? QStringLiteral("CM") : labels_[std::size_t(c)];
        const bool clipped = t[0] == kNotActiveText;
        row.Clipped = clipped;
        if (clipped) {
            row.Impedance = row.Noise = row.Baseline = row.Snr = kNotActiveText;
        } else {
            // cmf selects the CMF impedance and SNR columns; noise and baseline are the same in
            // both views.
            row.Impedance = cmf ? FormatFixed(shownCmfImp_[std::size_t(c)], 4, 2) : t[0];
            row.Snr = cmf ? FormatFixed(shownCmfSnr_[std::size_t(c)], 4, 1) : t[3];
            row.Noise = t[1];
            row.Baseline = t[2];
        }
        rows.push_back(row);
    }
    return rows;
}

// ---------------------------------------------------------------- guide view

TGuideView TDiagn::ShowChannelGuide(int x, int y)
{
    for (const TDiagnMarker& m : markers_) {
        const double half = m.Size / 2.0;
        // Hit test on an open square of side Size centred on the marker; the first marker
        // containing the point wins.
        if (x > m.X - half && x < m.X + half && y > m.Y - half && y < m.Y + half) {
            if (m.Index == cmfChannel_ && cmfChannel_ != 0)
                return {};
            // Kept so GuideNext can extend the same memo.
            view_ = Guided(m.Index);
            return view_;
        }
    }
    return {};
}

TGuideView TDiagn::Guided(int marker)
{
    TGuideView v;
    // A new selection restarts the step walk and keeps Next off until an index entry is found.
    guideStep_ = 0;
    guideCode_ = -1;
    if (guide_.Empty()) {
        v.Memo << QStringLiteral(
            "No error diagnostics. The file SensorFix.txt has to be in the working directory.");
        return v;
    }
    const TDiagnMarker& m = markers_[std::size_t(marker)];
    const int code = m.Code;
    v.Memo << QStringLiteral("Selected Channel is ") + m.Name + QStringLiteral("(") +
                  QString::number(marker) + QStringLiteral(")");
    if (code < 0)
        v.Memo << QStringLiteral("The channels is not active");
    else if (code == 0)
        v.Memo << QStringLiteral("The channel is Good");
    else if (code <= DiagCode::LastWarning)
        v.Memo << QStringLiteral("Warning: ") + AlarmLabel(code);
    else
        v.Memo << QStringLiteral("Alarm: ") + AlarmLabel(code);
    v.Memo << QStringLiteral("-----------------------");
    if (code >= 0) {
        // The advice line number is the code itself, counted from the first non-'#' line of the
        // guide.
        if (const QString* line = guide_.Advice(code))
            v.Memo << *line;
        else
            v.Error = QStringLiteral("Cannot read the field #") + QString::number(code);
    }
    if (code >= 0 && guide_.IndexFor(code)) {
        guideCode_ = code;
        v.NextEnabled = true;
    }
    return v;
}

TGuideView TDiagn::GuideNext()
{
    TGuideView& v = view_;
    v.Error.clear();
    // Each call appends one step to the memo that Guided started.
    const TDiagnGuide::Entry* entry = guideCode_ >= 0 ? guide_.IndexFor(guideCode_) : nullptr;
    if (!entry || !v.NextEnabled) {
        v.NextEnabled = false;
        return v;
    }
    // Field 2 is the step count and fields 3 onward are advice line numbers: for "007 002 010 011"
    // the first call shows advice 10, and the second shows 11 and turns Next off.
    const int count = TDiagnGuide::Field(entry->Line, 2);
    if (count < 0) {
        v.Error = QStringLiteral("Cannot read the field #2");
        v.NextEnabled = false;
        guideStep_ = 0;
        return v;
    }
    const int field = 3 + guideStep_;
    const int lineNo = TDiagnGuide::Field(entry->Line, field);
    const QString* line = lineNo >= 0 ? guide_.Advice(lineNo) : nullptr;
    v.Memo << QStringLiteral("------------------------");
    if (line)
        v.Memo << *line;
    else
        v.Error = QStringLiteral("Cannot read the field #") + QString::number(field);
    ++guideStep_;
    // After the last step or an unreadable one, Next turns off and the walk starts over.
    if (guideStep_ >= count || !line) {
        v.NextEnabled = false;
        guideStep_ = 0;
    }
    return v;
}

} // namespace qrx
