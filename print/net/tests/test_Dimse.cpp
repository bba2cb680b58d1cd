// The DIMSE service user against a scripted acceptor on 127.0.0.1: the peer
// answers the association with our own AC encoder, reads each request with
// the message reader and sends back the bytes the test scripts, so that
// fragmentation, statuses, malformed answers and limits are seen on the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "dicom/Tags.h"
#include "platform/error.h"
#include "platform/tcp.h"
#include "print/net/DicomSCU.h"
#include "print/net/tests/hostile_peer.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using namespace korva::test;

namespace {

// A received request as the peer saw it.
struct Request {
    // Every PDU the peer read for this request, in order, so tests can check fragment sizes and
    // control headers.
    std::vector<std::string> pdus;
    std::unique_ptr<TDataset> cmd = std::make_unique<TDataset>();
    TMemoryStream data;
    // The context id the reader found in the request's PDVs, so scripted answers can go back on
    // the same context.
    uint8_t pcId = 0;
};

// Accepts one association on a free port of 127.0.0.1 and plays a script:
// for each step, read one request and send the step's answer (the step may
// look at the request). The thread ends when the script is done or the
// connection breaks.
class ScriptedPeer {
public:
    using Step = std::function<std::string(Request&)>;

    // maxPdu is the maximum length the peer announces in its AC, the limit the SCU must cut its
    // PDVs to.
    explicit ScriptedPeer(int32_t maxPdu = 16384) : maxPdu_(maxPdu) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is zero, so the kernel picks a free port; getsockname below reads it back into
        // port_.
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 1);
        // A test that never connects must not leave the peer waiting forever.
        timeval tv{10, 0};
        // On Linux the receive time-out also bounds accept, so Serve returns on c < 0 when no
        // client comes.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    // Joins before closing the listening socket, so the thread is never blocked in accept on a
    // closed descriptor.
    ~ScriptedPeer() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }

    uint16_t Port() const { return port_; }
    // steps_ is filled before the thread starts, so Serve sees the whole script.
    void Run(std::vector<Step> steps) {
        steps_ = std::move(steps);
        thread_ = std::thread([this] { Serve(); });
    }
    // requests and afterScript are written by the peer thread; tests join before reading them.
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // A deque keeps earlier elements in place when emplace_back adds one, so the Request& held in
    // Serve stays valid.
    std::deque<Request> requests;
    std::vector<std::string> afterScript;  // PDUs read after the script (release, abort)

private:
    // One deadline, end_, covers the whole script; the lambda tells PeerRecvPdu when to give up.
    bool ReadPdu(int c, std::string& pdu) {
        // No script runs longer than this.
        return PeerRecvPdu(c, pdu, [this] { return std::chrono::steady_clock::now() >= end_; });
    }
    // MSG_NOSIGNAL turns a send on a closed connection into an error result, which is ignored,
    // instead of SIGPIPE.
    void Send(int c, const std::string& s) { (void)send(c, s.data(), s.size(), MSG_NOSIGNAL); }

    // Reads the RQ, accepts each context with its uncompressed syntax, answers with maxPdu_, then
    // runs one step per complete request and finally collects whatever the SCU sends until the
    // connection ends.
    void Serve() {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // The 10-second deadline starts at accept, not at construction.
        end_ = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string pdu;
        if (ReadPdu(c, pdu)) {
            TAssociatePDU a;
            a.ReadFromPDU_ASS_RQ(pdu);
            for (int i = 0; i < a.CountPresentationContext(); ++i)
                a.PresentationContext(i).AccettaSeSupportaSyntaxNoCompress();
            a.MaxLengthReceivedCalled = maxPdu_;
            Send(c, a.CodificaToPDU_ASS_AC());
            for (Step& step : steps_) {
                Request& rq = requests.emplace_back();
                TDimseReader reader(*rq.cmd, &rq.data, 0);
                bool done = false;
                while (!done && ReadPdu(c, pdu)) {
                    rq.pdus.push_back(pdu);
                    try {
                        // FeedPdu returns true once the command and any data set are complete; a
                        // protocol error stops the script.
                        done = reader.FeedPdu(pdu);
                    } catch (const EKorva&) {
                        break;
                    }
                }
                // A request cut short by a read failure or reader error ends the script; remaining
                // steps never run.
                if (!done) break;
                rq.pcId = reader.PcId();
                Send(c, step(rq));
            }
            while (ReadPdu(c, pdu)) {
                afterScript.push_back(pdu);
                // Answers a release request so the SCU's ReleaseConnection completes; every other
                // PDU is only recorded.
                if (uint8_t(pdu[0]) == PDU_REL_RQ) Send(c, a.CodificaToPDU_REL_RP());
            }
        }
        close(c);
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    int32_t maxPdu_;
    std::chrono::steady_clock::time_point end_;
    std::vector<Step> steps_;
    std::thread thread_;
};

