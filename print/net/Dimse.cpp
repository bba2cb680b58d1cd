/*
 * Builds and parses the pieces of DIMSE messages carried in P-DATA-TF PDUs. On the sending side it
 * sizes fragments from the peer's maximum PDU, writes P-DATA headers, and encodes commands and
 * data sets. It can also chain spans so pixel data goes out behind an encoded data set without
 * being copied into it. It turns statuses into text for logs and errors. TDimseReader reassembles
 * one incoming message from PDUs fed one by one: first the command fragments, then the data-set
 * fragments if the command says a data set follows.
 */
#include "print/net/Dimse.h"

#include <algorithm>
#include <type_traits>
#include <variant>
#include <cstdio>

#include "dicom/Tags.h"
#include "print/net/DicomNet.h"
#include "platform/error.h"

namespace korva {

namespace {
// Bytes of a P-DATA-TF PDU around its data: PDU header 6, PDV length 4,
// context ID and message control header.
constexpr size_t kPDataOverhead = 12;
// Fragment used when the acceptor sets no limit.
constexpr size_t kUnlimitedFragment = 1u << 20;
} // namespace

// Prints the status as 0x and four uppercase hex digits, so 0xB605 gives "0xB605"; those six
// characters and the terminator fit in buf.
std::string StatusText(uint16_t s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(s));
    return buf;
}

std::string ByteCountText(uint64_t n) {
    std::string text = std::to_string(n) + msg::ByteCountBytes;
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB"};
    int unit = -1;
    uint64_t v = n;
    while (unit < 2 && v >= 1024 && v % 1024 == 0) v /= 1024, ++unit;
    if (unit >= 0) text += " (" + std::to_string(v) + " " + kUnits[unit] + ")";
    return text;
}

std::string PduTooLongText(uint64_t announced, uint64_t maximum) {
    return msg::PduTooLong + std::to_string(announced) + msg::PduAnnouncedAtMost + ByteCountText(maximum);
}

std::string MessageTooLongText(uint64_t maximum) {
    return std::string(msg::MessageTooLong) + msg::MessageMoreThan + ByteCountText(maximum);
}

std::string StatusMeaning(uint16_t s) {
    struct Known {
        uint16_t status;
        const char* meaning;
    };
    static constexpr Known kKnown[] = {
        {0x0000, "Success"},
        {0x0001, "Requested optional attributes are not supported"},
        {0x0105, "No such attribute"},
        {0x0106, "Invalid attribute value"},
        {0x0107, "Attribute list error"},
        {0x0110, "Processing failure"},
        {0x0111, "Duplicate SOP instance"},
        {0x0112, "No such SOP instance"},
        {0x0113, "No such event type"},
        {0x0114, "No such argument"},
        {0x0115, "Invalid argument value"},
        {0x0116, "Attribute value out of range"},
        {0x0117, "Invalid object instance"},
        {0x0118, "No such SOP class"},
        {0x0119, "Class-instance conflict"},
        {0x0120, "Missing attribute"},
        {0x0121, "Missing attribute value"},
        {0x0122, "SOP class not supported"},
        {0x0123, "No such action type"},
        {0x0124, "Not authorized"},
        {0x0210, "Duplicate invocation"},
        {0x0211, "Unrecognized operation"},
        {0x0212, "Mistyped argument"},
        {0x0213, "Resource limitation"},
        {0xA900, "Data set does not match SOP class"},
        {0xB600, "Memory allocation not supported"},
        {0xB601, "Film session printing (collation) is not supported"},
        {0xB602, "Film session holds no image box (empty page)"},
        {0xB603, "Film box holds no image box (empty page)"},
        {0xB604, "Image larger than its image box: demagnified"},
        {0xB605, "Density outside the printer's range: its limit is used"},
        {0xB609, "Image larger than its image box: cropped"},
        {0xB60A, "Image larger than its image box: decimated"},
        {0xC600, "Film session holds no film box"},
        {0xC601, "Print queue full: no print job created"},
        {0xC602, "Print queue full: no print job created"},
        {0xC603, "Image larger than its image box"},
        {0xC605, "Insufficient memory in the printer to store the image"},
        {0xC613, "Combined print image larger than its image box"},
        {0xC616, "A film box not yet printed exists: no new film box is created"},
        {0xFE00, "Cancelled"},
    };
    // The exact table is checked before the ranges, so listed codes such as 0xA900 keep their own
    // meaning.
    for (const Known& k : kKnown)
        if (k.status == s) return k.meaning;
    // A7xx is tested before the wider Axxx range, which also contains it: 0xA701 reads "out of
    // resources" and 0xA801 plain "Refused".
    if ((s & 0xFF00) == 0xA700) return "Refused: out of resources";
    if ((s & 0xF000) == 0xA000) return "Refused";
    if ((s & 0xF000) == 0xB000) return "Warning";
    if ((s & 0xF000) == 0xC000) return "Failed: cannot understand";
    if (IsStatusPending(s)) return "Pending";
    return "Failed";
}

