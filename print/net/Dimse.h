#pragma once
// The message layer beneath the DIMSE services: P-DATA-TF framing of a
// command set and its data set, the reassembly of an incoming message from
// P-DATA-TF PDUs (a pure state machine over byte strings), the command
// elements and the meaning of a status.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/Dataset.h"
#include "platform/error.h"
#include "print/net/PrintNetMessages.h"

namespace korva {

// "67108864 bytes (64 MiB)": a byte count with its size in the largest binary
// unit that divides it, for the texts that name a limit.
std::string ByteCountText(uint64_t n);
// PduTooLong, the length the PDU announced and our maximum.
std::string PduTooLongText(uint64_t announced, uint64_t maximum);
// MessageTooLong and the maximum of one incoming message.
std::string MessageTooLongText(uint64_t maximum);

// An incoming message grew beyond its maximum (MessageTooLongText).
class EMessageTooLong : public EKorva {
public:
    explicit EMessageTooLong(uint64_t maximum) : EKorva(MessageTooLongText(maximum)) {}
};

// The peer aborted the association (an A-ABORT arrived): message AbortReceived,
// with the abort's source and reason (0 when the PDU did not carry them).
class EAssociationAborted : public EKorva {
public:
    EAssociationAborted(uint8_t source, uint8_t reason) : EKorva(msg::AbortReceived), Source(source), Reason(reason) {}
    // From the bytes of an A-ABORT PDU as far as they arrived.
    static EAssociationAborted FromPdu(std::string_view pdu);
    uint8_t Source, Reason;
};

// Command Field values.
enum : uint16_t {
    C_STORE_RQ = 0x0001, C_STORE_RSP = 0x8001, C_GET_RQ = 0x0010, C_GET_RSP = 0x8010, C_FIND_RQ = 0x0020,
    C_FIND_RSP = 0x8020, C_MOVE_RQ = 0x0021, C_MOVE_RSP = 0x8021, C_ECHO_RQ = 0x0030, C_ECHO_RSP = 0x8030,
    N_EVENT_REPORT_RQ = 0x0100, N_EVENT_REPORT_RSP = 0x8100, N_GET_RQ = 0x0110, N_GET_RSP = 0x8110,
    N_SET_RQ = 0x0120, N_SET_RSP = 0x8120, N_ACTION_RQ = 0x0130, N_ACTION_RSP = 0x8130, N_CREATE_RQ = 0x0140,
    N_CREATE_RSP = 0x8140, N_DELETE_RQ = 0x0150, N_DELETE_RSP = 0x8150, C_CANCEL_RQ = 0x0FFF
};

constexpr uint16_t DataSetAbsent = 0x0101;
constexpr uint16_t DataSetPresent = 0x0102;

// Status classes: 0000 success; 0001, 0107, 0116 and Bxxx warnings (the
// operation was done); FF00/FF01 pending; anything else a failure.
constexpr bool IsStatusSuccess(uint16_t s) { return s == 0; }
constexpr bool IsStatusWarning(uint16_t s) { return s == 0x0001 || s == 0x0107 || s == 0x0116 || (s & 0xF000) == 0xB000; }
constexpr bool IsStatusDone(uint16_t s) { return IsStatusSuccess(s) || IsStatusWarning(s); }
constexpr bool IsStatusPending(uint16_t s) { return s == 0xFF00 || s == 0xFF01; }
// "0xB605" style text of a status.
std::string StatusText(uint16_t s);
// What a status means, in a few words: the general DIMSE statuses and those of
// the print management service classes, else the status's class ("Refused",
// "Warning", ...).
std::string StatusMeaning(uint16_t s);

// Largest PDV fragment for an acceptor maximum (0: no limit). Raises
// PeerMaxTooSmall when no byte of data would fit.
size_t FragmentSize(int32_t peerMaxPdu);
// Header of a P-DATA-TF PDU holding one PDV of n bytes (12 bytes).
void PutPDataHeader(uint8_t* h, uint32_t n, uint8_t pcId, uint8_t controlHeader);

// Read-only bytes of several spans one after another (not owned), so that a
// large value goes out from where it lies, between encoded bytes around it.
class TSpanChainStream : public TStream {
public:
    void Add(const void* p, size_t n);
    size_t Read(void* buffer, size_t n) override;
    size_t Write(const void*, size_t) override { return 0; }
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    int64_t Size() const override { return size_; }
    void SetSize(int64_t) override {}

private:
    struct Span {
        const uint8_t* p;
        size_t n;
    };
    std::vector<Span> spans_;
    int64_t size_ = 0, pos_ = 0;
};

// A data set and the Pixel Data (OB) it lacks, as one stream without copying
// the pixels: ds is encoded into head (little endian only) and out chains
// head's bytes with the pixel element. The pixel element is the last element
// of ds itself (inItem false) or of the one item of ds's last sequence
// (inItem true; the sequence and item of undefined length). padded is the
// even pixel length. False (nothing chained) for another syntax or layout.
bool EncodeAroundPixels(TDataset& ds, bool inItem, uint8_t syntax, const uint8_t* pixels, size_t padded,
                        TMemoryStream& head, TSpanChainStream& out);

// Reassembles one message from P-DATA-TF PDUs: the command bytes are parsed
// into cmd (implicit VR little endian) once complete; the data bytes go to
// data (dropped when null). Every PDV must carry the same presentation
// context ID, and that ID must be expectedPcId when it is not 0. The whole
// message (command and data bytes, dropped ones included) may hold at most
// maxMessage bytes (0: no bound), else EMessageTooLong is raised.
class TDimseReader {
public:
    TDimseReader(TDataset& cmd, TStream* data, uint8_t expectedPcId, uint64_t maxMessage = 0);
    // Takes one whole PDU (header included); true when the message is complete.
    bool FeedPdu(std::string_view pdu);
    bool Done() const { return state_ == State::Done; }
    uint8_t PcId() const { return pcId_; }

private:
    enum class State { Command, Data, Done };
    void CommandComplete();

    TDataset& cmd_;
    TStream* data_;
    uint8_t expected_;
    uint64_t max_;
    uint64_t received_ = 0;
    uint8_t pcId_ = 0;
    State state_ = State::Command;
    std::string commandBytes_;
};

// Writes a command set in implicit VR little endian with its group length, sorted by tag.
std::string EncodeCommand(TDataset& cmd);
// Writes a data set, sorted by tag, in the given transfer syntax into out,
// whose memory is reserved once for the whole set (pixel data included).
void EncodeDataset(TDataset& ds, uint8_t syntax, TMemoryStream& out);

} // namespace korva
