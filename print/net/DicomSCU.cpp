/*
 * Implements the requesting side of a DICOM association. TAssociateSCU gathers the proposed
 * presentation contexts in FAssPDU, opens the association with Connect, runs DIMSE-C and DIMSE-N
 * exchanges over it, and ends it with ReleaseConnection or AbortConnection. Each request builds a
 * command dataset, finds an accepted context for its abstract syntax, and sends the command and
 * any data as P-DATA PDUs sized to the peer's maximum. The answer is read through ReadPdu and a
 * TDimseReader under one deadline and matched to the request by CheckResponse. The Push calls must
 * come before Connect, and the services only after it, because the negotiated results in FAssPDU
 * decide which services run and under which transfer syntax.
 */
#include "print/net/DicomSCU.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "dicom/FileDicom.h"
#include "dicom/Tags.h"
#include "platform/Logs.h"
#include "platform/error.h"

namespace korva {

namespace {

// Passed as the value limit to every dataset Log call in this file.
constexpr int32_t kLogValueLimit = 64;
// Bound on incoming PDUs when we announce no limit ourselves.
constexpr int64_t kNoLimitBound = int64_t(1) << 26;
// A-ABORT of a service provider that met an invalid PDU parameter value.
constexpr uint8_t kAbortSourceProvider = 2, kAbortInvalidParameter = 6;

// Value for the Priority command element: low gives 2, high gives 1, and medium or any other value
// gives 0.
uint16_t PriorityValue(TPriority p) {
    switch (p) {
    case TPriority::pryLow: return 2;
    case TPriority::pryHigh: return 1;
    default: return 0;
    }
}

// SOP classes for C-FIND, indexed by TModelQuery in declaration order: patient root, study root,
// patient/study.
const char* const kFindClasses[3] = {"1.2.840.10008.5.1.4.1.2.1.1", "1.2.840.10008.5.1.4.1.2.2.1",
                                     "1.2.840.10008.5.1.4.1.2.3.1"};
// SOP classes for C-MOVE, indexed like kFindClasses.
const char* const kMoveClasses[3] = {"1.2.840.10008.5.1.4.1.2.1.2", "1.2.840.10008.5.1.4.1.2.2.2",
                                     "1.2.840.10008.5.1.4.1.2.3.2"};
// SOP classes for C-GET, indexed like kFindClasses. They are proposed by PushQueryRetriew,
// although C_Get does not use them.
const char* const kGetClasses[3] = {"1.2.840.10008.5.1.4.1.2.1.3", "1.2.840.10008.5.1.4.1.2.2.3",
                                    "1.2.840.10008.5.1.4.1.2.3.3"};

// Returns the first value as a string, or empty when the element is absent. Trailing NUL and space
// padding is removed, because DICOM pads values to even length and a padded UID would not compare
// equal to the unpadded one in a request.
std::string UidOf(const TDataset& ds, uint32_t tag) {
    std::string s = ds.GetValueAsStringsDef(tag, "", 0);
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
    return s;
}

// A command without CommandDataSetType defaults to DataSetAbsent, so it counts as carrying no data
// set.
bool HasData(const TDataset& cmd) {
    return cmd.GetValueAsIntegersDef(tag::CommandDataSetType, DataSetAbsent, 0) != DataSetAbsent;
}

// Raises IncompatibleResponse unless rsp answers the request. With mayBeAbsent
// the UIDs are compared only when the response carries them (DIMSE-N answers
// may leave them out).
void CheckResponse(const TDataset& rsp, uint16_t field, uint16_t msgId, std::string_view cls, bool mayBeAbsent,
                   const std::string_view* instance) {
    // A UID element that is present must equal the wanted value. An absent one passes only when
    // mayBeAbsent is set.
    auto matches = [&](uint32_t tag, std::string_view want) {
        return rsp.findElement(tag) ? UidOf(rsp, tag) == want : mayBeAbsent;
    };
    // A missing command field or message ID reads as -1, so the match fails.
    bool ok = rsp.GetValueAsIntegersDef(tag::CommandField, -1, 0) == field &&
              rsp.GetValueAsIntegersDef(tag::MessageIDBeingRespondedTo, -1, 0) == msgId;
    if (ok) ok = matches(tag::AffectedSOPClassUID, cls);
    if (ok && instance) ok = matches(tag::AffectedSOPInstanceUID, *instance);
    if (!ok) throw EKorva(msg::IncompatibleResponse);
}

// Raises ScuUnknownSyntax when the accepted transfer syntax has no code here. QueryLoop, NRequest
// and CommitmentPush therefore stop before encoding or decoding a dataset under a syntax they
// cannot handle.
uint8_t SyntaxOf(const TPresentationContext& pc) {
    const uint8_t code = SyntaxCodeFromUID(pc.ResultStrSyntax());
    if (code == SYNTAX_UNDEF) throw EKorva(msg::ScuUnknownSyntax);
    return code;
}

// Milliseconds elapsed since start on the monotonic clock. Used for the timing lines in Store.
int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A null log is accepted and writes nothing.
void LogLine(TLog* log, int level, const std::string& s) {
    if (log) log->Write(level, s);
}

} // namespace

// A new object starts with a proposal that holds only the Verification context.
TAssociateSCU::TAssociateSCU() { ClearPresentation(); }

TAssociateSCU::~TAssociateSCU() = default;

// Replaces any log opened earlier; assigning the new TLog destroys the previous one.
void TAssociateSCU::OpenLog(const std::string& pathName, int level, const std::string& lockFileLog) {
    FLogs = std::make_unique<TLog>(pathName, level, "", lockFileLog);
}

void TAssociateSCU::CloseLog() { FLogs.reset(); }

// Does nothing when no log is open.
void TAssociateSCU::LogDataset(int level, TDataset& ds) {
    if (FLogs) ds.Log(FLogs.get(), level, kLogValueLimit);
}

// ---- proposal ----------------------------------------------------------------------

void TAssociateSCU::ClearPresentation() {
    // After clearing, Verification is proposed again first, so C_Echo remains possible whenever
    // the peer accepts it.
    FAssPDU.SetCountPresentationContext(0);
    FAssPDU.AddPresentationContextWithSyntax(UID_Verification);
}

void TAssociateSCU::PushClass(std::string_view classUID) { FAssPDU.AddPresentationContextWithSyntax(classUID); }

// The header states that an empty list adds no context.
void TAssociateSCU::PushClassWithListSyntax(std::string_view classUID, const std::vector<std::string>& listSyntax) {
    FAssPDU.AddPresentationContextWithListSyntax(classUID, listSyntax);
}

// Proposes one context for each class listed in PresContextsStored.
void TAssociateSCU::PushAllStored() {
    for (const TPresContextStored& s : PresContextsStored) PushClass(s.ClassUID);
}

// Proposes only what the file still needs. Without an encapsulated syntax, any existing context
// for the file's SOP class is enough. With one, the class must already list that exact syntax
// among its proposed transfer syntaxes.
void TAssociateSCU::PushStoredFile(const std::string& pathFile) {
    TFileDicom file;
    file.Load(pathFile, SYNTAX_UNDEF, LOAD_LAZY);
    const std::string cls = UidOf(file.Dataset(), tag::SOPClassUID);
    const std::optional<std::string> own = file.EncapsulatedSyntax();
    for (int i = 0; i < FAssPDU.CountPresentationContext(); ++i) {
        const TPresentationContext& pc = FAssPDU.PresentationContext(i);
        if (pc.AbstractSyntax() != cls) continue;
        const auto& ts = pc.TransferSyntaxes();
        if (!own || std::find(ts.begin(), ts.end(), *own) != ts.end()) return;
    }
    // A file with no encapsulated syntax gets a context with the default syntaxes. A non-empty one
    // gets a context that proposes only that syntax. An encapsulated syntax that is present but
    // empty adds nothing.
    if (!own)
        PushClass(cls);
    else if (!own->empty())
        PushClassWithListSyntax(cls, {*own});
}

// Adds nine contexts, FIND, MOVE and GET for each of the three query models, in table order.
void TAssociateSCU::PushQueryRetriew() {
    for (const char* const* table : {kFindClasses, kMoveClasses, kGetClasses})
        for (int i = 0; i < 3; ++i) PushClass(table[i]);
}

void TAssociateSCU::PushCommitmentPush() { PushClass(UID_StorageCommitmentPush); }

void TAssociateSCU::PushMPPS() {
    PushClass(UID_ModalityWorklistFind);
    PushClass(UID_PerformedProcedureStep);
}

void TAssociateSCU::PushPrint() {
    PushClass(UID_BasicGrayscalePrintMeta);
    PushClass(UID_BasicColorPrintMeta);
}

// ---- association control --------------------------------------------------------------

bool TAssociateSCU::Connect(const std::string& host, uint16_t port, const std::string& AETitleCalled,
                            int timeoutConnectedMs) {
    // Refuses a second Connect while a socket is open. FIdMessage restarts at 0 for every
    // association.
    if (IsConnect()) throw EKorva(msg::ScuAlreadyConnected);
    FIdMessage = 0;
    // Context IDs are assigned before the A-ASSOCIATE-RQ is encoded, so the IDs in the answer and
    // in later PDVs match FindPresentationFromID.
    FAssPDU.CalcolaID_PresentationContext();
    // Nothing of an earlier association counts as accepted until the answer says so.
    for (int i = 0; i < FAssPDU.CountPresentationContext(); ++i) {
        FAssPDU.PresentationContext(i).SetResultReason(PC_ABSTRACT_NOT_SUPPORTED);
        FAssPDU.PresentationContext(i).SetResultIndexSyntax(-1);
    }
    // Clears the rejection codes so that RejectText does not report a stale rejection from an
    // earlier attempt.
    FAssPDU.Result = FAssPDU.Source = FAssPDU.ReasonDiag = 0;
    FAssPDU.AETitleCalled = AETitleCalled;
    // timeoutConnectedMs limits only the TCP connect. Timeout then applies to every later socket
    // read and send.
    FSocket.Connect(host, port, timeoutConnectedMs);
    FSocket.SetReadTimeout(Timeout);
    FSocket.SetSendTimeout(Timeout);
    // Any failure after the socket opens closes it before rethrowing, so a failed Connect leaves
    // no open socket behind.
    try {
        WritePdu(FAssPDU.CodificaToPDU_ASS_RQ());
        const std::string pdu = ReadPdu(AnswerDeadline());
        switch (TAssociatePDU::TipoPDU(pdu)) {
        // An accept returns true with each context's result read into FAssPDU. A reject keeps its
        // codes in Result, Source and ReasonDiag, closes the socket and returns false. Anything
        // else, such as an A-ABORT, raises NotAcOrRj.
        case PDU_ASS_AC: FAssPDU.ReadFromPDU_ASS_AC(pdu); return true;
        case PDU_ASS_RJ:
            FAssPDU.ReadFromPDU_ASS_RJ(pdu);
            FSocket.Close();
            return false;
        default: throw EKorva(msg::NotAcOrRj);
        }
    } catch (...) {
        FSocket.Close();
        throw;
    }
}

// Sends A-RELEASE-RQ and waits one Timeout for the reply. The socket is closed on every path, and
// only then does a reply that is not an A-RELEASE-RP raise NotRelRp.
void TAssociateSCU::ReleaseConnection() {
    std::string pdu;
    try {
        WritePdu(FAssPDU.CodificaToPDU_REL_RQ());
        pdu = ReadPdu(AnswerDeadline());
    } catch (...) {
        FSocket.Close();
        throw;
    }
    FSocket.Close();
    if (pdu.empty() || uint8_t(pdu[0]) != PDU_REL_RP) throw EKorva(msg::NotRelRp);
}

// Sends an A-ABORT with the given source and reason and closes the socket. It raises only when no
// connection is open.
void TAssociateSCU::AbortConnection(uint8_t source, uint8_t reasonDiag) {
    if (!IsConnect()) throw EKorva(msg::ScuNotConnected);
    TAssociatePDU abort;
    abort.Source = source;
    abort.ReasonDiag = reasonDiag;
    const std::string pdu = abort.CodificaToPDU_Abort();
    // A peer that does not read gets no wait: an abort that does not fit at once is dropped.
    FSocket.SetSendTimeout(1);
    try {
        FSocket.SendAll(pdu.data(), pdu.size());
    } catch (const ESocketError&) {
        // The peer is gone already; the association ends either way.
    }
    FSocket.Close();
}

// ---- message transport --------------------------------------------------------------

TTcpClient::Clock::time_point TAssociateSCU::AnswerDeadline() const {
    // A Timeout of zero or less means the answer has no deadline.
    return Timeout > 0 ? TTcpClient::Clock::now() + std::chrono::milliseconds(Timeout) : TTcpClient::kNoDeadline;
}

std::string TAssociateSCU::ReadPdu() { return ReadPdu(AnswerDeadline()); }

// Reads the 6-byte header first and takes the body length from bytes 2 to 5, big-endian. The
// length is checked before any buffer is allocated.
std::string TAssociateSCU::ReadPdu(TTcpClient::Clock::time_point deadline) {
    uint8_t h[6];
    FSocket.ReceiveExact(h, 6, deadline);
    const uint32_t len = uint32_t(h[2]) << 24 | uint32_t(h[3]) << 16 | uint32_t(h[4]) << 8 | h[5];
    const int32_t ours = FAssPDU.MaxLengthReceivedCalling;
    // Worked cases: if we announced 16384, the bound is max(16384, 65536) = 65536. If we announced
    // 1,000,000, the bound is 1,000,000. If we announced 0 (no limit), the bound is kNoLimitBound.
    // So a peer may always send up to DefaultMaxPduLength.
    const int64_t bound = ours == 0 ? kNoLimitBound : std::max<int64_t>(ours, DefaultMaxPduLength);
    // An oversized PDU is refused before its body is read: the association is aborted as an
    // invalid parameter, which also closes the socket, and the error names both lengths.
    if (len > bound) {
        AbortConnection(kAbortSourceProvider, kAbortInvalidParameter);
        throw EKorva(PduTooLongText(len, uint64_t(bound)));
    }
    // The returned string is the whole PDU, header included, as the TAssociatePDU decoders and
    // TDimseReader expect.
    std::string pdu(6 + size_t(len), '\0');
    std::copy(h, h + 6, pdu.begin());
    FSocket.ReceiveExact(pdu.data() + 6, len, deadline);
    return pdu;
}

// Sends the head and the optional body through one SendAll call, so a PDU header and its payload
// need not be copied into one buffer.
void TAssociateSCU::Send(const void* head, size_t nHead, const void* body, size_t nBody) {
    try {
        FSocket.SendAll(head, nHead, body, nBody);
    } catch (const ESocketError&) {
        // A peer that aborts stops reading or resets the connection; its A-ABORT may be waiting for us.
        char pending[10];
        // Reads up to 10 bytes the peer has already sent, which is the full size of an A-ABORT
        // PDU. The send failure is then reported as an abort carrying the peer's codes.
        const size_t n = FSocket.ReceivePending(pending, sizeof pending);
        if (n > 0 && uint8_t(pending[0]) == PDU_ABORT) {
            FSocket.Close();
            throw EAssociationAborted::FromPdu(std::string_view(pending, n));
        }
        throw;
    }
}

// An empty PDU sends nothing.
void TAssociateSCU::WritePdu(std::string_view pdu) {
    if (!pdu.empty()) Send(pdu.data(), pdu.size());
}

// Rewinds the data stream, so the whole stream is sent. CommandDataSetType is set before encoding
// so the command tells the peer whether a data set follows.
void TAssociateSCU::SendCommandData(TDataset& cmd, TStream* dati, uint8_t pcId, TLog* log) {
    if (dati) dati->SetPosition(0);
    cmd.UpdateValueAsInteger(tag::CommandDataSetType, dati ? DataSetPresent : DataSetAbsent, VR_US);
    const std::string command = EncodeCommand(cmd);
    if (log) {
        log->Write(TLog::LevelDebug, "Send command/dati");
        log->Write(TLog::LevelDebug, "--- COMMAND ---");
        cmd.Log(log, TLog::LevelDebug, kLogValueLimit);
    }
    const size_t frag = FragmentSize(FAssPDU.MaxLengthReceivedCalled);
    const int64_t dataLen = dati ? dati->Remaining() : 0;
    // Each buffer holds 12 bytes of P-DATA-TF and PDV header plus at most one fragment. Example: a
    // 200-byte command with 40,000 bytes of data and a 16,000-byte fragment gives 12 + 16,000
    // bytes.
    const size_t bufLen = 12 + std::min<size_t>(frag, std::max<size_t>(command.size(), size_t(dataLen)));
    std::vector<uint8_t> buf(bufLen);
    // Command fragments carry control byte 0x01, and the last one 0x03. A 200-byte command fits in
    // one PDU marked 0x03.
    for (size_t p = 0; p < command.size();) {
        const size_t n = std::min(frag, command.size() - p);
        const bool last = p + n == command.size();
        PutPDataHeader(buf.data(), uint32_t(n), pcId, last ? 0x03 : 0x01);
        std::copy_n(command.data() + p, n, buf.data() + 12);
        Send(buf.data(), 12 + n);
        p += n;
    }
    if (dati) {
        // A memory stream goes out from its own bytes, behind each PDU header.
        auto* mem = dynamic_cast<TMemoryStream*>(dati);
        int64_t left = dataLen;
        // A memory stream is sent straight from its buffer behind each header instead of being
        // copied into buf.
        const uint8_t* p = mem ? mem->Memory() + mem->Position() : nullptr;
        // Data fragments carry 0x00, and the last one 0x02. With 40,000 bytes and a 16,000-byte
        // fragment the sizes are 16,000, 16,000 and 8,000. An empty stream still sends one
        // zero-length PDV marked last, because the command announced a data set.
        do {
            const size_t n = size_t(std::min<int64_t>(int64_t(frag), left));
            left -= int64_t(n);
            PutPDataHeader(buf.data(), uint32_t(n), pcId, left == 0 ? 0x02 : 0x00);
            if (mem) {
                Send(buf.data(), 12, p, n);
                p += n;
            } else {
                dati->ReadBuffer(buf.data() + 12, n);
                Send(buf.data(), 12 + n);
            }
        } while (left > 0);
        // Leaves the memory stream at its end, as the ReadBuffer path does for other streams.
        if (mem) mem->Seek(0, SeekOrigin::End);
    }
    if (log) log->Write(TLog::LevelDebug, "----------");
}

// Feeds PDUs to the reader until it reports the message complete. A negative MaxMessageLength is
// passed as 0.
void TAssociateSCU::ReceiveCommandData(TDataset& cmd, TStream* dati, TLog* log, uint8_t pcId) {
    if (log) log->Write(TLog::LevelDebug, "Receve command/Dati");
    // The whole answer is due within the time-out of the request just sent.
    const auto deadline = AnswerDeadline();
    TDimseReader reader(cmd, dati, pcId, uint64_t(std::max<int64_t>(MaxMessageLength, 0)));
    try {
        // An abort read from the peer closes the socket. A message over the length limit aborts
        // the association when it is still open. Both errors are rethrown.
        while (!reader.FeedPdu(ReadPdu(deadline))) {
        }
    } catch (const EAssociationAborted&) {
        FSocket.Close();
        throw;
    } catch (const EMessageTooLong&) {
        if (IsConnect()) AbortConnection(kAbortSourceProvider, 0);
        throw;
    }
    // The PDVs must have come on a context we proposed and the peer accepted. Otherwise
    // PdvContextId is raised.
    const TPresentationContext* pc = FAssPDU.FindPresentationFromID(reader.PcId());
    if (!pc || !pc->IsAccepted()) throw EKorva(msg::PdvContextId);
    if (log) {
        log->Write(TLog::LevelDebug, "--- COMMAND ---");
        cmd.Log(log, TLog::LevelDebug, kLogValueLimit);
        log->Write(TLog::LevelDebug, "------------");
    }
}

// Returns null when no context has the abstract syntax or when the one found was not accepted.
TPresentationContext* TAssociateSCU::AcceptedContext(std::string_view abstractSyntax) const {
    TPresentationContext* pc = FAssPDU.FindPresentationContext(abstractSyntax);
    return pc && pc->IsAccepted() ? pc : nullptr;
}

// ---- DIMSE-C ----------------------------------------------------------------------

bool TAssociateSCU::C_Echo() {
    // Returns false without sending anything when Verification was not accepted. A response
    // without Status reads as 0xFFFF.
    TPresentationContext* pc = AcceptedContext(UID_Verification);
    if (!pc) return false;
    TDataset cmd;
    const uint16_t id = NextMessageId();
    cmd.UpdateValueAsString(tag::AffectedSOPClassUID, UID_Verification, VR_UI);
    cmd.UpdateValueAsInteger(tag::CommandField, C_ECHO_RQ, VR_US);
    cmd.UpdateValueAsInteger(tag::MessageID, id, VR_US);
    SendCommandData(cmd, nullptr, pc->Id(), FLogs.get());
    TDataset rsp;
    ReceiveCommandData(rsp, nullptr, FLogs.get(), pc->Id());
    CheckResponse(rsp, C_ECHO_RSP, id, UID_Verification, true, nullptr);
    FLastStatus = uint16_t(rsp.GetValueAsIntegersDef(tag::Status, 0xFFFF, 0));
    return IsStatusDone(FLastStatus);
}

// Shared by C_Find, C_Move and Worklist. It sends the identifier encoded under the accepted
// syntax, then reads responses until one is not pending. Each response is checked against the
// request, its data set is decoded and handed to the callback, and FLastStatus keeps the final
// status.
bool TAssociateSCU::QueryLoop(TPresentationContext& pc, TDataset& cmd, TDataset& ident, uint16_t rspField,
                              const TProcFindSCU* procFind, const TProcMoveSCU* procMove, bool worklist,
                              TLog* log) {
    const uint8_t syntax = SyntaxOf(pc);
    const uint16_t id = uint16_t(cmd.GetValueAsIntegersDef(tag::MessageID, 0, 0));
    TMemoryStream data;
    EncodeDataset(ident, syntax, data);
    SendCommandData(cmd, &data, pc.Id(), log);
    bool cancelled = false;
    for (;;) {
        TDataset rsp;
        TMemoryStream rdata;
        ReceiveCommandData(rsp, &rdata, log, pc.Id());
        CheckResponse(rsp, rspField, id, pc.AbstractSyntax(), true, nullptr);
        const uint16_t status = uint16_t(rsp.GetValueAsIntegersDef(tag::Status, 0xFFFF, 0));
        TDataset ds;
        const bool has = HasData(rsp);
        // A response that carries no data set passes null to the callbacks, as a final status
        // usually does.
        if (has) ds.Read(rdata, syntax, 0, LOAD_ALL, 0);
        if (worklist && log && has) {
            log->Write(TLog::LevelInfo, "Response data");
            ds.Log(log, TLog::LevelInfo, kLogValueLimit);
        }
        bool isCancel = false;
        if (procFind && *procFind) (*procFind)(status, has ? &ds : nullptr, isCancel);
        if (procMove && *procMove) {
            // Sub-operation counters that the response leaves out are passed as -1.
            auto counter = [&](uint32_t tag) { return rsp.GetValueAsIntegersDef(tag, -1, 0); };
            (*procMove)(status, has ? &ds : nullptr, counter(tag::NumberOfRemainingSuboperations),
                        counter(tag::NumberOfCompletedSuboperations), counter(tag::NumberOfFailedSuboperations),
                        counter(tag::NumberOfWarningSuboperations), isCancel);
        }
        // A callback can request a cancel on any response, but C-CANCEL-RQ is sent only once. It
        // refers to the original request through MessageIDBeingRespondedTo.
        if (isCancel && !cancelled) {
            TDataset cancel;
            cancel.UpdateValueAsInteger(tag::CommandField, C_CANCEL_RQ, VR_US);
            cancel.UpdateValueAsInteger(tag::MessageIDBeingRespondedTo, id, VR_US);
            SendCommandData(cancel, nullptr, pc.Id(), log);
            cancelled = true;
        }
        // Find and move keep reading after a cancel until the peer sends a non-pending status. A
        // cancelled worklist instead returns on that same pending response.
        if (IsStatusPending(status) && !(worklist && cancelled)) continue;
        FLastStatus = status;
        return IsStatusDone(status);
    }
}

namespace {
// Fills the command fields shared by C-FIND, C-MOVE and C-STORE requests.
void QueryCommand(TDataset& cmd, std::string_view cls, uint16_t field, uint16_t id, TPriority priority) {
    cmd.UpdateValueAsString(tag::AffectedSOPClassUID, cls, VR_UI);
    cmd.UpdateValueAsInteger(tag::CommandField, field, VR_US);
    cmd.UpdateValueAsInteger(tag::MessageID, id, VR_US);
    cmd.UpdateValueAsInteger(tag::Priority, PriorityValue(priority), VR_US);
}

// Works on a clone so the caller's query keeps no Query/Retrieve Level. The unique_ptr takes
// ownership of the clone.
std::unique_ptr<TDataset> Identifier(TDataset& qry, TLevelQuery level) {
    std::unique_ptr<TDataset> ident(qry.CreateClone());
    ident->UpdateValueAsString(tag::QueryRetrieveLevel, LevelQueryNames[static_cast<int>(level)], VR_CS);
    return ident;
}
} // namespace

bool TAssociateSCU::C_Find(TModelQuery model, TLevelQuery level, TDataset& qry, const TProcFindSCU& procFind,
                           TPriority priority) {
    // The query model selects the SOP class. The method returns false when that class was not
    // accepted, before any message ID is used.
    TPresentationContext* pc = AcceptedContext(kFindClasses[static_cast<int>(model)]);
    if (!pc) return false;
    TDataset cmd;
    QueryCommand(cmd, pc->AbstractSyntax(), C_FIND_RQ, NextMessageId(), priority);
    auto ident = Identifier(qry, level);
    return QueryLoop(*pc, cmd, *ident, C_FIND_RSP, &procFind, nullptr, false, FLogs.get());
}

// Always raises CGetUnsupported.
bool TAssociateSCU::C_Get(TModelQuery, TLevelQuery, TDataset&, TPriority) { throw EKorva(msg::CGetUnsupported); }

bool TAssociateSCU::C_Move(TModelQuery model, TLevelQuery level, TDataset& qry, const std::string& AETitleMove,
                           const TProcMoveSCU& procMove, TPriority priority) {
    // Like C_Find, plus the AE title that should receive the moved instances.
    TPresentationContext* pc = AcceptedContext(kMoveClasses[static_cast<int>(model)]);
    if (!pc) return false;
    TDataset cmd;
    QueryCommand(cmd, pc->AbstractSyntax(), C_MOVE_RQ, NextMessageId(), priority);
    cmd.UpdateValueAsString(tag::MoveDestination, AETitleMove, VR_AE);
    auto ident = Identifier(qry, level);
    return QueryLoop(*pc, cmd, *ident, C_MOVE_RSP, nullptr, &procMove, false, FLogs.get());
}

// The query is sent as given, with no level added. Any error is logged and then rethrown.
bool TAssociateSCU::Worklist(TDataset& qry, const TProcFindSCU& procFind, TPriority priority, TLog* log) {
    TPresentationContext* pc = AcceptedContext(UID_ModalityWorklistFind);
    if (!pc) return false;
    try {
        LogLine(log, TLog::LevelInfo, "Cmd worklist SCU");
        if (log) {
            log->Write(TLog::LevelInfo, "Filter worklist");
            qry.Log(log, TLog::LevelInfo, kLogValueLimit);
        }
        TDataset cmd;
        QueryCommand(cmd, pc->AbstractSyntax(), C_FIND_RQ, NextMessageId(), priority);
        return QueryLoop(*pc, cmd, qry, C_FIND_RSP, &procFind, nullptr, true, log);
    } catch (const std::exception& e) {
        LogLine(log, TLog::LevelError, std::string("Raise error: ") + e.what());
        throw;
    }
}

// Returns 1 when there is no context, 2 when the context was not accepted, 0 when the store is
// done and -1 for any other status. Exceptions are logged and rethrown.
int TAssociateSCU::C_Store(TPresentationContext* ps, const std::string& instanceUID, TStream& datasetStream,
                           const std::string& AEMoveOriginator, int MoveOriginatorMessageID, TPriority priority,
                           TLog* log) {
    if (!ps) return 1;
    if (!ps->IsAccepted()) return 2;
    try {
        TDataset cmd;
        const uint16_t id = NextMessageId();
        QueryCommand(cmd, ps->AbstractSyntax(), C_STORE_RQ, id, priority);
        cmd.UpdateValueAsString(tag::AffectedSOPInstanceUID, instanceUID, VR_UI);
        // The move originator fields are written only when an originator AE title is given.
        if (!AEMoveOriginator.empty()) {
            cmd.UpdateValueAsString(tag::MoveOriginatorApplicationEntityTitle, AEMoveOriginator, VR_AE);
            cmd.UpdateValueAsInteger(tag::MoveOriginatorMessageID, MoveOriginatorMessageID, VR_US);
        }
        SendCommandData(cmd, &datasetStream, ps->Id(), log);
        TDataset rsp;
        ReceiveCommandData(rsp, nullptr, log, ps->Id());
        const std::string_view inst = instanceUID;
        // Unlike the N answers, a store response must itself carry the class and instance UIDs,
        // and both must match.
        CheckResponse(rsp, C_STORE_RSP, id, ps->AbstractSyntax(), false, &inst);
        FLastStatus = uint16_t(rsp.GetValueAsIntegersDef(tag::Status, 0xFFFF, 0));
        return IsStatusDone(FLastStatus) ? 0 : -1;
    } catch (const std::exception& e) {
        LogLine(log, TLog::LevelError, std::string("Raise in C_Store: ") + e.what());
        throw;
    }
}

// Loads the file, chooses a context, encodes the dataset into memory or a temporary file, and
// stores it. On success or failure, cleanup releases the stream before deleting the temporary
// file.
int TAssociateSCU::Store(const std::string& pathFile, const std::string& AEMoveOriginator,
                         int MoveOriginatorMessageID, const std::string& filenameTemp, TLog* log) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<TStream> stream;
    auto cleanup = [&] {
        auto t = Clock::now();
        stream.reset();
        if (!filenameTemp.empty()) {
            std::error_code ec;
            std::filesystem::remove(filenameTemp, ec);
        }
        LogLine(log, TLog::LevelProcess, "Tempo di eliminazione: " + std::to_string(ElapsedMs(t)));
    };
    try {
        auto t = Clock::now();
        TFileDicom file;
        file.Load(pathFile, SYNTAX_UNDEF, LOAD_ALL);
        LogLine(log, TLog::LevelProcess, "Tempo di caricamento: " + std::to_string(ElapsedMs(t)));
        TDataset& ds = file.Dataset();
        const std::string cls = UidOf(ds, tag::SOPClassUID);
        // Encapsulated pixels travel under their own syntax only: sent under
        // an uncompressed one they would be read as native pixels of
        // undefined length.
        const std::optional<std::string> own = file.EncapsulatedSyntax();
        TPresentationContext* pc = nullptr;
        // A file with no encapsulated syntax needs an accepted context with a standard syntax;
        // without one the method returns 1.
        if (!own) {
            pc = FAssPDU.FindPresentationContextWithSyntaxStandard(cls);
            if (!pc || !pc->IsAccepted()) {
                LogLine(log, TLog::LevelProcess, "Exit Store");
                return 1;
            }
        } else {
            // An encapsulated file can use only an accepted context of its class whose accepted
            // syntax is exactly the file's own, and only when SyntaxCodeFromUID has no code for
            // that UID.
            for (int i = 0; i < FAssPDU.CountPresentationContext() && !pc; ++i) {
                TPresentationContext& c = FAssPDU.PresentationContext(i);
                if (c.AbstractSyntax() == cls && c.IsAccepted() && !own->empty() && c.ResultStrSyntax() == *own &&
                    SyntaxCodeFromUID(*own) == SYNTAX_UNDEF)
                    pc = &c;
            }
            // Otherwise it raises an error naming the file, the syntax and the class.
            if (!pc)
                throw EKorva(msg::StoreSyntaxRefused + pathFile + msg::StoreSyntaxIn + *own + msg::StoreSyntaxForClass +
                             cls + msg::StoreSyntaxWhy);
        }
        LogLine(log, TLog::LevelProcess, "Syntax in output: " + pc->ResultStrSyntax());
        t = Clock::now();
        // Without a temporary name the data stays in memory, so SendCommandData sends it from the
        // buffer directly. With a name, a file stream is created at that path.
        if (filenameTemp.empty())
            stream = std::make_unique<TMemoryStream>();
        else
            stream = std::make_unique<TFileStream>(filenameTemp, TFileStream::Create);
        // Fragments are written explicit VR little endian, as every
        // encapsulated syntax lays them out.
        ds.Write(*stream, !own ? SyntaxOf(*pc) : uint8_t{SYNTAX_EXPLICIT_LE}, false, false, false, 0,
                 ds.FCharSetDicom);
        LogLine(log, TLog::LevelProcess, "Tempo di scrittura su stream: " + std::to_string(ElapsedMs(t)));
        t = Clock::now();
        // The instance UID comes from the loaded dataset, and the priority is always medium.
        const int r = C_Store(pc, UidOf(ds, tag::SOPInstanceUID), *stream, AEMoveOriginator, MoveOriginatorMessageID,
                              TPriority::pryMedium, log);
        LogLine(log, TLog::LevelProcess, "Tempo di invio: " + std::to_string(ElapsedMs(t)));
        LogLine(log, TLog::LevelProcess, "C_Store ultimato");
        cleanup();
        LogLine(log, TLog::LevelProcess, "Exit Store");
        return r;
    } catch (const std::exception& e) {
        cleanup();
        LogLine(log, TLog::LevelError, std::string("Raise in Store: ") + e.what());
        throw;
    }
}

