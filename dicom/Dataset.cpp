#include "dicom/Dataset.h"

#include <algorithm>
#include <memory>

#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/Tags.h"
#include "platform/error.h"
#include "platform/blockcache.h"

namespace korva {

void* TDataset::operator new(size_t n) { return TBlockCache<sizeof(TDataset)>::New(n); }

void TDataset::operator delete(void* p, size_t n) noexcept { TBlockCache<sizeof(TDataset)>::Delete(p, n); }

TDataset::TDataset() { Clear(); }

// The list's memory serves the next data set read on this thread.
TDataset::~TDataset() { codec::GiveBackElementList(FList); }

void TDataset::Clear() {
    FList.clear();
    FOrdered = true;
    FOrderEpoch = TElement::TagEpoch();
    FInizioDataset = 0;
    FItemPosition = -1;
    FWrittenAt = -1;
    FCharSetDicom = 0;
}

void TDataset::SetCount(int n) {
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    if (count < FList.size()) FList.resize(count);
    if (FList.size() < count) ListChanged();
    while (FList.size() < count) FList.push_back(std::make_unique<TElement>());
}

namespace {
// The offsets by which a directory record leads to others.
constexpr uint32_t kRecordLinks[] = {tag::OffsetOfTheNextDirectoryRecord,
                                     tag::OffsetOfReferencedLowerLevelDirectoryEntity,
                                     tag::MRDRDirectoryRecordOffset};
} // namespace

// The copy takes the content, not the place: a data set keeps the place it
// was read at (none when it was made in memory), so that a directory record
// is never found at its source's place. A directory record copied over keeps
// the offsets that link it into its directory, too.
void TDataset::CopyFrom(TDataset& dset) {
    if (&dset == this) return;
    std::vector<std::unique_ptr<TElement>> ownLinks;
    const bool record = findElement(tag::DirectoryRecordType) != nullptr;
    if (record)
        for (uint32_t t : kRecordLinks)
            if (const int i = findIndex(t); i >= 0) {
                ownLinks.push_back(std::move(FList[static_cast<size_t>(i)]));
                FList.erase(FList.begin() + i);
            }
    SetCount(dset.Count());
    for (size_t i = 0; i < FList.size(); ++i) FList[i]->CopyFrom(*dset.FList[i]);
    if (!record) return;
    for (uint32_t t : kRecordLinks)
        while (EliminaElement(t)) {
        }
    for (auto& el : ownLinks) InsertElement(std::move(el));
}

std::unique_ptr<TDataset> TDataset::CreateClone() {
    auto d = std::make_unique<TDataset>();
    d->CopyFrom(*this);
    return d;
}

void TDataset::DownLoadValue() {
    for (const auto& e : FList) e->DownLoadValue();
}

void TDataset::UploadValue(int32_t LimitLen) {
    for (const auto& e : FList) e->UploadValue(LimitLen);
}

void TDataset::Unlink() {
    for (const auto& e : FList) e->Unlink();
}

int TDataset::findIndex(uint32_t tag) const {
    if (FOrdered && FOrderEpoch == TElement::TagEpoch()) {
        // The first of equal tags, as the scan below finds it.
        const auto it = std::lower_bound(FList.begin(), FList.end(), tag,
                                         [](const std::unique_ptr<TElement>& e, uint32_t t) { return e->Tag() < t; });
        return it != FList.end() && (*it)->Tag() == tag ? static_cast<int>(it - FList.begin()) : -1;
    }
    for (size_t i = 0; i < FList.size(); ++i)
        if (FList[i]->Tag() == tag) return static_cast<int>(i);
    return -1;
}

TElement* TDataset::findElement(uint32_t tag) const {
    const int i = findIndex(tag);
    return i < 0 ? nullptr : FList[static_cast<size_t>(i)].get();
}

int TDataset::findIndexFast(uint32_t tag) const {
    if (FList.empty()) return -1;
    if (FList[0]->Tag() == tag) return 0;
    if (FList.size() == 1) return -1;
    const size_t last = FList.size() - 1;
    if (FList[last]->Tag() == tag) return static_cast<int>(last);
    size_t lo = 0, hi = last;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        const uint32_t t = FList[mid]->Tag();
        if (t == tag) return static_cast<int>(mid);
        if (t < tag)
            lo = mid;
        else
            hi = mid;
    }
    return -1;
}

TElement* TDataset::findElementFast(uint32_t tag) const {
    const int i = findIndexFast(tag);
    return i < 0 ? nullptr : FList[static_cast<size_t>(i)].get();
}

