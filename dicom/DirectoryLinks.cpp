#include "dicom/DirectoryLinks_detail.h"

#include <string>
#include <unordered_map>

#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/Tags.h"
#include "platform/error.h"

namespace korva::codec {

namespace {

// A stream that keeps no byte: a data set written to it tells where each of
// its parts would stand, at the cost of no memory.
class TPositionStream final : public TStream {
public:
    explicit TPositionStream(int64_t start) : FPos(start), FSize(start) {}
    size_t Read(void*, size_t) override { return 0; }
    size_t Write(const void*, size_t n) override {
        FPos += static_cast<int64_t>(n);
        if (FPos > FSize) FSize = FPos;
        return n;
    }
    int64_t Seek(int64_t offset, SeekOrigin origin) override {
        const int64_t from = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? FPos : FSize;
        FPos = from + offset;
        return FPos;
    }
    int64_t Size() const override { return FSize; }
    void SetSize(int64_t size) override { FSize = size; }

private:
    int64_t FPos, FSize;
};

// "del dataset" or "del record N della sequenza (0004,1220)".
std::string Holder(size_t record) {
    return record == 0 ? std::string(msg::OffsetOfDataSet)
                       : msg::OffsetOfRecord + std::to_string(record) + msg::OffsetOfRecordSequence;
}

[[noreturn]] void Refuse(uint32_t tag, size_t record, const std::string& why) {
    throw EKorva(msg::OffsetNotKept + TagText(tag) + ' ' + Holder(record) + why);
}

// "(0004,1400) del record 3 della sequenza (0004,1220)".
std::string OffsetName(uint32_t tag, size_t record) { return TagText(tag) + ' ' + Holder(record); }

constexpr uint32_t kDataSetOffsets[] = {tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity,
                                        tag::OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity};
constexpr uint32_t kRecordOffsets[] = {tag::OffsetOfTheNextDirectoryRecord,
                                       tag::OffsetOfReferencedLowerLevelDirectoryEntity,
                                       tag::MRDRDirectoryRecordOffset};

} // namespace

std::optional<TDirectoryLinks> TDirectoryLinks::Find(TDataset& ds, int64_t itemBase) {
    TDirectoryLinks links;
    std::unordered_map<int64_t, TDataset*> byOffset;
    bool built = false;  // a record made in memory, not read
    if (TElement* seq = ds.findElement(tag::DirectoryRecordSequence)) {
        seq->EnsureLoaded();
        if (const auto* items = std::get_if<TVR_Dataset>(&seq->FValues)) {
            for (const auto& d : *items) {
                links.FRecords.push_back(d.get());
                if (d->FItemPosition < 0) {
                    built = true;
                    continue;
                }
                // Two records at one place (one taken from another file's
                // directory, or given a place by hand): an offset to it
                // could not say which of them it leads to.
                const auto [it, first] = byOffset.emplace(d->FItemPosition - itemBase, d.get());
                if (!first) {
                    size_t a = 0;
                    while (links.FRecords[a] != it->second) ++a;
                    throw EKorva(msg::RecordsShareAPlace + std::to_string(a + 1) + msg::RecordsShareAnd +
                                 std::to_string(links.FRecords.size()) + msg::RecordsShareAt +
                                 std::to_string(d->FItemPosition - itemBase) + msg::RecordsShareWhy);
                }
            }
        }
    }
    // record: 0 for the data set, else the record's number from 1.
    auto take = [&](TDataset& holder, uint32_t tag, size_t record) {
        TElement* el = holder.findElement(tag);
        if (!el) return;
        if (el->Count() == 0 && el->FTail.empty()) return;  // no value: no link
        const auto* v = std::get_if<TVR_LongWord>(&el->FValues);
        if (el->FVR != VR_UL || !v || v->size() != 1 || !el->FTail.empty())
            Refuse(tag, record, msg::OffsetNotOneUL);
        const uint32_t offset = (*v)[0];
        if (offset == 0) return;
        const auto it = byOffset.find(offset);
        // Offsets that lead to a record made in memory were set for the file
        // being written: where that record will stand is known once it is
        // laid out.
        if (it == byOffset.end() && !built)
            Refuse(tag, record, msg::OffsetLeadsNowhere + std::to_string(offset) + msg::OffsetNoRecordThere);
        links.FLinks.push_back({el, it == byOffset.end() ? nullptr : it->second, tag, record});
    };
    for (uint32_t t : kDataSetOffsets) take(ds, t, 0);
    for (size_t i = 0; i < links.FRecords.size(); ++i)
        for (uint32_t t : kRecordOffsets) take(*links.FRecords[i], t, i + 1);
    if (links.FLinks.empty()) return std::nullopt;
    return links;
}

namespace {
// The data set written as it will be, nowhere: each record's FWrittenAt is
// then where its item will stand. Offsets are 4-byte values, so setting them
// moves nothing.
void LayOut(TDataset& ds, int64_t dataSetAt, uint8_t codeSyntax, bool SQLengthEsplicito, bool InsertLengthGroup,
            uint32_t lenDati) {
    TPositionStream dry(dataSetAt);
    WriteDataset(ds, dry, codeSyntax, false, SQLengthEsplicito, InsertLengthGroup, lenDati, 0, true);
}
} // namespace

std::vector<int64_t> TDirectoryLinks::Places(TDataset& ds, int64_t dataSetAt, uint8_t codeSyntax,
                                             bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati) {
    LayOut(ds, dataSetAt, codeSyntax, SQLengthEsplicito, InsertLengthGroup, lenDati);
    std::vector<int64_t> places;
    if (TElement* seq = ds.findElement(tag::DirectoryRecordSequence))
        if (const auto* items = std::get_if<TVR_Dataset>(&seq->FValues))
            for (const auto& d : *items) places.push_back(d->FWrittenAt - 8);
    return places;
}

void TDirectoryLinks::Relink(TDataset& ds, int64_t itemBase, int64_t dataSetAt, uint8_t codeSyntax,
                             bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati) {
    LayOut(ds, dataSetAt, codeSyntax, SQLengthEsplicito, InsertLengthGroup, lenDati);
    std::unordered_map<int64_t, size_t> placedAt;  // where each record will stand -> its index
    for (size_t i = 0; i < FRecords.size(); ++i) placedAt.emplace(FRecords[i]->FWrittenAt - 8, i);
    for (TLink& l : FLinks) {
        if (!l.record) {
            const uint32_t offset = std::get<TVR_LongWord>(l.offset->FValues)[0];
            const auto it = placedAt.find(offset);
            if (it == placedAt.end())
                Refuse(l.tag, l.holder, msg::OffsetLeadsNowhere + std::to_string(offset) + msg::OffsetNoRecordThere);
            TDataset* r = FRecords[it->second];
            // A record read is known by where it was read: an offset set to
            // where it will stand is no offset to it (the place may even be
            // where another record was read).
            if (r->FItemPosition >= 0)
                Refuse(l.tag, l.holder,
                       msg::OffsetLeadsNowhere + std::to_string(offset) + msg::OffsetPlaceOfRecordRead +
                           std::to_string(it->second + 1) + msg::OffsetPlaceWasAt +
                           std::to_string(r->FItemPosition - itemBase));
            l.record = r;
        }
        if (l.record->FWrittenAt - 8 > 0xFFFFFFFFll) throw EKorva(msg::OffsetBeyond4GiB);
    }
    CheckTree();
    for (const TLink& l : FLinks) {
        l.offset->EnsureUnlinked();
        std::get<TVR_LongWord>(l.offset->FValues)[0] = static_cast<uint32_t>(l.record->FWrittenAt - 8);
    }
    // The records stand where the offsets now say, for the next write too.
    for (TDataset* r : FRecords) r->FItemPosition = itemBase + r->FWrittenAt - 8;
}

void TDirectoryLinks::CheckTree() const {
    std::unordered_map<const TDataset*, size_t> number;
    for (size_t i = 0; i < FRecords.size(); ++i) number.emplace(FRecords[i], i + 1);
    // Where each link leads, by its holder (0 the data set) and its tag.
    std::vector<const TLink*> next(FRecords.size() + 1), lower(FRecords.size() + 1);
    std::vector<const TLink*> reachedBy(FRecords.size() + 1);
    std::vector<bool> referenced(FRecords.size() + 1);
    const TLink* root = nullptr;
    for (const TLink& l : FLinks) {
        if (l.tag == tag::OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity) root = &l;
        if (l.tag == tag::OffsetOfTheNextDirectoryRecord) next[l.holder] = &l;
        if (l.tag == tag::OffsetOfReferencedLowerLevelDirectoryEntity) lower[l.holder] = &l;
        // A multi-referenced record may be named by any number of records.
        if (l.tag == tag::MRDRDirectoryRecordOffset) referenced[number.at(l.record)] = true;
    }
    // Records made in memory (a copy among them) are those whose links no
    // file vouched for; a directory as read is saved as it was read, its
    // faults and all.
    const auto made = [&](size_t r) { return r > 0 && FRecords[r - 1]->FItemPosition < 0; };
    // Each level's first record, to walk with the records that follow it.
    std::vector<const TLink*> firsts;
    if (root) firsts.push_back(root);
    while (!firsts.empty()) {
        const TLink* by = firsts.back();
        firsts.pop_back();
        while (by) {
            const size_t r = number.at(by->record);
            if (reachedBy[r]) {
                if (made(r) || made(by->holder) || made(reachedBy[r]->holder))
                    throw EKorva(msg::RecordReachedTwice + std::to_string(r) + msg::RecordReachedBy +
                                 OffsetName(reachedBy[r]->tag, reachedBy[r]->holder) + msg::RecordReachedAnd +
                                 OffsetName(by->tag, by->holder) + msg::RecordReachedWhy);
                break;
            }
            reachedBy[r] = by;
            if (lower[r]) firsts.push_back(lower[r]);
            by = next[r];
        }
    }
    for (size_t r = 1; r <= FRecords.size(); ++r) {
        if (reachedBy[r] || referenced[r] || !made(r)) continue;
        // A record marked inactive may stand outside the tree.
        TElement* inUse = FRecords[r - 1]->findElement(tag::RecordInUseFlag);
        if (inUse && inUse->GetAsIntegerDef(0, -1) == 0) continue;
        throw EKorva(msg::RecordNotReached + std::to_string(r) + msg::RecordNotReachedWhy);
    }
}

} // namespace korva::codec