// ---- DIMSE-N ----------------------------------------------------------------------

bool TAssociateSCU::NRequest(std::string_view pcClass, TDataset& cmd, uint16_t rspField, TDataset* dSetRQ,
                             TDataset* dSetRsp, bool checkInstance, std::string* rspInstance, int eventTypeId,
                             TStream* encoded) {
    // Shared by the N methods. cmd already holds the class, instance, command field and message
    // ID. The class and instance used for checking are read back from whichever pair, Affected or
    // Requested, the command uses.
    TPresentationContext* pc = AcceptedContext(pcClass);
    if (!pc) return false;
    const uint8_t syntax = SyntaxOf(*pc);
    const uint16_t id = uint16_t(cmd.GetValueAsIntegersDef(tag::MessageID, 0, 0));
    const bool affected = cmd.findElement(tag::AffectedSOPClassUID) != nullptr;
    const std::string cls = UidOf(cmd, affected ? tag::AffectedSOPClassUID : tag::RequestedSOPClassUID);
    const std::string inst = UidOf(cmd, affected ? tag::AffectedSOPInstanceUID : tag::RequestedSOPInstanceUID);
    TMemoryStream data;
    if (dSetRQ) EncodeDataset(*dSetRQ, syntax, data);
    // A pre-encoded stream takes precedence over dSetRQ. Otherwise dSetRQ is sent encoded under
    // the accepted syntax, or no data is sent.
    TStream* out = encoded ? encoded : dSetRQ ? &data : nullptr;
    SendCommandData(cmd, out, pc->Id(), FLogs.get());
    TDataset rsp;
    TMemoryStream rdata;
    ReceiveCommandData(rsp, dSetRsp ? &rdata : nullptr, FLogs.get(), pc->Id());
    if (rspInstance) {
        // A creation answer may leave out the UID the request supplied.
        const std::string given = UidOf(rsp, tag::AffectedSOPInstanceUID);
        // A UID in the response replaces the caller's value. A response without one keeps the UID
        // the caller supplied, unless that was also empty.
        if (!given.empty() || rspInstance->empty()) *rspInstance = given;
    }
    const std::string_view instView = inst;
    // The instance is checked only when checkInstance is set. N_Create clears it because the peer
    // may assign the instance.
    CheckResponse(rsp, rspField, id, cls, true, checkInstance ? &instView : nullptr);
    // Only N_Event_Report passes an event type, and the response must repeat it.
    if (eventTypeId >= 0 && rsp.GetValueAsIntegersDef(tag::EventTypeID, -1, 0) != eventTypeId)
        throw EKorva(msg::IncompatibleResponse);
    // dSetRsp is emptied even when the response carries no data set, so no earlier content
    // remains.
    if (dSetRsp) {
        dSetRsp->Clear();
        if (HasData(rsp)) dSetRsp->Read(rdata, syntax, 0, LOAD_ALL, 0);
    }
    FLastStatus = uint16_t(rsp.GetValueAsIntegersDef(tag::Status, 0xFFFF, 0));
    return IsStatusDone(FLastStatus);
}

