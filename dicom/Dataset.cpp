#include "dicom/Dataset.h"

#include <algorithm>
#include <memory>

#include "dicom/DicomCodec.h"
#include "imaging/core/Logs.h"
#include "platform/error.h"

namespace korva {

using codec::ReadCtx;

namespace {
constexpr uint32_t TagSpecificCharacterSet = 0x00080005u;
constexpr uint32_t TagSpecificCharacterSetOfFileSet = 0x00041142u;

bool IsCharSetTag(uint32_t tag) { return tag == TagSpecificCharacterSet || tag == TagSpecificCharacterSetOfFileSet; }

// The first value of Specific Character Set, without the element's getters
// (which would load or unlink it in the middle of a read).
uint8_t CharSetOf(TElement& el) {
    el.EnsureLoaded();
    const auto* a = std::get_if<TVR_AnsiString>(&el.FValues);
    if (!a || a->empty()) return 0;
    return CharSetIndexFromName((*a)[0]);
}

TVRCode ResolveVR(uint32_t tag, TVRCode vr) {
    if (vr != VR_UNDEF) return vr;
    const TDictionaryRecord* rec = FindDictionaryRecord(tag);
    return rec ? rec->VRCode : VR_UN;
}
} // namespace

TDataset::TDataset() { Clear(); }

TDataset::~TDataset() {
    for (TElement* el : FList) delete el;
}

void TDataset::Clear() {
    for (TElement* el : FList) delete el;
    FList.clear();
    FInizioDataset = 0;
    FCharSetDicom = 0;
}

void TDataset::SetCount(int n) {
    if (n < 0) n = 0;
    const size_t want = static_cast<size_t>(n);
    while (FList.size() > want) {
        delete FList.back();
        FList.pop_back();
    }
    FList.reserve(want);
    while (FList.size() < want) FList.push_back(new TElement());
}

void TDataset::CopyFrom(TDataset& dset) {
    if (&dset == this) return;
    SetCount(dset.Count());
    for (size_t i = 0; i < FList.size(); ++i) FList[i]->CopyFrom(*dset.FList[i]);
}

TDataset* TDataset::CreateClone() {
    auto d = std::make_unique<TDataset>();
    d->CopyFrom(*this);
    return d.release();
}

void TDataset::DownLoadValue() {
    for (TElement* el : FList) el->DownLoadValue();
}

void TDataset::UploadValue(int32_t LimitLen) {
    for (TElement* el : FList) el->UploadValue(LimitLen);
}

void TDataset::Unlink() {
    for (TElement* el : FList) el->Unlink();
}

int TDataset::findIndex(uint32_t tag) const {
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i]->FTag == tag) return static_cast<int>(i);
    return -1;
}

TElement* TDataset::findElement(uint32_t tag) const {
    const int i = findIndex(tag);
    return i < 0 ? nullptr : FList[static_cast<size_t>(i)];
}

int TDataset::findIndexFast(uint32_t tag) const {
    if (FList.empty()) return -1;
    if (FList.front()->FTag == tag) return 0;
    if (FList.size() == 1) return -1;
    const int last = static_cast<int>(FList.size()) - 1;
    if (FList.back()->FTag == tag) return last;
    int low = 0, high = last;
    while (high - low > 1) {
        const int probe = (low + high) / 2;
        const uint32_t t = FList[static_cast<size_t>(probe)]->FTag;
        if (t == tag) return probe;
        if (t < tag)
            low = probe;
        else
            high = probe;
    }
    return -1;
}

TElement* TDataset::findElementFast(uint32_t tag) const {
    const int i = findIndexFast(tag);
    return i < 0 ? nullptr : FList[static_cast<size_t>(i)];
}

int TDataset::InsertElement(TElement* el) {
    FList.push_back(el);
    return static_cast<int>(FList.size()) - 1;
}

TElement* TDataset::NewElement() {
    auto el = std::make_unique<TElement>();
    FList.push_back(el.get());
    return el.release();
}

bool TDataset::EliminaElement(uint32_t tag) {
    const int i = findIndex(tag);
    if (i < 0) return false;
    delete FList[static_cast<size_t>(i)];
    FList.erase(FList.begin() + i);
    return true;
}

uint8_t TDataset::getSyntaxCode() const { return FList.empty() ? 0 : FList.front()->FSyntaxCode; }

