/*
 * Runs a scripted print SCP for tests. The constructor opens a loopback listener on a
 * kernel-chosen port and starts a thread running Serve. Serve accepts one connection at a time and
 * hands it to Associate. Associate answers the association request, then builds each message with
 * a fresh TDimseReader and replies through Answer, unless the fault cuts in first. The serving
 * thread appends events under m_ while the test thread reads copies through Events and Count. The
 * destructor sets stop_ and joins before closing the listener, so no wait outlives the object.
 */
#pragma once
// Test-only print SCP on 127.0.0.1 that misbehaves on purpose, built on our
// own PDU codec and message reader. It answers film sessions, film boxes
// (with one image box per cell of the display format), image boxes and print
// actions, and records each operation; the fault chosen at construction
// breaks one step:
//   StopReading   stops reading once an N-SET has begun (its window closes)
//   Trickle       sends the first answer one byte every 100 ms
//   EmptyPData    answers the first request with empty P-DATA PDUs, forever
//   NeverEnd      answers the first request with command fragments, never the last
//   FailRelease   closes the connection instead of answering A-RELEASE-RQ
//   RefuseColour  rejects the colour print context in the association
//   AbortMidSend  sends A-ABORT and closes in the middle of an N-SET
// Every wait of the peer is bounded: it stops serving when the object ends
// or after boundMs, whichever comes first. Header-only; tests only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dicom/DicomTables.h"
#include "dicom/Tags.h"
#include "print/net/DicomNet.h"
#include "print/net/DicomSCU.h"
#include "print/net/Dimse.h"

namespace korva::test {

// Big-endian four bytes, as PDU and PDV lengths need: 0x0102 gives 00 00 01 02.
inline std::string Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// One PDV of a P-DATA-TF PDU: context ID, message control header, bytes.
struct Pdv {
    // Context ID of the accepted presentation context this PDV travels on.
    uint8_t pcId;
    // Bit 0 marks command bytes and bit 1 the last fragment: 3 is a whole command, 2 the last data
    // fragment, 1 a command fragment with more to come.
    uint8_t mch;
    std::string bytes;
};
// Each PDV length also counts the context ID and header bytes, hence the +2. One PDV of 10 bytes
// gives an item length of 12, a 16-byte body and a 22-byte PDU (type 04, reserved byte, 32-bit
// length).
inline std::string PData(const std::vector<Pdv>& pdvs) {
    std::string body;
    for (const Pdv& p : pdvs) body += Be32(uint32_t(p.bytes.size() + 2)) + char(p.pcId) + char(p.mch) + p.bytes;
    return std::string("\x04\x00", 2) + Be32(uint32_t(body.size())) + body;
}

// A response command set.
inline std::string Response(uint16_t field, uint16_t msgId, std::string_view cls, std::string_view inst,
                            uint16_t status, bool withData) {
    // Insertion order does not matter because EncodeCommand sorts by tag. The instance UID is left
    // out when empty.
    TDataset c;
    c.UpdateValueAsString(tag::AffectedSOPClassUID, cls, VR_UI);
    c.UpdateValueAsInteger(tag::CommandField, field, VR_US);
    c.UpdateValueAsInteger(tag::MessageIDBeingRespondedTo, msgId, VR_US);
    c.UpdateValueAsInteger(tag::CommandDataSetType, withData ? DataSetPresent : DataSetAbsent, VR_US);
    c.UpdateValueAsInteger(tag::Status, status, VR_US);
    if (!inst.empty()) c.UpdateValueAsString(tag::AffectedSOPInstanceUID, inst, VR_UI);
    return EncodeCommand(c);
}

// Bounded reads of the test peers: every wait ends once over() holds.
using PeerOver = std::function<bool()>;
// Polls in 50 ms slices so over() is checked at least that often. Any returned event, error or
// hangup included, counts as ready, and the following recv or send reports the failure.
inline bool PeerWait(int fd, short events, const PeerOver& over) {
    while (!over()) {
        pollfd p{fd, events, 0};
        if (poll(&p, 1, 50) > 0) return true;
    }
    return false;
}
// False on timeout, on a closed connection (recv returns 0) or on an error; bytes read so far stay
// in the buffer.
inline bool PeerRecvExact(int c, void* p, size_t n, const PeerOver& over) {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        if (!PeerWait(c, POLLIN, over)) return false;
        const ssize_t r = recv(c, b, n, 0);
        if (r <= 0) return false;
        b += r;
        n -= size_t(r);
    }
    return true;
}
// The announced length sits big-endian in header bytes 2 to 5. Lengths above 1 << 26 (64 MiB) are
// refused before the resize, so a bogus header cannot force a huge allocation. The result holds
// header and body, the whole PDU that TipoPDU and FeedPdu expect.
inline bool PeerRecvPdu(int c, std::string& pdu, const PeerOver& over) {
    uint8_t h[6];
    if (!PeerRecvExact(c, h, 6, over)) return false;
    const uint32_t len = uint32_t(h[2]) << 24 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    if (len > (1u << 26)) return false;
    pdu.assign(reinterpret_cast<char*>(h), 6);
    pdu.resize(6 + len);
    return PeerRecvExact(c, pdu.data() + 6, len, over);
}