namespace {
// N-CREATE and N-EVENT-REPORT use the Affected elements; the other N commands use the Requested
// ones.
void NCommand(TDataset& cmd, bool affected, std::string_view cls, std::string_view inst, uint16_t field,
              uint16_t id) {
    cmd.UpdateValueAsString(affected ? tag::AffectedSOPClassUID : tag::RequestedSOPClassUID, cls, VR_UI);
    cmd.UpdateValueAsInteger(tag::CommandField, field, VR_US);
    cmd.UpdateValueAsInteger(tag::MessageID, id, VR_US);
    // An empty Affected SOP Instance UID asks the peer to assign one: it is left out.
    if (!affected || !inst.empty())
        cmd.UpdateValueAsString(affected ? tag::AffectedSOPInstanceUID : tag::RequestedSOPInstanceUID, inst, VR_UI);
}
} // namespace

bool TAssociateSCU::N_Create(std::string_view presContextClassUID, std::string_view classUID,
                             std::string& instanceUID, TDataset* dSetRQ, TDataset* dSetRsp) {
    // Each N method checks acceptance before NextMessageId, so a refused call uses up no message
    // ID. instanceUID may be empty and receives the UID from the response.
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, true, classUID, instanceUID, N_CREATE_RQ, NextMessageId());
    return NRequest(presContextClassUID, cmd, N_CREATE_RSP, dSetRQ, dSetRsp, false, &instanceUID);
}

