/*
 * Encodes and decodes the association-level PDUs of the DICOM upper layer: associate request,
 * accept and reject, release request and reply, and abort. TAssociatePDU holds both AE titles,
 * both maximum lengths, the implementation identifiers and an ordered list of owned
 * TPresentationContext objects. A requester adds contexts, numbers them with
 * CalcolaID_PresentationContext, sends CodificaToPDU_ASS_RQ and passes the answer to
 * ReadFromPDU_ASS_AC, which matches each reply item to its context by ID. An acceptor reads a
 * request with ReadFromPDU_ASS_RQ, picks a syntax per context and answers with
 * CodificaToPDU_ASS_AC. Each decoder throws EKorva with its own message at the first malformed
 * field, and RejectText puts reject codes into words.
 */
#include "print/net/DicomNet.h"

#include <algorithm>

#include "dicom/DicomTables.h"
#include "platform/error.h"

namespace korva {

const char* const ModelQueryNames[3] = {"PATIENT", "STUDY", "PATIENT_STUDY"};
const char* const LevelQueryNames[4] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};

namespace {

// Bytes before the first variable item, as PutFixedPart writes them: 6 of PDU header, 2 of
// version, 2 reserved, 16 called AE, 16 calling AE and 32 reserved, so 74.
constexpr size_t kFixedPart = 74;
// Request sub-items longer than this are refused, even before trailing pad is trimmed.
constexpr size_t kMaxUidLength = 64;

// Being noreturn lets each check use it as a guard with no return after it.
[[noreturn]] void Fail(const char* m) { throw EKorva(m); }

// Big-endian read with no bounds check: every caller first makes sure at + 1 (or at + 3 for Be32)
// lies inside b. Bytes 0x01 0x02 give 258.
uint16_t Be16(std::string_view b, size_t at) {
    return static_cast<uint16_t>(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}
uint32_t Be32(std::string_view b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}
// The Put helpers append big-endian, so Put32(0x00010203) adds bytes 00 01 02 03.
void Put8(std::string& s, uint8_t v) { s.push_back(static_cast<char>(v)); }
void Put16(std::string& s, uint16_t v) {
    Put8(s, uint8_t(v >> 8));
    Put8(s, uint8_t(v));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v >> 16));
    Put16(s, uint16_t(v));
}

// A UID as it travels in an item; some peers pad with a NUL or a space.
std::string_view TrimUid(std::string_view s) {
    while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.remove_suffix(1);
    // Only the tail is trimmed, and the view points into the caller's buffer, so it lives only as
    // long as that buffer.
    return s;
}

// An AE title cut to 16 bytes (never inside a UTF-8 character) and padded with spaces.
void PutAETitle(std::string& s, std::string_view ae) {
    // If the cut falls on a continuation byte it moves back to the start of that character: 15
    // ASCII bytes and then a two-byte character give n = 15 and one space of padding.
    size_t n = std::min<size_t>(ae.size(), 16);
    if (n < ae.size())
        while (n > 0 && (uint8_t(ae[n]) & 0xC0) == 0x80) --n;
    s.append(ae.substr(0, n));
    s.append(16 - n, ' ');
}

std::string TrimBlanks(std::string_view s) {
    // Every byte up to 0x20, including NUL and control bytes, counts as blank at both ends; the
    // result is an owned copy.
    size_t b = 0, e = s.size();
    while (b < e && uint8_t(s[b]) <= ' ') ++b;
    while (e > b && uint8_t(s[e - 1]) <= ' ') --e;
    return std::string(s.substr(b, e - b));
}

// Item of type `type` with a text body (UIDs, names).
void PutTextItem(std::string& s, uint8_t type, std::string_view text) {
    // The length is written as 0 and patched by SetItemLength once the body is in; the body gets
    // no padding.
    const size_t at = s.size();
    Put8(s, type);
    Put8(s, 0);
    Put16(s, 0);
    s.append(text);
    SetItemLength(s, at);
}

