/*
 * Forwards each TCommandLink call unchanged to the wrapped TDev_IF. Subscriptions are wrapped with
 * their owner pointer so that the matching Remove calls can find them by owner. Command-packet
 * subscriptions go through the device interface's own AddCmdPktHandler. Link subscriptions are
 * added to its list directly, and AddUnique keeps one entry per binding.
 */
#include "link/uDevCmdLink.h"

#include "link/uDevIF.h"

namespace qrx {

void TDevCommandLink::SendBuffer(const std::uint8_t* payload, int length, std::uint8_t commandClass)
{
    Dev.SendBuffer(payload, length, commandClass);
}

void TDevCommandLink::SetNextTag(std::uint8_t tag) { Dev.NextTag = tag; }

void TDevCommandLink::InjectTimeoutResponse(std::uint8_t commandCode, std::uint8_t commandClass)
{
    Dev.InjectTimeoutResponse(commandCode, commandClass);
}

void TDevCommandLink::PostMessage(const QString& text) { Dev.PostMessage(text); }
void TDevCommandLink::PostponeMonitor(int ms) { Dev.PostponeMonitor(ms); }
void TDevCommandLink::WatchShutdown() { Dev.WatchShutdown(); }

void TDevCommandLink::AddCmdPktHandler(const void* owner, TCmdPktHandler handler)
{
    Dev.AddCmdPktHandler(THandlerList<TCmdPktHandler>::Bind(owner, std::move(handler)));
}

void TDevCommandLink::RemoveCmdPktHandler(const void* owner) { Dev.CmdPktHandlers.Remove(owner); }

void TDevCommandLink::AddLinkHandler(const void* owner, TConnectChange handler)
{
    Dev.LinkHandlers.AddUnique(THandlerList<TConnectChange>::Bind(owner, std::move(handler)));
}

void TDevCommandLink::RemoveLinkHandler(const void* owner) { Dev.LinkHandlers.Remove(owner); }

} // namespace qrx