bool TAssociateSCU::N_Set(std::string_view presContextClassUID, std::string_view classUID,
                          std::string_view instanceUID, TDataset& dSet, TDataset* dSetRsp) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, false, classUID, instanceUID, N_SET_RQ, NextMessageId());
    return NRequest(presContextClassUID, cmd, N_SET_RSP, &dSet, dSetRsp, true, nullptr);
}

// The stream is sent as it is, so it should already be encoded in the syntax that AcceptedSyntax
// reports for the context.
bool TAssociateSCU::N_SetEncoded(std::string_view presContextClassUID, std::string_view classUID,
                                 std::string_view instanceUID, TStream& encodedDataset) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, false, classUID, instanceUID, N_SET_RQ, NextMessageId());
    return NRequest(presContextClassUID, cmd, N_SET_RSP, nullptr, nullptr, true, nullptr, -1, &encodedDataset);
}

// Returns SYNTAX_UNDEF when the context was not accepted or its syntax has no code.
uint8_t TAssociateSCU::AcceptedSyntax(std::string_view presContextClassUID) const {
    const TPresentationContext* pc = AcceptedContext(presContextClassUID);
    return pc ? SyntaxCodeFromUID(pc->ResultStrSyntax()) : uint8_t{SYNTAX_UNDEF};
}

