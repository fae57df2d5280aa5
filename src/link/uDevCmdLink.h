/*
 * Adapts a TDev_IF to the TCommandLink interface. The adapter holds only a reference to the device
 * interface, which must outlive it.
 */
#pragma once
// The device interface as the command interface and the confirmation tracker
// see it.
#include "link/uCmdLink.h"

namespace qrx {

class TDev_IF;

class TDevCommandLink : public TCommandLink
{
public:
    explicit TDevCommandLink(TDev_IF& dev) : Dev(dev) {}

    void SendBuffer(const std::uint8_t* payload, int length, std::uint8_t commandClass) override;
    void SetNextTag(std::uint8_t tag) override;
    void InjectTimeoutResponse(std::uint8_t commandCode, std::uint8_t commandClass) override;
    void PostMessage(const QString& text) override;
    void PostponeMonitor(int ms) override;
    void WatchShutdown() override;
    void AddCmdPktHandler(const void* owner, TCmdPktHandler handler) override;
    void RemoveCmdPktHandler(const void* owner) override;
    void AddLinkHandler(const void* owner, TConnectChange handler) override;
    void RemoveLinkHandler(const void* owner) override;

private:
    // Not owned, and every override goes straight to it.
    TDev_IF& Dev;
};

} // namespace qrx