void PutFixedPart(std::string& s, uint8_t type, const std::string& called, const std::string& calling) {
    // The PDU length starts at 0 and is set by SetPduLength when the whole PDU is built; the
    // version written is 1, and both RQ and AC use this layout followed by the application context
    // item.
    Put8(s, type);
    Put8(s, 0);
    Put32(s, 0);
    Put16(s, 1);
    Put16(s, 0);
    PutAETitle(s, called);
    PutAETitle(s, calling);
    s.append(32, '\0');
    PutTextItem(s, 0x10, UID_ApplicationContext);
}

void PutMaxLength(std::string& s, int32_t maxLen) {
    // The maximum length sub-item always has a 4-byte body.
    Put8(s, 0x51);
    Put8(s, 0);
    Put16(s, 4);
    Put32(s, static_cast<uint32_t>(maxLen));
}

void PutRole(std::string& s, const std::string& uid, bool scu, bool scp) {
    const size_t at = s.size();
    // Body layout: 2-byte UID length, the UID, then one byte for the SCU role and one for the SCP
    // role, so a 20-byte UID gives an item length of 24.
    Put8(s, 0x54);
    Put8(s, 0);
    Put16(s, 0);
    Put16(s, static_cast<uint16_t>(uid.size()));
    s.append(uid);
    Put8(s, scu ? 1 : 0);
    Put8(s, scp ? 1 : 0);
    SetItemLength(s, at);
}

std::string TenBytes(uint8_t type, uint8_t b7, uint8_t b8, uint8_t b9) {
    // Every ten-byte PDU is a 6-byte header with length 4, a reserved byte, then the three bytes
    // at offsets 7, 8 and 9.
    std::string s;
    Put8(s, type);
    Put8(s, 0);
    Put32(s, 4);
    Put8(s, 0);
    Put8(s, b7);
    Put8(s, b8);
    Put8(s, b9);
    return s;
}

void CheckTenBytes(std::string_view pdu, uint8_t type, const char* typeMsg, const char* lenMsg) {
    // Type is checked before size, so a PDU of the wrong type reports the type message whatever
    // its length.
    if (pdu.empty() || uint8_t(pdu[0]) != type) Fail(typeMsg);
    if (pdu.size() != 10) Fail(lenMsg);
}

} // namespace

// ---- TPresentationContext --------------------------------------------------------

void TPresentationContext::Clear() {
    // Until a syntax is accepted the context reads as not supported, and the default roles make
    // the requester SCU and the acceptor SCP.
    FId = 0;
    FResultReason = PC_ABSTRACT_NOT_SUPPORTED;
    FAbstractSyntax.clear();
    FTransferSyntax.clear();
    FResultSyntax = -1;
    FIsRoleNegotiation = false;
    FRoleSCUCalling = true;
    FRoleSCPCalling = false;
    FRoleSCUCalled = false;
    FRoleSCPCalled = true;
}

std::string TPresentationContext::ResultStrSyntax() const {
    // Empty when no syntax has been chosen (-1) or the index falls outside the proposed list.
    if (FResultSyntax < 0 || FResultSyntax >= CountTransferSyntax()) return {};
    return FTransferSyntax[static_cast<size_t>(FResultSyntax)];
}

int TPresentationContext::FindIndexSyntax(std::string_view syntax) const {
    for (size_t i = 0; i < FTransferSyntax.size(); ++i)
        if (FTransferSyntax[i] == syntax) return static_cast<int>(i);
    return -1;
}

void TPresentationContext::AccettaSeSupportaSyntax(std::string_view syntax) {
    // Accepts at the index of the matching proposed syntax: with a proposal of Implicit then
    // Explicit, asking for Explicit gives index 1.
    const int i = FindIndexSyntax(syntax);
    if (i >= 0) {
        FResultReason = PC_ACCEPTANCE;
        FResultSyntax = i;
    } else {
        FResultReason = PC_TRANSFER_NOT_SUPPORTED;
    }
}