bool TAssociateSCU::N_Get(std::string_view presContextClassUID, std::string_view classUID,
                          std::string_view instanceUID, const std::vector<uint32_t>& tagList, TDataset* dSetRsp) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, false, classUID, instanceUID, N_GET_RQ, NextMessageId());
    // An empty list leaves out Attribute Identifier List, which in DICOM asks for all attributes.
    if (!tagList.empty()) {
        TElement* el = cmd.UpdateElement(tag::AttributeIdentifierList, VR_AT);
        el->Values() = TVR_LongWord(tagList.begin(), tagList.end());
    }
    return NRequest(presContextClassUID, cmd, N_GET_RSP, nullptr, dSetRsp, true, nullptr);
}

bool TAssociateSCU::N_Action(std::string_view presContextClassUID, std::string_view classUID,
                             std::string_view instanceUID, uint16_t actionTypeID, TDataset* dSetRQ,
                             TDataset* dSetRsp) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, false, classUID, instanceUID, N_ACTION_RQ, NextMessageId());
    // The action type is written after NCommand, so it sits in the same command dataset.
    cmd.UpdateValueAsInteger(tag::ActionTypeID, actionTypeID, VR_US);
    return NRequest(presContextClassUID, cmd, N_ACTION_RSP, dSetRQ, dSetRsp, true, nullptr);
}

