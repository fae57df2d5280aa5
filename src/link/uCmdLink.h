#pragma once
// The narrow side of the device interface that the command interface and the
// confirmation tracker use: sending a payload, the one-shot tag, synthetic
// time-outs, messages and the two subscriptions the tracker needs.
#include <QString>

#include <cstdint>
#include <functional>

namespace qrx {

class TPacketItem;

// What a command-response subscriber is told about a packet.
enum class TCmdPacketType {
    RspOther,    // anything else; id 0
    RspIsCmd,    // a command response; id = its command code (byte 6)
    RspIsAlarm,  // an alarm; id = the alarm index
    RspIsBadCmd, // an error or wrong-mode response; id = the refused command (byte 8)
    RspTimeOut,  // a synthetic time-out; id = the command code
};

// A command-packet subscriber; returns whether it stays subscribed.
using TCmdPktHandler = std::function<bool(TPacketItem& Pkt, std::uint8_t RspId, TCmdPacketType RspType)>;
using TConnectChange = std::function<void(bool conn)>;

class TCommandLink
{
public:
    virtual ~TCommandLink() = default;

    // Frames and writes a payload (code, tag, parameters); the tag byte is
    // replaced by the one-shot next tag. Dropped silently while the port is closed.
    virtual void SendBuffer(const std::uint8_t* payload, int length, std::uint8_t commandClass) = 0;
    virtual void SetNextTag(std::uint8_t tag) = 0;
    // Hands a synthetic time-out response to the failure subscribers.
    virtual void InjectTimeoutResponse(std::uint8_t commandCode, std::uint8_t commandClass) = 0;
    virtual void PostMessage(const QString& text) = 0;
    // Pushes the link monitor's next check this far away.
    virtual void PostponeMonitor(int ms) = 0;
    // A power-down was sent: watch for the link to go.
    virtual void WatchShutdown() = 0;

    // Subscriptions keyed by their owner: adding an owner already present does
    // nothing; a command-packet handler that returns false leaves the list.
    virtual void AddCmdPktHandler(const void* owner, TCmdPktHandler handler) = 0;
    virtual void RemoveCmdPktHandler(const void* owner) = 0;
    virtual void AddLinkHandler(const void* owner, TConnectChange handler) = 0;
    virtual void RemoveLinkHandler(const void* owner) = 0;
};

} // namespace qrx
