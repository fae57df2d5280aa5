/*
 * Turns headset response and alarm packets into one-line operator texts. ResponseText reads the
 * code in byte 6 and sends error codes to ErrorResponseText. Any other code is looked up in the
 * master or slave response table, and the entry's payload kind decides how bytes from offset 8
 * become arguments for its Delphi-style format; a format that rejects its arguments is tried again
 * with plain words. AlarmText uses byte 6 as a position in the alarm table and byte 7 as a form
 * flag and count. All packet reads go through B, W and D, so bytes past the packet store read as
 * zero, and nothing here keeps state between calls.
 */
#include "link/MessageText.h"

#include "link/uPacket.h"
#include "platform/DelphiFormat.h"

#include <array>
#include <initializer_list>

namespace qrx {

namespace {

using K = TPayloadKind;

// Looked up by code with a linear search, and the first match wins. Kind picks how the payload is
// unpacked, and Name is what CommandName quotes.
constexpr TResponseEntry kMasterResponses[] = {
    {0x02, u"Vcc", K::Words, u"Vcc measurement =[%d]mV"},
    {0x21, u"DAQ Mode", K::TwoBytesWords, u"DAQ Mode [%d] filter=[%d] rate =[%d]"},
    {0x12, u"RevM", K::Text, u"Rev [%s]"},
    {0x13, u"Rev427", K::Bytes, u"Rev of 427 = %d %d %d %d"},
    {0x18, u"SD Mode", K::Words, u"SD record mode=%d, diag( preFifo max:%d, FramMax:%d Lost:%d file#:%d )"},
    {0x1D, u"Dev ID", K::Text, u"Device str [%s]"},
    {0x1E, u"LEDs", K::Words, u"LED controls =0x[%0.4x]"},
    {0x28, u"Serial#", K::DwordToo, u"Serial number = %0.8d"},
    {0x2F, u"Flash Rd", K::Words, u"Flash config page,count [$%0.4x] hex:[%x,%x,%x,%x,%x,%x,%x,%x]"},
    {0x30, u"RTC", K::Clock,
     u"RTC = %.2d/%.2d/%.2d %.2d:%.2d:%.2d. Adjust=%d. Set on %.2d/%.2d/%.2d %.2d:%.2d:%.2d"},
    {0x31, u"RTC Cal", K::SignedBytes, u"RTC offset reg: set?[%d], to value [%d]"},
    {0x32, u"dbgTime", K::Dword, u"TimeSmp = %d == $%1:.8x"},
    {0x3F, u"FackAlarM", K::Words, u"Fack Alarm"},
    {0x41, u"AnaRst", K::Words, u"Analog Reset state =[%d]"},
    {0x51, u"FNIR md", K::SignedBytes, u"FNIR mode select [%d]"},
    {0x52, u"FnirDAQ", K::SignedBytes, u"FNIR DAQ state [%d]"},
    {0x90, u"Rst", K::Words, u"Reset"},
    {0xA3, u"AnaPwr", K::SignedBytes, u"ADC power is [%d]"},
    {0xA4, u"Rate", K::Words, u"ADC Rate is [%d]"},
    {0xA5, u"DaqCnfg", K::Words, u"DAQ Cfg Raw Rate[%d], FilterCode[%d], RecType[%d], ChanList[ %x, %x]"},
    {0xA6, u"DCfg427", K::Bytes, u"M427 DAQ Cfg chip[%d], FilterMode[%d], ChSkipLst[%x], spare[ %x, %x]"},
    {0xAC, u"AccCfg", K::Words, u"Accelerometer config rate[%d] "},
    {0xBA, u"BatUpdate", K::Dword, u"Time of update $%x, Battery Voltages [%d],[%d]"},
    {0xBD, u"PwrDown", K::Words, u"Shutdown"},
    {0xCB, u"LgMem Stat", K::MemoryStatus, u"LogMem status = page $d, (%x) [%x,%x,%x,%x,%x]"},
    {0xCD, u"LgMem Clr", K::Words, u"LogMem card Erase result =[$%0.4x]"},
    {0xCE, u"LgMem Pwr", K::Bytes, u"LogMem card Power is =[%d] "},
    {0xDA, u"Imp", K::Words, u"Impedance mode is [%d]"},
    {0xDB, u"dbug DAQ", K::Words, u"Debug DAC mode"},
    {0xDD, u"dbug SD", K::Bytes, u"Debug - force Card reader mode. current state= %d"},
    {0xEB, u"EchoBlk", K::Words, u"Echo Block"},
    {0xEC, u"Echo", K::Text, u"Echo one [%s]"},
};

// Used only for slave responses. A code that only the master table has, such as 0x02, is reported
// as an unknown slave command.
constexpr TResponseEntry kSlaveResponses[] = {
    {0x21, u"DAQ Mode", K::TwoBytesWords, u"DAQ Mode [%d], filter [%d], rate [%d]"},
    {0x12, u"RevS", K::Text, u"Rev [%s]"},
    {0x13, u"Rev427S", K::Bytes, u"Rev of 427 = %d %d %d %d"},
    {0x1E, u"LEDs", K::Words, u"LED controls =0x[%0.4x]"},
    {0x32, u"dbgTime", K::Dword, u"TimeSmp = %d == $%1:.8x"},
    {0x3F, u"FackAlarm", K::Words, u"Fack Alarm [%d]"},
    {0x90, u"Reset", K::Words, u"Reset"},
    {0xA6, u"DCfg427", K::Bytes, u"S427 DAQ Cfg chip[%d], FilterMode[%d], ChSkipLst[%x], spare[ %x, %x]"},
    {0xAC, u"AccCfg", K::Words, u"Slv Accel config rate[%d] "},
    {0xDA, u"Imp", K::Words, u"Impedance mode is [%d]"},
    {0xDB, u"dbug DAQ", K::Words, u"Debug DAC mode"},
    {0xEB, u"EchoBlk", K::Words, u"Echo Block [$%x,$%x,$%x,$%x]"},
    {0xEC, u"Echo", K::Text, u"Echo one [%s]"},
};

// Position is the alarm code from byte 6, so inserting or reordering entries changes how every
// later code is shown. AlarmText treats positions 5 and 44 specially.
constexpr TAlarmEntry kMasterAlarms[] = {
    {u"UnKnown", u"UnKnown Alarm Code = %d"},
    {u"Started", u"Unit system started"},
    {u"ShutDown", u"Unit powering down.  Good night"},
    {u"UnReqIntr", u"Unassigned interrupt detected. Interrupt vector [%d] disabled:"},
    {u"NoIntrFun", u"Missing Interrupt Function for vector [0x%x]"},
    {u"CodeError", u"Firmware protection code executed in module %d line %d."},
    {u"MainClock", u"Main Clock Oscillator Fault detected"},
    {u"ACLKClock", u"32 KHz Clock Oscillator Fault detected"},
    {u"VCLKClock", u"12 KHz internal VClock Oscillator Fault detected"},
    {u"Main_ACLK", u"ACLK clock rate vis Main Clock rate mis-match"},
    {u"CmdErr", u"Unable to execute [command=$%x],[parameter=$%x], do to [error code=$%x]"},
    {u"LowBatVolt", u"Battery voltage has drop pass warning level (level:%d),(ADC counts:%d)"},
    {u"HighBatVolt", u"Battery voltage too high to monitor {Bat1,Bat2}=[%d,%d]"},
    {u"SlowUSB_Det", u"Slow USB plug detected"},
    {u"FastUSB_Det", u"Fast USB plug detected. Analog power disabled"},
    {u"BatVolt", u"Battery voltage of Bat1:{%2:3d%%, %4:5d} 2:{%3:3d%%,%5:5d} (%%,counts)"},
    {u"ButtonPress", u"Button [%d] pressed"},
    {u"DAQChange", u"Data Acquisition system state change to [state %d ][rate=%d]"},
    {u"DAQ_ReInit",
     u"ADC sync loss, Reinitializing  DAQ subsystem (pending seq#%d),(incoming #%d), (chip #[0..3]%d),(List:$%x)"},
    {u"427_BlkSz2Big", u"ADC: Block Size > 16 (Oversize error) in move memory block code"},
    {u"427_RevRspErr", u"ADC answer to Rev? under (sized:%d)"},
    {u"427_RegRspErr", u"ADC answer to config query under (sized:%d)"},
    {u"427_chipnum", u"Can not parse ADC packet. bad chip number=%d"},
    {u"427_syncerr", u"ADC EXT sync err, working #%d, packet in #%d, chip#%d ,list:$%x"},
    {u"427_fstsyncerr", u"ADC STD sync err, working #%d, packet in #%d, chip#%d"},
    {u"427e_misschip", u"ADC EXT data() oop dp, (pending #%d), (chip#%d)"},
    {u"427s_misschip", u"ADC STD data() out of place data packet err, (pending #%d), (chip#%d)"},
    {u"427s_RstDet", u"ADC Reset detected for (chip#=%d), (parameters=$%x)"},
    {u"427s_ErrDet", u"ADC interface command error detected for (chip#%d), (parameters:$%x)"},
    {u"427_SPIErr", u"SPI error detected. Resetting internal SPI configuration"},
    {u"427_EOCTimO", u"ADC EOC timeout error detected"},
    {u"427_WakeupTst", u"ADC: Wakeup test failure for 427 chip list [$%x]"},
    {u"427_TimoErr", u"ADC: time out list code [$%x] during self test"},
    {u"MstFiFoDataO_R", u"Master Data FIFO overrun detected.  Data loss of [seq #%d] and later"},
    {u"SlvFiFoDataO_R", u"Slave Data FIFO (of master) overrun detected.  Data loss of [seq #%d] and later"},
    {u"DataFiFoReSync", u"Data buffers resynced after skipping [%d] master records and [%d] Slave records"},
    {u"SDDetectErr", u"Log Memory not detected"},
    {u"SDFormatErr", u"Log Memory needs formatting"},
    {u"SDConfigFileErr", u"Velcor Config file not found on the SD Card"},
    {u"SDFullErr", u"Log Memory is full"},
    {u"SDErr", u"Log Memory Error during [%d]. Error Codes [$%x][$%x]"},
    {u"RTC_timeLost", u"RTC reports it lost its osc since last access"},
    {u"RTC_HW_Err", u"RTC bad.  Set time != Read time"},
    {u"FRam_err", u"SPI Ram chip failed Self test"},
    {u"SlvBcnt_err",
     u"Slave Comm error byte count mismatch- recd[%d] <> expt[%d] "
     u"in:[%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x,%x]"},
    {u"SlvCRC_err", u"Slave Comm error CRC mismatch- calc[$%x] <> in[$%x]"},
    {u"PC_comRST", u"PC Comm Reset. last command ignored"},
    {u"PC_comManRST", u"PC Rx Comm Reset due to holdoff delay. last command ignored"},
    {u"PC_comCntRST", u"PC Comm Reset due to bad byte count $%x."},
    {u"PC_BadCRC", u"Com Reset =>Rx CRC misMatch.  calc[$%x] <> recd[$%x]."},
    {u"PC_LostBlk", u"Com Mon detected missing Tx data. Expected[%d] <> got[%d] blk sequence."},
    {u"BT_connected", u"Blue Tooth connection created."},
    {u"BT_StatPinErr", u"BlueTooth is not driving the Status pin"},
    {u"RTSPinErr", u"BlueTooth (or CP2102) not driving RTS line"},
    {u"BT_NoCommErr", u"BT Comm startup failure. check baud rate"},
    {u"Accel_Err", u"Accelerometer Init error $%x $%x"},
    {u"Accel_HW_Err", u"Accelerometer Comm failure after init"},
    {u"DebugInfo", u"DebugInfo @ file:line %d:%d code[%d] vars:[%x,%x,%x,%x,%x,%x,%x,%x]. other var in tail:"},
    {u"427FifoO_R", u"427 FIFO over run detected"},
    {u"Last", u"End of error list."},
};
// Guards the entry count, because positions are wire codes and AlarmText hard-codes indices into
// this table.
static_assert(std::size(kMasterAlarms) == 60);

// The order differs from the master table (ShutDown is at 4 here, at 2 there), so the same alarm
// code names different alarms on each processor. Only position 5 (CodeError) matches in both.
constexpr TAlarmEntry kSlaveAlarms[] = {
    {u"UnKnown", u"UnKnown Alarm Code =[%d]"},
    {u"Started", u"Slave subsystem started"},
    {u"UnReqIntr", u"Unassigned interrupt detected. Interrupt vector [%d] disabled"},
    {u"NoIntrFun", u"Missing Interrupt Function for vector [0x%x]"},
    {u"ShutDown", u"xxx Slave powering down.  Good night"},
    {u"CodeError", u"Firmware protection code executed in module %d line %d"},
    {u"CmdErr", u"Unable to exeacute [command= $%x],[parameter $%x], do to [error code %d]"},
    {u"MainClock", u"Main Clock Oscillator Fault detected"},
    {u"ACLKClock", u"32KHz Clock Oscillator Fault detected"},
    {u"Main_ACLK", u"ACLK clock rate vis Main Clock rate mis-match"},
    {u"VCLKClock", u"12 KHz internal VClock Oscillator Fault detected"},
    {u"DAC_Cal", u"DAC automatic calibration timeout error [1st DAC cntr $%x],[2nd Dac cntr $%x]"},
    {u"427_BlkSz2Big", u"ADC: Block Size > 16 (Oversize error) in move memory block code"},
    {u"427_RevRspErr", u"ADC: answer to Rev? under (sized:%d)"},
    {u"427_RegRspErr", u"ADC: answer to config query under (sized:%d)"},
    {u"427_chipnum", u"Can not parse ADC packet. bad chip number=%d"},
    {u"427_syncerr", u"ADC: EXT sync err, working #%d, packet in #%d, chip#%d ,list:$%x"},
    {u"427_fstsyncerr", u"ADC: STD sync err, working #%d, packet in #%d, chip#%d"},
    {u"427e_misschip", u"ADC: EXT data() oop dp, (pending #%d), (chip#%d)"},
    {u"427s_misschip", u"ADC: STD data() out of place data packet err, (pending #%d), (chip#%d)"},
    {u"427s_RstDet", u"ADC: Reset detected for (chip#=%d), (parameters=$%x)"},
    {u"427s_ErrDet", u"ADC: interface command error detected for (chip#%d), (parameters:$%x)"},
    {u"DAQ_ReInit",
     u"ADC: sync loss, Reinitializing  DAQ subsystem (pending seq#%d),(incoming #%d), (chip #[0..3]%d),(List:$%x)"},
    {u"427_SPIErr", u"SPI error detected. Resetting internal SPI configuration"},
    {u"427_EOCTimO", u"ADC: EOC timeout error detected"},
    {u"427_WakeupTst", u"ADC: Wakeup test failure for ADC chip list [$%x]"},
    {u"427_TimoErr", u"ADC: time out list code [$%x] during self test"},
    {u"FiFoDataO_R", u"Data FIFO overrun detected.  Data loss after [seq #%d]"},
    {u"DAQChange", u"Data Acquisition system state change to state [$d]"},
    {u"Trigger", u"Trigger signal detected on pins [%x]"},
    {u"RxTooBig", u"input Packet too big. got [%d] bytes, expected [%d] limit=[%d]"},
    {u"TxTooBig", u"output Packet too big. was [%d] bytes, type [%d] limit=[%d]"},
    {u"Last", u"End of error list"},
};
// With 33 entries, the master-only special case at index 44 can never be reached for a slave
// alarm.
static_assert(std::size(kSlaveAlarms) == 33);

// Indexed by the module word of a CodeError alarm. The first and last entries are placeholders,
// not modules.
constexpr const char16_t* kModuleNames[] = {
    u" <0>",    u"Main",   u"Clock",   u"Port",      u"Traps",        u"ADC",      u"Timer",
    u"427Parser", u"427Spi", u"DataCntr", u"ExtADC_cntr", u"PC_Cmd",     u"Hooks",    u"Alarms",
    u"MspComm", u"SlvComm", u"Flash",   u"BufMan",    u"MemDrv",       u"SDLogger", u"SDIF",
    u"UI",      u"RTC",    u"PC_interface", u"PC_Comm", u"RF24drv",   u"Radio",    u"<Last name in list>",
};
// FirmwareModuleName bounds its index by this count, so entries added here become reachable with
// no other change.
static_assert(std::size(kModuleNames) == 28);

// Appended after the default-kind response formats and every alarm format. It consumes five more
// values after those the entry itself uses.
constexpr std::u16string_view kTail = u". {Tail values = [$%x,$%x,$%x,$%x,$%x]}";
// Pattern for FormatDateTime in the timestamp prefix.
constexpr std::u16string_view kTimePattern = u"mm/dd/yy,hh:nn:ss.zzz";
// Handed to every response format after its values, so a format may ask for more
// values than the payload supplies.
constexpr int kFillerValue = 0x55;
// Eight filler values follow the payload values in AddKindValues and in the Text case.
constexpr int kFillerCount = 8;
// A status page shows a 32-bit value with its top bit set as this marker.
constexpr std::uint32_t kMemoryStatusInvalid = 0x1234;

// Reads of the packet store; beyond it everything is zero.
std::uint8_t B(const TPacketItem& p, int i)
{
    // An index below zero or at kPacketStoreSize and beyond gives 0, so W and D never read outside
    // RawPacket.
    return i >= 0 && i < kPacketStoreSize ? p.RawPacket[std::size_t(i)] : 0;
}
// Little-endian. Bytes 0x34, 0x12 at i and i+1 give 0x1234.
std::uint16_t W(const TPacketItem& p, int i) { return std::uint16_t(B(p, i) | (B(p, i + 1) << 8)); }
// Low word first. Bytes 78 56 34 12 give 0x12345678.
std::uint32_t D(const TPacketItem& p, int i) { return W(p, i) | (std::uint32_t(W(p, i + 2)) << 16); }

// Argument list on the stack.
class Args
{
public:
    // Values past 64 are dropped, so a format only ever sees the first 64 arguments.
    void Add(FmtArg a)
    {
        if (count_ < values_.size())
            values_[count_++] = a;
    }
    // The span points into this object and is only valid while it lives.
    std::span<const FmtArg> View() const { return {values_.data(), count_}; }

private:
    std::array<FmtArg, 64> values_{};
    std::size_t count_ = 0;
};

// Joins format pieces without temporaries.
QString Compose(std::initializer_list<QStringView> parts)
{
    // Adds up the lengths first so that the string is allocated once.
    qsizetype n = 0;
    for (QStringView v : parts)
        n += v.size();
    QString s;
    s.reserve(n);
    for (QStringView v : parts)
        s.append(v);
    return s;
}

QString TimeStamp(const TPacketItem& p)
{
    // Every found response and every alarm gets this "[date] " prefix. Unknown and error responses
    // do not.
    return QStringLiteral("[") + FormatDateTime(kTimePattern, p.PacketDateTime()) + QStringLiteral("] ");
}

// Printable characters from byte 8, stopping at the first other byte.
QString PayloadText(const TPacketItem& p)
{
    QString s;
    // At most 24 characters, and never past the packet's declared size. A size at or below the
    // header size gives an empty text.
    const int limit = std::min(24, p.PacketSize - kPacketHeaderSize);
    for (int i = 0; i < limit; ++i) {
        const std::uint8_t c = B(p, kPacketHeaderSize + i);
        // Control bytes and bytes above 126 end the text, so a zero terminator or padding is never
        // shown.
        if (c < 32 || c > 126)
            break;
        s.append(QChar(c));
    }
    return s;
}

void AddKindValues(Args& a, const TPacketItem& p, TPayloadKind kind)
{
    // Each kind lays out the payload from byte 8 in its own way. Signed kinds sign-extend, so 0xFF
    // becomes -1, not 255.
    switch (kind) {
    case K::Bytes:
    case K::BytesToo:
        for (int i = 0; i < 13; ++i)
            a.Add(int(B(p, 8 + i)));
        break;
    case K::SignedBytes:
        for (int i = 0; i < 13; ++i)
            a.Add(int(std::int8_t(B(p, 8 + i))));
        break;
    // Bytes 8 and 9 form one word, then single bytes 10 to 20 follow.
    case K::WordThenBytes:
        a.Add(int(W(p, 8)));
        for (int i = 0; i < 11; ++i)
            a.Add(int(B(p, 10 + i)));
        break;
    // D at 8 covers bytes 8 to 11, so the words start at byte 12.
    case K::Dword:
    case K::DwordToo:
        a.Add(D(p, 8));
        for (int i = 0; i < 10; ++i)
            a.Add(int(W(p, 12 + 2 * i)));
        break;
    // Bytes 8 and 9 as values, then words from byte 10. The DAQ Mode format uses the first three.
    case K::TwoBytesWords:
        a.Add(int(B(p, 8)));
        a.Add(int(B(p, 9)));
        for (int i = 0; i < 7; ++i)
            a.Add(int(W(p, 10 + 2 * i)));
        break;
    // Handles Words and any other kind passed here: 12 words covering bytes 8 to 31. The fallback
    // in FoundResponseText always comes here.
    default:
        for (int i = 0; i < 12; ++i)
            a.Add(int(W(p, 8 + 2 * i)));
        break;
    }
    // Appended for every kind, after the payload values.
    for (int i = 0; i < kFillerCount; ++i)
        a.Add(kFillerValue);
}

QString ErrorResponseText(const TPacketItem& p, std::uint8_t code, QStringView prefix)
{
    // The order of the tests matters. The two single codes come first, then the eight-code class
    // range, and only then anything at or above RspCodeBadParamFirst.
    if (code == RspCodeWrongMode)
        return DelphiFormat(u"HeadSet is in the wrong Mode for command  %s", {PacketHexWords(&p)});
    if (code == RspCodeTimeout)
        return DelphiFormat(u"Fake pkt rsp->Command TIMEOUT while sending cmd [%x].", {int(B(p, 8))});
    // The class number is code minus RspCodeBadClassFirst (0 to 7). Bytes 8 and 9 are the command
    // and parameter shown.
    if (code >= RspCodeBadClassFirst && code <= RspCodeBadClassFirst + 7)
        return DelphiFormat(u"Bad Comand class %d for cmd [%x],[%x]",
                            {int(code - RspCodeBadClassFirst), int(B(p, 8)), int(B(p, 9))});
    // The parameter location is code minus RspCodeBadParamFirst. With bytes 8 to 16, that makes
    // ten values for the ten placeholders of the format.
    if (code >= RspCodeBadParamFirst) {
        Args a;
        a.Add(int(code - RspCodeBadParamFirst));
        for (int i = 8; i <= 16; ++i)
            a.Add(int(B(p, i)));
        return DelphiFormat(
            u"Bad Command parameter at loc %d for cmd [%x] id [%x] pram:[%x],[%x],[%x],[%x],[%x],[%x],[%x]", a.View());
    }
    // Any other error code: the processor prefix, the failed command's quoted name and the whole
    // packet in hex.
    return prefix.toString() + QStringLiteral(" says Bad Command in ") + CommandName(&p) + QChar(u' ') +
           PacketHexWords(&p);
}

QString MemoryStatusText(const TPacketItem& p)
{
    // Always labelled "Mst", whichever processor sent it. Byte 9 is the first field on both pages.
    Args a;
    a.Add(QStringView(u"Mst"));
    a.Add(int(B(p, 9)));
    // Five 32-bit values at bytes 10, 14, 18, 22 and 26, then a word at byte 30.
    for (int i = 0; i < 5; ++i) {
        const std::uint32_t v = D(p, 10 + 4 * i);
        // A value of 0xFFFFFFFF, for example, is shown as $00001234.
        a.Add((v & 0x80000000u) ? kMemoryStatusInvalid : v);
    }
    a.Add(int(W(p, 30)));
    // Byte 8 equal to 0 selects page 0. Any other value is shown as page 1.
    const char16_t* format =
        B(p, 8) == 0
            ? u"%s: SD status page 0:  timeout:$%0.2x, write@:$%0.8x, 1stBlk:$%0.8x, LastBlk:$%0.8x, "
              u"totSect:$%0.8x, cardKSize:$%0.8x, [$%0.4x]"
            : u"%s: SD status page 1: sect/clst:$%0.2x, OCR:$%0.8x, Sec0_Offset:$%0.8x, root:$%0.8x, "
              u"config@$%0.8x, configBSize$%0.8x, [$%0.4x]";
    return DelphiFormat(format, a.View());
}

QString FoundResponseText(const TPacketItem& p, const TResponseEntry& e, QStringView prefix)
{
    // The prefix is always the first argument, matching the "%s" that each composed format begins
    // with.
    const QStringView entryFormat(e.Format);
    Args a;
    a.Add(prefix);
    QString format;
    format.reserve(entryFormat.size() + 48);
    switch (e.Kind) {
    // Returns at once, so the table entry's own format is never used for this kind.
    case K::MemoryStatus:
        return MemoryStatusText(p);
    case K::Clock: {
        // 21 bytes from byte 8. The first seven are read as signed and the rest as unsigned. No
        // tail is appended.
        for (int i = 0; i < 21; ++i)
            a.Add(i < 7 ? int(std::int8_t(B(p, 8 + i))) : int(B(p, 8 + i)));
        format = Compose({u"%s: ", entryFormat});
        FormatError err = FormatError::None;
        QString text = DelphiFormat(format, a.View(), &err);
        // A Clock format error returns this short text instead of taking the plain-word fallback.
        return err == FormatError::None ? text : QStringLiteral("format error.");
    }
    case K::Text: {
        // One text argument plus fillers. No tail, so the format only needs the text.
        const QString text = PayloadText(p);
        a.Add(text);
        for (int i = 0; i < kFillerCount; ++i)
            a.Add(kFillerValue);
        format = Compose({u"%s: ", entryFormat});
        FormatError err = FormatError::None;
        QString out = DelphiFormat(format, a.View(), &err);
        if (err == FormatError::None)
            return out;
        // Leaves the switch and falls through to the plain-word retry below.
        break;
    }
    default: {
        // All other kinds go through AddKindValues and get the five-value tail.
        AddKindValues(a, p, e.Kind);
        format = Compose({u"%s: ", entryFormat, kTail});
        FormatError err = FormatError::None;
        QString out = DelphiFormat(format, a.View(), &err);
        if (err == FormatError::None)
            return out;
        break;
    }
    }
    // A format that does not fit its values: again with plain words.
    Args words;
    words.Add(prefix);
    AddKindValues(words, p, K::Words);
    format = Compose({u"[convert err] %s: ", entryFormat, kTail});
    QString out;
    DelphiFormatTo(out, format, words.View());
    return out;
}

} // namespace

std::span<const TResponseEntry> ResponseTable(bool slave)
{
    // The spans cover the whole static arrays and stay valid for the program's life.
    if (slave)
        return kSlaveResponses;
    return kMasterResponses;
}

std::span<const TAlarmEntry> AlarmTable(bool slave)
{
    if (slave)
        return kSlaveAlarms;
    return kMasterAlarms;
}

const TResponseEntry* FindResponse(std::uint8_t code, bool slave)
{
    // No code appears twice in either table, so the first match is the only match.
    for (const TResponseEntry& e : ResponseTable(slave))
        if (e.Code == code)
            return &e;
    return nullptr;
}

QString FirmwareModuleName(int module)
{
    // For example 28 and -1 both give "?".
    if (module < 0 || module >= int(std::size(kModuleNames)))
        return QStringLiteral("?");
    return QString::fromUtf16(kModuleNames[module]);
}

bool IsErrorResponseCode(std::uint8_t code)
{
    // Every code from 0xEE up counts as an error, as do the eight class codes and the two single
    // codes.
    return code >= 0xEE || (code >= RspCodeBadClassFirst && code <= RspCodeBadClassFirst + 7) ||
           code == RspCodeWrongMode || code == RspCodeTimeout;
}

QString ResponseText(const TPacketItem* item)
{
    // A null item gives false here, and the two-argument overload then returns "?".
    return ResponseText(item, item && item->PacketType == PktSlaveResponse);
}

QString ResponseText(const TPacketItem* item, bool slave)
{
    if (!item)
        return QStringLiteral("?");
    const TPacketItem& p = *item;
    const QStringView prefix = slave ? QStringView(u"Slv") : QStringView(u"Mst");
    // Byte 6 carries the response code, and also the failed-command marker for errors.
    const std::uint8_t code = B(p, 6);
    // Error codes are checked before the table lookup, so they are never formatted as ordinary
    // responses.
    if (IsErrorResponseCode(code))
        return ErrorResponseText(p, code, prefix);
    const TResponseEntry* e = FindResponse(code, slave);
    // Unknown codes get no timestamp, unlike found ones.
    if (!e)
        return DelphiFormat(u"Unknown (%s) command [$%x]", {prefix, int(code)});
    return TimeStamp(p) + FoundResponseText(p, *e, prefix);
}

QString AlarmText(const TPacketItem* item)
{
    return AlarmText(item, item && item->PacketType == PktSlaveAlarm);
}

QString AlarmText(const TPacketItem* item, bool slave)
{
    if (!item)
        return QStringLiteral("?");
    const TPacketItem& p = *item;
    const QStringView prefix = slave ? QStringView(u"Alr-Slv") : QStringView(u"Alm-Mst");
    const std::span<const TAlarmEntry> table = AlarmTable(slave);
    // Bounded by the chosen table. For example 33 is rejected for a slave alarm and accepted for a
    // master alarm.
    const int index = B(p, 6);
    if (index >= int(table.size()))
        return DelphiFormat(u"%s: bad alarm index value %d", {prefix, index});
    // Bit 7 selects words and bits 0 to 5 hold the count, so 0x8C is accepted (12 words) and 0x8D
    // is rejected. The count is only checked in word form.
    const bool wordForm = (B(p, 7) & 0x80) != 0;
    const int count = B(p, 7) & 0x3F;
    if (wordForm && count >= 13)
        return DelphiFormat(u"%s:bad alarm pram count %d", {prefix, count});

    // Index 5 is CodeError in both tables. Index 44 exists only in the master table.
    constexpr int kCodeErrorIndex = 5;
    constexpr int kSlaveCountIndex = 44;
    const QStringView entryFormat(table[std::size_t(index)].Format);
    Args a;
    a.Add(prefix);
    QString format;
    format.reserve(entryFormat.size() + 64);
    QString module;
    // The word at byte 8 is used both for the module name and as the first "#%d". The table format
    // is replaced by a fixed one.
    if (index == kCodeErrorIndex) {
        module = FirmwareModuleName(W(p, 8));
        a.Add(module);
        for (int i = 0; i < 12; ++i)
            a.Add(int(W(p, 8 + 2 * i)));
        format = Compose({u"%s[5] Firmware protection code detected in module %s:[#%d] @ line %d", kTail});
    } else if (index == kSlaveCountIndex) {
        // 32 bytes and no index argument. The format shows the fixed "[44]" instead.
        for (int i = 0; i < 32; ++i)
            a.Add(int(B(p, 8 + i)));
        format = Compose({u"%s:[44] ", entryFormat, kTail});
    } else {
        // For all other alarms the index is the argument after the prefix.
        a.Add(index);
        // The word form has no colon after the prefix and the byte form has one. Both read from
        // byte 8.
        if (wordForm) {
            for (int i = 0; i < 12; ++i)
                a.Add(int(W(p, 8 + 2 * i)));
            format = Compose({u"%s[%2d] ", entryFormat, kTail});
        } else {
            for (int i = 0; i < 24; ++i)
                a.Add(int(B(p, 8 + i)));
            format = Compose({u"%s:[%2d] ", entryFormat, kTail});
        }
        // Five zeros after the payload values, so a format that uses every payload value still has
        // five more for the tail.
        for (int i = 0; i < 5; ++i)
            a.Add(0);
    }
    FormatError err = FormatError::None;
    QString text = DelphiFormat(format, a.View(), &err);
    // On any format error the alarm's own format is quoted in a fixed message. Its values are not
    // shown.
    if (err != FormatError::None)
        text = Compose({prefix, u": format error in string \"\" Msg=Format '", entryFormat,
                        u"' invalid or incompatible with argument"});
    // The timestamp is prepended on both the success path and the error path.
    return TimeStamp(p) + text;
}

QString CommandName(const TPacketItem* item)
{
    if (!item)
        return {};
    const std::uint8_t code = B(*item, 6);
    // An error response names the failed command in byte 8.
    const bool error = code == RspCodeTimeout || code >= 0xEF;
    // The processor comes from the packet type, not from a caller's flag.
    const TResponseEntry* e = FindResponse(error ? B(*item, 8) : code, item->PacketType == PktSlaveResponse);
    if (!e)
        return {};
    return QChar(u'"') + QString::fromUtf16(e->Name) + QChar(u'"');
}

QString PacketHexWords(const TPacketItem* item)
{
    if (!item)
        return {};
    // For example PacketSize 10 gives last = 5, so six words covering bytes 0 to 11. Bytes past
    // the store read as zero.
    const int last = (item->PacketSize + 1) / 2;
    QString out;
    // Four hex digits plus a comma for each word.
    out.reserve(5 * (last + 1));
    for (int i = 0; i <= last; ++i) {
        if (i > 0)
            out.append(QChar(u','));
        // Each word is zero-padded to four hexadecimal digits.
        DelphiFormatTo(out, u"%0.4x", std::array<FmtArg, 1>{int(W(*item, 2 * i))});
    }
    return out;
}

} // namespace qrx