bool TAssociateSCU::N_Event_Report(std::string_view presContextClassUID, std::string_view classUID,
                                   std::string_view instanceUID, uint16_t eventTypeID, TDataset* dSetRQ,
                                   TDataset* dSetRsp) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, true, classUID, instanceUID, N_EVENT_REPORT_RQ, NextMessageId());
    cmd.UpdateValueAsInteger(tag::EventTypeID, eventTypeID, VR_US);
    return NRequest(presContextClassUID, cmd, N_EVENT_REPORT_RSP, dSetRQ, dSetRsp, true, nullptr, eventTypeID);
}

bool TAssociateSCU::N_Delete(std::string_view presContextClassUID, std::string_view classUID,
                             std::string_view instanceUID) {
    if (!AcceptedContext(presContextClassUID)) return false;
    TDataset cmd;
    NCommand(cmd, false, classUID, instanceUID, N_DELETE_RQ, NextMessageId());
    return NRequest(presContextClassUID, cmd, N_DELETE_RSP, nullptr, nullptr, true, nullptr);
}

// The MPPS class serves as both the context and the SOP class. An empty instanceUID lets the peer
// assign one.
bool TAssociateSCU::MPPS_Create(std::string& instanceUID, TDataset& dSet) {
    return N_Create(UID_PerformedProcedureStep, UID_PerformedProcedureStep, instanceUID, &dSet, nullptr);
}

