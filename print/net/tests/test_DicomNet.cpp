// The association PDU codec: golden encodings built byte by byte, and tables
// of malformed answers with the message each must raise.
#include <gtest/gtest.h>

#include <string>

#include "platform/error.h"
#include "print/net/DicomNet.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ErrorMessage;

namespace {

// Big-endian byte builder for PDUs and items.
struct Bytes {
    // Holds the bytes built so far; each builder method appends to it and returns *this, so one
    // expression can build a whole PDU.
    std::string s;
    Bytes& u8(uint8_t v) {
        s.push_back(char(v));
        return *this;
    }
    // Writes the high byte first: u16(0x1234) appends 0x12 then 0x34, and u32 is two u16 calls, so
    // u32(16384) appends 00 00 40 00.
    Bytes& u16(uint16_t v) { return u8(uint8_t(v >> 8)).u8(uint8_t(v)); }
    Bytes& u32(uint32_t v) { return u16(uint16_t(v >> 16)).u16(uint16_t(v)); }
    Bytes& str(std::string_view t) {
        s.append(t);
        return *this;
    }
    Bytes& zeros(size_t n) {
        s.append(n, '\0');
        return *this;
    }
    // type, 0, 16-bit length, body
    Bytes& item(uint8_t type, std::string_view body) { return u8(type).u8(0).u16(uint16_t(body.size())).str(body); }
    // These conversions let a Bytes go straight into a std::string or std::string_view parameter,
    // such as the body of item() or Pdu(); the view points into s, so it is valid only while this
    // Bytes lives, and a temporary passed as an argument lasts to the end of the full expression.
    operator std::string() const { return s; }
    operator std::string_view() const { return s; }
    // Lets string + Bytes and Bytes + string concatenate without spelling out .s.
    friend std::string operator+(const std::string& a, const Bytes& b) { return a + b.s; }
    friend std::string operator+(const Bytes& a, const std::string& b) { return a.s + b; }
};

// PDU layout: type byte, one reserved zero, then a 32-bit big-endian body length, so the header is
// always 6 bytes long.
std::string Pdu(uint8_t type, std::string_view body) { return Bytes().u8(type).u8(0).u32(uint32_t(body.size())).str(body); }

// Pads an AE title with spaces to the fixed 16 bytes; callers pass titles of at most 16
// characters.
std::string Ae(std::string_view t) { return std::string(t) + std::string(16 - t.size(), ' '); }

// Version, reserved, AE titles and the 32 reserved bytes of an RQ or AC.
std::string Fixed(uint16_t version = 1) { return Bytes().u16(version).u16(0).str(Ae("PRINTER")).str(Ae("KORVAPRINT")).zeros(32); }

// Application context item, type 0x10, as every well-formed RQ and AC in these tests carries it.
const std::string kAppCtx = Bytes().item(0x10, "1.2.840.10008.3.1.1.1");
// User-information sub-item 0x51 holding a 4-byte maximum length of 16384, which the AC tests read
// back into MaxLengthReceivedCalled.
const std::string kMaxLen = Bytes().item(0x51, Bytes().u32(16384));

// AC presentation-context item 0x21: context id, reserved, result, reserved, then one
// transfer-syntax sub-item 0x40; a rejected context gets an empty syntax.
std::string AcItem(uint8_t id, uint8_t result, std::string_view ts) {
    return Bytes().item(0x21, Bytes().u8(id).u8(0).u8(result).u8(0).item(0x40, ts));
}

// User-information item 0x50 wrapping already encoded sub-items.
std::string UserInfo(std::string_view subItems) { return Bytes().item(0x50, subItems); }

// A proposal of Verification, greyscale and colour print, IDs 1, 3, 5.
TAssociatePDU Proposal() {
    TAssociatePDU a;
    a.AddPresentationContextWithSyntax("1.2.840.10008.1.1");
    a.AddPresentationContextWithSyntax("1.2.840.10008.5.1.1.9");
    a.AddPresentationContextWithSyntax("1.2.840.10008.5.1.1.18");
    // Assigns odd ids in list order, so the three contexts get 1, 3 and 5, the ids the AC items
    // below refer to.
    a.CalcolaID_PresentationContext();
    return a;
}

// The DICOM explicit and implicit VR little endian transfer syntaxes.
const std::string kEL = "1.2.840.10008.1.2.1", kIL = "1.2.840.10008.1.2";

// Each optional part defaults to a valid item, so a case can pass "" to drop the user info or the
// application context.
std::string Ac(std::string_view items, std::string_view userInfo = UserInfo(kMaxLen), std::string_view app = kAppCtx) {
    return Pdu(0x02, Fixed() + std::string(app) + std::string(items) + std::string(userInfo));
}

// Ids 1 and 3 accepted (result 0) with EL and IL; id 5 rejected with result 4 and no syntax.
const std::string kThreeAccepted = AcItem(1, 0, kEL) + AcItem(3, 0, kIL) + AcItem(5, 4, "");

} // namespace

