#pragma once
// Confirmation of sent commands: every tracked command is resent until its
// response arrives, at most twice, and then answered by a synthetic time-out.
#include "link/uCmdLink.h"
#include "link/uNagList.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <list>

namespace qrx {

class TPacketItem;

// One tracked command.
struct TQRXCmdQueType
{
    std::uint8_t Length = 0;
    std::uint8_t Code = 0;
    std::uint8_t Class = 0;
    std::int32_t RetryCount = 0;
    std::array<std::uint8_t, 32> Payload{};
};

class TConfirmTxType
{
public:
    static constexpr int kResendInterval = 350;
    // Resends before the command is declared timed out.
    static constexpr int kMaxRetries = 2;

    using CodeEvent = std::function<void(std::uint8_t code)>;
    using MessageEvent = std::function<void(const QString& text)>;

    // Subscribes to the link's up/down changes; dev may be null (nothing is sent then).
    explicit TConfirmTxType(TCommandLink* dev, CodeEvent onTimeout = {});
    ~TConfirmTxType();
    TConfirmTxType(const TConfirmTxType&) = delete;
    TConfirmTxType& operator=(const TConfirmTxType&) = delete;

    // Called before the command is sent.
    void Track(const std::uint8_t* payload, int length, std::uint8_t commandClass);
    void Clear();

    // The command-packet subscriber and the link subscriber.
    bool ConfirmResponse(TPacketItem& pkt, std::uint8_t rspId, TCmdPacketType rspType);
    void LinkChanged(bool up);

    static bool IsTracked(std::uint8_t code);
    static std::int32_t KeyOf(std::uint8_t code, std::uint8_t commandClass);

    std::list<TQRXCmdQueType> Queue;
    TNagQueType Nag;
    MessageEvent OnMessage;
    CodeEvent OnTimeout;
    CodeEvent OnError;

private:
    void Resend(std::int32_t key);
    void TimeOut(const TQRXCmdQueType& cmd);
    std::list<TQRXCmdQueType>::iterator Find(std::uint8_t code, bool slave);

    TCommandLink* Dev;
};

} // namespace qrx
