#include "dicom/DirectoryLinks_detail.h"

#include <cstdio>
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
    char t[16];
    std::snprintf(t, sizeof t, "(%04X,%04X)", tag >> 16, tag & 0xFFFFu);
    throw EKorva(msg::OffsetNotKept + std::string(t) + ' ' + Holder(record) + why);
}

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
                if (d->FItemPosition >= 0)
                    byOffset.emplace(d->FItemPosition - itemBase, d.get());
                else
                    built = true;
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

void TDirectoryLinks::Relink(TDataset& ds, int64_t itemBase, int64_t dataSetAt, uint8_t codeSyntax,
                             bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati) {
    // The data set written as it will be, nowhere: where each record's item
    // header stands. Offsets are 4-byte values, so setting them moves nothing.
    TPositionStream dry(dataSetAt);
    WriteDataset(ds, dry, codeSyntax, false, SQLengthEsplicito, InsertLengthGroup, lenDati, 0, true);
    std::unordered_map<int64_t, TDataset*> builtAt;
    for (TDataset* r : FRecords)
        if (r->FItemPosition < 0) builtAt.emplace(r->FWrittenAt - 8, r);
    for (TLink& l : FLinks) {
        if (!l.record) {
            const uint32_t offset = std::get<TVR_LongWord>(l.offset->FValues)[0];
            const auto it = builtAt.find(offset);
            if (it == builtAt.end())
                Refuse(l.tag, l.holder, msg::OffsetLeadsNowhere + std::to_string(offset) + msg::OffsetNoRecordThere);
            l.record = it->second;
        }
        if (l.record->FWrittenAt - 8 > 0xFFFFFFFFll) throw EKorva(msg::OffsetBeyond4GiB);
    }
    for (const TLink& l : FLinks) {
        l.offset->EnsureUnlinked();
        std::get<TVR_LongWord>(l.offset->FValues)[0] = static_cast<uint32_t>(l.record->FWrittenAt - 8);
    }
    // The records stand where the offsets now say, for the next write too.
    for (TDataset* r : FRecords) r->FItemPosition = itemBase + r->FWrittenAt - 8;
}

} // namespace korva::codec