TEST(AssociateRq, GoldenVerificationProposal) {
    TAssociatePDU a;
    a.AETitleCalled = "PRINTER";
    a.AETitleCalling = "KORVAPRINT";
    a.AddPresentationContextWithSyntax("1.2.840.10008.1.1");
    a.CalcolaID_PresentationContext();
    // Expected layout: context item 0x20 with id 1 and three reserved zeros, the abstract syntax
    // 0x30, then the three transfer syntaxes 0x40 in the order offered; with no maximum set the
    // user info announces 65536.
    const std::string want = Pdu(
        0x01, Fixed() + kAppCtx +
                  Bytes().item(0x20, Bytes()
                                         .u8(1).zeros(3)
                                         .item(0x30, "1.2.840.10008.1.1")
                                         .item(0x40, "1.2.840.10008.1.2.1")
                                         .item(0x40, "1.2.840.10008.1.2")
                                         .item(0x40, "1.2.840.10008.1.2.2")) +
                  UserInfo(Bytes().item(0x51, Bytes().u32(65536))));
    EXPECT_EQ(a.CodificaToPDU_ASS_RQ(), want);
}

TEST(AssociateRq, AeTitlesCutOrPaddedToSixteen) {
    TAssociatePDU a;
    a.AETitleCalled = "ABCDEFGHIJKLMNOPQRS";
    a.AETitleCalling = "X";
    a.AddPresentationContextWithSyntax("1.2.840.10008.1.1");
    const std::string pdu = a.CodificaToPDU_ASS_RQ();
    // Offsets: 6 header bytes plus version and reserved (2 each) put the called title at 10 to 25
    // and the calling title at 26 to 41; the 19-character title is cut to its first 16.
    EXPECT_EQ(pdu.substr(10, 16), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(pdu.substr(26, 16), Ae("X"));
}

TEST(AssociateRq, RoundTripThroughTheAcceptorReader) {
    TAssociatePDU a = Proposal();
    a.AETitleCalled = "PRINTER";
    a.AETitleCalling = "KORVAPRINT";
    a.ImplementationClassUIDCalling = "2.25.1";
    a.ImplementationVersionNameCalling = "KORVA_302";
    a.PresentationContext(1).FIsRoleNegotiation = true;
    a.PresentationContext(1).FRoleSCPCalling = true;
    TAssociatePDU b;
    b.AddPresentationContext("1.2.840.10008.5.1.1.9");  // the reader appends after what is held
    b.ReadFromPDU_ASS_RQ(a.CodificaToPDU_ASS_RQ());
    // One context held before reading plus the three read: 4.
    ASSERT_EQ(b.CountPresentationContext(), 4);
    EXPECT_EQ(b.AETitleCalled, "PRINTER");
    EXPECT_EQ(b.AETitleCalling, "KORVAPRINT");
    EXPECT_EQ(b.ImplementationClassUIDCalling, "2.25.1");
    EXPECT_EQ(b.ImplementationVersionNameCalling, "KORVA_302");
    // Index 3 is the third context read, the one proposed with id 5; it keeps the three transfer
    // syntaxes the encoder offers.
    EXPECT_EQ(b.PresentationContext(3).Id(), 5);
    EXPECT_EQ(b.PresentationContext(3).TransferSyntaxes().size(), 3u);
    // The role sub-item names the first context of that class.
    EXPECT_TRUE(b.PresentationContext(0).FIsRoleNegotiation);
    // Index 0 is the context b held before reading, with the same class as proposal context id 3,
    // so the role flags land there and not on index 2.
    EXPECT_TRUE(b.PresentationContext(0).FRoleSCPCalling);
}

TEST(AssociateRq, ContextIdsAreOddInListOrder) {
    TAssociatePDU a;
    for (int i = 0; i < 5; ++i) a.AddPresentationContext("1.2.3");
    a.CalcolaID_PresentationContext();
    // Ids run 1, 3, 5, 7, 9.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.PresentationContext(i).Id(), 2 * i + 1);
}

TEST(AssociateAc, AcceptItemsAreMatchedById) {
    TAssociatePDU a = Proposal();
    // Items in another order than the proposal.
    a.ReadFromPDU_ASS_AC(Ac(AcItem(5, 3, "") + AcItem(1, 0, kIL) + AcItem(3, 0, kEL)));
    // Context 0 has id 1, so it takes IL from the item with id 1 even though that item came
    // second.
    EXPECT_EQ(a.PresentationContext(0).ResultStrSyntax(), kIL);
    EXPECT_EQ(a.PresentationContext(1).ResultStrSyntax(), kEL);
    // The item with id 5 maps to index 2 and its result 3 is kept as the reason.
    EXPECT_EQ(a.PresentationContext(2).ResultReason(), 3);
    // A rejected context has no accepted syntax.
    EXPECT_EQ(a.PresentationContext(2).ResultIndexSyntax(), -1);
    EXPECT_EQ(a.MaxLengthReceivedCalled, 16384);
}

TEST(AssociateAc, OptionalPartsAndLimits) {
    TAssociatePDU a = Proposal();
    // No application context item; a maximum of 0 means no limit; a role for a class never proposed is ignored.
    const std::string role = Bytes().item(0x54, Bytes().u16(5).str("1.2.3").u8(1).u8(1));
    a.ReadFromPDU_ASS_AC(Ac(kThreeAccepted,
                            UserInfo(Bytes().item(0x51, Bytes().u32(0)).str(role).item(0x52, "2.25.9").item(0x55, "V1")),
                            ""));
    EXPECT_EQ(a.MaxLengthReceivedCalled, 0);
    EXPECT_EQ(a.ImplementationClassUIDCalled, "2.25.9");
    EXPECT_EQ(a.ImplementationVersionNameCalled, "V1");
    // The role names class 1.2.3, which no context was proposed with, so no context is marked.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(a.PresentationContext(i).FIsRoleNegotiation);
}

TEST(AssociateAc, MalformedAnswersRaise) {
    struct Case {
        const char* what;
        std::string pdu;
        const char* message;
    };
    const std::string ok = Ac(kThreeAccepted);
    // Each case breaks one rule of an AC: truncated prefixes, a wrong type or version, a foreign
    // application context name, an item length past the data, item ids not proposed or repeated,
    // more or fewer items than the three proposed, a syntax never offered, or broken
    // user-information parts.
    const Case cases[] = {
        {"empty", "", msg::AcLength},
        {"short", ok.substr(0, 31), msg::AcLength},
        {"type", "\x03" + ok.substr(1), msg::AcType},
        {"version", Pdu(0x02, Fixed(2) + kAppCtx), msg::AcVersion},
        {"below 78", ok.substr(0, 77), msg::AcLength},
        {"app context name", Ac(kThreeAccepted, UserInfo(kMaxLen), Bytes().item(0x10, "1.2.3")), msg::AcAppContextName},
        {"app context length", Pdu(0x02, Fixed() + Bytes().u8(0x10).u8(0).u16(500).str("1.2")), msg::AppContextLength},
        {"unknown id", Ac(AcItem(1, 0, kEL) + AcItem(7, 0, kEL) + AcItem(5, 4, "")), msg::AcItemId},
        {"id twice", Ac(AcItem(1, 0, kEL) + AcItem(1, 0, kEL) + AcItem(5, 4, "")), msg::AcItemId},
        {"too many", Ac(kThreeAccepted + AcItem(7, 0, kEL)), msg::AcTooManyItems},
        {"too few", Ac(AcItem(1, 0, kEL) + AcItem(3, 0, kEL)), msg::AcTooFewItems},
        {"syntax not proposed", Ac(AcItem(1, 0, "1.2.840.10008.1.2.4.50") + AcItem(3, 0, kEL) + AcItem(5, 4, "")),
         msg::AcUnknownSyntax},
        {"accepted without syntax", Ac(Bytes().item(0x21, Bytes().u8(1).u8(0).u8(0).u8(0)) + AcItem(3, 0, kEL) +
                                       AcItem(5, 4, "")),
         msg::AcExpectedTransfer},
        {"item body beyond pdu", Ac(Bytes().u8(0x21).u8(0).u16(900).u8(1).zeros(3)), msg::AssociateLength},
        {"no user info", Ac(kThreeAccepted, ""), msg::UserInfoMissing},
        {"user info shorter than pdu", Ac(kThreeAccepted, UserInfo(kMaxLen) + "xx"), msg::AcUserInfoLength},
        {"max length of 3 bytes", Ac(kThreeAccepted, UserInfo(Bytes().item(0x51, "abc"))), msg::MaxLenSize},
        {"no max length", Ac(kThreeAccepted, UserInfo(Bytes().item(0x52, "2.25.1"))), msg::MaxLenMissing},
        {"sub-item beyond", Ac(kThreeAccepted, UserInfo(kMaxLen + Bytes().u8(0x52).u8(0).u16(90).str("x").s)),
         msg::AssociateLength},
    };
    // Each case reads into a fresh proposal, so what a failed read left behind cannot leak into
    // the next case; the << names the failing case.
    for (const Case& c : cases) {
        TAssociatePDU a = Proposal();
        EXPECT_EQ(ErrorMessage<EKorva>([&] { a.ReadFromPDU_ASS_AC(c.pdu); }), c.message) << c.what;
    }
}

TEST(AssociateAc, EncoderRoundTripAndUnsetSyntax) {
    TAssociatePDU a = Proposal();
    a.MaxLengthReceivedCalled = 32768;
    // Accepts IL only if the context offered it; the proposal offers all three syntaxes.
    a.PresentationContext(0).AccettaSeSupportaSyntax(kIL);
    a.PresentationContext(1).AccettaSeSupportaSyntaxNoCompress();
    a.PresentationContext(2).SetResultReason(PC_USER_REJECTION);
    TAssociatePDU b = Proposal();
    // b starts from the same proposal, so the AC items are matched by the same ids 1, 3 and 5.
    b.ReadFromPDU_ASS_AC(a.CodificaToPDU_ASS_AC());
    EXPECT_EQ(b.PresentationContext(0).ResultStrSyntax(), kIL);
    EXPECT_EQ(b.PresentationContext(1).ResultStrSyntax(), kEL);
    EXPECT_EQ(b.PresentationContext(2).ResultReason(), PC_USER_REJECTION);
    EXPECT_EQ(b.MaxLengthReceivedCalled, 32768);

    a.PresentationContext(2).SetResultReason(PC_ACCEPTANCE);
    // An accepted context with index -1 has no syntax to put in its 0x40 sub-item, so the encoder
    // raises instead of writing one.
    a.PresentationContext(2).SetResultIndexSyntax(-1);
    EXPECT_EQ(ErrorMessage<EKorva>([&] { (void)a.CodificaToPDU_ASS_AC(); }), msg::AcSyntaxNotSet);
}

TEST(PresentationContext, NoUncompressedSyntaxLeavesNoIndex) {
    TAssociatePDU a;
    TPresentationContext* pc = a.AddPresentationContextWithListSyntax("1.2.3", {"1.2.840.10008.1.2.4.50"});
    pc->AccettaSeSupportaSyntaxNoCompress();
    // The only offered syntax is not taken by the uncompressed choice, so the context is marked
    // not supported and left without an index or string.
    EXPECT_EQ(pc->ResultReason(), PC_TRANSFER_NOT_SUPPORTED);
    EXPECT_EQ(pc->ResultIndexSyntax(), -1);
    EXPECT_EQ(pc->ResultStrSyntax(), "");
    // An empty syntax list adds nothing and returns nullptr, so the count stays at 1.
    EXPECT_EQ(a.AddPresentationContextWithListSyntax("1.2.4", {}), nullptr);
    EXPECT_EQ(a.CountPresentationContext(), 1);
}

TEST(TenBytePdus, EncodeAndCheck) {
    TAssociatePDU a;
    a.Result = 1;
    a.Source = 2;
    a.ReasonDiag = 7;
    // Ten-byte PDUs: the 6-byte header with length 4, then reserved, result, source and reason.
    EXPECT_EQ(a.CodificaToPDU_ASS_RJ(), Bytes().u8(3).u8(0).u32(4).u8(0).u8(1).u8(2).u8(7).s);
    // The abort body has two reserved zeros where the reject has reserved and result, so Result is
    // not encoded.
    EXPECT_EQ(a.CodificaToPDU_Abort(), Bytes().u8(7).u8(0).u32(4).u8(0).u8(0).u8(2).u8(7).s);
    TAssociatePDU b;
    b.ReadFromPDU_ASS_RJ(a.CodificaToPDU_ASS_RJ());
    EXPECT_EQ(b.Result, 1);
    EXPECT_EQ(b.Source, 2);
    EXPECT_EQ(b.ReasonDiag, 7);

    struct Case {
        void (TAssociatePDU::*read)(std::string_view);
        std::string pdu;
        const char* message;
    };
    // Each case feeds one reader the wrong thing: a reject one byte too long, an abort read as a
    // reject, a release answer read as a release request, a release answer cut to 9 bytes, and an
    // empty abort.
    const Case cases[] = {
        {&TAssociatePDU::ReadFromPDU_ASS_RJ, a.CodificaToPDU_ASS_RJ() + "x", msg::RjLength},
        {&TAssociatePDU::ReadFromPDU_ASS_RJ, a.CodificaToPDU_Abort(), msg::RjType},
        {&TAssociatePDU::ReadFromPDU_REL_RQ, a.CodificaToPDU_REL_RP(), msg::RelRqType},
        {&TAssociatePDU::ReadFromPDU_REL_RP, a.CodificaToPDU_REL_RP().substr(0, 9), msg::RelRpLength},
        {&TAssociatePDU::ReadFromPDU_Abort, "", msg::AbortType},
    };
    // Calls the reader through the member pointer on b.
    for (const Case& c : cases) EXPECT_EQ(ErrorMessage<EKorva>([&] { (b.*c.read)(c.pdu); }), c.message);
    EXPECT_EQ(ErrorMessage<EKorva>([] { TAssociatePDU::TipoPDU(""); }), msg::PduEmpty);
}

TEST(AssociateRq, MalformedRequestsRaise) {
    TAssociatePDU p = Proposal();
    const std::string ok = p.CodificaToPDU_ASS_RQ();
    // A minimal valid context item (id 1, one abstract syntax, one transfer syntax) for the cases
    // that break the user info.
    const std::string pc = Bytes().item(0x20, Bytes().u8(1).zeros(3).item(0x30, "1.2.840.10008.1.1").item(0x40, kEL));
    struct Case {
        std::string pdu;
        const char* message;
    };
    // Cases: a 20-byte prefix, an AC type byte, a 77-byte prefix, a context item where the
    // application context should be, no context, a context item of 2 bytes, no abstract syntax, an
    // abstract syntax of 65 characters, no user info, a 2-byte maximum length and a sub-item
    // header cut to 2 bytes.
    const Case cases[] = {
        {ok.substr(0, 20), msg::AssociateLength},
        {"\x02" + ok.substr(1), msg::RqType},
        {ok.substr(0, 77), msg::RqLength},
        {Pdu(0x01, Fixed() + Bytes().item(0x20, "abcd").s), msg::RqAppContextMissing},
        {Pdu(0x01, Fixed() + kAppCtx + UserInfo(kMaxLen)), msg::RqNoContext},
        {Pdu(0x01, Fixed() + kAppCtx + Bytes().item(0x20, "ab").s + UserInfo(kMaxLen)), msg::RqItemShort},
        {Pdu(0x01, Fixed() + kAppCtx + Bytes().item(0x20, Bytes().u8(1).zeros(3).item(0x40, kEL)).s),
         msg::AbstractMissing},
        {Pdu(0x01, Fixed() + kAppCtx + Bytes().item(0x20, Bytes().u8(1).zeros(3).item(0x30, std::string(65, '1'))).s),
         msg::AbstractLength},
        {Pdu(0x01, Fixed() + kAppCtx + pc), msg::UserInfoMissing},
        {Pdu(0x01, Fixed() + kAppCtx + pc + UserInfo(Bytes().item(0x51, "12"))), msg::MaxLenSize},
        {Pdu(0x01, Fixed() + kAppCtx + pc + UserInfo(Bytes().u8(0x52).u8(0))), msg::RqSubItemHeader},
    };
    // A fresh acceptor object for each case; the message labels the failing case.
    for (const Case& c : cases) {
        TAssociatePDU a;
        EXPECT_EQ(ErrorMessage<EKorva>([&] { a.ReadFromPDU_ASS_RQ(c.pdu); }), c.message) << c.message;
    }
}
