#pragma once
// TDataset: the owned, tag-ordered elements of one data set or sequence item.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dicom/Element.h"

namespace korva {

class TLog;

class TDataset {
public:
    TDataset();
    ~TDataset();
    TDataset(const TDataset&) = delete;
    TDataset& operator=(const TDataset&) = delete;
    // Made and freed with every file read and sequence item: from a per-thread
    // cache of blocks, as elements are.
    static void* operator new(size_t n);
    static void operator delete(void* p, size_t n) noexcept;

    void Clear();
    int Count() const { return static_cast<int>(FList.size()); }
    void SetCount(int n);
    void CopyFrom(TDataset& dset);
    std::unique_ptr<TDataset> CreateClone();
    int64_t InizioDatasetInStream() const { return FInizioDataset; }

    void DownLoadValue();
    void UploadValue(int32_t LimitLen);
    void Unlink();

    TElement* GetElementAt(int index) { return FList[static_cast<size_t>(index)].get(); }
    int findIndex(uint32_t tag) const;
    TElement* findElement(uint32_t tag) const;
    int findIndexFast(uint32_t tag) const;
    TElement* findElementFast(uint32_t tag) const;
    // Takes the element at the end of the list and returns its index.
    int InsertElement(std::unique_ptr<TElement> el);
    // A new empty element at the end of the list; the data set keeps it.
    TElement* NewElement();
    bool EliminaElement(uint32_t tag);
    uint8_t getSyntaxCode() const;
    void OrderdByTag();

    TElement* UpdateElement(uint32_t tag, TVRCode vr);
    TElement* UpdateValueAsString(uint32_t tag, std::string_view value, TVRCode vr);
    TElement* UpdateValueAsInteger(uint32_t tag, int32_t value, TVRCode vr);
    TElement* UpdateValueAsFloat(uint32_t tag, double value, TVRCode vr);
    TElement* UpdateValueAsDateTime(uint32_t tag, TDateTime value, TVRCode vr);
    TElement* UpdateValueAsMultipleString(uint32_t tag, std::string_view value, TVRCode vr);

    std::string GetValueAsStringsDef(uint32_t tag, std::string_view def, int vm) const;
    int32_t GetValueAsIntegersDef(uint32_t tag, int32_t def, int vm) const;
    double GetValueAsFloatsDef(uint32_t tag, double def, int vm) const;
    TDateTime GetValueAsDateTimesDef(uint32_t tag, TDateTime def, int vm) const;
    std::string GetValueAsMultipleStringDef(uint32_t tag, std::string_view def) const;

    // Stream operations (the data-set codec).
    void Read(TStream& stream, uint8_t codeSyntax, uint32_t bytes, int32_t LimitLen, uint8_t CharSetDicom);
    void Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
               bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom);
    void Log(std::vector<std::string>& Linee, int level, int32_t LimitLongValue);
    void Log(TStream& stream, int level, int32_t LimitLongValue);
    void Log(TLog* LogFile, int LevelLog, int32_t LimitLongValue);

    int64_t FInizioDataset = 0;
    // Where this data set's item header stood in the stream it was read from
    // as a sequence item (-1 when it was not): directory records are found by
    // these positions.
    int64_t FItemPosition = -1;
    // The stream position at which the last Write began.
    int64_t FWrittenAt = -1;
    // Changed through the methods above; whoever changes it directly calls
    // ListChanged (or OrderdByTag) afterwards.
    std::vector<std::unique_ptr<TElement>> FList;
    uint8_t FCharSetDicom = 0;

    void ListChanged() { FOrdered = false; }
    // The list is in tag order as the bisecting lookups rely on.
    bool InTagOrder() const { return FOrdered && FOrderEpoch == TElement::TagEpoch(); }

private:
    // True while the list is in tag order as OrderdByTag left it: lookups
    // then bisect it, until the list changes or any element's tag does
    // (TElement::TagEpoch moves past FOrderEpoch).
    bool FOrdered = true;
    uint64_t FOrderEpoch = 0;
};

// Damaged but readable input met while reading (bytes after the last element
// that cannot be one, an item running past its sequence) is written to this
// log as a warning; none by default. The log outlives every read.
void SetDicomReadLog(TLog* log);

} // namespace korva
