/*
 * Tracks sent commands until the link confirms them. Track copies a command into Queue and adds
 * its key to the Nag timer list. Nag then calls Resend for each pending key, and Resend sends the
 * stored bytes again until kMaxRetries is used up. After that, the entry is dropped and a
 * synthetic time-out response is injected. ConfirmResponse, subscribed as a command-packet
 * handler, removes an entry when its response arrives. LinkChanged times out everything still
 * pending when the link goes down. Queue and Nag are kept in step: one Nag key per queued command,
 * as KeyOf builds it.
 */
#include "link/uConfirmTx.h"

#include "link/uPacket.h"

#include <algorithm>
#include <cstring>

namespace qrx {

namespace {
// Commands that are never confirmed: self test, memory erase, battery query,
// power down, fake alarm, slave ADC reset and calibration page reads/writes.
constexpr std::uint8_t kUntracked[] = {0x91, 0xCD, 0xBA, 0xBD, 0x3F, 0x90, 0x2F};
// Keeps slave and non-slave commands with the same code apart in Nag. For example, code 0x21 of
// the slave class gets key 289 and of any other class key 33.
constexpr std::int32_t kSlaveKeyOffset = 256;
} // namespace

// The Nag callback ignores its second argument and resends by key only.
TConfirmTxType::TConfirmTxType(TCommandLink* dev, CodeEvent onTimeout)
    : Nag([this](std::int32_t key, int) { Resend(key); }), OnTimeout(std::move(onTimeout)), Dev(dev)
{
    Nag.SetInterval(kResendInterval);
    if (Dev)
        Dev->AddLinkHandler(this, [this](bool up) { LinkChanged(up); });
}

TConfirmTxType::~TConfirmTxType()
{
    // Both registrations are keyed by this, so removing them here stops the link from calling a
    // destroyed tracker.
    if (Dev) {
        Dev->RemoveLinkHandler(this);
        Dev->RemoveCmdPktHandler(this);
    }
}

bool TConfirmTxType::IsTracked(std::uint8_t code)
{
    return std::find(std::begin(kUntracked), std::end(kUntracked), code) == std::end(kUntracked);
}

std::int32_t TConfirmTxType::KeyOf(std::uint8_t code, std::uint8_t commandClass)
{
    return code + (commandClass == kClassSlave ? kSlaveKeyOffset : 0);
}

std::list<TQRXCmdQueType>::iterator TConfirmTxType::Find(std::uint8_t code, bool slave)
{
    return std::find_if(Queue.begin(), Queue.end(), [&](const TQRXCmdQueType& c) {
        // Slave entries match only the slave class, and every class below it counts as the
        // non-slave side. This mirrors the split made by KeyOf.
        return c.Code == code && (slave ? c.Class == kClassSlave : c.Class < kClassSlave);
    });
}

void TConfirmTxType::Track(const std::uint8_t* payload, int length, std::uint8_t commandClass)
{
    if (!payload || length < 1)
        return;
    const std::uint8_t code = payload[0];
    if (!IsTracked(code))
        return;
    // Comparing counts before and after AddKey is how a duplicate is detected. When the key was
    // already present, the count does not grow and the first copy stays queued.
    const int before = Nag.Count();
    Nag.AddKey(KeyOf(code, commandClass));
    Nag.Enable(true);
    if (Nag.Count() == before)
        return; // the same command is pending already
    TQRXCmdQueType cmd;
    // A payload longer than the 32-byte slot is cut. For example, length 40 stores 32 bytes, and a
    // resend then sends those 32.
    cmd.Length = std::uint8_t(std::clamp(length, 0, int(cmd.Payload.size())));
    cmd.Code = code;
    cmd.Class = commandClass;
    std::memcpy(cmd.Payload.data(), payload, cmd.Length);
    Queue.push_back(cmd);
    // When the two lists agree, the tracker subscribes for responses. If they ever disagree, both
    // are emptied rather than left inconsistent.
    if (Nag.Count() == int(Queue.size())) {
        if (Dev)
            Dev->AddCmdPktHandler(this, [this](TPacketItem& pkt, std::uint8_t id, TCmdPacketType type) {
                return ConfirmResponse(pkt, id, type);
            });
    } else {
        if (OnMessage)
            OnMessage(QStringLiteral("monitor count mismatch. Nag count=") + QString::number(Nag.Count()) +
                      QStringLiteral(" Que count =") + QString::number(Queue.size()));
        Clear();
    }
}

void TConfirmTxType::Clear()
{
    Nag.Clear();
    Queue.clear();
}

void TConfirmTxType::TimeOut(const TQRXCmdQueType& cmd)
{
    if (Dev)
        Dev->InjectTimeoutResponse(cmd.Code, cmd.Class);
    if (OnTimeout)
        OnTimeout(cmd.Code);
}

void TConfirmTxType::Resend(std::int32_t key)
{
    // Reverses KeyOf: the low byte is the code and any key from 256 up is a slave command. For
    // example, 289 gives code 0x21 and slave.
    const std::uint8_t code = std::uint8_t(key & 0xFF);
    const bool slave = key >= kSlaveKeyOffset;
    auto it = Find(code, slave);
    // A key with no queued command is stale and is only dropped from Nag.
    if (it == Queue.end()) {
        Nag.RemoveKey(key);
        return;
    }
    ++it->RetryCount;
    // With kMaxRetries at 2, the first two calls resend, and the third call times the command out.
    if (it->RetryCount <= kMaxRetries) {
        // Straight to the link: a resend is not tracked again.
        if (Dev)
            Dev->SendBuffer(it->Payload.data(), it->Length, it->Class);
        return;
    }
    // The entry is copied before erase because TimeOut reports it after it has left the list.
    const TQRXCmdQueType cmd = *it;
    Queue.erase(it);
    Nag.RemoveKey(key);
    TimeOut(cmd);
}

bool TConfirmTxType::ConfirmResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType)
{
    // Returning false with an empty queue lets the dispatcher drop this subscription until Track
    // adds it again.
    if (Queue.empty())
        return false;
    // Alarms and other packets are not answers, so they are passed over while the subscription
    // stays.
    if (rspType != TCmdPacketType::RspIsCmd && rspType != TCmdPacketType::RspIsBadCmd)
        return true;
    // The packet's slave flag picks which side of Find to search. The class stored with the entry
    // then rebuilds the exact Nag key.
    const bool slave = pkt.PacketType == PktSlaveResponse;
    auto it = Find(rspId, slave);
    if (it != Queue.end()) {
        const std::uint8_t cls = it->Class;
        Queue.erase(it);
        Nag.RemoveKey(KeyOf(rspId, cls));
        if (rspType == TCmdPacketType::RspIsBadCmd && OnError)
            OnError(rspId);
    }
    // Stays subscribed only while something is still awaited.
    return !Queue.empty() || Nag.Count() > 0;
}

void TConfirmTxType::LinkChanged(bool up)
{
    if (up)
        return;
    // Take the list first: the time-out subscribers may send new commands.
    const std::list<TQRXCmdQueType> pending = std::move(Queue);
    Queue.clear();
    for (const TQRXCmdQueType& cmd : pending)
        TimeOut(cmd);
    Clear();
}

} // namespace qrx
