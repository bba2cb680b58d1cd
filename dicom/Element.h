#pragma once
// TElement: one DICOM data element in memory (tag, VR, values typed by VR) and
// its link to the stream it was read from or written to. Text values are
// UTF-8 (decoded from the element's character set); the values of AE, AS, CS,
// DA, DS, DT, IS, TM and UI are 8-bit strings, those of OB, OF, OW, UN and "??"
// byte blocks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dicom/DicomTables.h"
#include "platform/datetime.h"
#include "platform/stream.h"

namespace korva {

class TDataset;

// Value arrays by VR (distinct types so that the variant tells them apart).
struct TVR_LongWord : std::vector<uint32_t> { using vector::vector; };      // AT, UL
struct TVR_Single : std::vector<float> { using vector::vector; };           // FL
struct TVR_Double : std::vector<double> { using vector::vector; };          // FD
struct TVR_WideString : std::vector<std::string> { using vector::vector; }; // LO LT PN SH ST UT (UTF-8)
struct TVR_LongInt : std::vector<int32_t> { using vector::vector; };        // SL
struct TVR_Dataset : std::vector<std::unique_ptr<TDataset>> { using vector::vector; }; // SQ items
struct TVR_SmallInt : std::vector<int16_t> { using vector::vector; };       // SS
struct TVR_Word : std::vector<uint16_t> { using vector::vector; };          // US
struct TVR_AnsiString : std::vector<std::string> { using vector::vector; }; // 8-bit text and byte blocks

using TElementValues = std::variant<TVR_AnsiString, TVR_LongWord, TVR_Single, TVR_Double, TVR_WideString,
                                    TVR_LongInt, TVR_Dataset, TVR_SmallInt, TVR_Word>;

// Position and length of one value or fragment of an OB/OW element in its stream.
struct TFrameImageEntry {
    int64_t Position = 0;
    uint32_t Len = 0;
};
using TTableFrameImage = std::vector<TFrameImageEntry>;

constexpr uint32_t UNDEFINED_LENGTH = 0xFFFFFFFFu;

// Loading states (FStato).
enum : uint8_t { STATO_UNLINKED = 0, STATO_LINKED = 1, STATO_NOT_LOADED = 2 };

// Load limits (LimitLen) of the readers. A limit n >= 0 reads the values of up
// to n bytes at once and the longer ones on first use, from the stream that
// the elements stay linked to (so the stream must stay open).
constexpr int32_t LOAD_LAZY = 0;         // every value that has bytes, on first use
constexpr int32_t LOAD_ALL_LINKED = -1;  // everything now; linked, so positions stay known
constexpr int32_t LOAD_ALL = -2;         // everything now and unlinked: the stream may close
                                         // (any limit below LOAD_ALL_LINKED acts so)

class TElement {
public:
    TElement();
    ~TElement();
    TElement(const TElement&) = delete;
    TElement& operator=(const TElement&) = delete;
    // Data sets hold many elements made and freed together: they come from a
    // per-thread cache of blocks rather than from the general allocator.
    static void* operator new(size_t n);
    static void operator delete(void* p, size_t n) noexcept;

    void Clear();
    void CopyFrom(TElement& el);
    void CopyValuesFrom(TElement& el);
    // A deep copy (sequence items included), unlinked from any stream.
    std::unique_ptr<TElement> CreateClone();

    // Identity.
    uint32_t Tag() const { return FTag; }
    // Moves on whenever the tag of an element that had one changes, so that a
    // data set knows whether the order it saw still holds.
    static uint64_t TagEpoch() { return sTagEpoch.load(std::memory_order_relaxed); }
    void SetTag(uint32_t tag);
    uint16_t Group() const { return static_cast<uint16_t>(FTag >> 16); }
    uint16_t Element() const { return static_cast<uint16_t>(FTag & 0xFFFF); }
    TVRCode VR() const { return FVR; }
    void SetVR(TVRCode vr);

    // Count (loads values that are not in memory).
    int Count();
    void SetCount(int n);
    void SetValueCount(int n);
    void SetLenBytes(uint32_t n);

    uint8_t Stato() const { return FStato; }
    int64_t PositionValuesInStream() const { return FPosition; }
    uint32_t LenValue() const { return FLen; }
    uint8_t SyntaxCode() const { return FSyntaxCode; }
    uint8_t CharSetDicom() const { return FCharSetDicom; }
    TStream* Stream() const { return FStream; }

