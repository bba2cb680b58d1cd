#pragma once
// TAssociateSCU: the requesting side of one DICOM association over TCP. It
// proposes presentation contexts, negotiates with the PDU codec of
// DicomNet.h, exchanges DIMSE messages cut into P-DATA-TF PDUs, and offers
// the DIMSE-C and DIMSE-N services as calls that return success or failure.
//
// A service succeeds when the final status is 0000 or a warning (0001, 0107,
// 0116, Bxxx); LastStatus() tells which. Services return false without
// sending when their context is absent or was not accepted. Protocol
// violations raise EKorva with fixed messages, socket failures ESocketError;
// after either the caller drops the association (AbortConnection or
// destruction, which closes the socket).
//
// One association belongs to one thread; every call blocks until its
// response has arrived or its time has run out: each PDU we send must leave
// within Timeout, each awaited answer (a whole message, or one PDU of the
// association's control) must arrive within Timeout of the request, however
// the peer trickles it, and an incoming message holds at most
// MaxMessageLength bytes. An A-ABORT of the peer, met while sending or
// receiving, raises EAssociationAborted.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "platform/tcp.h"
#include "print/net/DicomNet.h"
#include "print/net/Dimse.h"
#include "print/net/PrintNetMessages.h"

namespace korva {

class TLog;

// SOP classes of the print and verification services.
constexpr char UID_BasicGrayscalePrintMeta[] = "1.2.840.10008.5.1.1.9";
constexpr char UID_BasicColorPrintMeta[] = "1.2.840.10008.5.1.1.18";
constexpr char UID_StorageCommitmentPush[] = "1.2.840.10008.1.20.1";
constexpr char UID_StorageCommitmentPushInstance[] = "1.2.840.10008.1.20.1.1";
constexpr char UID_ModalityWorklistFind[] = "1.2.840.10008.5.1.4.31";
constexpr char UID_PerformedProcedureStep[] = "1.2.840.10008.3.1.2.3.3";

using TProcFindSCU = std::function<void(uint16_t status, TDataset* rsp, bool& IsCancel)>;
using TProcMoveSCU = std::function<void(uint16_t status, TDataset* rsp, int nRimanenti, int nCompletati,
                                        int nFalliti, int nWarning, bool& IsCancel)>;

class TAssociateSCU {
public:
    static constexpr int DefaultTimeout = 10000;
    // A print or query service user receives small answers.
    static constexpr int64_t DefaultMaxMessageLength = int64_t(64) << 20;

    TAssociateSCU();
    ~TAssociateSCU();
    TAssociateSCU(const TAssociateSCU&) = delete;
    TAssociateSCU& operator=(const TAssociateSCU&) = delete;

    // Time-out in milliseconds of every send and of every awaited answer (0 or less: none).
    int Timeout = DefaultTimeout;
    // Largest incoming message, command and data set together (0: no bound).
    int64_t MaxMessageLength = DefaultMaxMessageLength;
    TAssociatePDU& AssociatePDU() { return FAssPDU; }
    void SetAETitle(const std::string& ae) { FAssPDU.AETitleCalling = ae; }
    void SetImplementationClassUID(const std::string& uid) { FAssPDU.ImplementationClassUIDCalling = uid; }
    void SetImplementationVersionName(const std::string& n) { FAssPDU.ImplementationVersionNameCalling = n; }
    void SetMaxLengthReceived(int32_t n) { FAssPDU.MaxLengthReceivedCalling = n; }
    bool IsConnect() const { return FSocket.IsConnected(); }
    // Status of the last response that ended a service.
    uint16_t LastStatus() const { return FLastStatus; }

    void OpenLog(const std::string& pathName, int level, const std::string& lockFileLog);
    void CloseLog();
    void LogDataset(int level, TDataset& ds);

    void ClearPresentation();
    void PushClass(std::string_view classUID);
    void PushClassWithListSyntax(std::string_view classUID, const std::vector<std::string>& listSyntax);
    void PushAllStored();
    void PushQueryRetriew();
    void PushCommitmentPush();
    void PushMPPS();
    void PushPrint();
    // Proposes what Store needs to send the Part 10 file: its SOP class under
    // its own transfer syntax when its pixels are encapsulated (no other
    // syntax carries them), else under the uncompressed syntaxes; nothing when
    // such a context is proposed already.
    void PushStoredFile(const std::string& pathFile);

    // True when the association was accepted; false after an A-ASSOCIATE-RJ,
    // whose result, source and reason are then in AssociatePDU().
    bool Connect(const std::string& host, uint16_t port, const std::string& AETitleCalled, int timeoutConnectedMs);
    void ReleaseConnection();
    void AbortConnection(uint8_t source, uint8_t reasonDiag);