void TPresentationContext::AccettaSeSupportaSyntaxNoCompress() {
    // The preference order is fixed, not the proposal's: a proposal of Implicit then Explicit
    // little endian accepts Explicit at index 1.
    for (std::string_view uid : {UID_ExplicitVRLittleEndian, UID_ImplicitVRLittleEndian, UID_ExplicitVRBigEndian}) {
        const int i = FindIndexSyntax(uid);
        if (i >= 0) {
            FResultReason = PC_ACCEPTANCE;
            FResultSyntax = i;
            return;
        }
    }
    FResultReason = PC_TRANSFER_NOT_SUPPORTED;
    // With none of the three proposed, no index is left selected.
    FResultSyntax = -1;
}

// ---- TAssociatePDU: contexts ---------------------------------------------------------

void TAssociatePDU::Clear() {
    AETitleCalled.clear();
    AETitleCalling.clear();
    // Both sides start from DefaultMaxPduLength until an exchange replaces them.
    MaxLengthReceivedCalling = DefaultMaxPduLength;
    MaxLengthReceivedCalled = DefaultMaxPduLength;
    ImplementationClassUIDCalled.clear();
    ImplementationVersionNameCalled.clear();
    ImplementationClassUIDCalling.clear();
    ImplementationVersionNameCalling.clear();
    Result = Source = ReasonDiag = 0;
    FContexts.clear();
}

void TAssociatePDU::SetCountPresentationContext(int n) {
    // A negative count means 0; shrinking drops contexts from the end and growing appends new
    // ones.
    const size_t want = n > 0 ? static_cast<size_t>(n) : 0;
    if (want < FContexts.size()) FContexts.resize(want);
    while (FContexts.size() < want) FContexts.push_back(std::make_unique<TPresentationContext>());
}

TPresentationContext* TAssociatePDU::AddPresentationContext(std::string_view name) {
    // The returned pointer is owned by FContexts and stays valid until Clear or a shrink frees
    // that context.
    auto pc = std::make_unique<TPresentationContext>();
    pc->SetAbstractSyntax(name);
    FContexts.push_back(std::move(pc));
    return FContexts.back().get();
}

TPresentationContext* TAssociatePDU::AddPresentationContextWithSyntax(std::string_view name) {
    TPresentationContext* pc = AddPresentationContext(name);
    // The three uncompressed syntaxes, in the order AccettaSeSupportaSyntaxNoCompress prefers
    // them.
    pc->TransferSyntaxes() = {std::string(UID_ExplicitVRLittleEndian), std::string(UID_ImplicitVRLittleEndian),
                              std::string(UID_ExplicitVRBigEndian)};
    return pc;
}

TPresentationContext* TAssociatePDU::AddPresentationContextWithListSyntax(std::string_view name,
                                                                          const std::vector<std::string>& list) {
    // An empty list adds nothing and returns null.
    if (list.empty()) return nullptr;
    TPresentationContext* pc = AddPresentationContext(name);
    pc->TransferSyntaxes() = list;
    return pc;
}

TPresentationContext* TAssociatePDU::FindPresentationContext(std::string_view name) const {
    // With duplicate abstract syntaxes the first match wins.
    for (const auto& pc : FContexts)
        if (pc->AbstractSyntax() == name) return pc.get();
    return nullptr;
}

TPresentationContext* TAssociatePDU::FindPresentationFromID(uint8_t id) const {
    for (const auto& pc : FContexts)
        if (pc->Id() == id) return pc.get();
    return nullptr;
}

TPresentationContext* TAssociatePDU::FindPresentationContextWithSyntaxStandard(std::string_view name) const {
    for (const auto& pc : FContexts)
        if (pc->AbstractSyntax() == name && SyntaxCodeFromUID(pc->ResultStrSyntax()) != SYNTAX_UNDEF)
            return pc.get();
    return nullptr;
}