    // Typed access by index. An index outside 0..Count-1 raises "Range check error".
    std::string GetAsStringIdx(int idx);
    double GetAsFloatIdx(int idx);
    TDataset* GetDatasetIdx(int idx);  // the element keeps the item
    void SetAsDateTimeIdx(int idx, TDateTime t);
    void SetAsFloatIdx(int idx, double x);
    void SetAsIntegerIdx(int idx, int32_t n);
    void SetAsStringIdx(int idx, std::string_view s);

    // The default for a bad index, a VR without that reading or a value that
    // does not convert. A lazily loaded value is read first: a read error
    // raises, as does running out of memory.
    std::string GetAsStringDef(int idx, std::string_view defValue);
    int32_t GetAsIntegerDef(int idx, int32_t defValue);
    double GetAsFloatDef(int idx, double defValue);
    TDateTime GetAsDatetimeDef(int idx, TDateTime defValue);
    std::string GetAsMultipleStringDef(std::string_view defValue);
    // The text GetAsStringDef(idx, ...) gives, without a copy, when value idx
    // is held as that very text (a text VR's value; an 8-bit one when it is
    // ASCII). False for anything else (no such value, another VR, 8-bit text
    // that decodes to other bytes): the caller then takes GetAsStringDef. The
    // view lives while the values stay unchanged. A lazily loaded value is
    // read first (a read error raises).
    bool GetAsTextView(int idx, std::string_view& text);
    // The text GetAsStringDef(idx, "") gives: a view of the value itself where
    // GetAsTextView offers one, else of `scratch`, which then holds a copy.
    std::string_view GetAsTextOrCopy(int idx, std::string& scratch);

    std::string AsString() { return GetAsStringDef(0, ""); }
    int32_t AsInteger() { return GetAsIntegerDef(0, 0); }
    double AsFloat() { return GetAsFloatDef(0, 0); }
    TDateTime AsDateTime() { return GetAsDatetimeDef(0, 0); }
    void SetAsString(std::string_view s);
    void SetAsInteger(int32_t n);
    void SetAsFloat(double x);
    void SetAsDateTime(TDateTime t);
    std::string AsMultipleString();
    void SetAsMultipleString(std::string_view text) { SetValuesFromText(text); }
    void SetValuesFromText(std::string_view text);

    // Raw value arrays (after loading). Callers that change them must unlink first.
    TElementValues& Values() { return FValues; }
    const TElementValues& Values() const { return FValues; }

    // Person names.
    static std::vector<std::string> GetGroups(std::string_view pn);
    static std::string GetGroupPN(std::string_view pn, int idxGroup);
    static std::string SetGroups(const std::vector<std::string>& groups);
    static std::string SetGroupPN(std::string_view pn, std::string_view groupName, int idxGroup);
    static std::vector<std::string> GetComponents(std::string_view pnGroup);
    static std::string GetComponentPN(std::string_view pnGroup, int idxComponent);
    static std::string SetComponents(const std::vector<std::string>& components);
    static std::string SetComponentPN(std::string_view pnGroup, std::string_view component, int idxComponent);

    // Dates, times and ages.
    static bool TryDicomDA_to_DateTime(std::string_view s, TDateTime& dt);
    static bool TryDicomTM_to_DateTime(std::string_view s, TDateTime& dt);
    static bool TryDicomDT_to_DateTime(std::string_view s, TDateTime& dt);
    static TDateTime dicomDA_to_DateTime(std::string_view s);
    static TDateTime dicomTM_to_DateTime(std::string_view s);
    static TDateTime dicomDT_to_DateTime(std::string_view s);
    static TDateTime dicomDA_to_DateTimeDef(std::string_view s, TDateTime defValue);
    static TDateTime dicomTM_to_DateTimeDef(std::string_view s, TDateTime defValue);
    static TDateTime dicomDT_to_DateTimeDef(std::string_view s, TDateTime defValue);
    static std::string DateTime_to_dicomDA(TDateTime dt);
    static std::string DateTime_to_dicomDT(TDateTime dt);
    static std::string DateTime_to_dicomTM(TDateTime dt);
    static bool TryAgeToYears(std::string_view s, int& years);
    static int AgeToYears(std::string_view s);
    static int AgeToYearsDef(std::string_view s, int defValue);
    static std::string YearsToAge(int anni);
    static bool TestUID(std::string_view valueUID);
    static std::string TrimRightNull(std::string_view s);
    static std::string TrimRightNullOrSpace(std::string_view s);
    static void SwapEndian(void* buffer, size_t size);

