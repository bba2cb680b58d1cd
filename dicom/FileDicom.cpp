#include "dicom/FileDicom.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/DirectoryLinks_detail.h"
#include "dicom/Tags.h"
#include "dicom/util/Utils.h"
#include "platform/error.h"
#include "platform/replacefile.h"

namespace korva {

namespace {
constexpr std::string_view UID_DeflatedExplicitVRLittleEndian = "1.2.840.10008.1.2.1.99";
constexpr std::string_view kStandardSyntaxRoot = "1.2.840.10008.1.2.";

// Group 0002 next (little endian)? The position is restored.
bool NextGroupIsMeta(codec::ReadCtx& ctx) {
    if (ctx.Left() < 2) return false;
    uint8_t h[2];
    ctx.Read(h, 2);
    ctx.Skip(-2);
    return h[0] == 0x02 && h[1] == 0x00;
}

void ReadMeta(codec::ReadCtx& ctx, TDataset& meta) {
    meta.Clear();
    // The usual group at once.
    if (meta.FList.capacity() < 8) {
        meta.FList = codec::TakeElementList(8);
        meta.FList.reserve(8);
    }
    // A tag met again keeps its first element: with two, the transfer syntax
    // the data set was read in and the one a lookup finds later could differ,
    // and what was read would be written back under another syntax.
    // While the tags ascend, as they do in nearly every file, a tag above the
    // last is new; the set is made only when they stop ascending.
    std::unordered_set<uint32_t> seen;
    uint32_t last = 0;
    while (NextGroupIsMeta(ctx)) {
        auto el = codec::NewElement();
        const uint32_t tag = codec::ReadTag(ctx, SYNTAX_EXPLICIT_LE);
        codec::ReadElementAfterTag(*el, ctx, tag, SYNTAX_EXPLICIT_LE, LOAD_ALL, 0);
        bool repeated = false;
        if (seen.empty() && (meta.FList.empty() || tag > last)) {
            last = tag;
        } else {
            if (seen.empty())
                for (const auto& e : meta.FList) seen.insert(e->FTag);
            repeated = !seen.insert(tag).second;
        }
        if (repeated) {
            char text[64];
            std::snprintf(text, sizeof text, MsgMetaElementRepeated, tag >> 16, tag & 0xFFFF);
            codec::Warn(ctx, text);
            continue;
        }
        meta.InsertElement(std::move(el));
    }
    meta.OrderdByTag();
}

// Two capital letters, as every VR's name is (known to us or not).
bool IsVRShaped(const uint8_t* p) { return p[0] >= 'A' && p[0] <= 'Z' && p[1] >= 'A' && p[1] <= 'Z'; }

// VR letters at offsets 4 and 5 of the stream's next bytes (at least 6 left);
// the position is kept.
bool HasVRLetters(TStream& stream) {
    const int64_t pos = stream.Position();
    uint8_t h[6];
    stream.ReadBuffer(h, 6);
    stream.SetPosition(pos);
    return VRCodeFromName(std::string_view(reinterpret_cast<const char*>(h + 4), 2)) != VR_UNDEF;
}

// The first value of the transfer syntax element, whatever VR it was written
// with (UI, or SH, LO and UN by careless writers), without its padding; valid
// while the element's values stay as they are.
std::string_view FirstText(TElement* el) {
    if (!el) return {};
    el->EnsureLoaded();
    std::string_view v;
    if (const auto* a = std::get_if<TVR_AnsiString>(&el->FValues); a && !a->empty())
        v = (*a)[0];
    else if (const auto* w = std::get_if<TVR_WideString>(&el->FValues); w && !w->empty())
        v = (*w)[0];
    v = v.substr(0, v.find('\\'));  // a byte block holds every value
    while (!v.empty() && (v.front() == ' ' || v.front() == '\0')) v.remove_prefix(1);
    return codec::TrimRightNullSpace(v);
}
// Why the data set at the context's position cannot be in the syntax named
// for it, judged by its first element; none when it can. Zeros (padding) and
// item tags begin no element and say nothing.
const char* SyntaxMismatch(codec::ReadCtx& ctx, uint8_t codeSyntax) {
    if (ctx.Left() < 8) return nullptr;
    uint8_t h[8];
    const int64_t pos = ctx.Pos();
    ctx.Read(h, 8);
    ctx.SetPos(pos);
    const uint16_t groupLE = codec::Get16(h, false), groupBE = codec::Get16(h, true);
    if (groupLE == 0 || groupLE == 0xFFFE || groupBE == 0xFFFE) return nullptr;
    if (codeSyntax == SYNTAX_IMPLICIT_LE) {
        // A VR's letters where the length begins, and the letters the tag's
        // VR or the length (so read) beyond the data set: explicit VR.
        const TVRCode vr = VRCodeFromName(std::string_view(reinterpret_cast<const char*>(h + 4), 2));
        if (vr == VR_UNDEF) return nullptr;
        const TDictionaryRecord* rec = FindDictionaryRecord(uint32_t(groupLE) << 16 | codec::Get16(h + 2, false));
        const uint32_t len = codec::Get32(h + 4, false);
        if ((rec && rec->VRCode == vr) || (len != UNDEFINED_LENGTH && len > ctx.Left() - 8))
            return msg::DataSetSyntaxMismatchVR;
        return nullptr;
    }
    if (!IsVRShaped(h + 4)) return msg::DataSetSyntaxMismatchWhy;
    // A group of one low byte, as every data set's first group is, read
    // little endian where big endian was named.
    if (codeSyntax == SYNTAX_EXPLICIT_BE && groupLE <= 0xFF && groupBE > 0xFF) return msg::DataSetSyntaxMismatchOrder;
    return nullptr;
}
} // namespace

TFileDicom::TFileDicom() : FMetaFileDataset(std::make_unique<TDataset>()), FDataset(std::make_unique<TDataset>()) {}

TFileDicom::~TFileDicom() {
    // Elements go before the stream they may be linked to.
    FDataset.reset();
    FMetaFileDataset.reset();
}

void TFileDicom::Clear() {
    FHasPreamble = false;
    FMetaFileDataset->Clear();
    FDataset->Clear();
    FStream.reset();
    FReadWarnings.clear();
}

void TFileDicom::SetIsPreamble(bool present) {
    if (present && !FHasPreamble) FPreamble.fill(0);
    FHasPreamble = present;
}

void TFileDicom::CopyFrom(TFileDicom& fdcm) {
    if (&fdcm == this) return;
    SetIsPreamble(fdcm.IsPreamble());
    if (FHasPreamble) FPreamble = fdcm.FPreamble;
    FItemBase = fdcm.FItemBase;
    FMetaFileDataset->CopyFrom(*fdcm.FMetaFileDataset);
    FDataset->CopyFrom(*fdcm.FDataset);
}

std::unique_ptr<TFileDicom> TFileDicom::CreateClone() {
    auto f = std::make_unique<TFileDicom>();
    f->CopyFrom(*this);
    return f;
}

void TFileDicom::SwapDataset(std::unique_ptr<TDataset>& otherDataset) {
    if (!otherDataset) otherDataset = std::make_unique<TDataset>();
    FDataset.swap(otherDataset);
}

void TFileDicom::DownLoadValue() {
    FMetaFileDataset->DownLoadValue();
    FDataset->DownLoadValue();
}

void TFileDicom::UploadValue(int32_t LimitLen) {
    FMetaFileDataset->UploadValue(LimitLen);
    FDataset->UploadValue(LimitLen);
}

void TFileDicom::Unlink() {
    FMetaFileDataset->Unlink();
    FDataset->Unlink();
}

bool TFileDicom::IsPresentPreamble(TStream& stream) {
    if (stream.Remaining() < 132) return false;
    const int64_t pos = stream.Position();
    char magic[4];
    stream.Seek(128, SeekOrigin::Current);
    stream.ReadBuffer(magic, 4);
    stream.SetPosition(pos);
    return std::memcmp(magic, "DICM", 4) == 0;
}

bool TFileDicom::GetPreamble(TStream& stream, uint8_t* APtrPreamble) {
    if (!IsPresentPreamble(stream)) return false;
    if (APtrPreamble)
        stream.ReadBuffer(APtrPreamble, 128);
    else
        stream.Seek(128, SeekOrigin::Current);
    stream.Seek(4, SeekOrigin::Current);
    return true;
}

void TFileDicom::GetMetafile(TStream& stream, TDataset& MetaFileDataset) {
    codec::ReadCtx ctx(stream, nullptr);
    ReadMeta(ctx, MetaFileDataset);
}

void TFileDicom::SkipPreambleMetafile(TStream& stream) {
    GetPreamble(stream, nullptr);
    TDataset tmp;
    GetMetafile(stream, tmp);
}

uint8_t TFileDicom::TestCodeSyntax(TStream& stream) {
    if (stream.Remaining() < 6) throw EKorva(MsgSyntaxTestShort);
    const int64_t pos = stream.Position();
    uint8_t h[6];
    stream.ReadBuffer(h, 6);
    stream.SetPosition(pos);
    if ((h[0] | h[1] << 8) > 255) return SYNTAX_EXPLICIT_BE;
    return VRCodeFromName(std::string_view(reinterpret_cast<const char*>(h + 4), 2)) != VR_UNDEF
               ? SYNTAX_EXPLICIT_LE
               : SYNTAX_IMPLICIT_LE;
}

void TFileDicom::ReadImpl(TStream& stream, const std::shared_ptr<TStream>& owner, uint8_t codeSyntax,
                          int32_t LimitLen) {
    Clear();
    codec::ReadCtx ctx(stream, owner);
    ctx.warnings = &FReadWarnings;
    FItemBase = ctx.Pos();
    // The preamble test of IsPresentPreamble, on the context's known size.
    if (ctx.Left() >= 132) {
        uint8_t head[132];
        const int64_t pos = ctx.Pos();
        ctx.Read(head, sizeof head);
        if (std::memcmp(head + 128, "DICM", 4) == 0) {
            FHasPreamble = true;
            std::memcpy(FPreamble.data(), head, 128);
        } else {
            ctx.SetPos(pos);
        }
    }
    ReadMeta(ctx, *FMetaFileDataset);
    std::string_view namedUid;  // the syntax the meta information names, when one we read
    if (codeSyntax == SYNTAX_UNDEF) {
        if (TElement* ts = FMetaFileDataset->findElementFast(tag::TransferSyntaxUID)) {
            const std::string_view uid = FirstText(ts);
            // A deflated data set is not a data set until inflated; reading its
            // bytes as one would only give nonsense.
            if (uid == UID_DeflatedExplicitVRLittleEndian)
                throw EKorva(msg::DeflateUnsupported);
            codeSyntax = SyntaxCodeFromUID(uid);
            // Every other standard transfer syntax (JPEG, JPEG-LS, JPEG 2000,
            // RLE, MPEG...) is explicit VR little endian; guessing from the
            // first bytes would take a data set that starts with a group above
            // 00FF for big endian.
            if (codeSyntax == SYNTAX_UNDEF && uid.rfind(kStandardSyntaxRoot, 0) == 0) codeSyntax = SYNTAX_EXPLICIT_LE;
            if (codeSyntax != SYNTAX_UNDEF) namedUid = uid;
            // Any other syntax named is little endian too (Write writes explicit
            // VR little endian under such a name, and must read it back): only
            // the VR letters are looked for, a group number above 00FF does not
            // make it big endian.
            if (codeSyntax == SYNTAX_UNDEF && !uid.empty() && ctx.Left() >= 6) {
                ctx.Sync();
                codeSyntax = HasVRLetters(stream) ? SYNTAX_EXPLICIT_LE : SYNTAX_IMPLICIT_LE;
            }
        }
        if (codeSyntax == SYNTAX_UNDEF) {
            // Meta information alone is a file; no bytes at all are none.
            if (ctx.Left() == 0 && FMetaFileDataset->Count() > 0) return;
            ctx.Sync();
            codeSyntax = TestCodeSyntax(stream);
        }
    }
    // Without file meta information nothing says the bytes are DICOM: a first
    // tag that no stored data set begins with (group 0000, as zero bytes give,
    // the odd groups below 0008, the item groups) ends the read here instead
    // of at the end of a file that may be gigabytes long.
    if (FMetaFileDataset->Count() == 0 && ctx.Left() >= 4) {
        const int64_t pos = ctx.Pos();
        const uint32_t group = codec::ReadTag(ctx, codeSyntax) >> 16;
        // Nor is a first element without a VR's letters, or whose value is
        // longer than the file (a text file): the file is no DICOM file, not
        // one cut short.
        bool fits = true;
        if (codeSyntax == SYNTAX_IMPLICIT_LE && ctx.Left() >= 4) {
            uint8_t h[4];
            ctx.Read(h, 4);
            const uint32_t len = codec::Get32(h, false);
            fits = len == UNDEFINED_LENGTH || len <= ctx.Left();
        } else if (codeSyntax != SYNTAX_IMPLICIT_LE && ctx.Left() >= 2) {
            uint8_t vr[2];
            ctx.Read(vr, 2);
            fits = IsVRShaped(vr);
        }
        ctx.SetPos(pos);
        if (group == 0 || (group < 0x0008 && (group & 1) != 0) || group >= 0xFFFE || !fits) throw EKorva(MsgNotADataSet);
    }
    // A syntax named over a data set written in another (explicit VR over
    // implicit, implicit over explicit, big endian over little): read on, its
    // lengths would be taken from the wrong bytes and the file called cut
    // short.
    if (!namedUid.empty())
        if (const char* why = SyntaxMismatch(ctx, codeSyntax))
            throw EKorva(std::string(msg::DataSetSyntaxMismatch) + std::string(namedUid) + why);
    codec::ReadDataset(*FDataset, ctx, codeSyntax, 0, LimitLen, 0);
    FDataset->OrderdByTag();
}

void TFileDicom::Read(TStream& stream, uint8_t codeSyntax, int32_t LimitLen) {
    ReadImpl(stream, nullptr, codeSyntax, LimitLen);
}

void TFileDicom::Read(std::shared_ptr<TStream> stream, uint8_t codeSyntax, int32_t LimitLen) {
    TStream& s = *stream;
    ReadImpl(s, stream, codeSyntax, LimitLen);
    if (LimitLen >= LOAD_ALL_LINKED) FStream = std::move(stream);
}

void TFileDicom::Load(const std::filesystem::path& pathName, uint8_t codeSyntax, int32_t LimitLen) {
    std::shared_ptr<TStream> fs;
    try {
        // The head read at the open: a small file (a DICOMDIR, a report)
        // is then read with no further call into the system.
        fs = std::make_shared<TReadFileStream>(pathName, TFileStream::DefaultFirstFill);
    } catch (const EStreamError&) {
        throw EKorva(msg::CannotOpenDicomFile);
    }
    Read(std::move(fs), codeSyntax, LimitLen);
}

std::optional<std::string> TFileDicom::EncapsulatedSyntax() {
    if (!codec::HasFragments(*FDataset)) return std::nullopt;
    return std::string(FirstText(FMetaFileDataset->findElement(tag::TransferSyntaxUID)));
}

std::string TFileDicom::SyntaxToWrite(uint8_t& codeSyntax, bool fragments) {
    std::string uid;
    if (codeSyntax == SYNTAX_UNDEF) {
        TElement* ts = FMetaFileDataset->findElement(tag::TransferSyntaxUID);
        if (!ts) throw EKorva(msg::SyntaxTagMissing);
        uid = std::string(FirstText(ts));
        if (uid.empty()) throw EKorva(msg::SyntaxTagEmpty);
        // Labelled deflated, the data set would have to be deflated: a plain
        // one under that label cannot be read by anybody.
        if (uid == UID_DeflatedExplicitVRLittleEndian)
            throw EKorva(msg::DeflateWriteUnsupported);
        codeSyntax = SyntaxCodeFromUID(uid);
        if (codeSyntax == SYNTAX_UNDEF) codeSyntax = SYNTAX_EXPLICIT_LE;
        // An encapsulated syntax's name over a data set without fragments
        // (pixels replaced by native ones) would call native pixels
        // compressed: the data set is written as what it is, explicit VR
        // little endian, and the meta information says so.
        if (!fragments && codeSyntax == SYNTAX_EXPLICIT_LE && uid.rfind(kStandardSyntaxRoot, 0) == 0)
            uid = SyntaxUIDFromCode(SYNTAX_EXPLICIT_LE);
    } else {
        uid = SyntaxUIDFromCode(codeSyntax);
        if (uid.empty()) throw EKorva(msg::UnknownSyntaxCode);
        // Fragments are written as they are, in explicit VR little endian:
        // asked for that, a data set read in an encapsulated syntax keeps its
        // own name, so that what is written says what it holds.
        if (codeSyntax == SYNTAX_EXPLICIT_LE && fragments) {
            const std::string_view own = FirstText(FMetaFileDataset->findElement(tag::TransferSyntaxUID));
            if (!own.empty() && SyntaxCodeFromUID(own) == SYNTAX_UNDEF && own != UID_DeflatedExplicitVRLittleEndian)
                uid = std::string(own);
        }
    }
    // Under the name of an uncompressed syntax, fragments could be read by
    // nobody: refused before a byte is written.
    if (fragments && SyntaxCodeFromUID(uid) != SYNTAX_UNDEF) throw EKorva(msg::MultifragmentWrite);
    return uid;
}

std::vector<int64_t> TFileDicom::DirectoryRecordPlaces(uint8_t codeSyntax, bool SQLengthEsplicito,
                                                       bool InsertLengthGroup, uint32_t lenDati) {
    const std::string uid = SyntaxToWrite(codeSyntax, codec::HasFragments(*FDataset));
    std::unique_ptr<TDataset> meta = FMetaFileDataset->CreateClone();
    meta->UpdateValueAsString(tag::TransferSyntaxUID, uid, VR_UNDEF);
    meta->OrderdByTag();
    TMemoryStream metaBytes;
    meta->Write(metaBytes, SYNTAX_EXPLICIT_LE, false, SQLengthEsplicito, true, 0, 0);
    FDataset->OrderdByTag();
    return codec::TDirectoryLinks::Places(*FDataset, 132 + metaBytes.Size(), codeSyntax, SQLengthEsplicito,
                                          InsertLengthGroup, lenDati);
}

void TFileDicom::Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
                       bool InsertLengthGroup, uint32_t lenDati) {
    // Records linked by offsets move with the syntax and the item lengths:
    // offsets that could not follow them are refused, before a byte is
    // written (Save leaves the target as it was in any case).
    std::optional<codec::TDirectoryLinks> links = codec::TDirectoryLinks::Find(*FDataset, FItemBase);
    const bool fragments = codec::HasFragments(*FDataset);
    // Native pixels replacing a compressed file's own, with fragments left in
    // an item (its icon): named encapsulated the pixels could not be read,
    // named uncompressed the fragments could not.
    if (fragments)
        if (TElement* px = FDataset->findElement(tag::PixelData); px && !codec::HasFragments(*px))
            throw EKorva(msg::NativePixelsBesideFragments + codec::FragmentsHolder(*FDataset) +
                         msg::NativePixelsBesideFragmentsEnd);
    const std::string uid = SyntaxToWrite(codeSyntax, fragments);
    // The meta information is always written, so the preamble and "DICM"
    // are too: without them no reader looks for it (and bytes 128-131 of the
    // meta could read as "DICM"). A file read without one gets a zero preamble.
    static constexpr std::array<uint8_t, 128> kZeroPreamble{};
    FMetaFileDataset->UpdateValueAsString(tag::TransferSyntaxUID, uid, VR_UNDEF);
    FMetaFileDataset->OrderdByTag();
    FDataset->OrderdByTag();
    // The offsets are set, or refused, before a byte is written: the data
    // set starts after the preamble, "DICM" and the meta information.
    if (links) {
        TMemoryStream meta;
        FMetaFileDataset->Write(meta, SYNTAX_EXPLICIT_LE, false, SQLengthEsplicito, true, 0, 0);
        links->Relink(*FDataset, FItemBase, 132 + meta.Size(), codeSyntax, SQLengthEsplicito, InsertLengthGroup,
                      lenDati);
    }
    stream.WriteBuffer(FHasPreamble ? FPreamble.data() : kZeroPreamble.data(), 128);
    stream.WriteBuffer("DICM", 4);
    FMetaFileDataset->Write(stream, SYNTAX_EXPLICIT_LE, LinkOnStream, SQLengthEsplicito, true, 0, 0);
    // Group 0002 found in the data set is not written twice: the meta
    // information above holds the file's own.
    codec::WriteDataset(*FDataset, stream, codeSyntax, LinkOnStream, SQLengthEsplicito, InsertLengthGroup, lenDati, 0,
                        true);
}