int TDataset::InsertElement(std::unique_ptr<TElement> el) {
    ListChanged();
    FList.push_back(std::move(el));
    return static_cast<int>(FList.size() - 1);
}

TElement* TDataset::NewElement() {
    ListChanged();
    return FList.emplace_back(std::make_unique<TElement>()).get();
}

bool TDataset::EliminaElement(uint32_t tag) {
    const int i = findIndex(tag);
    if (i < 0) return false;
    FList.erase(FList.begin() + i);
    return true;
}

uint8_t TDataset::getSyntaxCode() const { return FList.empty() ? 0 : FList[0]->SyntaxCode(); }

void TDataset::OrderdByTag() {
    // The order of CompareByTag, compared in line.
    const auto before = [](const std::unique_ptr<TElement>& a, const std::unique_ptr<TElement>& b) {
        return a->Tag() < b->Tag();
    };
    // Taken first: a tag changed while sorting leaves the order unknown.
    const uint64_t epoch = TElement::TagEpoch();
    // Data sets read from files are nearly always in order already; the
    // sort would allocate its buffer for every sequence item.
    if (!std::is_sorted(FList.begin(), FList.end(), before)) std::stable_sort(FList.begin(), FList.end(), before);
    for (const auto& e : FList)
        if (auto* items = std::get_if<TVR_Dataset>(&e->FValues))
            for (const auto& d : *items) d->OrderdByTag();
    FOrdered = true;
    FOrderEpoch = epoch;
}

namespace {
// VR_UNDEF: the dictionary's VR of the tag, UN when it has none.
TVRCode ResolveVR(uint32_t tag, TVRCode vr) {
    if (vr != VR_UNDEF) return vr;
    const TDictionaryRecord* r = FindDictionaryRecord(tag);
    return r ? r->VRCode : static_cast<TVRCode>(VR_UN);
}

// The values are made on an element of their own first and move into the
// data set only once every check has passed: a refused value leaves the data
// set as it was, and an absent element absent.
// A value the VR cannot hold is refused naming the element, with the
// conversion's own words.
template <class Set>
TElement* UpdateChecked(TDataset& ds, uint32_t tag, TVRCode vr, Set&& set) {
    TElement values;
    values.SetVR(ResolveVR(tag, vr));
    try {
        set(values);
    } catch (const EConvertError& e) {
        throw EConvertError(msg::ValueRefusedForElement + codec::TagText(tag) + ": " + e.what());
    }
    TElement* el = ds.UpdateElement(tag, values.VR());
    std::swap(el->FValues, values.FValues);
    return el;
}
} // namespace

TElement* TDataset::UpdateElement(uint32_t tag, TVRCode vr) {
    vr = ResolveVR(tag, vr);
    TElement* el = findElement(tag);
    if (!el) {
        el = NewElement();
        el->SetTag(tag);
    }
    el->SetVR(vr);
    return el;
}

TElement* TDataset::UpdateValueAsString(uint32_t tag, std::string_view value, TVRCode vr) {
    return UpdateChecked(*this, tag, vr, [&](TElement& el) {
        el.SetCount(1);
        el.SetAsStringIdx(0, value);
    });
}

TElement* TDataset::UpdateValueAsInteger(uint32_t tag, int32_t value, TVRCode vr) {
    return UpdateChecked(*this, tag, vr, [&](TElement& el) {
        el.SetCount(1);
        el.SetAsIntegerIdx(0, value);
    });
}

TElement* TDataset::UpdateValueAsFloat(uint32_t tag, double value, TVRCode vr) {
    return UpdateChecked(*this, tag, vr, [&](TElement& el) {
        el.SetCount(1);
        el.SetAsFloatIdx(0, value);
    });
}

TElement* TDataset::UpdateValueAsDateTime(uint32_t tag, TDateTime value, TVRCode vr) {
    return UpdateChecked(*this, tag, vr, [&](TElement& el) {
        el.SetCount(1);
        el.SetAsDateTimeIdx(0, value);
    });
}

TElement* TDataset::UpdateValueAsMultipleString(uint32_t tag, std::string_view value, TVRCode vr) {
    return UpdateChecked(*this, tag, vr, [&](TElement& el) { el.SetAsMultipleString(value); });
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

void TDataset::Log(std::vector<std::string>& Linee, int level, int32_t LimitLongValue) {
    for (const auto& e : FList) e->Log(Linee, level, LimitLongValue);
}

void TDataset::Log(TStream& stream, int level, int32_t LimitLongValue) {
    for (const auto& e : FList) e->Log(stream, level, LimitLongValue);
}

} // namespace korva