    void SendCommandData(TDataset& cmd, TStream* dati, uint8_t pcId, TLog* log);
    // Reads one message whose PDVs carry pcId (0: any accepted context).
    void ReceiveCommandData(TDataset& cmd, TStream* dati, TLog* log, uint8_t pcId = 0);
    // One whole PDU, header included, within Timeout. A length beyond the
    // bound of what we announced aborts the association and raises.
    std::string ReadPdu();
    void WritePdu(std::string_view pdu);

    bool C_Echo();
    bool C_Find(TModelQuery model, TLevelQuery level, TDataset& qry, const TProcFindSCU& procFind,
                TPriority priority);
    // Retrieval onto this association is not supported: raises CGetUnsupported.
    bool C_Get(TModelQuery model, TLevelQuery level, TDataset& qry, TPriority priority);
    bool C_Move(TModelQuery model, TLevelQuery level, TDataset& qry, const std::string& AETitleMove,
                const TProcMoveSCU& procMove, TPriority priority);
    bool Worklist(TDataset& qry, const TProcFindSCU& procFind, TPriority priority, TLog* log);
    // 0 done (success or warning), 1 no context, 2 context not accepted, -1 failed status.
    int C_Store(TPresentationContext* ps, const std::string& instanceUID, TStream& datasetStream,
                const std::string& AEMoveOriginator, int MoveOriginatorMessageID, TPriority priority, TLog* log);
    // Sends one Part 10 file; results as C_Store (1 also when no context fits
    // the file's class). A file whose pixels are encapsulated goes under its
    // own transfer syntax; when no context of its class was accepted under
    // that syntax the send is refused, naming it, before any byte goes out.
    int Store(const std::string& pathFile, const std::string& AEMoveOriginator, int MoveOriginatorMessageID,
              const std::string& filenameTemp, TLog* log);

    bool N_Create(std::string_view presContextClassUID, std::string_view classUID, std::string& instanceUID,
                  TDataset* dSetRQ, TDataset* dSetRsp);
    bool N_Set(std::string_view presContextClassUID, std::string_view classUID, std::string_view instanceUID,
               TDataset& dSet, TDataset* dSetRsp = nullptr);
    // N-SET whose request data set the caller has encoded already, in AcceptedSyntax(presContextClassUID).
    bool N_SetEncoded(std::string_view presContextClassUID, std::string_view classUID, std::string_view instanceUID,
                      TStream& encodedDataset);
    // Transfer-syntax code accepted for the context of that abstract syntax; 0 when none or not uncompressed.
    uint8_t AcceptedSyntax(std::string_view presContextClassUID) const;
    bool N_Get(std::string_view presContextClassUID, std::string_view classUID, std::string_view instanceUID,
               const std::vector<uint32_t>& tagList, TDataset* dSetRsp);
    bool N_Action(std::string_view presContextClassUID, std::string_view classUID, std::string_view instanceUID,
                  uint16_t actionTypeID, TDataset* dSetRQ, TDataset* dSetRsp);
    bool N_Event_Report(std::string_view presContextClassUID, std::string_view classUID,
                        std::string_view instanceUID, uint16_t eventTypeID, TDataset* dSetRQ, TDataset* dSetRsp);
    bool N_Delete(std::string_view presContextClassUID, std::string_view classUID, std::string_view instanceUID);
    bool MPPS_Create(std::string& instanceUID, TDataset& dSet);
    bool MPPS_Set(const std::string& instanceUID, TDataset& dSet);
    bool CommitmentPush(TDataset& dSetRQ, TDataset& dSetRsp, uint16_t& actionIdRsp);

private:
    TPresentationContext* AcceptedContext(std::string_view abstractSyntax) const;
    uint16_t NextMessageId() { return ++FIdMessage; }
    TTcpClient::Clock::time_point AnswerDeadline() const;
    std::string ReadPdu(TTcpClient::Clock::time_point deadline);
    // Sends on the socket; a send that fails because the peer aborted raises EAssociationAborted.
    void Send(const void* head, size_t nHead, const void* body = nullptr, size_t nBody = 0);
    bool QueryLoop(TPresentationContext& pc, TDataset& cmd, TDataset& ident, uint16_t rspField,
                   const TProcFindSCU* procFind, const TProcMoveSCU* procMove, bool worklist, TLog* log);
    bool NRequest(std::string_view pcClass, TDataset& cmd, uint16_t rspField, TDataset* dSetRQ, TDataset* dSetRsp,
                  bool checkInstance, std::string* rspInstance, int eventTypeId = -1, TStream* encoded = nullptr);

    TTcpClient FSocket;
    TAssociatePDU FAssPDU;
    uint16_t FIdMessage = 0;
    uint16_t FLastStatus = 0;
    std::unique_ptr<TLog> FLogs;
};

} // namespace korva