// 0 if the request carries no message id.
uint16_t MsgId(Request& rq) { return uint16_t(rq.cmd->GetValueAsIntegersDef(tag::MessageID, 0, 0)); }
// Strips trailing NUL and space padding, so echoed UIDs compare equal to the strings tests pass.
std::string Uid(Request& rq, uint32_t tag) {
    std::string s = rq.cmd->GetValueAsStringsDef(tag, "", 0);
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

constexpr char kPrintClass[] = "1.2.840.10008.5.1.1.9";
constexpr char kFilmBox[] = "1.2.840.10008.5.1.1.2";

// An SCU with the print contexts, connected to the peer.
void ConnectTo(TAssociateSCU& scu, ScriptedPeer& peer) {
    scu.Timeout = 5000;
    scu.PushPrint();
    ASSERT_TRUE(scu.Connect("127.0.0.1", peer.Port(), "PEER", 5000));
}

// An N-SET answer from the peer with this status.
ScriptedPeer::Step SetAnswer(uint16_t status) {
    // Echoes the request's message id, class and instance UIDs with the chosen status; the last
    // argument false says no data set follows.
    return [status](Request& rq) {
        return PData({{3, 3, Response(N_SET_RSP, MsgId(rq), Uid(rq, tag::RequestedSOPClassUID),
                                      Uid(rq, tag::RequestedSOPInstanceUID), status, false)}});
    };
}

} // namespace

// ---- the message reader alone --------------------------------------------------------------

TEST(DimseReader, CommandAndDataInOnePduAndBadSequences) {
    // The last Response argument sets whether a data set follows the command.
    const std::string cmdWithData = Response(N_GET_RSP, 1, kFilmBox, "1.2", 0, true);
    const std::string cmdOnly = Response(N_SET_RSP, 1, kFilmBox, "1.2", 0, false);
    {
        TDataset cmd;
        TMemoryStream data;
        TDimseReader r(cmd, &data, 3);
        // PDV control header 3 marks the last command fragment and 2 the last data fragment, so
        // one PDU carrying both completes the message.
        EXPECT_TRUE(r.FeedPdu(PData({{3, 3, cmdWithData}, {3, 2, "abcd"}})));
        EXPECT_EQ(data.Size(), 4);
        EXPECT_EQ(cmd.GetValueAsIntegersDef(tag::CommandField, 0, 0), N_GET_RSP);
    }
    struct Case {
        const char* what;
        std::vector<std::string> pdus;
        const char* message;
    };
    // Faults: a PDV after the message ended, data or command headers out of order, a context other
    // than the 3 the reader expects, PDV lengths that do not fit the PDU, and abort or release
    // PDUs arriving mid-message.
    const Case cases[] = {
        {"pdv after the end", {PData({{3, 3, cmdOnly}, {3, 2, "x"}})}, msg::PdvAfterEnd},
        {"data header first", {PData({{3, 2, cmdOnly}})}, msg::PdvHeader},
        {"command header in data", {PData({{3, 3, cmdWithData}}), PData({{3, 1, "x"}})}, msg::PdvHeader},
        {"other context", {PData({{5, 3, cmdOnly}})}, msg::PdvContextId},
        {"context changes", {PData({{3, 3, cmdWithData}, {5, 2, "x"}})}, msg::PdvContextId},
        {"pdv length 2", {std::string("\x04\x00", 2) + Be32(6) + Be32(2) + "\x03\x03"}, msg::PdvLength},
        {"pdv beyond", {std::string("\x04\x00", 2) + Be32(8) + Be32(90) + "\x03\x03xx"}, msg::PdvLength},
        {"three bytes left", {std::string("\x04\x00", 2) + Be32(3) + "abc"}, msg::PduLength},
        {"abort", {std::string("\x07\x00", 2) + Be32(4) + std::string(4, '\0')}, msg::AbortReceived},
        {"release", {std::string("\x05\x00", 2) + Be32(4) + std::string(4, '\0')}, msg::UnexpectedPdu},
    };
    // Each case gets a fresh reader expecting context 3.
    for (const Case& c : cases) {
        TDataset cmd;
        TMemoryStream data;
        TDimseReader r(cmd, &data, 3);
        EXPECT_EQ(ErrorMessage<EKorva>([&] {
                      for (const std::string& p : c.pdus) r.FeedPdu(p);
                  }),
                  c.message)
            << c.what;
    }
}