TPresentationContext* TAssociatePDU::FindPresentationContextWithSyntaxCompress(std::string_view name) const {
    for (const auto& pc : FContexts)
        if (pc->AbstractSyntax() == name && SyntaxCodeFromUID(pc->ResultStrSyntax()) == SYNTAX_UNDEF)
            return pc.get();
    return nullptr;
}

void TAssociatePDU::CalcolaID_PresentationContext() {
    // IDs are odd and follow list order: 1, 3, 5 and so on; ReadFromPDU_ASS_AC matches reply items
    // by these IDs, so they must be set before the request is encoded.
    for (size_t i = 0; i < FContexts.size(); ++i) FContexts[i]->SetId(static_cast<uint8_t>(2 * i + 1));
}

// ---- encoders ---------------------------------------------------------------------------

void SetPduLength(std::string& pdu) {
    // The length counts what follows the 6-byte header: a 10-byte PDU gets 4.
    const uint32_t n = static_cast<uint32_t>(pdu.size() - 6);
    for (int i = 0; i < 4; ++i) pdu[2 + static_cast<size_t>(i)] = static_cast<char>(n >> (24 - 8 * i));
}

void SetItemLength(std::string& bytes, size_t at) {
    // The item begun at at gets the length of everything after its 4-byte header.
    const uint16_t n = static_cast<uint16_t>(bytes.size() - at - 4);
    bytes[at + 2] = static_cast<char>(n >> 8);
    bytes[at + 3] = static_cast<char>(n);
}

std::string TAssociatePDU::CodificaToPDU_ASS_RQ() const {
    std::string s;
    PutFixedPart(s, PDU_ASS_RQ, AETitleCalled, AETitleCalling);
    for (const auto& pc : FContexts) {
        const size_t at = s.size();
        // Item 0x20: ID, three reserved bytes, the abstract syntax item 0x30, then one 0x40 item
        // per proposed transfer syntax.
        Put8(s, 0x20);
        Put8(s, 0);
        Put16(s, 0);
        Put8(s, pc->Id());
        s.append(3, '\0');
        PutTextItem(s, 0x30, pc->AbstractSyntax());
        for (const std::string& ts : pc->TransferSyntaxes()) PutTextItem(s, 0x40, ts);
        SetItemLength(s, at);
    }
    const size_t ui = s.size();
    // User information follows the contexts with the maximum length first; the implementation
    // class UID and version name go in only when set, with role items between them.
    Put8(s, 0x50);
    Put8(s, 0);
    Put16(s, 0);
    PutMaxLength(s, MaxLengthReceivedCalling);
    if (!ImplementationClassUIDCalling.empty()) PutTextItem(s, 0x52, ImplementationClassUIDCalling);
    for (const auto& pc : FContexts)
        if (pc->FIsRoleNegotiation) PutRole(s, pc->AbstractSyntax(), pc->FRoleSCUCalling, pc->FRoleSCPCalling);
    if (!ImplementationVersionNameCalling.empty()) PutTextItem(s, 0x55, ImplementationVersionNameCalling);
    // The user information length is patched only after all its sub-items are in.
    SetItemLength(s, ui);
    SetPduLength(s);
    return s;
}

