#include "app/AppWindows.h"

#include "app/uFViewer.h"
#include "session/AcqSession.h"
#include "windows/SimpMsg.h"
#include "windows/fusdcard.h"
#include "windows/uF_edf.h"
#include "windows/ufAccel.h"
#include "windows/ufCalUserView.h"
#include "windows/ufCaliView.h"
#include "windows/ufComStat.h"
#include "windows/ufCommCntr.h"
#include "windows/ufMath.h"
#include "windows/ufValidate.h"

namespace qrx {

AppWindows::AppWindows(const AppOptions& options) {
    session_ = std::make_unique<TAcqSession>();
    viewer_ = std::make_unique<TViewer>(options, *session_, this);
    others_[Calibrate] = std::make_unique<TfrmCalibrate>();
    others_[CommCntr] = std::make_unique<TfrmCommCntr>();
    others_[CalUserView] = std::make_unique<TfrmCalUserView>();
    others_[QrxSd] = std::make_unique<TQRX_SD>();
    others_[Edf] = std::make_unique<TEDF_Form>();
    others_[Math] = std::make_unique<TFMath>(session_->Analyses().Psd);
    others_[ComStats] = std::make_unique<TFrmComStats>();
    others_[Accel] = std::make_unique<TAccel>(session_->Analyses().Accel);
    others_[Validate] = std::make_unique<TfrmValidate>();
    others_[SimpleMsg] = std::make_unique<TSimpleMsg>();
}

AppWindows::~AppWindows() {
    // The main window goes last: the others may still refer to it.
    for (auto it = others_.rbegin(); it != others_.rend(); ++it) it->reset();
    viewer_.reset();
    session_.reset();
}

void AppWindows::HideAll() {
    for (auto& w : others_)
        if (w) w->hide();
}

} // namespace qrx