TEST(DimseReader, StatusClasses) {
    // Per these values, the warning statuses count as done; failures and 0xFF00 pending do not.
    for (uint16_t s : {0x0001, 0x0107, 0x0116, 0xB000, 0xB605}) EXPECT_TRUE(IsStatusDone(s)) << s;
    for (uint16_t s : {0xA700, 0xC000, 0x0110, 0xFF00}) EXPECT_FALSE(IsStatusDone(s)) << s;
    // 16384 minus 12: 6 header bytes, the 4-byte PDV length and the context id and control bytes,
    // leaving 16372 bytes per fragment.
    EXPECT_EQ(FragmentSize(16384), 16372u);
    EXPECT_GT(FragmentSize(0), 65536u);  // 0: the acceptor sets no limit
    // A maximum of 12 leaves no byte for data.
    EXPECT_EQ(ErrorMessage<EKorva>([] { FragmentSize(12); }), msg::PeerMaxTooSmall);
}

// ---- on the wire ---------------------------------------------------------------------

TEST(DimseWire, DataIsCutToThePeerMaximum) {
    ScriptedPeer peer(16384);
    peer.Run({SetAnswer(0)});
    TAssociateSCU scu;
    ConnectTo(scu, peer);
    TDataset cmd;
    cmd.UpdateValueAsString(tag::RequestedSOPClassUID, kFilmBox, VR_UI);
    cmd.UpdateValueAsInteger(tag::CommandField, N_SET_RQ, VR_US);
    cmd.UpdateValueAsInteger(tag::MessageID, 1, VR_US);
    cmd.UpdateValueAsString(tag::RequestedSOPInstanceUID, "1.2.3", VR_UI);
    TMemoryStream data(std::vector<uint8_t>(40000, 0x5A));
    const uint8_t pcId = scu.AssociatePDU().FindPresentationContext(kPrintClass)->Id();
    scu.SendCommandData(cmd, &data, pcId, nullptr);
    TDataset rsp;
    scu.ReceiveCommandData(rsp, nullptr, nullptr, pcId);
    // Released before Join, so the peer's after-script loop sees the release request and answers
    // it.
    scu.ReleaseConnection();
    peer.Join();
    ASSERT_EQ(peer.requests.size(), 1u);
    const auto& pdus = peer.requests[0].pdus;
    // One command PDU then three data PDUs.
    ASSERT_EQ(pdus.size(), 4u);
    // Byte 11 is the PDV control header: 6 PDU header bytes, 4 PDV length bytes, then context id
    // at 10.
    EXPECT_EQ(uint8_t(pdus[0][11]), 0x03);  // the whole command in one fragment
    // 40000 bytes cut at 16372: 16372 + 16372 + 7256; only the last carries the last-fragment bit
    // (0x02).
    const size_t sizes[] = {16372, 16372, 7256};
    const uint8_t headers[] = {0x00, 0x00, 0x02};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pdus[size_t(i) + 1].size() - 12, sizes[i]);
        EXPECT_EQ(uint8_t(pdus[size_t(i) + 1][11]), headers[i]);
    }
    EXPECT_EQ(peer.requests[0].data.Size(), 40000);
}