// A limit of 0 means none, so 1 MiB fragments are used. A limit of 12 or less leaves no room for
// data and raises. Otherwise a limit of 16384 gives 16372 bytes of data per PDU.
size_t FragmentSize(int32_t peerMaxPdu) {
    if (peerMaxPdu == 0) return kUnlimitedFragment;
    if (peerMaxPdu <= static_cast<int32_t>(kPDataOverhead)) throw EKorva(msg::PeerMaxTooSmall);
    return static_cast<size_t>(peerMaxPdu) - kPDataOverhead;
}

// Writes the 12-byte header of a PDU holding a single PDV of n bytes. Both lengths are big-endian:
// the PDU length n + 6 covers the PDV length field, the context ID and the control header, and the
// PDV length n + 2 covers the last two. For example, n = 100 gives 106 and 102.
void PutPDataHeader(uint8_t* h, uint32_t n, uint8_t pcId, uint8_t controlHeader) {
    const uint32_t pduLen = n + 6, pdvLen = n + 2;
    h[0] = PDU_P_DATA;
    h[1] = 0;
    for (int i = 0; i < 4; ++i) {
        h[2 + i] = uint8_t(pduLen >> (24 - 8 * i));
        h[6 + i] = uint8_t(pdvLen >> (24 - 8 * i));
    }
    h[10] = pcId;
    h[11] = controlHeader;
}

// Commands are always encoded in implicit VR little endian, sorted by tag.
std::string EncodeCommand(TDataset& cmd) {
    cmd.OrderdByTag();
    TMemoryStream ms;
    cmd.Write(ms, SYNTAX_IMPLICIT_LE, false, false, true, 0, 0);
    return std::string(reinterpret_cast<const char*>(ms.Memory()), static_cast<size_t>(ms.Size()));
}

namespace {
// Bytes the values of a data set hold (headers aside), sequences included.
size_t ValueBytes(TDataset& ds) {
    // An estimate, used only to reserve capacity. It counts 12 bytes per element header, 16 per
    // sequence item, and 2 extra bytes per string value.
    size_t n = 0;
    for (const auto& el : ds.FList) {
        n += 12;
        std::visit(
            [&](auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, TVR_Dataset>) {
                    for (const auto& item : v) n += 16 + ValueBytes(*item);
                } else if constexpr (std::is_same_v<V, TVR_AnsiString> || std::is_same_v<V, TVR_WideString>) {
                    for (const std::string& s : v) n += s.size() + 2;
                } else {
                    n += v.size() * sizeof(typename V::value_type);
                }
            },
            el->Values());
    }
    return n;
}
} // namespace

void EncodeDataset(TDataset& ds, uint8_t syntax, TMemoryStream& out) {
    ds.OrderdByTag();
    // Reserving ahead lets Write append without the buffer growing again and again; the 64 bytes
    // are slack.
    out.Bytes().reserve(size_t(out.Size()) + ValueBytes(ds) + 64);
    ds.Write(out, syntax, false, false, false, 0, ds.FCharSetDicom);
}

