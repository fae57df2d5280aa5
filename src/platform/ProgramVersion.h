#pragma once
// The program's name and version as one text: the main window's caption, the
// data logger of every recording and what --version prints.
namespace qrx {

inline constexpr char kProgramCaption[] = "QRX-Streamer-v.1.08.44";

} // namespace qrx