TEST(DimseWire, WarningsSucceedFailuresDoNot) {
    ScriptedPeer peer;
    peer.Run({SetAnswer(0xB605), SetAnswer(0x0107), SetAnswer(0xC000)});
    TAssociateSCU scu;
    ConnectTo(scu, peer);
    TDataset ds;
    ds.UpdateValueAsString(0x20100010, "STANDARD\\1,1", VR_ST);
    // 0xB605 is a warning and still returns true; LastStatus keeps it.
    EXPECT_TRUE(scu.N_Set(kPrintClass, kFilmBox, "1.2.3", ds));
    EXPECT_EQ(scu.LastStatus(), 0xB605);
    EXPECT_TRUE(scu.N_Set(kPrintClass, kFilmBox, "1.2.3", ds));
    // 0xC000 is a failure and returns false.
    EXPECT_FALSE(scu.N_Set(kPrintClass, kFilmBox, "1.2.3", ds));
    EXPECT_EQ(scu.LastStatus(), 0xC000);
    scu.ReleaseConnection();
}

TEST(DimseWire, CreateLeavesOutAnEmptyInstanceAndTakesThePeers) {
    ScriptedPeer peer;
    peer.Run({[](Request& rq) {
                  return PData({{3, 3, Response(N_CREATE_RSP, MsgId(rq), Uid(rq, tag::AffectedSOPClassUID), "1.2.99",
                                                0, false)}});
              },
              [](Request& rq) {
                  return PData({{3, 3, Response(N_CREATE_RSP, MsgId(rq), Uid(rq, tag::AffectedSOPClassUID), "", 0,
                                                false)}});
              }});
    TAssociateSCU scu;
    ConnectTo(scu, peer);
    std::string uid;
    // The first answer carries instance 1.2.99, which N_Create writes into uid.
    EXPECT_TRUE(scu.N_Create(kPrintClass, "1.2.840.10008.5.1.1.1", uid, nullptr, nullptr));
    EXPECT_EQ(uid, "1.2.99");
    std::string none;
    // The second answer has an empty instance, so none stays empty.
    EXPECT_TRUE(scu.N_Create(kPrintClass, "1.2.840.10008.5.1.1.1", none, nullptr, nullptr));
    EXPECT_EQ(none, "");
    scu.ReleaseConnection();
    peer.Join();
    ASSERT_EQ(peer.requests.size(), 2u);
    // uid was empty when the first create was sent, so the request carries no affected instance
    // UID.
    EXPECT_EQ(peer.requests[0].cmd->findElement(tag::AffectedSOPInstanceUID), nullptr);
    // Message ids rise with each request on the association: 1 then 2.
    EXPECT_EQ(peer.requests[0].cmd->GetValueAsIntegersDef(tag::MessageID, 0, 0), 1);
    EXPECT_EQ(peer.requests[1].cmd->GetValueAsIntegersDef(tag::MessageID, 0, 0), 2);
}