void TDataset::OrderdByTag() {
    std::sort(FList.begin(), FList.end(), [](const TElement* a, const TElement* b) { return a->FTag < b->FTag; });
    for (TElement* el : FList)
        if (el->FVR == VR_SQ)
            if (auto* items = std::get_if<TVR_Dataset>(&el->FValues))
                for (TDataset* d : *items)
                    if (d) d->OrderdByTag();
}

TElement* TDataset::UpdateElement(uint32_t tag, TVRCode vr) {
    TElement* el = findElement(tag);
    if (!el) {
        el = NewElement();
        el->SetTag(tag);
    }
    el->SetVR(ResolveVR(tag, vr));
    return el;
}

TElement* TDataset::UpdateValueAsString(uint32_t tag, std::string_view value, TVRCode vr) {
    TElement* el = UpdateElement(tag, vr);
    el->SetCount(1);
    el->SetAsStringIdx(0, value);
    return el;
}

TElement* TDataset::UpdateValueAsInteger(uint32_t tag, int32_t value, TVRCode vr) {
    TElement* el = UpdateElement(tag, vr);
    el->SetCount(1);
    el->SetAsIntegerIdx(0, value);
    return el;
}

TElement* TDataset::UpdateValueAsFloat(uint32_t tag, double value, TVRCode vr) {
    TElement* el = UpdateElement(tag, vr);
    el->SetCount(1);
    el->SetAsFloatIdx(0, value);
    return el;
}

TElement* TDataset::UpdateValueAsDateTime(uint32_t tag, TDateTime value, TVRCode vr) {
    TElement* el = UpdateElement(tag, vr);
    el->SetCount(1);
    el->SetAsDateTimeIdx(0, value);
    return el;
}

TElement* TDataset::UpdateValueAsMultipleString(uint32_t tag, std::string_view value, TVRCode vr) {
    TElement* el = UpdateElement(tag, vr);
    el->SetCount(0);
    el->SetAsMultipleString(value);
    return el;
}

std::string TDataset::GetValueAsStringsDef(uint32_t tag, std::string_view def, int vm) const {
    TElement* el = findElement(tag);
    return el ? el->GetAsStringDef(vm, def) : std::string(def);
}

int32_t TDataset::GetValueAsIntegersDef(uint32_t tag, int32_t def, int vm) const {
    TElement* el = findElement(tag);
    return el ? el->GetAsIntegerDef(vm, def) : def;
}

double TDataset::GetValueAsFloatsDef(uint32_t tag, double def, int vm) const {
    TElement* el = findElement(tag);
    return el ? el->GetAsFloatDef(vm, def) : def;
}

TDateTime TDataset::GetValueAsDateTimesDef(uint32_t tag, TDateTime def, int vm) const {
    TElement* el = findElement(tag);
    return el ? el->GetAsDatetimeDef(vm, def) : def;
}

std::string TDataset::GetValueAsMultipleStringDef(uint32_t tag, std::string_view def) const {
    TElement* el = findElement(tag);
    return el ? el->GetAsMultipleStringDef(def) : std::string(def);
}

// ---- reading -------------------------------------------------------------------

void codec::ReadDataset(TDataset& ds, ReadCtx& ctx, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen,
                        uint8_t CharSetDicom) {
    const bool toEnd = bytes == 0;
    const bool toDelimiter = bytes == UNDEFINED_LENGTH;
    if (!toEnd && !toDelimiter && ctx.Left() < static_cast<int64_t>(bytes))
        throw EKorva("Lo stream non contiene sufficienti bytes da leggere");
    const int64_t start = ctx.Pos();
    uint8_t cs = CharSetDicom;
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    for (;;) {
        if (toEnd) {
            if (ctx.Left() == 0) break;
        } else if (!toDelimiter) {
            if (ctx.Pos() - start >= static_cast<int64_t>(bytes)) break;
        }
        const uint32_t tag = codec::ReadTag(ctx, codeSyntax);
        if (tag == codec::TagItemDelimitation || tag == codec::TagSequenceDelimitation) {
            if (ctx.Left() < 4) throw EKorva("Fine file inatteso");
            uint8_t h[4];
            ctx.s.ReadBuffer(h, 4);
            const uint32_t len = big ? (uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3])
                                     : (uint32_t(h[3]) << 24 | uint32_t(h[2]) << 16 | uint32_t(h[1]) << 8 | h[0]);
            if (len != 0) throw EKorva("Il tag terminatore SQ e/o item SQ deve avere lunghezza nulla");
            if (tag == codec::TagSequenceDelimitation)
                throw EKorva("Trovato Tag (FFFE,E0DD) di fine SQ in posizione non richiesto");
            if (toDelimiter) break;
            throw EKorva("Trovato tag (FFFE,E00D) di fine item dataset in posizione non richiesto");
        }
        auto el = std::make_unique<TElement>();
        codec::ReadElementAfterTag(*el, ctx, tag, codeSyntax, LimitLen, cs);
        ds.FList.push_back(el.get());
        TElement* e = el.release();
        if (IsCharSetTag(tag)) cs = CharSetOf(*e);
        if (!toEnd && !toDelimiter && ctx.Pos() - start > static_cast<int64_t>(bytes))
            throw EKorva("Letto elemento con un numero maggiore di bytes indicato");
    }
}

