#pragma once
// The association-level vocabulary of the DICOM network: presentation
// contexts with their role selection, and TAssociatePDU, the parameters of one
// association with the codec of the association-control PDUs (A-ASSOCIATE-RQ,
// -AC, -RJ, A-RELEASE-RQ, -RP, A-ABORT). PDUs are whole byte strings, header
// included; every decoder is a pure function of its bytes and checks each
// length against what is left before reading, raising EKorva with a fixed
// message on malformed input.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "print/net/PrintNetMessages.h"

namespace korva {

enum class TModelQuery { mqPatientRoot, mqStudyRoot, mqPatientStudy };
enum class TLevelQuery { lqPatient, lqStudy, lqSerie, lqInstance };
enum class TPriority { pryLow, pryMedium, pryHigh };

extern const char* const ModelQueryNames[3];
// Values of Query/Retrieve Level (0008,0052).
extern const char* const LevelQueryNames[4];

// PDU types.
enum : uint8_t {
    PDU_ASS_RQ = 0x01, PDU_ASS_AC = 0x02, PDU_ASS_RJ = 0x03, PDU_P_DATA = 0x04,
    PDU_REL_RQ = 0x05, PDU_REL_RP = 0x06, PDU_ABORT = 0x07
};

constexpr std::string_view UID_ApplicationContext = "1.2.840.10008.3.1.1.1";
constexpr std::string_view UID_Verification = "1.2.840.10008.1.1";
// A cleared association's maximum PDU length; 0 on the wire means no limit.
constexpr int32_t DefaultMaxPduLength = 0x10000;

// Result/reason of a presentation context in an A-ASSOCIATE-AC.
enum : uint8_t {
    PC_ACCEPTANCE = 0, PC_USER_REJECTION = 1, PC_NO_REASON = 2, PC_ABSTRACT_NOT_SUPPORTED = 3,
    PC_TRANSFER_NOT_SUPPORTED = 4
};

class TPresentationContext {
public:
    TPresentationContext() { Clear(); }
    void Clear();

    uint8_t Id() const { return FId; }
    void SetId(uint8_t id) { FId = id; }
    const std::string& AbstractSyntax() const { return FAbstractSyntax; }
    void SetAbstractSyntax(std::string_view uid) { FAbstractSyntax = uid; }
    uint8_t ResultReason() const { return FResultReason; }
    void SetResultReason(uint8_t r) { FResultReason = r; }
    bool IsAccepted() const { return FResultReason == PC_ACCEPTANCE; }

    int ResultIndexSyntax() const { return FResultSyntax; }
    void SetResultIndexSyntax(int i) { FResultSyntax = i; }
    // The accepted transfer syntax, or empty when the index is out of range.
    std::string ResultStrSyntax() const;
    // Index of the given UID among the proposed syntaxes, -1 when absent.
    void SetResultStrSyntax(std::string_view uid) { FResultSyntax = FindIndexSyntax(uid); }

    int CountTransferSyntax() const { return static_cast<int>(FTransferSyntax.size()); }
    void SetCountTransferSyntax(int n) { FTransferSyntax.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    std::vector<std::string>& TransferSyntaxes() { return FTransferSyntax; }
    const std::vector<std::string>& TransferSyntaxes() const { return FTransferSyntax; }

    int FindIndexSyntax(std::string_view syntax) const;
    void AccettaSeSupportaSyntax(std::string_view syntax);
    // Accepts the first of explicit LE, implicit LE, explicit BE that was
    // proposed; none leaves reason 4 and no accepted syntax (index -1).
    void AccettaSeSupportaSyntaxNoCompress();

    bool FIsRoleNegotiation = false;
    bool FRoleSCUCalling = true, FRoleSCPCalling = false;
    bool FRoleSCUCalled = false, FRoleSCPCalled = true;

private:
    uint8_t FId = 0;
    uint8_t FResultReason = PC_ABSTRACT_NOT_SUPPORTED;
    std::string FAbstractSyntax;
    std::vector<std::string> FTransferSyntax;
    int FResultSyntax = -1;
};

// An A-ASSOCIATE-RJ in words beside its codes, for the user: "(result 1:
// permanent, source 1: service user, reason 7: called AE title "X" not
// recognised)"; the AE titles named are those of the association's proposal.
class TAssociatePDU;
std::string RejectText(const TAssociatePDU& a);

class TAssociatePDU {
public:
    TAssociatePDU() { Clear(); }
    void Clear();

    std::string AETitleCalled, AETitleCalling;
    // Maximum PDU lengths each side receives (0: no limit).
    int32_t MaxLengthReceivedCalling = DefaultMaxPduLength;
    int32_t MaxLengthReceivedCalled = DefaultMaxPduLength;
    std::string ImplementationClassUIDCalled, ImplementationVersionNameCalled;
    std::string ImplementationClassUIDCalling, ImplementationVersionNameCalling;
    // Of an A-ASSOCIATE-RJ or an A-ABORT.
    uint8_t Result = 0, Source = 0, ReasonDiag = 0;

    int CountPresentationContext() const { return static_cast<int>(FContexts.size()); }
    void SetCountPresentationContext(int n);
    TPresentationContext& PresentationContext(int i) { return *FContexts[static_cast<size_t>(i)]; }

    TPresentationContext* AddPresentationContext(std::string_view name);
    TPresentationContext* AddPresentationContextWithSyntax(std::string_view name);
    // nullptr and nothing added for an empty list.
    TPresentationContext* AddPresentationContextWithListSyntax(std::string_view name,
                                                               const std::vector<std::string>& list);
    TPresentationContext* FindPresentationContext(std::string_view name) const;
    TPresentationContext* FindPresentationFromID(uint8_t id) const;
    TPresentationContext* FindPresentationContextWithSyntaxStandard(std::string_view name) const;
    TPresentationContext* FindPresentationContextWithSyntaxCompress(std::string_view name) const;
    void CalcolaID_PresentationContext();

    std::string CodificaToPDU_ASS_RQ() const;
    std::string CodificaToPDU_ASS_AC() const;
    std::string CodificaToPDU_ASS_RJ() const;
    std::string CodificaToPDU_REL_RQ() const;
    std::string CodificaToPDU_REL_RP() const;
    std::string CodificaToPDU_Abort() const;

    // Reads the answer to the proposal this object holds.
    void ReadFromPDU_ASS_AC(std::string_view pdu);
    // Appends the proposed contexts to those already held.
    void ReadFromPDU_ASS_RQ(std::string_view pdu);
    void ReadFromPDU_ASS_RJ(std::string_view pdu);
    void ReadFromPDU_REL_RQ(std::string_view pdu);
    void ReadFromPDU_REL_RP(std::string_view pdu);
    void ReadFromPDU_Abort(std::string_view pdu);

    static uint8_t TipoPDU(std::string_view pdu);

private:
    // The user information sub-items from `from` to the end of the PDU, into
    // the requester's fields (an RQ) or the acceptor's (an AC).
    void ReadUserInfo(std::string_view pdu, size_t from, const char* headerMsg, const char* lengthMsg,
                      bool ofRequester);

    std::vector<std::unique_ptr<TPresentationContext>> FContexts;
};

// Writes (size - 6) big-endian into bytes 2..5 of a PDU.
void SetPduLength(std::string& pdu);
// Writes (size - 4) big-endian into bytes 2..3 of an item that starts at `at`.
void SetItemLength(std::string& bytes, size_t at);

} // namespace korva