TEST(DimseWire, ProtocolFaultsOfThePeer) {
    struct Case {
        const char* what;
        ScriptedPeer::Step answer;
        const char* message;
        bool abortSent;
    };
    // Each case scripts one bad answer: a mismatched message id or instance, an answer on context
    // 5, a PDU announcing 0x7FFFFFF0 = 2147483632 bytes, and an abort.
    const Case cases[] = {
        {"wrong message id",
         [](Request& rq) {
             return PData({{3, 3, Response(N_SET_RSP, uint16_t(MsgId(rq) + 1), kFilmBox, "1.2.3", 0, false)}});
         },
         msg::IncompatibleResponse, false},
        {"other instance",
         [](Request& rq) { return PData({{3, 3, Response(N_SET_RSP, MsgId(rq), kFilmBox, "1.2.4", 0, false)}}); },
         msg::IncompatibleResponse, false},
        {"answer on another context",
         [](Request& rq) { return PData({{5, 3, Response(N_SET_RSP, MsgId(rq), kFilmBox, "1.2.3", 0, false)}}); },
         msg::PdvContextId, false},
        {"huge length announced", [](Request&) { return std::string("\x04\x00", 2) + Be32(0x7FFFFFF0) + "x"; },
         "PDU received beyond the maximum accepted: 2147483632 bytes announced, at most 65536 bytes (64 KiB)", true},
        {"abort", [](Request&) { return std::string("\x07\x00", 2) + Be32(4) + std::string(4, '\0'); },
         msg::AbortReceived, false},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer;
        peer.Run({c.answer});
        TAssociateSCU scu;
        ConnectTo(scu, peer);
        TDataset ds;
        ds.UpdateValueAsString(0x20100010, "STANDARD\\1,1", VR_ST);
        EXPECT_EQ(ErrorMessage<EKorva>([&] { scu.N_Set(kPrintClass, kFilmBox, "1.2.3", ds); }), c.message) << c.what;
        // After a raised error the test aborts with source 0 if still connected, which the peer
        // then records.
        if (scu.IsConnect()) scu.AbortConnection(0, 0);
        // Joined before afterScript is read, since the peer thread writes it.
        peer.Join();
        // The peer's own abort ends the association with nothing more sent; otherwise an
        // A-ABORT follows, from the service user itself when the PDU broke the bound.
        if (std::string_view(c.message) == msg::AbortReceived) {
            EXPECT_TRUE(peer.afterScript.empty());
        } else {
            ASSERT_EQ(peer.afterScript.size(), 1u) << c.what;
            // Byte 8 of an A-ABORT is its source: 6 header bytes then two reserved bytes.
            EXPECT_EQ(uint8_t(peer.afterScript[0][0]), PDU_ABORT) << c.what;
            EXPECT_EQ(uint8_t(peer.afterScript[0][8]), c.abortSent ? 2 : 0) << c.what;
        }
    }
}

TEST(DimseWire, TinyPeerMaximumAndStateErrors) {
    ScriptedPeer peer(12);
    // An empty script: the peer only answers the association and then records what follows.
    peer.Run({});
    TAssociateSCU scu;
    ConnectTo(scu, peer);
    // The announced maximum of 12 leaves no room for data, so the echo raises before anything is
    // sent, and the association stays up, as the next check shows.
    EXPECT_EQ(ErrorMessage<EKorva>([&] { scu.C_Echo(); }), msg::PeerMaxTooSmall);
    EXPECT_EQ(ErrorMessage<EKorva>([&] { scu.Connect("127.0.0.1", peer.Port(), "PEER", 1000); }),
              msg::ScuAlreadyConnected);
    TDataset q;
    EXPECT_EQ(ErrorMessage<EKorva>([&] { scu.C_Get(TModelQuery::mqStudyRoot, TLevelQuery::lqStudy, q,
                                                   TPriority::pryMedium); }),
              msg::CGetUnsupported);
    // The first abort ends the association; the second has nothing to abort and raises.
    scu.AbortConnection(0, 0);
    EXPECT_FALSE(scu.IsConnect());
    EXPECT_EQ(ErrorMessage<EKorva>([&] { scu.AbortConnection(0, 0); }), msg::ScuNotConnected);
}

TEST(DimseWire, FindCallsBackWhilePending) {
    ScriptedPeer peer;
    peer.Run({[](Request& rq) {
        const uint16_t id = MsgId(rq);
        const std::string cls = Uid(rq, tag::AffectedSOPClassUID);
        const std::string ident(rq.data.Bytes().begin(), rq.data.Bytes().end());
        std::string out;
        // Two pending answers (0xFF00), each followed by the identifier the SCU sent, on the
        // request's own context.
        for (int i = 0; i < 2; ++i)
            out += PData({{rq.pcId, 3, Response(C_FIND_RSP, id, cls, "", 0xFF00, true)}, {rq.pcId, 2, ident}});
        // The final answer has status 0 and no data set, so the callback gets a null dataset and
        // records "-".
        return out + PData({{rq.pcId, 3, Response(C_FIND_RSP, id, cls, "", 0, false)}});
    }});
    TAssociateSCU scu;
    scu.Timeout = 5000;
    // Query contexts instead of print, since this test sends a C-FIND.
    scu.PushQueryRetriew();
    ASSERT_TRUE(scu.Connect("127.0.0.1", peer.Port(), "PEER", 5000));
    TDataset q;
    q.UpdateValueAsString(0x00100010, "DOE^J", VR_PN);
    std::vector<std::string> levels;
    const bool ok = scu.C_Find(TModelQuery::mqStudyRoot, TLevelQuery::lqSerie, q,
                               [&](uint16_t, TDataset* rsp, bool&) {
                                   levels.push_back(rsp ? rsp->GetValueAsStringsDef(0x00080052, "", 0) : "-");
                               },
                               TPriority::pryMedium);
    EXPECT_TRUE(ok);
    // Each pending answer echoes the identifier, so the level read back is the one C_Find put in
    // for lqSerie.
    EXPECT_EQ(levels, (std::vector<std::string>{"SERIES", "SERIES", "-"}));
    scu.ReleaseConnection();
}

