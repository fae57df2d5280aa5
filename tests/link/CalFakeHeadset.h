#pragma once
// A command link whose far end is a tiny calibration memory: it answers
// "Flash Rd" reads and page writes (unless told to stay silent) by queuing the
// answer, which the test delivers when it wants. For the calibration writer,
// binary memory and manager tests that run on a manual clock.
#include "link/uBlkDecoder.h"
#include "link/uCmdLink.h"
#include "link/uPacket.h"
#include "model/CalImage.h"

#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace qrx::test
{

struct NoBlockDecoder : TBlockDecoder {
    TBlockTime GetBlockTime() const override { return {}; }
    std::uint16_t GetBlockSequence() const override { return 0; }
    double GetDecodeTime() const override { return 0; }
};

// A master response packet with `code` and the payload from byte 8.
inline TPacketItem ResponsePacket(std::uint8_t code, const std::vector<std::uint8_t>& payload,
                                  std::uint8_t tag = 0)
{
    std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(8 + payload.size()), 1, 0, 0, 0, 0, code, tag};
    raw.insert(raw.end(), payload.begin(), payload.end());
    TPacketItem pkt;
    pkt.LoadFromRaw(raw.data(), NoBlockDecoder{});
    return pkt;
}

class CalFakeHeadset : public TCommandLink
{
  public:
    CalFakeHeadset() { Memory = ErasedCalImage(); }

    void SendBuffer(const std::uint8_t* payload, int length, std::uint8_t) override
    {
        std::vector<std::uint8_t> p(payload, payload + length);
        if (p.size() > 1)
            p[1] = nextTag;
        nextTag = 0;
        Sent.push_back(p);
        if (p.empty() || p[0] != 0x2F)
            return;
        int page;
        bool write = p.size() >= 20;
        if (write) {
            page = p[2] & 0x0F;
            ++WritesOf[page];
        } else {
            page = p[2];
            ++ReadsOf[page];
        }
        if (Silent && Silent(page, write))
            return;
        if (write)
            std::copy(p.begin() + 4, p.begin() + 20, Memory.begin() + 16 * page);
        std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(page), 8};
        answer.insert(answer.end(), Memory.begin() + 16 * page, Memory.begin() + 16 * page + 16);
        Outbox.push_back(ResponsePacket(0x2F, answer, p[1])); // the tag comes back
    }
    void SetNextTag(std::uint8_t tag) override { nextTag = tag; }
    void InjectTimeoutResponse(std::uint8_t, std::uint8_t) override {}
    void PostMessage(const QString&) override {}
    void PostponeMonitor(int) override {}
    void WatchShutdown() override {}
    void AddCmdPktHandler(const void* owner, TCmdPktHandler handler) override
    {
        handlers[owner] = std::move(handler);
    }
    void RemoveCmdPktHandler(const void* owner) override { handlers.erase(owner); }
    void AddLinkHandler(const void*, TConnectChange) override {}
    void RemoveLinkHandler(const void*) override {}

    // Hands one packet to every command-response subscriber.
    void Dispatch(TPacketItem pkt, TCmdPacketType type = TCmdPacketType::RspIsCmd)
    {
        auto copy = handlers;
        for (auto& [owner, handler] : copy)
            handler(pkt, static_cast<std::uint8_t>(pkt.Byte(6)), type);
    }
    // Delivers every queued answer; returns how many.
    int Deliver()
    {
        int n = 0;
        while (!Outbox.empty()) {
            TPacketItem pkt = Outbox.front();
            Outbox.pop_front();
            Dispatch(pkt);
            ++n;
        }
        return n;
    }
    int PageWritesSent() const
    {
        int n = 0;
        for (const auto& p : Sent)
            n += p.size() >= 20 && p[0] == 0x2F;
        return n;
    }

    TCalImage Memory{};
    std::function<bool(int page, bool write)> Silent; // true: no answer
    std::map<int, int> WritesOf, ReadsOf;
    std::vector<std::vector<std::uint8_t>> Sent;
    std::deque<TPacketItem> Outbox;

  private:
    std::map<const void*, TCmdPktHandler> handlers;
    std::uint8_t nextTag = 0;
};

} // namespace qrx::test