// Strips the trailing NUL or space that pads UI values to even length, so "1.2.3\0" compares equal
// to "1.2.3".
inline std::string CommandUid(const TDataset& cmd, uint32_t tag) {
    std::string s = cmd.GetValueAsStringsDef(tag, "", 0);
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

class HostilePeer {
public:
    // None answers every request normally.
    enum class Fault { None, StopReading, Trickle, EmptyPData, NeverEnd, FailRelease, RefuseColour, AbortMidSend };

    // end_ bounds the whole service: with the default, every loop stops 20 seconds after
    // construction.
    explicit HostilePeer(Fault fault, int boundMs = 20000)
        : fault_(fault), end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fault == Fault::StopReading) {
            // A small window, so that a sender fills it soon.
            const int small = 4096;
            // Set on the listening socket before listen, so the accepted connection inherits the
            // small buffer.
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        // Port 0 lets the kernel pick a free port, which getsockname then reads back into port_.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 4);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, once fd_ and port_ are set, because Serve reads both.
        thread_ = std::thread([this] { Serve(); });
    }
    ~HostilePeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    HostilePeer(const HostilePeer&) = delete;
    HostilePeer& operator=(const HostilePeer&) = delete;

    uint16_t Port() const { return port_; }
    // "ASSOCIATE", "N-CREATE session", "N-CREATE film boxes=N", "N-SET rows=R cols=C",
    // "N-ACTION", "RELEASE", "ABORT", "CLOSED" (the client went away), in order.
    std::vector<std::string> Events() const {
        std::lock_guard<std::mutex> lock(m_);
        return events_;
    }
    // Counts events starting with prefix (rfind at 0), on a copy taken under the lock.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& e : Events()) n += e.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void Event(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_);
        events_.push_back(e);
    }
    bool Over() const { return stop_ || std::chrono::steady_clock::now() >= end_; }
    bool WaitFor(int fd, short events) {
        return PeerWait(fd, events, [this] { return Over(); });
    }
    bool RecvPdu(int c, std::string& pdu) {
        return PeerRecvPdu(c, pdu, [this] { return Over(); });
    }
    // MSG_NOSIGNAL turns a closed connection into an error instead of SIGPIPE. EAGAIN or EINTR
    // retries after the next POLLOUT wait.
    bool SendBytes(int c, const std::string& s) {
        size_t done = 0;
        while (done < s.size()) {
            if (!WaitFor(c, POLLOUT)) return false;
            const ssize_t w = send(c, s.data() + done, s.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (w <= 0) return false;
            done += size_t(w);
        }
        return true;
    }
    // Keeps the connection open without reading it until the deadline or destruction.
    void Idle() {
        while (!Over()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The connection is closed after each association. A false from Associate ends all service, so
    // a fault that stops the peer also ends the thread.
    void Serve() {
        while (!Over()) {
            if (!WaitFor(fd_, POLLIN)) return;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            const bool more = Associate(c);
            close(c);
            if (!more) return;
        }
    }

    // Serves one association; false when the fault has ended the peer's service.
    bool Associate(int c) {
        std::string pdu;
        // A first PDU that is not an association request drops only this connection; the listener
        // keeps serving.
        if (!RecvPdu(c, pdu) || TAssociatePDU::TipoPDU(pdu) != PDU_ASS_RQ) return true;
        TAssociatePDU a;
        a.ReadFromPDU_ASS_RQ(pdu);
        for (int i = 0; i < a.CountPresentationContext(); ++i) {
            TPresentationContext& pc = a.PresentationContext(i);
            // RefuseColour then overrides the acceptance for the colour print meta class only.
            pc.AccettaSeSupportaSyntaxNoCompress();
            if (fault_ == Fault::RefuseColour && pc.AbstractSyntax() == UID_BasicColorPrintMeta)
                pc.SetResultReason(PC_ABSTRACT_NOT_SUPPORTED);
        }
        // A 16384-byte maximum forces a large N-SET with pixels over several PDUs, leaving a point
        // between them for StopReading and AbortMidSend to act.
        a.MaxLengthReceivedCalled = 16384;
        if (!SendBytes(c, a.CodificaToPDU_ASS_AC())) return true;
        Event("ASSOCIATE");
        for (bool first = true;; first = false) {
            TDataset cmd;
            TMemoryStream data;
            // Expected ID 0 takes any context, and the reader still demands the same one across
            // the message.
            TDimseReader reader(cmd, &data, 0);
            bool done = false, begun = false;
            while (!done) {
                if (!RecvPdu(c, pdu)) {
                    Event("CLOSED");
                    return true;
                }
                const uint8_t type = TAssociatePDU::TipoPDU(pdu);
                // Release is honoured only between messages. Mid-message a release request goes to
                // the reader like any other PDU, and if the reader raises, the event is BROKEN.
                if (type == PDU_REL_RQ && !begun) {
                    Event("RELEASE");
                    if (fault_ == Fault::FailRelease) return true;
                    SendBytes(c, a.CodificaToPDU_REL_RP());
                    return true;
                }
                if (type == PDU_ABORT) {
                    Event("ABORT");
                    return true;
                }
                try {
                    done = reader.FeedPdu(pdu);
                } catch (const EKorva&) {
                    Event("BROKEN");
                    return true;
                }
                begun = true;
                // cmd is filled only once the command bytes are complete. This catches an N-SET
                // whose command has arrived but whose data set is still coming.
                if (!done && cmd.GetValueAsIntegersDef(tag::CommandField, 0, 0) == N_SET_RQ) {
                    if (fault_ == Fault::StopReading) {
                        Event("STOPPED READING");
                        Idle();
                        return false;
                    }
                    if (fault_ == Fault::AbortMidSend) {
                        TAssociatePDU abort;
                        abort.Source = 2;
                        abort.ReasonDiag = 0;
                        SendBytes(c, abort.CodificaToPDU_Abort());
                        Event("ABORTED");
                        return false;  // closed with the rest of the request unread
                    }
                }
            }
            // An unknown context ID falls back to explicit VR little endian and no colour.
            const TPresentationContext* pc = a.FindPresentationFromID(reader.PcId());
            const uint8_t syntax = pc ? SyntaxCodeFromUID(pc->ResultStrSyntax()) : uint8_t(SYNTAX_EXPLICIT_LE);
            const bool colour = pc && pc->AbstractSyntax() == UID_BasicColorPrintMeta;
            const std::string answer = Answer(cmd, data, reader.PcId(), syntax, colour);
            // Trickle slows only the first answer. Later messages are served normally, and a
            // failed byte ends all service.
            if (first && fault_ == Fault::Trickle) {
                for (char ch : answer) {
                    if (!SendBytes(c, std::string(1, ch))) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            // Each empty PDU is the 6-byte header with length 0, sent every 100 ms until the
            // deadline or a send fails.
            if (first && fault_ == Fault::EmptyPData) {
                while (!Over() && SendBytes(c, std::string("\x04\x00\x00\x00\x00\x00", 6)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return false;
            }
            if (first && fault_ == Fault::NeverEnd) {
                // Header 1 marks a command fragment that is never last; 512 fragments of 16000
                // bytes are about 8 MB.
                const std::string fragment = PData({{reader.PcId(), 1, std::string(16000, 'x')}});
                for (int i = 0; i < 512 && !Over(); ++i)
                    if (!SendBytes(c, fragment)) break;
                Idle();
                return false;
            }
            // A failed send ends this association but not the service.
            if (!SendBytes(c, answer)) return true;
        }
    }

    std::string Answer(TDataset& cmd, TMemoryStream& data, uint8_t pcId, uint8_t syntax, bool colour) {
        const uint16_t field = uint16_t(cmd.GetValueAsIntegersDef(tag::CommandField, 0, 0));
        const uint16_t id = uint16_t(cmd.GetValueAsIntegersDef(tag::MessageID, 0, 0));
        const std::string requested = CommandUid(cmd, tag::RequestedSOPClassUID);
        const std::string instance = CommandUid(cmd, tag::RequestedSOPInstanceUID);
        TDataset ds;
        // The data set is decoded in the transfer syntax accepted for its context.
        if (data.Size() > 0) ds.Read(data, syntax, 0, LOAD_ALL, 0);
        switch (field) {
        case N_CREATE_RQ: {
            const std::string cls = CommandUid(cmd, tag::AffectedSOPClassUID);
            // counter_ makes each created instance UID distinct within one peer.
            const std::string uid = "1.2.826.0.1.3680043.2.1125.7." + std::to_string(++counter_);
            // Any class other than this one is answered as a film session, with no data set.
            if (cls != "1.2.840.10008.5.1.1.2") {
                Event("N-CREATE session");
                return PData({{pcId, 3, Response(N_CREATE_RSP, id, cls, uid, 0, false)}});
            }
            int cols = 1, rows = 1;
            // When the format value does not match the pattern, cols and rows stay 1.
            // "STANDARD\2,3" gives 6 boxes.
            std::sscanf(ds.GetValueAsStringsDef(0x20100010, "", 0).c_str(), "STANDARD\\%d,%d", &cols, &rows);
            TDataset rsp;
            // One item per display cell, each naming the colour or grayscale image box class and
            // the UID uid.1, uid.2 and so on.
            TElement* seq = rsp.UpdateElement(0x20100510, VR_SQ);
            seq->SetCount(cols * rows);
            for (int i = 0; i < cols * rows; ++i) {
                TDataset& item = *seq->GetDatasetIdx(i);
                item.UpdateValueAsString(0x00081150, colour ? "1.2.840.10008.5.1.1.4.1" : "1.2.840.10008.5.1.1.4",
                                         VR_UI);
                item.UpdateValueAsString(0x00081155, uid + "." + std::to_string(i + 1), VR_UI);
            }
            TMemoryStream out;
            EncodeDataset(rsp, syntax, out);
            Event("N-CREATE film boxes=" + std::to_string(cols * rows));
            // One PDU carries both PDVs: the command (3) and then the encoded data set (2).
            return PData({{pcId, 3, Response(N_CREATE_RSP, id, cls, uid, 0, true)},
                          {pcId, 2, std::string(reinterpret_cast<const char*>(out.Memory()), size_t(out.Size()))}});
        }
        case N_SET_RQ: {
            // Reads the first item of whichever of the two sequences is present. Rows and columns
            // read -1 when absent.
            TElement* seq = ds.findElement(0x20200110);
            if (!seq) seq = ds.findElement(0x20200111);
            TDataset* item = seq && seq->Count() > 0 ? seq->GetDatasetIdx(0) : nullptr;
            Event("N-SET rows=" + std::to_string(item ? item->GetValueAsIntegersDef(0x00280010, -1, 0) : -1) +
                  " cols=" + std::to_string(item ? item->GetValueAsIntegersDef(0x00280011, -1, 0) : -1));
            return PData({{pcId, 3, Response(N_SET_RSP, id, requested, instance, 0, false)}});
        }
        case N_ACTION_RQ:
            Event("N-ACTION");
            return PData({{pcId, 3, Response(N_ACTION_RSP, id, requested, instance, 0, false)}});
        default:
            Event("OTHER");
            // Setting bit 15 turns a request field into its response: C-ECHO-RQ 0x0030 gives
            // 0x8030.
            return PData({{pcId, 3, Response(uint16_t(field | 0x8000), id, CommandUid(cmd, tag::AffectedSOPClassUID),
                                             "", 0, false)}});
        }
    }

    Fault fault_;
    std::chrono::steady_clock::time_point end_;
    // Atomic because the destructor writes it while the serving thread polls it.
    std::atomic<bool> stop_{false};
    int fd_ = -1;
    uint16_t port_ = 0;
    int counter_ = 0;
    // Mutable so the const Events can lock it.
    mutable std::mutex m_;
    std::vector<std::string> events_;
    std::thread thread_;
};

} // namespace korva::test