int64_t TFileDicom::Save(const std::filesystem::path& pathName, uint8_t codeSyntax, bool SQLengthEsplicito,
                         bool InsertLengthGroup, uint32_t lenDati) {
    // Written beside the target and renamed over it only when complete: a
    // failed write leaves the old file as it was (also when it is the file the
    // data set's lazy values are read from).
    TReplaceFile target(pathName);
    int64_t size = 0;
    {
        TFileStream fs(target.TempPath(), TFileStream::Create);
        Write(fs, codeSyntax, false, SQLengthEsplicito, InsertLengthGroup, lenDati);
        fs.Flush();
        size = fs.Size();
    }
    target.Commit();
    return size;
}

void TFileDicom::Log(std::vector<std::string>& Linee, int32_t LimitLongValue) {
    if (FHasPreamble) {
        for (int r = 0; r < 8; ++r)
            Linee.push_back((r == 0 ? "Preamble: " : std::string(10, ' ')) + BytesToHex(FPreamble.data() + 16 * r, 16));
        Linee.emplace_back();
        Linee.emplace_back();
    }
    Linee.emplace_back("Metafile");
    Linee.emplace_back("--------");
    FMetaFileDataset->Log(Linee, 0, LimitLongValue);
    Linee.emplace_back();
    Linee.emplace_back();
    Linee.emplace_back("Dataset");
    Linee.emplace_back("-------");
    FDataset->Log(Linee, 0, LimitLongValue);
}

void TFileDicom::Log(TStream& stream, int32_t LimitLongValue) {
    auto line = [&](const std::string& s) {
        stream.WriteBuffer(s.data(), s.size());
        stream.WriteBuffer("\r\n", 2);
    };
    if (FHasPreamble) {
        for (int r = 0; r < 8; ++r)
            line((r == 0 ? "Preamble: " : std::string(10, ' ')) + BytesToHex(FPreamble.data() + 16 * r, 16));
        line("");
        line("");
    }
    line("Metafile");
    line("--------");
    FMetaFileDataset->Log(stream, 0, LimitLongValue);
    line("");
    line("");
    line("Dataset");
    line("-------");
    FDataset->Log(stream, 0, LimitLongValue);
}

void TFileDicom::LogToFile(const std::filesystem::path& pathName, int32_t LimitLongValue) {
    TFileStream fs(pathName, TFileStream::Create);
    Log(fs, LimitLongValue);
    fs.Flush();
}

} // namespace korva