// ---- a hostile peer: every wait is bounded, every message capped -----------------------------

TEST(DimseHostile, EveryWaitEndsWithItsError) {
    using Fault = HostilePeer::Fault;
    // 16 MB of image box data: more than the socket buffers of both sides hold.
    const std::vector<uint8_t> big(16u << 20, 0x33);
    // Sends the 16 MiB through N_SetEncoded so a peer that stops reading blocks the send.
    auto set = [&](TAssociateSCU& scu) {
        TMemoryStream data(big);
        scu.N_SetEncoded(kPrintClass, "1.2.840.10008.5.1.1.4", "1.2.3", data);
    };
    // A short request whose answer the peer delays, cuts off or never ends.
    auto create = [](TAssociateSCU& scu) {
        std::string uid;
        scu.N_Create(kPrintClass, "1.2.840.10008.5.1.1.1", uid, nullptr, nullptr);
    };
    struct Case {
        const char* what;
        Fault fault;
        std::function<void(TAssociateSCU&)> request;
        std::string message;
    };
    const Case cases[] = {
        // Without a send time-out the call stays blocked until the peer gives up.
        {"stops reading", Fault::StopReading, set, TTcpClient::kMsgSendTimeout},
        // One byte every 100 ms: each wait is short, the whole answer is late.
        {"trickles", Fault::Trickle, create, TTcpClient::kMsgReadTimeout},
        {"empty P-DATA", Fault::EmptyPData, create, TTcpClient::kMsgReadTimeout},
        {"never ends a message", Fault::NeverEnd, create,
         "Message received beyond the maximum accepted: more than 1048576 bytes (1 MiB)"},
        {"aborts mid-send", Fault::AbortMidSend, set, msg::AbortReceived},
    };
    // A fresh peer and SCU per case; Timeout 1000 bounds each wait and MaxMessageLength 1 << 20 =
    // 1048576 is the cap named in the expected message.
    for (const Case& c : cases) {
        HostilePeer peer(c.fault);
        TAssociateSCU scu;
        scu.PushPrint();
        scu.Timeout = 1000;
        scu.MaxMessageLength = 1 << 20;
        ASSERT_TRUE(scu.Connect("127.0.0.1", peer.Port(), "PEER", 5000)) << c.what;
        EXPECT_EQ(ErrorMessage<EKorva>([&] { c.request(scu); }), c.message) << c.what;
        // Aborted only if the failure left the association up.
        if (scu.IsConnect()) scu.AbortConnection(0, 0);
    }
}

TEST(DimseHostile, AnAbortWhileSendingCarriesItsSourceAndReason) {
    HostilePeer peer(HostilePeer::Fault::AbortMidSend);
    TAssociateSCU scu;
    scu.PushPrint();
    scu.Timeout = 5000;
    ASSERT_TRUE(scu.Connect("127.0.0.1", peer.Port(), "PEER", 5000));
    TMemoryStream data(std::vector<uint8_t>(16u << 20, 0x44));
    try {
        scu.N_SetEncoded(kPrintClass, "1.2.840.10008.5.1.1.4", "1.2.3", data);
        ADD_FAILURE() << "no exception";
    } catch (const EAssociationAborted& e) {
        EXPECT_EQ(e.Source, 2);
        EXPECT_EQ(e.Reason, 0);
    }
    // The received abort leaves the SCU disconnected.
    EXPECT_FALSE(scu.IsConnect());
}
