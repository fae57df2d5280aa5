#pragma once
// Byte layouts of the packets exchanged with a client program over TCP.
// Every multi-byte number on this wire is big-endian; floats are IEEE-754 singles.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>

namespace qrx::tcp {

inline constexpr char kSync[5] = {'@', 'A', 'B', 'C', 'D'};
inline constexpr int kHeaderSize = 12;
inline constexpr int kRecordSize = 123;              // sample and message records
inline constexpr int kRecordPayload = kRecordSize - kHeaderSize;
inline constexpr int kChannels = 24;
inline constexpr int kReceiveBufferSize = 32768;
inline constexpr int kGreetingLength = 23;
inline constexpr int kChannelMapLength = 100;
inline constexpr int kMessageTextLength = 102;
inline constexpr int kMaxModels = 6;
inline constexpr int kMaxResultValues = 7;            // model outputs a result may carry
inline constexpr int kResultWidth = 8;                // time + up to 6 models + quality of data

enum PacketType : std::uint8_t {
    kTypeEmpty = 0,
    kTypeEeg = 1,
    kTypeClassifierResult = 1, // received direction
    kTypeModelList = 2,
    kTypeGreeting = 3,
    kTypeEvent = 5,
    kTypeMessage = 6,
    kTypeAccel = 0x82,
};

enum EventCode : std::uint32_t {
    kEventGreeting = 1,
    kEventStart = 2,
    kEventStop = 3,
    kEventChannelMap = 9,
    kEventMains = 10,
};

enum RequestCode : std::uint32_t {
    kRequestStopRecording = 3,
    kRequestFileName = 15,
    kRequestStartRecording = 16,
    kRequestMark = 17,
};

// Sample and message builders write one kRecordSize record at `record`.

void PutU16(std::uint8_t* at, std::uint16_t value);
void PutU32(std::uint8_t* at, std::uint32_t value);
void PutFloat(std::uint8_t* at, float value);
std::uint16_t GetU16(const std::uint8_t* at);
std::uint32_t GetU32(const std::uint8_t* at);
float GetFloat(const std::uint8_t* at);

void WriteHeader(std::uint8_t* at, std::uint8_t type, std::uint16_t payloadLength, std::uint32_t number);

// One sample: time in seconds, 24 channels in microvolts, trigger.
void BuildEegPacket(std::uint8_t* record, std::uint32_t number, float timeSeconds,
                    const std::array<float, kChannels>& microvolts, float trigger);

struct AccelSample {
    float time = 0, x = 0, y = 0, z = 0;
};
void BuildAccelPacket(std::uint8_t* record, std::uint32_t number, std::uint8_t sequence,
                      const std::array<AccelSample, 3>& samples);

// Acknowledgement text: text + " @ t=" + seconds + " sec" [+ "; " + detail].
QString AcknowledgementText(std::uint32_t code, double nowSeconds, const QString& detail);
// Message record (type 6) with the text cut to 102 characters and padded with zeros.
void BuildMessagePacket(std::uint8_t* record, std::uint32_t number, std::uint32_t code, const QString& text);

// Event packet (type 5); a null message gives the 20-byte form.
QByteArray BuildEventPacket(std::uint32_t code, std::uint32_t node, std::uint32_t number,
                            const QByteArray& message = QByteArray());

QByteArray GreetingText(const QString& caption);
// labels are the sensor labels 1..NumSensors
QByteArray ChannelMapText(const QStringList& labels);
// "50,300": the mains frequency of the file headers and the sampling rate.
QByteArray MainsText(int mainsHz, int sampleRate);

// Classifier model names from a model-list text: one per "HEADonly", at most six.
// `noMore` is set when the search ran out before six models were found.
QStringList ParseModelList(const QByteArray& text, bool* noMore = nullptr);

// A request's file name is used only as a bare name inside the recording folder.
// Returns an empty text when acceptable, otherwise why it is refused.
QString FileNameRefusal(const QString& name);
// The recording name made from a request's file name: its extension dropped and
// every other "." made "_", so no later step can take a part of it for an
// extension or a folder; the result is a plain name inside the recording folder.
// Empty, with `refusal` set, when the name is refused (FileNameRefusal, a name
// that begins with "." or has nothing before its extension).
QString RecordingBaseName(const QString& name, QString* refusal);

// Splits a byte stream into packets. Only bytes that arrived are parsed; an
// incomplete packet waits for the next read. Bytes that are not a packet start
// are skipped one at a time, and a header that declares more than a receive
// buffer can hold is treated as noise.
// A packet handler may feed more bytes (they are parsed after the current ones)
// or reset the parser (the rest of the current bytes is then dropped).
class ReceiveParser {
public:
    using PacketFn = std::function<void(std::uint8_t type, std::uint32_t number, const std::uint8_t* payload,
                                        int length)>;
    explicit ReceiveParser(PacketFn onPacket) : onPacket_(std::move(onPacket)) {}

    void Feed(const char* data, int count);
    void Reset()
    {
        pending_.clear();
        ++generation_;
    }
    int PendingBytes() const { return static_cast<int>(pending_.size()); }

private:
    // Handles the whole packets of `bytes`; returns the bytes used, or -1 when a handler reset the parser.
    int Parse(const QByteArray& bytes);

    PacketFn onPacket_;
    QByteArray pending_;
    unsigned generation_ = 0;
    bool feeding_ = false;
};

} // namespace qrx::tcp