    // Character sets: row chdCode of CharSetsDicom.
    static std::string CodeChd_to_string(std::string_view s, uint8_t chdCode);
    static std::string string_to_CodeChd(std::string_view s, uint8_t chdCode);

    // Diagnostic text.
    void Log(std::vector<std::string>& Linee, int level, int32_t LimitLongValue);
    void Log(TStream& stream, int level, int32_t LimitLongValue);

    // ---- Stream codec and lazy loading -------------------------------------
    static uint32_t ReadTagElementFromStream(TStream& stream, uint8_t codeSyntax);
    static void ReadVrAndLenElementFromStream(TStream& stream, uint8_t codeSyntax, uint32_t tag, uint32_t& len,
                                              TVRCode& vr);
    static void ReadHeadElementFromStream(TStream& stream, uint8_t codeSyntax, uint32_t& tag, TVRCode& vr,
                                          uint32_t& len);
    static int LenBytesHeadElement(uint8_t codeSyntax, TVRCode vr);

    void Read(TStream& stream, uint8_t codeSyntax, int32_t LimitLen, uint8_t CharSetDicom);
    void LoadValueByLimit(int32_t LimitLen);
    void LoadValueFromStream(int32_t LimitLen);
    void UploadValue(int32_t LimitLen);
    void DownLoadValue();
    void Unlink();
    // STATO_NOT_LOADED: load from the stream (UploadValue(LOAD_ALL_LINKED)).
    void EnsureLoaded();
    // Any state but 0: load skipped values first, then unlink, so nothing is lost.
    void EnsureUnlinked();
    TTableFrameImage GetTableFrameImage();
    // An OB/OW of undefined length read lazily has its fragments scanned only;
    // this reads them (EnsureLoaded calls it).
    void LoadScannedFragments();

    void Write(TStream& stream, uint8_t codeSyntax, bool LinkOnStream, bool SQLengthEsplicito,
               bool InsertLengthGroup, uint32_t lenDati, uint8_t CharSetDicom);
    static int64_t WriteHeadElementSQ(TStream& stream, uint8_t codeSyntax, uint16_t group, uint16_t element);
    static void WriteTailElementSQ(TStream& stream, uint8_t codeSyntax, int64_t posLenStream);
    static void WriteDatasetInSQ(TStream& stream, TDataset& dataset, uint8_t codeSyntax, bool LinkOnStream,
                                 bool SQLengthEsplicito, bool InsertLengthGroup, uint32_t lenDati,
                                 uint8_t CharSetDicom);
    // ------------------------------------------------------------------------

    uint32_t FTag = 0xFFFFFFFFu;
    TVRCode FVR = VR_UNDEF;
    TElementValues FValues;
    uint8_t FStato = STATO_UNLINKED;
    TStream* FStream = nullptr;  // not owned
    int64_t FPosition = -1;
    uint32_t FLen = 0;
    uint8_t FSyntaxCode = 0;
    uint8_t FCharSetDicom = 0;
    // From FPosition to the first value byte: 0 for an element read from its
    // stream, the header's length for one written there with LinkOnStream.
    uint8_t FValueOffset = 0;
    // The bytes of a partial last value of a fixed-size VR (a US of 3 bytes
    // keeps 1), written back after the values so that nothing read is lost;
    // dropped when the count or the VR changes.
    std::string FTail;
    // Keeps FStream alive while the element is linked to a stream that its
    // reader owns (a file loaded with lazy values); empty for a caller's stream.
    std::shared_ptr<TStream> FStreamOwner;
    // The value bytes of text whose decoding cannot be reversed byte for byte
    // (code extensions, multi-byte code pages, bytes the character set does
    // not define), with the character set they were read in. Written in place
    // of the values for as long as the values are what these bytes decode to,
    // so that opening and saving a file never changes a name.
    std::shared_ptr<const std::string> FRawText;
    uint8_t FRawCharSet = 0;

private:
    static void TagChanged() { sTagEpoch.fetch_add(1, std::memory_order_relaxed); }
    static inline std::atomic<uint64_t> sTagEpoch{0};
    void CheckIndex(int idx);
    void FreeItems(size_t from);
};

// Raised messages shared with the codec.
void RaiseVRNonEsistente();

} // namespace korva