// Only the pointer is kept, so the bytes must stay alive and unmoved until they are read. Empty
// spans are not stored but still add nothing to size_.
void TSpanChainStream::Add(const void* p, size_t n) {
    if (n > 0) spans_.push_back({static_cast<const uint8_t*>(p), n});
    size_ += int64_t(n);
}

// Walks the spans from the start on every call and copies from each one that covers pos_ until n
// bytes are done. For example, with spans of 10 and 5 bytes, pos_ 8 and n 4, it copies 2 bytes
// from each span and leaves pos_ at 12. It returns fewer than n at the end.
size_t TSpanChainStream::Read(void* buffer, size_t n) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    int64_t at = 0;
    for (const Span& sp : spans_) {
        const int64_t end = at + int64_t(sp.n);
        if (pos_ < end && done < n) {
            const size_t off = size_t(pos_ - at), k = std::min(n - done, sp.n - off);
            std::copy_n(sp.p + off, k, out + done);
            done += k;
            pos_ += int64_t(k);
        }
        at = end;
    }
    return done;
}

int64_t TSpanChainStream::Seek(int64_t offset, SeekOrigin origin) {
    const int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? pos_ : size_;
    // Seeking past either end stops at 0 or size_.
    pos_ = std::clamp<int64_t>(base + offset, 0, size_);
    return pos_;
}