std::string TAssociatePDU::CodificaToPDU_ASS_AC() const {
    std::string s;
    PutFixedPart(s, PDU_ASS_AC, AETitleCalled, AETitleCalling);
    for (const auto& pc : FContexts) {
        const size_t at = s.size();
        // Item 0x21: ID, reserved, the result byte, reserved, then exactly one transfer syntax
        // item, empty for a context that was not accepted.
        Put8(s, 0x21);
        Put8(s, 0);
        Put16(s, 0);
        Put8(s, pc->Id());
        Put8(s, 0);
        Put8(s, pc->ResultReason());
        Put8(s, 0);
        if (pc->ResultReason() == PC_ACCEPTANCE) {
            const int i = pc->ResultIndexSyntax();
            // An accepted context with no valid syntax index cannot be answered, so encoding
            // throws.
            if (i < 0 || i >= pc->CountTransferSyntax()) Fail(msg::AcSyntaxNotSet);
            PutTextItem(s, 0x40, pc->ResultStrSyntax());
        } else {
            PutTextItem(s, 0x40, "");
        }
        SetItemLength(s, at);
    }
    const size_t ui = s.size();
    Put8(s, 0x50);
    Put8(s, 0);
    Put16(s, 0);
    PutMaxLength(s, MaxLengthReceivedCalled);
    // Unlike the request, the accept always writes the implementation class UID and version name,
    // even when empty.
    PutTextItem(s, 0x52, ImplementationClassUIDCalled);
    for (const auto& pc : FContexts)
        if (pc->FIsRoleNegotiation && pc->ResultReason() == PC_ACCEPTANCE)
            PutRole(s, pc->AbstractSyntax(), pc->FRoleSCUCalled, pc->FRoleSCPCalled);
    PutTextItem(s, 0x55, ImplementationVersionNameCalled);
    SetItemLength(s, ui);
    SetPduLength(s);
    return s;
}

// Reject carries Result, Source and ReasonDiag at bytes 7 to 9; abort writes 0 at byte 7 and
// Source and ReasonDiag after it.
std::string TAssociatePDU::CodificaToPDU_ASS_RJ() const { return TenBytes(PDU_ASS_RJ, Result, Source, ReasonDiag); }
std::string TAssociatePDU::CodificaToPDU_REL_RQ() const { return TenBytes(PDU_REL_RQ, 0, 0, 0); }
std::string TAssociatePDU::CodificaToPDU_REL_RP() const { return TenBytes(PDU_REL_RP, 0, 0, 0); }
std::string TAssociatePDU::CodificaToPDU_Abort() const { return TenBytes(PDU_ABORT, 0, Source, ReasonDiag); }

// ---- decoders ---------------------------------------------------------------------------

uint8_t TAssociatePDU::TipoPDU(std::string_view pdu) {
    // An empty buffer fails rather than reading past it.
    if (pdu.empty()) Fail(msg::PduEmpty);
    return uint8_t(pdu[0]);
}

void TAssociatePDU::ReadUserInfo(std::string_view pdu, size_t from, const char* headerMsg, const char* lengthMsg,
                                 bool ofRequester) {
    // Walks sub-items from from to the PDU end, each a 4-byte header plus body; unknown types are
    // skipped, and ofRequester decides whether the Calling or the Called fields are filled.
    const size_t end = pdu.size();
    bool haveMax = false;
    for (size_t q = from; q < end;) {
        if (q + 4 > end) Fail(headerMsg);
        const uint8_t type = uint8_t(pdu[q]);
        const size_t len = Be16(pdu, q + 2);
        if (q + 4 + len > end) Fail(lengthMsg);
        const std::string_view body = pdu.substr(q + 4, len);
        switch (type) {
        case 0x51:
            if (len != 4) Fail(msg::MaxLenSize);
            // 0 is valid: that side sets no limit.
            (ofRequester ? MaxLengthReceivedCalling : MaxLengthReceivedCalled) =
                static_cast<int32_t>(std::min<uint32_t>(Be32(body, 0), INT32_MAX));
            haveMax = true;
            break;
        case 0x52:
            (ofRequester ? ImplementationClassUIDCalling : ImplementationClassUIDCalled) = TrimUid(body);
            break;
        case 0x55:
            (ofRequester ? ImplementationVersionNameCalling : ImplementationVersionNameCalled) = TrimBlanks(body);
            break;
        case 0x54:
            // A role for an abstract syntax that was not proposed is ignored.
            if (len >= 4 && size_t(Be16(body, 0)) + 4 == len) {
                if (TPresentationContext* pc = FindPresentationContext(TrimUid(body.substr(2, len - 4)))) {
                    pc->FIsRoleNegotiation = true;
                    (ofRequester ? pc->FRoleSCUCalling : pc->FRoleSCUCalled) = body[len - 2] != 0;
                    (ofRequester ? pc->FRoleSCPCalling : pc->FRoleSCPCalled) = body[len - 1] != 0;
                }
            }
            break;
        default: break;
        }
        q += 4 + len;
    }
    // A user information item without a maximum length sub-item is refused.
    if (!haveMax) Fail(msg::MaxLenMissing);
}