void TDataset::Read(TStream& stream, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen, uint8_t CharSetDicom) {
    ReadCtx ctx(stream, nullptr);
    codec::ReadDataset(*this, ctx, codeSyntax, bytes, LimitLen, CharSetDicom);
}

// ---- writing -------------------------------------------------------------------

void TDataset::Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
                     bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom) {
    if (codeSyntax < SYNTAX_IMPLICIT_LE || codeSyntax > SYNTAX_EXPLICIT_BE)
        throw EKorva("Codice sintassi sconosciuta");
    FInizioDataset = LinkOnStream ? stream.Position() : -1;
    const bool big = codeSyntax == SYNTAX_EXPLICIT_BE;
    uint8_t cs = CharSetDicom;
    bool groupOpen = false;
    uint16_t group = 0;
    int64_t groupValuePos = 0;  // the group length's value field
    auto finishGroup = [&] {
        const int64_t end = stream.Position();
        const int64_t n = end - groupValuePos - 4;
        uint8_t v[4];
        for (int i = 0; i < 4; ++i) v[big ? 3 - i : i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
        stream.SetPosition(groupValuePos);
        stream.WriteBuffer(v, 4);
        stream.SetPosition(end);
    };
    for (TElement* el : FList) {
        if (el->Element() == 0) continue;  // group lengths are made here, never copied
        if (InsertLengthGroup && (!groupOpen || el->Group() != group)) {
            if (groupOpen) finishGroup();
            group = el->Group();
            uint8_t h[12];
            size_t n = 0;
            auto put16 = [&](uint16_t x) {
                h[n++] = static_cast<uint8_t>(big ? x >> 8 : x);
                h[n++] = static_cast<uint8_t>(big ? x : x >> 8);
            };
            put16(group);
            put16(0);
            if (codeSyntax == SYNTAX_IMPLICIT_LE) {
                put16(big ? 0 : 4);
                put16(0);
            } else {
                h[n++] = 'U';
                h[n++] = 'L';
                put16(4);
            }
            groupValuePos = stream.Position() + static_cast<int64_t>(n);
            std::fill(h + n, h + n + 4, 0);
            n += 4;
            stream.WriteBuffer(h, n);
            groupOpen = true;
        }
        if (IsCharSetTag(el->FTag)) cs = CharSetOf(*el);
        el->Write(stream, codeSyntax, LinkOnStream, SQLengthEsplicito, InsertLengthGroup, lenDati, cs);
    }
    if (groupOpen) finishGroup();
}

// ---- diagnostic text -------------------------------------------------------------

void TDataset::Log(std::vector<std::string>& Linee, int level, int32_t LimitLongValue) {
    for (TElement* el : FList) el->Log(Linee, level, LimitLongValue);
}

void TDataset::Log(TStream& stream, int level, int32_t LimitLongValue) {
    for (TElement* el : FList) el->Log(stream, level, LimitLongValue);
}

void TDataset::Log(TLog* LogFile, int LevelLog, int32_t LimitLongValue) {
    if (!LogFile || LogFile->MaxLevel() < LevelLog) return;
    TMemoryStream ms;
    Log(ms, 0, LimitLongValue);
    LogFile->WriteBlockStream(LevelLog, ms);
}

} // namespace korva