bool TAssociateSCU::MPPS_Set(const std::string& instanceUID, TDataset& dSet) {
    return N_Set(UID_PerformedProcedureStep, UID_PerformedProcedureStep, instanceUID, dSet);
}

// Sends an N-ACTION of type 1 with the request, then waits on the same association for the
// N-EVENT-REPORT-RQ that carries the commitment result. It reads that result into dSetRsp, returns
// its event type in actionIdRsp, and answers with status 0.
bool TAssociateSCU::CommitmentPush(TDataset& dSetRQ, TDataset& dSetRsp, uint16_t& actionIdRsp) {
    if (!N_Action(UID_StorageCommitmentPush, UID_StorageCommitmentPush, UID_StorageCommitmentPushInstance, 1,
                  &dSetRQ, nullptr))
        return false;
    // Cannot be null here, because N_Action returns false when the context is not accepted.
    TPresentationContext* pc = AcceptedContext(UID_StorageCommitmentPush);
    dSetRsp.Clear();
    TDataset rq;
    TMemoryStream rdata;
    ReceiveCommandData(rq, &rdata, FLogs.get(), pc->Id());
    // Raises unless the incoming message is an N-EVENT-REPORT-RQ for the commitment class and its
    // well-known instance.
    if (rq.GetValueAsIntegersDef(tag::CommandField, -1, 0) != N_EVENT_REPORT_RQ ||
        UidOf(rq, tag::AffectedSOPClassUID) != UID_StorageCommitmentPush ||
        UidOf(rq, tag::AffectedSOPInstanceUID) != UID_StorageCommitmentPushInstance)
        throw EKorva(msg::IncompatibleResponse);
    if (HasData(rq)) dSetRsp.Read(rdata, SyntaxOf(*pc), 0, LOAD_ALL, 0);
    // An event report without EventTypeID gives 0.
    actionIdRsp = uint16_t(rq.GetValueAsIntegersDef(tag::EventTypeID, 0, 0));
    TDataset rsp;
    rsp.UpdateValueAsString(tag::AffectedSOPClassUID, UID_StorageCommitmentPush, VR_UI);
    rsp.UpdateValueAsInteger(tag::CommandField, N_EVENT_REPORT_RSP, VR_US);
    // The reply refers to the peer's own message ID, which reads as 0 when it is missing.
    rsp.UpdateValueAsInteger(tag::MessageIDBeingRespondedTo, rq.GetValueAsIntegersDef(tag::MessageID, 0, 0), VR_US);
    rsp.UpdateValueAsString(tag::AffectedSOPInstanceUID, UID_StorageCommitmentPushInstance, VR_UI);
    rsp.UpdateValueAsInteger(tag::EventTypeID, actionIdRsp, VR_US);
    rsp.UpdateValueAsInteger(tag::Status, 0, VR_US);
    SendCommandData(rsp, nullptr, pc->Id(), FLogs.get());
    return true;
}

} // namespace korva