void TAssociatePDU::ReadFromPDU_ASS_AC(std::string_view pdu) {
    // The called-side fields are cleared first so nothing from an earlier accept survives a new
    // one.
    MaxLengthReceivedCalled = 0;
    ImplementationClassUIDCalled.clear();
    ImplementationVersionNameCalled.clear();
    // 32 bytes make the version field readable; 78 is the 74-byte fixed part plus one item header.
    if (pdu.size() < 32) Fail(msg::AcLength);
    if (uint8_t(pdu[0]) != PDU_ASS_AC) Fail(msg::AcType);
    if (Be16(pdu, 6) != 1) Fail(msg::AcVersion);
    if (pdu.size() < 78) Fail(msg::AcLength);
    const size_t end = pdu.size();
    size_t p = kFixedPart;
    // In an accept the application context item may be absent, but when present its UID must
    // match.
    if (uint8_t(pdu[p]) == 0x10) {
        const size_t len = Be16(pdu, p + 2);
        if (p + 4 + len > end) Fail(msg::AppContextLength);
        if (TrimUid(pdu.substr(p + 4, len)) != UID_ApplicationContext) Fail(msg::AcAppContextName);
        p += 4 + len;
    }
    // Items answer the proposal by presentation-context ID, in any order.
    std::vector<bool> answered(FContexts.size(), false);
    size_t count = 0;
    while (p < end && uint8_t(pdu[p]) == 0x21) {
        // More reply items than proposed contexts fail before the extra item is read.
        if (count >= FContexts.size()) Fail(msg::AcTooManyItems);
        if (p + 4 > end) Fail(msg::AssociateLength);
        const size_t len = Be16(pdu, p + 2);
        if (len < 4 || p + 4 + len > end) Fail(msg::AssociateLength);
        const size_t itemEnd = p + 4 + len;
        const uint8_t id = uint8_t(pdu[p + 4]);
        // idx equal to the size means no context carries that ID.
        size_t idx = FContexts.size();
        for (size_t i = 0; i < FContexts.size(); ++i)
            if (FContexts[i]->Id() == id) {
                idx = i;
                break;
            }
        // An unknown or repeated ID fails, so each proposed context is answered once.
        if (idx == FContexts.size() || answered[idx]) Fail(msg::AcItemId);
        answered[idx] = true;
        ++count;
        TPresentationContext& pc = *FContexts[idx];
        // The result byte sits at offset 2 of the item body.
        pc.SetResultReason(uint8_t(pdu[p + 6]));
        // Roles reset to not negotiated with the default SCP role before the user information can
        // set them again.
        pc.SetResultIndexSyntax(-1);
        pc.FIsRoleNegotiation = false;
        pc.FRoleSCUCalled = false;
        pc.FRoleSCPCalled = true;
        if (pc.IsAccepted()) {
            const size_t q = p + 8;
            // An accepted item must start its body with a transfer syntax item, and that syntax
            // must be one this side proposed.
            if (q + 4 > itemEnd || uint8_t(pdu[q]) != 0x40) Fail(msg::AcExpectedTransfer);
            const size_t tlen = Be16(pdu, q + 2);
            if (q + 4 + tlen > itemEnd) Fail(msg::AssociateLength);
            const int i = pc.FindIndexSyntax(TrimUid(pdu.substr(q + 4, tlen)));
            if (i < 0) Fail(msg::AcUnknownSyntax);
            pc.SetResultIndexSyntax(i);
        }
        p = itemEnd;
    }
    // Every proposed context needs an answer.
    if (count < FContexts.size()) Fail(msg::AcTooFewItems);
    if (p + 4 > end || uint8_t(pdu[p]) != 0x50) Fail(msg::UserInfoMissing);
    // The user information item must end exactly at the PDU end.
    if (p + 4 + Be16(pdu, p + 2) != end) Fail(msg::AcUserInfoLength);
    ReadUserInfo(pdu, p + 4, msg::AssociateLength, msg::AssociateLength, false);
}