// Encodes ds and sends the pixel element as chained spans instead of copying the pixels. It
// returns false, with nothing added to out, for any syntax other than explicit or implicit little
// endian. It does the same for an odd length, a length reaching UNDEFINED_LENGTH, or an item whose
// encoding does not end in the two delimiters.
bool EncodeAroundPixels(TDataset& ds, bool inItem, uint8_t syntax, const uint8_t* pixels, size_t padded,
                        TMemoryStream& head, TSpanChainStream& out) {
    // Item delimitation and sequence delimitation, little endian.
    static constexpr uint8_t kItemAndSequenceEnd[16] = {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0,
                                                        0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
    if (syntax != SYNTAX_EXPLICIT_LE && syntax != SYNTAX_IMPLICIT_LE) return false;
    if (padded % 2 != 0 || padded >= UNDEFINED_LENGTH) return false;
    head.Clear();
    EncodeDataset(ds, syntax, head);
    const auto& b = head.Bytes();
    const size_t tail = inItem ? 16 : 0;
    if (b.size() < tail || !std::equal(b.end() - std::ptrdiff_t(tail), b.end(), kItemAndSequenceEnd)) return false;
    // The pixel element's header goes behind the encoded bytes, before the tail.
    const size_t body = b.size() - tail;
    std::vector<uint8_t>& bytes = head.Bytes();
    // Tag (7FE0,0010) in little endian. Explicit VR adds OB and two reserved zero bytes, so the
    // header before the 4-byte length is 8 bytes in explicit VR and 4 in implicit VR.
    uint8_t h[12] = {0xE0, 0x7F, 0x10, 0x00};
    size_t nh = 4;
    if (syntax == SYNTAX_EXPLICIT_LE) {
        h[4] = 'O';
        h[5] = 'B';
        h[6] = h[7] = 0;
        nh = 8;
    }
    for (int i = 0; i < 4; ++i) h[nh++] = uint8_t(uint32_t(padded) >> (8 * i));
    // From here on, head must not grow or be cleared while out is in use, because the spans point
    // into its vector.
    bytes.insert(bytes.end(), h, h + nh);  // after the tail; chained out of order below
    // Chained order: encoded body, pixel header, pixels, then the delimiter tail.
    out.Add(bytes.data(), body);
    out.Add(bytes.data() + bytes.size() - nh, nh);
    out.Add(pixels, padded);
    out.Add(bytes.data() + body, tail);
    return true;
}

EAssociationAborted EAssociationAborted::FromPdu(std::string_view pdu) {
    // Source and reason sit at bytes 8 and 9 of an A-ABORT; a shorter PDU yields 0 for both.
    return EAssociationAborted(pdu.size() > 8 ? uint8_t(pdu[8]) : 0, pdu.size() > 9 ? uint8_t(pdu[9]) : 0);
}

TDimseReader::TDimseReader(TDataset& cmd, TStream* data, uint8_t expectedPcId, uint64_t maxMessage)
    : cmd_(cmd), data_(data), expected_(expectedPcId), max_(maxMessage) {
    // Starts from an empty command and an empty, rewound data stream, so nothing from a previous
    // message remains.
    cmd_.Clear();
    if (data_) {
        data_->SetSize(0);
        data_->SetPosition(0);
    }
}

bool TDimseReader::FeedPdu(std::string_view pdu) {
    const uint8_t type = TAssociatePDU::TipoPDU(pdu);
    if (type == PDU_ABORT) throw EAssociationAborted::FromPdu(pdu);
    if (type != PDU_P_DATA) throw EKorva(msg::UnexpectedPdu);
    if (state_ == State::Done) throw EKorva(msg::PdvAfterEnd);
    // PDV items start after the 6-byte PDU header.
    size_t p = 6;
    while (p < pdu.size()) {
        if (state_ == State::Done) throw EKorva(msg::PdvAfterEnd);
        if (pdu.size() - p < 4) throw EKorva(msg::PduLength);
        const uint32_t len = uint32_t(uint8_t(pdu[p])) << 24 | uint32_t(uint8_t(pdu[p + 1])) << 16 |
                             uint32_t(uint8_t(pdu[p + 2])) << 8 | uint8_t(pdu[p + 3]);
        // The PDV length includes the context ID and the control header, so at least 3 means at
        // least one byte of fragment. The length must also fit in what remains of the PDU.
        if (len < 3 || len > pdu.size() - p - 4) throw EKorva(msg::PdvLength);
        const uint8_t pcId = uint8_t(pdu[p + 4]);
        // Bit 0 marks a command fragment and bit 1 the last fragment.
        const uint8_t mch = uint8_t(pdu[p + 5]) & 3;
        // The first PDV fixes the context of the message: it must be odd, nonzero, and equal to
        // expected_ when one is given. Every later PDV must carry that same ID.
        if (pcId_ == 0) {
            if (pcId == 0 || (pcId & 1) == 0 || (expected_ != 0 && pcId != expected_)) throw EKorva(msg::PdvContextId);
            pcId_ = pcId;
        } else if (pcId != pcId_) {
            throw EKorva(msg::PdvContextId);
        }
        const std::string_view frag = pdu.substr(p + 6, len - 2);
        received_ += frag.size();
        // The bound counts fragment bytes of the command and the data set together, across all
        // PDUs of the message.
        if (max_ != 0 && received_ > max_) throw EMessageTooLong(max_);
        if (state_ == State::Command) {
            if (mch != 1 && mch != 3) throw EKorva(msg::PdvHeader);
            commandBytes_.append(frag);
            // Once the last command fragment arrives, the command is parsed; that decides whether
            // data fragments follow.
            if (mch == 3) CommandComplete();
        } else {
            if (mch != 0 && mch != 2) throw EKorva(msg::PdvHeader);
            if (data_) data_->WriteBuffer(frag.data(), frag.size());
            if (mch == 2) state_ = State::Done;
        }
        // Skips the 4-byte length field and the PDV body.
        p += 4 + len;
    }
    // The data stream is rewound so the caller reads it from the start.
    if (state_ == State::Done && data_) data_->SetPosition(0);
    return state_ == State::Done;
}

void TDimseReader::CommandComplete() {
    TViewStream vs(commandBytes_.data(), commandBytes_.size());
    // The command's bytes are parsed only after its last fragment has arrived.
    cmd_.Read(vs, SYNTAX_IMPLICIT_LE, 0, LOAD_ALL, 0);
    // A missing CommandDataSetType also counts as DataSetAbsent, so such a command ends the
    // message.
    const int32_t type = cmd_.GetValueAsIntegersDef(tag::CommandDataSetType, DataSetAbsent, 0);
    state_ = type == DataSetAbsent ? State::Done : State::Data;
}

} // namespace korva