namespace {

// Sub-item at q of an RQ presentation context item ending at end: its type and body.
std::string_view ReadRqSubItem(std::string_view pdu, size_t& q, size_t end, uint8_t type, const char* noLength,
                               const char* missing, const char* badLength) {
    // Checks one sub-item of the expected type, returns its trimmed body and moves q past it.
    if (q + 4 > end) Fail(noLength);
    if (uint8_t(pdu[q]) != type) Fail(missing);
    const size_t len = Be16(pdu, q + 2);
    if (len > kMaxUidLength || q + 4 + len > end) Fail(badLength);
    const std::string_view body = TrimUid(pdu.substr(q + 4, len));
    q += 4 + len;
    return body;
}

} // namespace

void TAssociatePDU::ReadFromPDU_ASS_RQ(std::string_view pdu) {
    if (pdu.size() < 32) Fail(msg::AssociateLength);
    if (uint8_t(pdu[0]) != PDU_ASS_RQ) Fail(msg::RqType);
    if (Be16(pdu, 6) != 1) Fail(msg::RqVersion);
    // The AE titles are read with their padding trimmed before the full length is checked.
    AETitleCalled = TrimBlanks(pdu.substr(10, 16));
    AETitleCalling = TrimBlanks(pdu.substr(26, 16));
    if (pdu.size() < 78) Fail(msg::RqLength);
    const size_t end = pdu.size();
    size_t p = kFixedPart;
    // Unlike the accept, a request must carry the application context item.
    if (uint8_t(pdu[p]) != 0x10) Fail(msg::RqAppContextMissing);
    {
        const size_t len = Be16(pdu, p + 2);
        if (p + 4 + len > end) Fail(msg::AppContextLength);
        if (TrimUid(pdu.substr(p + 4, len)) != UID_ApplicationContext) Fail(msg::RqAppContextName);
        p += 4 + len;
    }
    size_t added = 0;
    while (p < end && uint8_t(pdu[p]) == 0x20) {
        if (p + 4 > end) Fail(msg::RqItemHeader);
        const size_t len = Be16(pdu, p + 2);
        if (p + 4 + len > end) Fail(msg::RqItemBody);
        // The body must hold at least the ID and three reserved bytes.
        if (len < 4) Fail(msg::RqItemShort);
        const size_t itemEnd = p + 4 + len;
        // Each item appends a new context after those already held; its ID is the first body byte
        // and its sub-items begin 4 bytes later.
        TPresentationContext* pc = AddPresentationContext("");
        ++added;
        pc->SetId(uint8_t(pdu[p + 4]));
        size_t q = p + 8;
        pc->SetAbstractSyntax(ReadRqSubItem(pdu, q, itemEnd, 0x30, msg::AbstractNoLength, msg::AbstractMissing,
                                            msg::AbstractLength));
        // Zero or more transfer syntaxes follow; any other item type inside the context fails.
        while (q < itemEnd)
            pc->TransferSyntaxes().emplace_back(ReadRqSubItem(pdu, q, itemEnd, 0x40, msg::TransferNoLength,
                                                              msg::TransferMissing, msg::TransferLength));
        p = itemEnd;
    }
    // A request with no presentation context is refused.
    if (added == 0) Fail(msg::RqNoContext);
    if (p >= end || uint8_t(pdu[p]) != 0x50) Fail(msg::UserInfoMissing);
    if (p + 4 > end) Fail(msg::RqUserInfoHeader);
    // The user information must end exactly at the PDU end.
    if (p + 4 + Be16(pdu, p + 2) != end) Fail(msg::RqUserInfoLength);
    ReadUserInfo(pdu, p + 4, msg::RqSubItemHeader, msg::RqSubItemLength, true);
}

void TAssociatePDU::ReadFromPDU_ASS_RJ(std::string_view pdu) {
    CheckTenBytes(pdu, PDU_ASS_RJ, msg::RjType, msg::RjLength);
    // Result, source and reason are bytes 7, 8 and 9.
    Result = uint8_t(pdu[7]);
    Source = uint8_t(pdu[8]);
    ReasonDiag = uint8_t(pdu[9]);
}

void TAssociatePDU::ReadFromPDU_REL_RQ(std::string_view pdu) {
    CheckTenBytes(pdu, PDU_REL_RQ, msg::RelRqType, msg::RelRqLength);
}

void TAssociatePDU::ReadFromPDU_REL_RP(std::string_view pdu) {
    CheckTenBytes(pdu, PDU_REL_RP, msg::RelRpType, msg::RelRpLength);
}

void TAssociatePDU::ReadFromPDU_Abort(std::string_view pdu) {
    CheckTenBytes(pdu, PDU_ABORT, msg::AbortType, msg::AbortLength);
    // Byte 7 of an abort is not read.
    Source = uint8_t(pdu[8]);
    ReasonDiag = uint8_t(pdu[9]);
}

std::string RejectText(const TAssociatePDU& a) {
    // Only results 1 and 2 and sources 1 to 3 have words; any other code is shown bare.
    const char* result = a.Result == 1 ? msg::RejectPermanent : a.Result == 2 ? msg::RejectTransient : nullptr;
    const char* source = a.Source == 1   ? msg::RejectServiceUser
                         : a.Source == 2 ? msg::RejectProviderAcse
                         : a.Source == 3 ? msg::RejectProviderPresentation
                                         : nullptr;
    std::string reason;
    // Reason words depend on the source: the same code 1 reads as no reason for sources 1 and 2
    // but as congestion for source 3.
    if (a.Source == 1) {
        if (a.ReasonDiag == 1) reason = msg::RejectNoReason;
        else if (a.ReasonDiag == 2) reason = msg::RejectAppContext;
        else if (a.ReasonDiag == 3) reason = msg::RejectCallingAe + a.AETitleCalling + msg::RejectAeNotRecognised;
        else if (a.ReasonDiag == 7) reason = msg::RejectCalledAe + a.AETitleCalled + msg::RejectAeNotRecognised;
    } else if (a.Source == 2) {
        if (a.ReasonDiag == 1) reason = msg::RejectNoReason;
        else if (a.ReasonDiag == 2) reason = msg::RejectProtocolVersion;
    } else if (a.Source == 3) {
        if (a.ReasonDiag == 1) reason = msg::RejectCongestion;
        else if (a.ReasonDiag == 2) reason = msg::RejectLocalLimit;
    }
    // A code outside the table is shown as it came, without words.
    auto code = [](const char* name, uint8_t v, const std::string& words) {
        // A code with words becomes name, value, colon and words, as in result 1: permanent;
        // without words the colon is left out.
        return std::string(name) + " " + std::to_string(v) + (words.empty() ? "" : ": " + words);
    };
    // The three codes are joined inside parentheses: result 1, source 1, reason 7 with called AE
    // PRINTSCP gives (result 1: permanent, source 1: service user, reason 7: called AE title
    // "PRINTSCP" not recognised).
    return "(" + code(msg::RejectResult, a.Result, result ? result : "") + ", " +
           code(msg::RejectSource, a.Source, source ? source : "") + ", " +
           code(msg::RejectReason, a.ReasonDiag, reason) + ")";
}

} // namespace korva
