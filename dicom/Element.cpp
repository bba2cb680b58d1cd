/*
 * Holds one DICOM data element: its tag, its VR and its values in a variant whose array type
 * follows the VR, with item datasets for SQ. Values may still sit in a stream (FStato is
 * STATO_NOT_LOADED or STATO_LINKED). Getters call EnsureLoaded before reading, and setters call
 * EnsureUnlinked first, which reads the element's values and its items' values and then drops the
 * stream link. Typed setters check range and text form before storing, so that what is written
 * reads back as the same value. Static helpers split and join person names, parse and format
 * DA/TM/DT/AS text, convert character sets and write log lines.
 */
#include "dicom/Element.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <type_traits>

#include "dicom/Dataset.h"
#include "dicom/DicomCodec_detail.h"
#include "dicom/DicomMessages.h"
#include "dicom/util/Utils.h"
#include "platform/PlatformMessages.h"
#include "platform/blockcache.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/numconv.h"

namespace korva {

namespace {

// Message texts: the first is raised by typed getters and the second by typed setters for a VR
// without that reading, the third by the multi-value text calls for a VR they refuse.
const char* const kTipizzazione = msg::TipizzazioneGet;
const char* const kTipizzazioneSet = msg::TipizzazioneSet;
const char* const kNonApplicabile = msg::NotApplicableToVR;

// Text VRs stored as 8-bit text in TVR_AnsiString. GetAsStringIdx widens them from the system code
// page on read, and SetAsStringIdx narrows them on write.
bool IsAnsiVR(TVRCode vr) {
    switch (vr) {
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DS: case VR_DT: case VR_IS: case VR_TM: case VR_UI:
        return true;
    default: return false;
    }
}

// Text VRs stored in TVR_WideString, as given, with no code page step. The list must match
// EmptyValues so that get_if finds these values.
bool IsWideVR(TVRCode vr) {
    switch (vr) {
    case VR_LO: case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_UT: return true;
    default: return false;
    }
}

// The empty array of the type each VR stores. AT shares TVR_LongWord with UL, so an AT value is a
// 32-bit tag. Every VR not listed (the ANSI text VRs, OB/OW/OF, UN, undefined) falls to
// TVR_AnsiString. SetValueCount compares its index() with the index of FValues to rebuild the
// variant after a VR change.
TElementValues EmptyValues(TVRCode vr) {
    switch (vr) {
    case VR_AT: case VR_UL: return TVR_LongWord{};
    case VR_FL: return TVR_Single{};
    case VR_FD: return TVR_Double{};
    case VR_LO: case VR_LT: case VR_PN: case VR_SH: case VR_ST: case VR_UT: return TVR_WideString{};
    case VR_SL: return TVR_LongInt{};
    case VR_SQ: return TVR_Dataset{};
    case VR_SS: return TVR_SmallInt{};
    case VR_US: return TVR_Word{};
    default: return TVR_AnsiString{};
    }
}

// Values of the VR's own array type, re-created when a VR change left another type.
template <class T>
T& Arr(TElementValues& v) {
    // std::get throws std::bad_variant_access when FValues holds another alternative; ConvertedOr
    // turns that into the default for the Def getters.
    return std::get<T>(v);
}

// Size of whatever alternative is held; for SQ this is the item count.
size_t ArraySize(const TElementValues& v) {
    return std::visit([](const auto& a) { return a.size(); }, v);
}

// Splits at sep into at most maxParts parts, dropping text after the maxParts-th separator.
// Example: "a=b=c=d" with 3 gives "a","b","c". "a=" gives "a","". Empty input gives an empty list.
std::vector<std::string> SplitLimited(std::string_view s, char sep, size_t maxParts) {
    std::vector<std::string> out;
    if (s.empty()) return out;
    size_t start = 0;
    while (out.size() < maxParts) {
        const size_t p = s.find(sep, start);
        if (p == std::string_view::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

// Part idx of what SplitLimited(s, sep, maxParts) gives, without the list.
std::string PartLimited(std::string_view s, char sep, size_t maxParts, int idx) {
    // An index outside 0..maxParts-1, or a part beyond the last separator, gives an empty string.
    if (idx < 0 || static_cast<size_t>(idx) >= maxParts) return {};
    size_t start = 0;
    for (int k = 0; k < idx; ++k) {
        const size_t p = s.find(sep, start);
        if (p == std::string_view::npos) return {};
        start = p + 1;
    }
    // For the last part find returns npos, and npos minus start still exceeds what remains, so
    // substr runs to the end.
    return std::string(s.substr(start, s.find(sep, start) - start));
}

std::string JoinLimited(const std::vector<std::string>& parts, char sep, size_t maxParts) {
    // Joins at most maxParts parts and drops trailing empty parts, while inner empty parts keep
    // their separators. Example: ("A","","") gives "A", and ("","B") gives "=B" with sep '='.
    size_t n = std::min(parts.size(), maxParts);
    while (n > 0 && parts[n - 1].empty()) --n;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Low 16 bits of v as four upper-case hex digits with leading zeros; higher bits are ignored.
// Example: 0x1F gives "001F".
std::string Hex4(uint32_t v) {
    static const char d[] = "0123456789ABCDEF";
    std::string s(4, '0');
    for (int i = 3; i >= 0; --i) {
        s[static_cast<size_t>(i)] = d[v & 15];
        v >>= 4;
    }
    return s;
}

// "(gggg,eeee)": an AT value and the tag of a log line.
std::string TagText(uint32_t tag) { return "(" + Hex4(tag >> 16) + "," + Hex4(tag & 0xFFFF) + ")"; }

// An FL value. A finite number that rounds beyond the largest float is
// refused (stored, it would read back as infinity); infinities and NaN stay.
// text is the caller's form of x, for the message.
float ToSingle(double x, std::string_view text) {
    if (std::isnan(x)) return std::numeric_limits<float>::quiet_NaN();
    if (std::isinf(x)) return x > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    // Half a unit in the last place above FLT_MAX rounds to infinity (ties to even).
    constexpr double limit = static_cast<double>(FLT_MAX) + 0x1p103;
    // Beyond FLT_MAX the next float step is 2^104. Half of it above FLT_MAX is where the
    // conversion would reach infinity, so magnitudes from that limit up are refused.
    if (std::fabs(x) >= limit) throw EConvertError("'" + std::string(text) + msg::NotValidFloat);
    // Between FLT_MAX and the limit the nearest float is ±FLT_MAX, which is returned directly
    // rather than through the cast.
    if (std::fabs(x) > FLT_MAX) return x > 0 ? FLT_MAX : -FLT_MAX;
    return static_cast<float>(x);
}

// IS text that is no decimal integer ("12a", "1.5", "1e3", "0x10") or an
// integer beyond 32 bits is refused, as DS text that is no number is: read
// back, it would be no number, or another one ("0x10" as 16). Blanks around
// it are kept, and an empty value.
void CheckIntegerStringText(std::string_view text) {
    std::string_view t = codec::TrimText(text);
    if (t.empty()) return;
    // The sign is noted before it is stripped, so the limit below allows one more unit of
    // magnitude for negatives.
    const bool negative = t.front() == '-';
    if (t.front() == '-' || t.front() == '+') t.remove_prefix(1);
    // Only digits may remain: "1.5", "1e3", "0x10" and a lone "+" or "-" all fail here.
    if (t.empty() || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw EConvertError("'" + std::string(text) + msg::NotValidInteger);
    while (t.size() > 1 && t.front() == '0') t.remove_prefix(1);
    // With leading zeros gone, digit strings of equal length compare as numbers. Example:
    // "-002147483648" reduces to "2147483648", which equals the negative limit and is kept, while
    // "+2147483648" exceeds the positive one.
    const std::string_view limit = negative ? "2147483648" : "2147483647";
    if (t.size() > limit.size() || (t.size() == limit.size() && t > limit))
        throw EConvertError("'" + std::string(text) + msg::NotValidInteger);
}

// A DS value's most characters.
constexpr size_t kMaxDecimalString = 16;

// A number in DS's own form: a sign, digits with at most one ".", an exponent.
bool IsDecimalStringForm(std::string_view t) {
    size_t i = 0, digits = 0;
    // An optional sign, then digits and at most one "."; the loop stops at the first other
    // character.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    for (bool point = false; i < t.size(); ++i) {
        if (t[i] >= '0' && t[i] <= '9')
            ++digits;
        else if (t[i] == '.' && !point)
            point = true;
        else
            break;
    }
    // At least one mantissa digit is required: ".5" and "5." pass, "." and "+" alone do not.
    if (digits == 0) return false;
    // An exponent needs at least one digit after its optional sign: "1e" and "1e+" fail, and "1ex"
    // stops short of the end and fails below.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (i == t.size()) return false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    // Anything left over (a second ".", a letter, an inner blank) refuses the text.
    return i == t.size();
}

// A DS text longer than a DS value may be, text that is no number in DS's
// form ("1,5", "inf", "0x10") or a number beyond a double's range is refused,
// as IS and FL refuse theirs: each would read back as no number at all. An
// empty value is kept.
void CheckDecimalStringText(std::string_view text) {
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). The count is
    // taken on the untrimmed text, so surrounding blanks count toward the 16.
    const auto chars = std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
    if (static_cast<size_t>(chars) > kMaxDecimalString)
        throw EConvertError("'" + std::string(text) + msg::DecimalStringTooLong);
    const std::string_view t = codec::TrimText(text);
    double v = 0;
    // The form check comes first; TryStrToFloat with '.' must then also accept the text, and the
    // parsed v is not kept.
    if (!t.empty() && (!IsDecimalStringForm(t) || !TryStrToFloat(t, v, '.')))
        throw EConvertError("'" + std::string(text) + msg::NotValidFloat);
}

// Decodes system code page bytes; used wherever stored ANSI values are read out as text.
std::string Widen(std::string_view s) { return codepage::Decode(s, codepage::System); }

// Encodes to the system code page; used when text is stored into a TVR_AnsiString value.
std::string Narrow(std::string_view s) { return codepage::Encode(s, codepage::System); }

// Raised by CheckIndex for an index outside the values and by SetValueCount for a negative count.
void RaiseRange() { throw EKorva(msg::RangeCheckError); }

} // namespace

// Raised wherever FVR lies beyond VR_LAST.
void RaiseVRNonEsistente() { throw EKorva(msg::VRDoesNotExist); }

// Back to the unlinked state, dropping the stream, its owner, the raw text, the position, syntax
// and character set codes, the value offset and the tail. Unlike Unlink, it clears the
// read-position fields and does not descend into items.
void codec::ResetLinkFields(TElement& el) {
    el.FStato = STATO_UNLINKED;
    el.FStream = nullptr;
    el.FStreamOwner.reset();
    el.FRawText.reset();
    el.FPosition = -1;
    el.FSyntaxCode = 0;
    el.FCharSetDicom = 0;
    el.FValueOffset = 0;
    el.FTail.clear();
}

// ---- Life cycle ---------------------------------------------------------------

void* TElement::operator new(size_t n) { return TBlockCache<sizeof(TElement)>::New(n); }

// Sized delete returns the block to the same TBlockCache that operator new took it from.
void TElement::operator delete(void* p, size_t n) noexcept { TBlockCache<sizeof(TElement)>::Delete(p, n); }

// The members' own initialisers are the cleared state.
TElement::TElement() = default;

// Values are handed to codec::GiveBackValues on destruction, as Clear does before replacing them.
TElement::~TElement() { codec::GiveBackValues(FValues); }

// Keeps only the first from items of an SQ, destroying the rest through their unique_ptr; a larger
// from changes nothing, and non-SQ values are untouched.
void TElement::FreeItems(size_t from) {
    if (auto* items = std::get_if<TVR_Dataset>(&FValues)) {
        items->resize(std::min(from, items->size()));
    }
}

// Empties the element: ANSI empty array, unlinked, tag 0xFFFFFFFF and VR_UNDEF.
void TElement::Clear() {
    codec::GiveBackValues(FValues);
    FValues = TVR_AnsiString{};
    codec::ResetLinkFields(*this);
    // TagChanged runs while FTag still holds the old tag, and is skipped when the tag is already
    // unset, so clearing a cleared element notifies nothing.
    if (FTag != 0xFFFFFFFFu) TagChanged();
    FTag = 0xFFFFFFFFu;
    FVR = VR_UNDEF;
}

void TElement::CopyFrom(TElement& el) {
    // Without this guard, Clear would wipe the source before it is read.
    if (&el == this) return;
    Clear();
    // After Clear FTag is unset, so the notice is given only when a real tag is arriving.
    if (el.FTag != 0xFFFFFFFFu) TagChanged();
    FTag = el.FTag;
    CopyValuesFrom(el);
}

void TElement::CopyValuesFrom(TElement& el) {
    if (&el == this) return;
    // Clear resets the tag, so the element's own tag is saved and restored: only the VR and values
    // come from el.
    const uint32_t tag = FTag;
    Clear();
    if (tag != 0xFFFFFFFFu) TagChanged();
    FTag = tag;
    // The VR is checked before it is taken, so the copy never holds an unknown VR.
    if (el.FVR > VR_LAST) RaiseVRNonEsistente();
    FVR = el.FVR;
    FValues = EmptyValues(FVR);
    // Count loads the source if it is still in a stream, which is why el is not const. The copy
    // itself stays unlinked, since Clear reset its link fields.
    const int n = el.Count();
    if (FVR == VR_SQ) {
        // Creates n fresh empty items, each then filled by CopyFrom from the source item at the
        // same index.
        SetValueCount(n);
        auto& dst = Arr<TVR_Dataset>(FValues);
        auto& src = Arr<TVR_Dataset>(el.FValues);
        // A sequence copied whole keeps its items' places: the offsets
        // between its directory records still lead where they did.
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            dst[i]->CopyFrom(*src[i]);
            dst[i]->FItemPosition = src[i]->FItemPosition;
        }
    } else {
        // Items are never copied here: an element that is not SQ holds none.
        std::visit(
            [this](const auto& a) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(a)>, TVR_Dataset>) FValues = a;
            },
            el.FValues);
        // Tail, raw text and its character set travel with non-SQ values only.
        FTail = el.FTail;
        FRawText = el.FRawText;
        FRawCharSet = el.FRawCharSet;
    }
}

std::unique_ptr<TElement> TElement::CreateClone() {
    // make_unique goes through TElement's own operator new, so the clone also comes from the block
    // cache; it gets this element's tag, VR and values, unlinked.
    auto el = std::make_unique<TElement>();
    el->CopyFrom(*this);
    return el;
}

// ---- Identity and count -------------------------------------------------------

void TElement::SetTag(uint32_t tag) {
    // Values are read in and the stream link dropped before the tag changes; TagChanged runs only
    // for a real change, before FTag is updated.
    EnsureUnlinked();
    if (tag != FTag) TagChanged();
    FTag = tag;
}

void TElement::SetVR(TVRCode vr) {
    // Clearing under the old VR first unlinks without loading and destroys SQ items. An element
    // whose current VR lies beyond VR_LAST raises there, before the VR changes.
    SetValueCount(0);
    FVR = vr;
    FValues = EmptyValues(vr);
}

int TElement::Count() {
    // Raises for an unknown VR, then loads, so the count covers values still in the stream.
    if (FVR > VR_LAST) RaiseVRNonEsistente();
    EnsureLoaded();
    return static_cast<int>(ArraySize(FValues));
}

void TElement::SetCount(int n) { SetValueCount(n); }

// FTail is cleared and the link settled before the checks below, so a refused count still leaves
// those two changed.
void TElement::SetValueCount(int n) {
    FTail.clear();
    // Values about to be dropped need not be loaded; any kept must be.
    if (n == 0) {
        // Dropping every value needs no read, so the link is cut without loading.
        if (FStato != STATO_UNLINKED) Unlink();
    } else {
        EnsureUnlinked();
    }
    // VRs that hold a single value refuse counts above one.
    if (n > 1) {
        switch (FVR) {
        case VR_UNDEF: case VR_LT: case VR_OF: case VR_ST: case VR_UN: case VR_UT:
            throw EKorva(msg::VREquals + Widen(VRNames[FVR]) + msg::VMAboveOne);
        default: break;
        }
    }
    if (FVR > VR_LAST) RaiseVRNonEsistente();
    if (n < 0) RaiseRange();
    // A variant left holding another type, for example TVR_AnsiString after the VR became US, is
    // replaced by the VR's empty array, losing those values.
    if (FValues.index() != EmptyValues(FVR).index()) FValues = EmptyValues(FVR);
    const size_t count = static_cast<size_t>(n);
    if (auto* items = std::get_if<TVR_Dataset>(&FValues)) {
        const size_t old = items->size();
        FreeItems(count);
        items->reserve(count);
        // Growing an SQ appends new empty datasets; shrinking goes through FreeItems. Other arrays
        // resize, with new numbers zero and new strings empty.
        for (size_t i = old; i < count; ++i) items->push_back(std::make_unique<TDataset>());
        return;
    }
    std::visit([count](auto& a) { a.resize(count); }, FValues);
}

void TElement::SetLenBytes(uint32_t n) {
    if (FStato != STATO_UNLINKED) Unlink();  // the block's content is undefined afterwards anyway
    // Only OB, OF and OW take a byte length; they are held as one TVR_AnsiString value whose size
    // is n bytes.
    if (FVR != VR_OB && FVR != VR_OF && FVR != VR_OW) throw EKorva(msg::OperationWrongVR);
    auto& a = Arr<TVR_AnsiString>(FValues);
    a.resize(1);
    a[0].resize(n);
}

void TElement::CheckIndex(int idx) {
    // Checked against the values in memory; callers load first.
    if (idx < 0 || static_cast<size_t>(idx) >= ArraySize(FValues)) RaiseRange();
}

// ---- Lazy state ---------------------------------------------------------------

void TElement::EnsureLoaded() {
    // Not loaded reads every linked value through UploadValue. A linked value of undefined length
    // reads its scanned fragments. Any other state reads nothing.
    if (FStato == STATO_NOT_LOADED) UploadValue(LOAD_ALL_LINKED);
    else if (FStato == STATO_LINKED && FLen == UNDEFINED_LENGTH) LoadScannedFragments();
}

namespace {
// The values of a sequence's items still in the stream (skipped, or in
// sequences below), read before the link that could restore them goes.
void LoadItemValues(TElement& el) {
    // Depth-first through every item's elements, skipping null items, so nested sequences are read
    // too.
    if (auto* items = std::get_if<TVR_Dataset>(&el.FValues))
        for (const auto& d : *items)
            if (d)
                for (const auto& e : d->FList) {
                    e->EnsureLoaded();
                    LoadItemValues(*e);
                }
}
} // namespace

// The order matters: the element's values, then every item's values, and only then Unlink.
// Dropping FStream first would leave unread values with nothing to read them from.
void TElement::EnsureUnlinked() {
    if (FStato == STATO_UNLINKED) return;
    EnsureLoaded();  // a skipped value is read before the link that could restore it goes
    LoadItemValues(*this);
    Unlink();
}

// Keeps the position, raw text and tail, unlike ResetLinkFields, and descends into each item
// dataset through TDataset::Unlink.
void TElement::Unlink() {
    FStato = STATO_UNLINKED;
    FStream = nullptr;
    FStreamOwner.reset();
    if (auto* items = std::get_if<TVR_Dataset>(&FValues))
        for (const auto& d : *items) d->Unlink();
}

// ---- Typed getters ------------------------------------------------------------

std::string TElement::GetAsStringIdx(int idx) {
    // AT prints as "(gggg,eeee)", so 0x00100020 gives "(0010,0020)". FL and FD use the process
    // decimal separator, while DS text is always parsed with '.'. Wide text is returned as stored,
    // and every other VR (ANSI text, OB and the like) is widened from the system code page.
    if (FVR == VR_SQ || FVR > VR_LAST) throw EKorva(kTipizzazione);
    EnsureLoaded();
    CheckIndex(idx);
    const size_t i = static_cast<size_t>(idx);
    switch (FVR) {
    case VR_AT: return TagText(Arr<TVR_LongWord>(FValues)[i]);
    case VR_FL: return FloatToStr(Arr<TVR_Single>(FValues)[i], ProcessDecimalSeparator());
    case VR_FD: return FloatToStr(Arr<TVR_Double>(FValues)[i], ProcessDecimalSeparator());
    case VR_SL: return std::to_string(Arr<TVR_LongInt>(FValues)[i]);
    case VR_SS: return std::to_string(Arr<TVR_SmallInt>(FValues)[i]);
    case VR_US: return std::to_string(Arr<TVR_Word>(FValues)[i]);
    case VR_UL: return std::to_string(Arr<TVR_LongWord>(FValues)[i]);
    default:
        if (IsWideVR(FVR)) return Arr<TVR_WideString>(FValues)[i];
        return Widen(Arr<TVR_AnsiString>(FValues)[i]);
    }
}

// Binary numeric VRs are returned as is; DS and IS text are parsed. After the first switch, the
// default branch can only be UL.
double TElement::GetAsFloatIdx(int idx) {
    switch (FVR) {
    case VR_DS: case VR_FL: case VR_FD: case VR_IS: case VR_SL: case VR_SS: case VR_US: case VR_UL: break;
    default: throw EKorva(kTipizzazione);
    }
    EnsureLoaded();
    CheckIndex(idx);
    const size_t i = static_cast<size_t>(idx);
    switch (FVR) {
    case VR_DS: return StrToFloat(Arr<TVR_AnsiString>(FValues)[i], '.');
    case VR_IS: return StrToInt(Arr<TVR_AnsiString>(FValues)[i]);
    case VR_FL: return Arr<TVR_Single>(FValues)[i];
    case VR_FD: return Arr<TVR_Double>(FValues)[i];
    case VR_SL: return Arr<TVR_LongInt>(FValues)[i];
    case VR_SS: return Arr<TVR_SmallInt>(FValues)[i];
    case VR_US: return Arr<TVR_Word>(FValues)[i];
    default: return Arr<TVR_LongWord>(FValues)[i];
    }
}

TDataset* TElement::GetDatasetIdx(int idx) {
    if (FVR != VR_SQ) throw EKorva(kTipizzazione);
    // The caller gets a pointer it may change through, so the whole sequence is loaded and
    // unlinked first. The dataset stays owned by the element and is destroyed when items are
    // dropped (SetValueCount, FreeItems, Clear).
    EnsureUnlinked();  // the caller may change the item
    CheckIndex(idx);
    return Arr<TVR_Dataset>(FValues)[static_cast<size_t>(idx)].get();
}

namespace {
// The Def getters give their default for a value that is absent or does not
// convert (a VR without that reading, text that is no number or date). They
// read a lazily loaded value before converting, outside this fallback: a
// value that cannot be read (a file truncated under it) raises its read error,
// and running out of memory raises std::bad_alloc, rather than reading as the
// default.
template <class T, class Convert>
T ConvertedOr(T defValue, Convert&& convert) {
    // Handlers are tried in order, so EStreamError is rethrown before the EKorva handler could
    // turn it into the default. bad_variant_access comes from Arr on a mismatched array, and any
    // other exception passes through.
    try {
        return convert();
    } catch (const EStreamError&) {
        throw;
    } catch (const EKorva&) {
        return defValue;
    } catch (const std::bad_variant_access&) {
        return defValue;
    }
}
} // namespace

std::string TElement::GetAsStringDef(int idx, std::string_view defValue) {
    if (FVR == VR_SQ || FVR > VR_LAST) return std::string(defValue);
    // Loading happens here, outside ConvertedOr, so a read failure raises instead of giving the
    // default.
    EnsureLoaded();
    // Text held as text needs no conversion that could fail: the value or the default.
    const std::vector<std::string>* text = nullptr;
    if (IsAnsiVR(FVR))
        text = std::get_if<TVR_AnsiString>(&FValues);
    else if (IsWideVR(FVR))
        text = std::get_if<TVR_WideString>(&FValues);
    if (text) {
        // An index outside the values gives the default.
        if (idx < 0 || static_cast<size_t>(idx) >= text->size()) return std::string(defValue);
        const std::string& v = (*text)[static_cast<size_t>(idx)];
        // 8-bit text in ASCII is its own decoding (the system code page is UTF-8).
        return IsAnsiVR(FVR) && !codepage::IsAscii(v) ? Widen(v) : v;
    }
    // Non-text VRs go through GetAsStringIdx, and any EKorva or variant mismatch there gives the
    // default.
    return ConvertedOr(std::string(defValue), [&] {
        return idx < 0 || idx >= Count() ? std::string(defValue) : GetAsStringIdx(idx);
    });
}

// Gives a view into the stored value without copying; it stays valid until the values change. It
// returns false for a non-text VR, an index outside the values, or ANSI text with non-ASCII bytes
// that would need decoding.
bool TElement::GetAsTextView(int idx, std::string_view& text) {
    const bool ansi = IsAnsiVR(FVR);
    if (!ansi && !IsWideVR(FVR)) return false;
    EnsureLoaded();
    const std::vector<std::string>* values = nullptr;
    if (ansi)
        values = std::get_if<TVR_AnsiString>(&FValues);
    else
        values = std::get_if<TVR_WideString>(&FValues);
    if (!values || idx < 0 || static_cast<size_t>(idx) >= values->size()) return false;
    const std::string& v = (*values)[static_cast<size_t>(idx)];
    if (ansi && !codepage::IsAscii(v)) return false;
    text = v;
    return true;
}

std::string_view TElement::GetAsTextOrCopy(int idx, std::string& scratch) {
    // Uses the view when possible, otherwise a decoded copy kept in scratch, so the returned view
    // lives as long as scratch or the stored values.
    std::string_view v;
    if (GetAsTextView(idx, v)) return v;
    scratch = GetAsStringDef(idx, "");
    return scratch;
}

int32_t TElement::GetAsIntegerDef(int idx, int32_t defValue) {
    if (FVR > VR_LAST) return defValue;
    EnsureLoaded();
    // The index is checked inside the lambda against the loaded array. AT and UL are cast to
    // int32_t, so values above INT32_MAX do not keep their value. DS is parsed as a float and
    // rounded, and bad DS text yields defValue through the float default. VRs without a numeric
    // reading give the default.
    return ConvertedOr(defValue, [&]() -> int32_t {
        if (idx < 0 || static_cast<size_t>(idx) >= ArraySize(FValues)) return defValue;
        const size_t i = static_cast<size_t>(idx);
        switch (FVR) {
        case VR_AT: case VR_UL: return static_cast<int32_t>(Arr<TVR_LongWord>(FValues)[i]);
        case VR_SL: return Arr<TVR_LongInt>(FValues)[i];
        case VR_DS: return numconv::RoundToInt32(StrToFloatDef(Arr<TVR_AnsiString>(FValues)[i], defValue, '.'));
        case VR_FL: return numconv::RoundToInt32(Arr<TVR_Single>(FValues)[i]);
        case VR_FD: return numconv::RoundToInt32(Arr<TVR_Double>(FValues)[i]);
        case VR_IS: return StrToIntDef(Arr<TVR_AnsiString>(FValues)[i], defValue);
        case VR_SS: return Arr<TVR_SmallInt>(FValues)[i];
        case VR_US: return Arr<TVR_Word>(FValues)[i];
        default: return defValue;
        }
    });
}

double TElement::GetAsFloatDef(int idx, double defValue) {
    // For DS held as text the answer comes straight from StrToFloatDef. Example: "1.5" gives 1.5,
    // "abc" gives defValue. If the array is not text, the general path below runs.
    if (FVR == VR_DS) {
        // The common reading at once: a number held as text (the general path
        // below gives the same).
        EnsureLoaded();
        if (const auto* a = std::get_if<TVR_AnsiString>(&FValues))
            return idx < 0 || static_cast<size_t>(idx) >= a->size()
                       ? defValue
                       : StrToFloatDef((*a)[static_cast<size_t>(idx)], defValue, '.');
    }
    if (FVR > VR_LAST) return defValue;
    EnsureLoaded();
    return ConvertedOr(defValue, [&]() -> double {
        if (idx < 0 || static_cast<size_t>(idx) >= ArraySize(FValues)) return defValue;
        const size_t i = static_cast<size_t>(idx);
        switch (FVR) {
        case VR_DS: return StrToFloatDef(Arr<TVR_AnsiString>(FValues)[i], defValue, '.');
        case VR_FL: return Arr<TVR_Single>(FValues)[i];
        case VR_FD: return Arr<TVR_Double>(FValues)[i];
        // IS is read as an integer, so its default passes through RoundToInt32 and a fractional
        // default comes back as a whole number.
        case VR_IS: return StrToIntDef(Arr<TVR_AnsiString>(FValues)[i], numconv::RoundToInt32(defValue));
        case VR_SL: return Arr<TVR_LongInt>(FValues)[i];
        case VR_SS: return Arr<TVR_SmallInt>(FValues)[i];
        case VR_UL: return Arr<TVR_LongWord>(FValues)[i];
        case VR_US: return Arr<TVR_Word>(FValues)[i];
        default: return defValue;
        }
    });
}

TDateTime TElement::GetAsDatetimeDef(int idx, TDateTime defValue) {
    // Only DA, DT and TM have a date reading; text that does not parse gives defValue through the
    // parsers' Def forms.
    if (FVR != VR_DA && FVR != VR_DT && FVR != VR_TM) return defValue;
    EnsureLoaded();
    return ConvertedOr(defValue, [&] {
        if (idx < 0 || static_cast<size_t>(idx) >= ArraySize(FValues)) return defValue;
        const std::string& s = Arr<TVR_AnsiString>(FValues)[static_cast<size_t>(idx)];
        if (FVR == VR_DA) return dicomDA_to_DateTimeDef(s, defValue);
        if (FVR == VR_DT) return dicomDT_to_DateTimeDef(s, defValue);
        return dicomTM_to_DateTimeDef(s, defValue);
    });
}

// ---- Typed setters ------------------------------------------------------------

void TElement::SetAsDateTimeIdx(int idx, TDateTime t) {
    // The text is formatted first and the index checked next; the value is stored only after the
    // checks below pass, so a refused time leaves the old value.
    EnsureUnlinked();
    std::string s;
    switch (FVR) {
    case VR_DA: s = DateTime_to_dicomDA(t); break;
    case VR_DT: s = DateTime_to_dicomDT(t); break;
    case VR_TM: s = DateTime_to_dicomTM(t); break;
    default: throw EKorva(kTipizzazioneSet);
    }
    CheckIndex(idx);
    // A date outside years 1-9999 (NaN too) has no text of its VR: written,
    // it would read back as "00000000", no date at all; NaN or an infinity
    // as TM would read back as midnight.
    if (FVR == VR_TM) {
        if (!std::isfinite(t)) throw EConvertError("'" + numconv::FloatToText(t) + msg::TimeNotFinite);
    } else {
        int year = 0, month = 0, day = 0;
        DecodeDate(t, year, month, day);
        // A year of 0 from DecodeDate marks a value outside the calendar the formats can write.
        if (year == 0) throw EConvertError("'" + numconv::FloatToText(t) + msg::DateOutsideCalendar);
    }
    Arr<TVR_AnsiString>(FValues)[static_cast<size_t>(idx)] = s;
}

namespace {
// The integers a binary VR (and IS) holds.
bool IntegerRange(TVRCode vr, int64_t& lo, int64_t& hi) {
    switch (vr) {
    case VR_SS: lo = INT16_MIN; hi = INT16_MAX; return true;
    case VR_US: lo = 0; hi = UINT16_MAX; return true;
    case VR_SL: case VR_IS: lo = INT32_MIN; hi = INT32_MAX; return true;
    case VR_UL: lo = 0; hi = UINT32_MAX; return true;
    default: return false;
    }
}

// A number outside the VR's integers is refused: stored, it would wrap and
// read back as another number.
void CheckIntegerRange(TVRCode vr, int64_t n, std::string_view text) {
    // Example: 70000 for US or -1 for UL is refused; FL, FD, DS and AT pass through unchecked.
    int64_t lo = 0, hi = 0;
    if (IntegerRange(vr, lo, hi) && (n < lo || n > hi))
        throw EConvertError("'" + std::string(text) + msg::NotValidInteger);
}
} // namespace

void TElement::SetAsFloatIdx(int idx, double x) {
    EnsureUnlinked();
    switch (FVR) {
    case VR_DS: case VR_FL: case VR_FD: case VR_IS: case VR_SL: case VR_UL: case VR_SS: case VR_US: break;
    default: throw EKorva(kTipizzazioneSet);
    }
    CheckIndex(idx);
    // A number that has no text or no integer of the VR is refused: stored, it
    // would read back as something else (INF, the lowest 64-bit integer, 0).
    if (FVR == VR_DS && !std::isfinite(x))
        throw EConvertError("'" + numconv::FloatToText(x) + msg::NotValidFloat);
    // The check rounds first, so for SS 32767.4 passes and 32767.6 (rounding to 32768) is refused.
    // The negated test also refuses NaN, since every comparison with NaN is false.
    if (int64_t lo = 0, hi = 0; IntegerRange(FVR, lo, hi)) {
        const double r = std::nearbyint(x);
        if (!(r >= static_cast<double>(lo) && r <= static_cast<double>(hi)))
            throw EConvertError("'" + numconv::FloatToText(x) + msg::NotValidInteger);
    }
    const size_t i = static_cast<size_t>(idx);
    switch (FVR) {
    case VR_DS: Arr<TVR_AnsiString>(FValues)[i] = FloatToDS(x); break;
    // FL goes through ToSingle, which refuses finite values beyond float; infinities pass for FL
    // and FD.
    case VR_FL: Arr<TVR_Single>(FValues)[i] = ToSingle(x, numconv::FloatToText(x)); break;
    case VR_FD: Arr<TVR_Double>(FValues)[i] = x; break;
    case VR_IS: Arr<TVR_AnsiString>(FValues)[i] = std::to_string(numconv::RoundToInt64(x)); break;
    case VR_SL: Arr<TVR_LongInt>(FValues)[i] = static_cast<int32_t>(numconv::RoundToInt64(x)); break;
    case VR_UL: Arr<TVR_LongWord>(FValues)[i] = static_cast<uint32_t>(numconv::RoundToInt64(x)); break;
    case VR_SS: Arr<TVR_SmallInt>(FValues)[i] = static_cast<int16_t>(numconv::RoundToInt64(x)); break;
    // Only US remains for the default branch.
    default: Arr<TVR_Word>(FValues)[i] = static_cast<uint16_t>(numconv::RoundToInt64(x)); break;
    }
}

void TElement::SetAsIntegerIdx(int idx, int32_t n) {
    EnsureUnlinked();
    switch (FVR) {
    case VR_AT: case VR_UL: case VR_SL: case VR_DS: case VR_IS: case VR_FL: case VR_FD: case VR_SS: case VR_US: break;
    default: throw EKorva(kTipizzazioneSet);
    }
    CheckIndex(idx);
    // AT has no bound here, and a negative n becomes its unsigned pattern: -1 stores 0xFFFFFFFF.
    CheckIntegerRange(FVR, n, std::to_string(n));
    const size_t i = static_cast<size_t>(idx);
    switch (FVR) {
    case VR_AT: case VR_UL: Arr<TVR_LongWord>(FValues)[i] = static_cast<uint32_t>(n); break;
    case VR_SL: Arr<TVR_LongInt>(FValues)[i] = n; break;
    // An int32 prints to at most 11 characters ("-2147483648"), so DS text from here stays within
    // the 16-character limit.
    case VR_DS: case VR_IS: Arr<TVR_AnsiString>(FValues)[i] = std::to_string(n); break;
    // float holds integers exactly only up to 2^24, so 16777217 is stored as 16777216.
    case VR_FL: Arr<TVR_Single>(FValues)[i] = static_cast<float>(n); break;
    case VR_FD: Arr<TVR_Double>(FValues)[i] = n; break;
    case VR_SS: Arr<TVR_SmallInt>(FValues)[i] = static_cast<int16_t>(n); break;
    default: Arr<TVR_Word>(FValues)[i] = static_cast<uint16_t>(n); break;
    }
}

void TElement::SetAsStringIdx(int idx, std::string_view s) {
    EnsureUnlinked();
    // AT has no text parser here, and SQ holds items, not text.
    if (FVR == VR_AT || FVR == VR_SQ || FVR > VR_LAST) throw EKorva(kTipizzazioneSet);
    CheckIndex(idx);
    const size_t i = static_cast<size_t>(idx);
    switch (FVR) {
    case VR_FL: Arr<TVR_Single>(FValues)[i] = ToSingle(StrToFloat(s, '.'), s); break;
    case VR_FD: Arr<TVR_Double>(FValues)[i] = StrToFloat(s, '.'); break;
    case VR_SL: Arr<TVR_LongInt>(FValues)[i] = StrToInt(s); break;
    // A 64-bit parse is used so that text up to 4294967295 is read; "-1" parses but is then
    // refused by the range check.
    case VR_UL: {
        // The whole unsigned range is valid text for UL.
        int64_t v = 0;
        if (!TryStrToInt64(s, v)) StrToInt(s);
        CheckIntegerRange(FVR, v, s);
        Arr<TVR_LongWord>(FValues)[i] = static_cast<uint32_t>(v);
        break;
    }
    case VR_SS: case VR_US: {
        // Parsed as int32 and then bounded, so "70000" for US or "-1" for US is refused.
        const int32_t v = StrToInt(s);
        CheckIntegerRange(FVR, v, s);
        if (FVR == VR_SS)
            Arr<TVR_SmallInt>(FValues)[i] = static_cast<int16_t>(v);
        else
            Arr<TVR_Word>(FValues)[i] = static_cast<uint16_t>(v);
        break;
    }
    default:
        // IS and DS text is checked as given, blanks included, before storing. Wide VRs keep the
        // text as is; every other VR reaching here (ANSI text, OB and the like) is narrowed to the
        // system code page.
        if (FVR == VR_IS) CheckIntegerStringText(s);
        if (FVR == VR_DS) CheckDecimalStringText(s);
        if (IsWideVR(FVR))
            Arr<TVR_WideString>(FValues)[i] = std::string(s);
        else
            Arr<TVR_AnsiString>(FValues)[i] = Narrow(s);
        break;
    }
}

void TElement::SetAsString(std::string_view s) {
    // An element without values gets one; with values, only value 0 is replaced and the others
    // stay. The three setters below follow the same shape.
    if (Count() == 0) SetValueCount(1);
    SetAsStringIdx(0, s);
}

void TElement::SetAsInteger(int32_t n) {
    if (Count() == 0) SetValueCount(1);
    SetAsIntegerIdx(0, n);
}

void TElement::SetAsFloat(double x) {
    if (Count() == 0) SetValueCount(1);
    SetAsFloatIdx(0, x);
}

void TElement::SetAsDateTime(TDateTime t) {
    if (Count() == 0) SetValueCount(1);
    SetAsDateTimeIdx(0, t);
}

// ---- Multi-valued text --------------------------------------------------------

namespace {
// PN joins on '=' and the other accepted VRs on '\'. Only ANSI text VRs, LO, SH and PN are
// accepted, and false marks any other VR. el.Count() loads the values.
bool JoinValues(TElement& el, std::string& out) {
    const TVRCode vr = el.VR();
    char sep = '\\';
    if (vr == VR_PN)
        sep = '=';
    else if (!IsAnsiVR(vr) && vr != VR_LO && vr != VR_SH)
        return false;
    const size_t n = static_cast<size_t>(el.Count());
    out.clear();
    if (n == 0) return true;
    const bool ansi = IsAnsiVR(vr);
    const std::vector<std::string>& values = ansi ? static_cast<const std::vector<std::string>&>(
                                                        std::get<TVR_AnsiString>(el.Values()))
                                                  : std::get<TVR_WideString>(el.Values());
    // Exact size for ASCII values: the bytes plus n-1 separators. Example: "A","BC" gives 4 bytes,
    // "A\BC". Widened values may exceed it.
    size_t len = n - 1;
    for (size_t i = 0; i < n; ++i) len += values[i].size();
    out.reserve(len);
    for (size_t i = 0; i < n; ++i) {
        if (i) out += sep;
        if (ansi && !codepage::IsAscii(values[i]))
            out += Widen(values[i]);
        else
            out += values[i];
    }
    return true;
}
} // namespace

std::string TElement::AsMultipleString() {
    std::string out;
    // Raises for a VR that JoinValues refuses, and raises an unknown VR too.
    if (FVR > VR_LAST || !JoinValues(*this, out)) throw EKorva(kNonApplicabile);
    return out;
}

std::string TElement::GetAsMultipleStringDef(std::string_view defValue) {
    if (FVR > VR_LAST) return std::string(defValue);
    EnsureLoaded();
    // Read errors from EnsureLoaded above propagate; a refused VR gives the default.
    return ConvertedOr(std::string(defValue), [&] {
        std::string out;
        if (JoinValues(*this, out)) return out;
        return std::string(defValue);
    });
}

void TElement::SetValuesFromText(std::string_view text) {
    // A refused VR leaves the values as they are.
    if (!IsAnsiVR(FVR) && FVR != VR_LO && FVR != VR_SH && FVR != VR_PN) throw EKorva(kNonApplicabile);
    // Every IS or DS piece is checked before SetValueCount(0) drops the old values, so one bad
    // piece leaves them all in place. DS pieces are trimmed first, so blanks around them do not
    // count toward 16 characters.
    if (FVR == VR_IS) codec::ForEachValue(text, '\\', CheckIntegerStringText);
    if (FVR == VR_DS)
        codec::ForEachValue(text, '\\', [](std::string_view v) { CheckDecimalStringText(codec::TrimText(v)); });
    SetValueCount(0);
    // PN splits on '=' as JoinValues joins on it, so the two round-trip.
    const char sep = FVR == VR_PN ? '=' : '\\';
    if (IsAnsiVR(FVR)) {
        auto& a = Arr<TVR_AnsiString>(FValues);
        const bool uid = FVR == VR_UI;
        codec::ForEachValue(text, sep, [&](std::string_view v) {
            a.push_back(Narrow(uid ? codec::TrimRightNullSpace(v) : codec::TrimText(v)));
        });
    } else {
        auto& a = Arr<TVR_WideString>(FValues);
        codec::ForEachValue(text, sep, [&](std::string_view v) { a.emplace_back(codec::TrimText(v)); });
    }
}

// ---- Person names -------------------------------------------------------------

std::vector<std::string> TElement::GetGroups(std::string_view pn) { return SplitLimited(pn, '=', 3); }

// Group idxGroup (0 to 2) of a PN value; any other index gives an empty string.
std::string TElement::GetGroupPN(std::string_view pn, int idxGroup) { return PartLimited(pn, '=', 3, idxGroup); }

// Trailing empty groups are dropped, and groups past the third are ignored.
std::string TElement::SetGroups(const std::vector<std::string>& groups) { return JoinLimited(groups, '=', 3); }

// Example: "Doe^John" with "X" at group 2 gives "Doe^John==X". An index outside 0 to 2 leaves the
// groups as split and rejoined, so "A==" comes back as "A".
std::string TElement::SetGroupPN(std::string_view pn, std::string_view groupName, int idxGroup) {
    auto g = GetGroups(pn);
    if (idxGroup >= 0 && idxGroup < 3) {
        if (g.size() <= static_cast<size_t>(idxGroup)) g.resize(static_cast<size_t>(idxGroup) + 1);
        g[static_cast<size_t>(idxGroup)] = std::string(groupName);
    }
    return SetGroups(g);
}

// At most five components, split on '^'; text after the fifth separator is dropped.
std::vector<std::string> TElement::GetComponents(std::string_view pnGroup) { return SplitLimited(pnGroup, '^', 5); }

std::string TElement::GetComponentPN(std::string_view pnGroup, int idxComponent) {
    return PartLimited(pnGroup, '^', 5, idxComponent);
}

std::string TElement::SetComponents(const std::vector<std::string>& components) {
    return JoinLimited(components, '^', 5);
}

// Example: "Doe" with "John" at 1 gives "Doe^John". Setting the last component to an empty string
// removes it: "Doe^John" with "" at 1 gives "Doe".
std::string TElement::SetComponentPN(std::string_view pnGroup, std::string_view component, int idxComponent) {
    auto c = GetComponents(pnGroup);
    if (idxComponent >= 0 && idxComponent < 5) {
        if (c.size() <= static_cast<size_t>(idxComponent)) c.resize(static_cast<size_t>(idxComponent) + 1);
        c[static_cast<size_t>(idxComponent)] = std::string(component);
    }
    return SetComponents(c);
}

// ---- Dates, times and ages ----------------------------------------------------

namespace {
// True for an empty string as well.
bool AllDigits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No overflow check; callers pass at most four digits already known to be digits.
int Num(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}
} // namespace

bool TElement::TryDicomDA_to_DateTime(std::string_view s, TDateTime& dt) {
    // "yyyymmdd" or "yyyy.mm.dd", digits everywhere else.
    size_t m = 4, d = 6;
    if (s.size() == 10 && s[4] == '.' && s[7] == '.') {
        m = 5, d = 8;
    } else if (s.size() != 8) {
        return false;
    }
    // Subtracting '0' as unsigned char makes characters below '0' wrap past 9, so one comparison
    // refuses both sides.
    const auto digit = [&s](size_t k) { return static_cast<unsigned char>(s[k] - '0'); };
    unsigned any = 0;
    for (size_t k : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, m, m + 1, d, d + 1}) any |= digit(k) > 9;
    if (any) return false;
    const int year = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    // TryEncodeDate decides on month and day, so a month of 13 or a day past the month's end
    // fails.
    return TryEncodeDate(year, digit(m) * 10 + digit(m + 1), digit(d) * 10 + digit(d + 1), dt);
}

bool TElement::TryDicomTM_to_DateTime(std::string_view s, TDateTime& dt) {
    const auto digit = [&s](size_t k) { return static_cast<unsigned char>(s[k] - '0'); };
    // A fraction of 1 to 6 digits after "." is allowed and not kept.
    const size_t dot = s.find('.');
    if (dot != std::string_view::npos) {
        const size_t frac = s.size() - dot - 1;
        // A "." must be followed by 1 to 6 digits; the fraction is dropped from the result.
        if (frac == 0 || frac > 6) return false;
        for (size_t k = dot + 1; k < s.size(); ++k)
            if (digit(k) > 9) return false;
        s = s.substr(0, dot);
    }
    // "hh", "hhnn", "hhnnss", "hh:nn" or "hh:nn:ss": two digits at each field's place.
    std::array<size_t, 3> at{0, 2, 4};
    size_t fields = 0;
    // Example: "1230" gives two fields, 12:30:00; "12:30:45.5" gives 12:30:45. With a fraction and
    // nothing before it, s is empty and refused.
    if (s.size() >= 3 && s[2] == ':') {
        at = {0, 3, 6};
        if (s.size() == 5)
            fields = 2;
        else if (s.size() == 8 && s[5] == ':')
            fields = 3;
        else
            return false;
    } else if (s.size() == 2 || s.size() == 4 || s.size() == 6) {
        fields = s.size() / 2;
    } else {
        return false;
    }
    std::array<int, 3> v{0, 0, 0};
    for (size_t f = 0; f < fields; ++f) {
        const unsigned hi = digit(at[f]), lo = digit(at[f] + 1);
        if (hi > 9 || lo > 9) return false;
        v[f] = static_cast<int>(hi * 10 + lo);
    }
    // Missing fields stay 0; TryEncodeTime decides whether hours, minutes and seconds are in
    // range.
    return TryEncodeTime(v[0], v[1], v[2], 0, dt);
}

bool TElement::TryDicomDT_to_DateTime(std::string_view s, TDateTime& dt) {
    if (s.empty() ||
        !std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }))
        return false;
    // Offset from UTC ("&ZZXX"), with or without a fraction before it.
    const size_t sign = s.find_first_of("+-");
    if (sign != std::string_view::npos) {
        const std::string_view zone = s.substr(sign + 1);
        if ((zone.size() != 2 && zone.size() != 4) || !AllDigits(zone)) return false;
        s = s.substr(0, sign);
    }
    const size_t dot = s.find('.');
    if (dot != std::string_view::npos) {
        // A fraction may follow only the full 14 digits.
        if (dot != 14) return false;
        const std::string_view frac = s.substr(dot + 1);
        if (frac.empty() || frac.size() > 6 || !AllDigits(frac)) return false;
        s = s.substr(0, dot);
    }
    // Reduced precision: YYYY, YYYYMM, YYYYMMDD, then HH, HHMM, HHMMSS.
    if (!AllDigits(s)) return false;
    if (s.size() != 4 && s.size() != 6 && s.size() != 8 && s.size() != 10 && s.size() != 12 && s.size() != 14)
        return false;
    const int year = Num(s.substr(0, 4));
    // Month and day default to 1, so a 4-digit year alone gives the first day of that year at
    // midnight.
    const int month = s.size() >= 6 ? Num(s.substr(4, 2)) : 1;
    const int day = s.size() >= 8 ? Num(s.substr(6, 2)) : 1;
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(year, month, day, date)) return false;
    // Digits after the date (2, 4 or 6) are parsed as TM text, giving hours, hours and minutes, or
    // all three.
    if (s.size() > 8 && !TryDicomTM_to_DateTime(s.substr(8), time)) return false;
    dt = ComposeDateTime(date, time);
    return true;
}

// Raising forms of the three parsers: text that does not parse raises the matching format message.
TDateTime TElement::dicomDA_to_DateTime(std::string_view s) {
    TDateTime d = 0;
    if (!TryDicomDA_to_DateTime(s, d)) throw EKorva(msg::DicomDAFormat);
    return d;
}

TDateTime TElement::dicomTM_to_DateTime(std::string_view s) {
    TDateTime d = 0;
    if (!TryDicomTM_to_DateTime(s, d)) throw EKorva(msg::DicomTMFormat);
    return d;
}

TDateTime TElement::dicomDT_to_DateTime(std::string_view s) {
    TDateTime d = 0;
    if (!TryDicomDT_to_DateTime(s, d)) throw EKorva(msg::DicomDTFormat);
    return d;
}

// Def forms: text that does not parse gives defValue and nothing is raised.
TDateTime TElement::dicomDA_to_DateTimeDef(std::string_view s, TDateTime defValue) {
    TDateTime d = 0;
    return TryDicomDA_to_DateTime(s, d) ? d : defValue;
}

TDateTime TElement::dicomTM_to_DateTimeDef(std::string_view s, TDateTime defValue) {
    TDateTime d = 0;
    return TryDicomTM_to_DateTime(s, d) ? d : defValue;
}

TDateTime TElement::dicomDT_to_DateTimeDef(std::string_view s, TDateTime defValue) {
    TDateTime d = 0;
    return TryDicomDT_to_DateTime(s, d) ? d : defValue;
}

// FormatDateTime patterns for writing; DT carries no fraction or UTC offset, and the parsers above
// read these forms back.
std::string TElement::DateTime_to_dicomDA(TDateTime dt) { return FormatDateTime("yyyymmdd", dt); }
std::string TElement::DateTime_to_dicomDT(TDateTime dt) { return FormatDateTime("yyyymmddhhnnss", dt); }
std::string TElement::DateTime_to_dicomTM(TDateTime dt) { return FormatDateTime("hhnnss", dt); }

bool TElement::TryAgeToYears(std::string_view s, int& years) {
    // Exactly three digits and a unit letter. Days, months and weeks divide down with truncation:
    // "018M" gives 1 year, "364D" gives 0.
    if (s.size() != 4 || !AllDigits(s.substr(0, 3))) return false;
    const int n = Num(s.substr(0, 3));
    switch (s[3]) {
    case 'D': years = n / 365; return true;
    case 'M': years = n / 12; return true;
    case 'W': years = n / 52; return true;
    case 'Y': years = n; return true;
    default: return false;
    }
}

int TElement::AgeToYears(std::string_view s) {
    int y = 0;
    if (!TryAgeToYears(s, y)) throw EKorva(msg::DicomASFormat);
    return y;
}

int TElement::AgeToYearsDef(std::string_view s, int defValue) {
    int y = 0;
    return TryAgeToYears(s, y) ? y : defValue;
}

std::string TElement::YearsToAge(int anni) {
    // Only 0 to 999 fit three digits; the result is zero-padded, so 5 gives "005Y".
    if (anni < 0 || anni > 999) throw EKorva(msg::AgeOutOfRange);
    return PadLeft(std::to_string(anni), 3, U'0') + "Y";
}

bool TElement::TestUID(std::string_view valueUID) {
    // Only length and character set are checked, so "1..2" passes as well.
    return valueUID.size() <= 64 &&
           std::all_of(valueUID.begin(), valueUID.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::string TElement::TrimRightNull(std::string_view s) {
    // Only trailing NUL bytes are removed; trailing spaces stay.
    size_t e = s.size();
    while (e > 0 && s[e - 1] == '\0') --e;
    return std::string(s.substr(0, e));
}

std::string TElement::TrimRightNullOrSpace(std::string_view s) {
    return std::string(codec::TrimRightNullSpace(s));
}

void TElement::SwapEndian(void* buffer, size_t size) {
    // Reverses the bytes of one value of size bytes: the bytes 34 12 become 12 34. The buffer is
    // one value, not an array of values.
    auto* p = static_cast<uint8_t*>(buffer);
    std::reverse(p, p + size);
}

// ---- Character sets -----------------------------------------------------------

// Codes with code extensions read and write ISO 2022 text that starts in the
// sets the first term designates; encoding also uses the sets the further
// terms declare, designated by escape sequences.
std::string TElement::CodeChd_to_string(std::string_view s, uint8_t chdCode) {
    std::string_view g0, g1;
    if (CharSetIso2022Initial(chdCode, g0, g1)) return codepage::DecodeIso2022(s, {g0, g1}, {});
    // Without code extensions the code maps to one row of CharSetsDicom and is decoded through
    // that row's code page.
    return CodePageToUnicode(s, CharSetsDicom[CharSetRow(chdCode)].codePage);
}

namespace {
// The sets whose byte 0x5C is "¥" (JIS X 0201): there "¥" would be written as
// the value delimiter and read back as two values.
bool YenIsDelimiter(uint8_t row) {
    // Built once: a single-byte set qualifies when "¥" encodes to the backslash byte.
    static const auto rows = [] {
        std::array<bool, std::tuple_size_v<decltype(CharSetsDicom)>> r{};
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = !CharSetsDicom[i].MultiCh && UnicodeToCodePage("\u00A5", CharSetsDicom[i].codePage) == "\\";
        return r;
    }();
    return rows[row];
}
} // namespace

std::string TElement::string_to_CodeChd(std::string_view s, uint8_t chdCode) {
    std::string_view g0, g1;
    // With code extensions, encoding may also switch to the further declared sets.
    if (CharSetIso2022Initial(chdCode, g0, g1))
        return codepage::EncodeIso2022(s, {g0, g1}, {}, CharSetIso2022Extra(chdCode));
    const uint8_t row = CharSetRow(chdCode);
    constexpr std::string_view yen = "\u00A5";
    if (YenIsDelimiter(row) && s.find(yen) != std::string_view::npos) {
        // "?" instead: the value stays one value.
        std::string t(s);
        // The search resumes at p after each replacement; "?" is not "¥", so it is not found
        // again. Example: "A¥B" becomes "A?B" before encoding.
        for (size_t p = 0; (p = t.find(yen, p)) != std::string::npos;) t.replace(p, yen.size(), "?");
        return UnicodeToCodePage(t, CharSetsDicom[row].codePage);
    }
    return UnicodeToCodePage(s, CharSetsDicom[row].codePage);
}

// ---- Diagnostic text ----------------------------------------------------------

namespace {
// A VR beyond VR_LAST is shown with the name in VRNames[0].
std::string VRName(TVRCode vr) { return std::string(vr <= VR_LAST ? VRNames[vr] : VRNames[0]); }

// Tag, VR and the number of values in memory, as both logs begin a line.
std::string LogHead(const std::string& indent, uint32_t tag, TVRCode vr, size_t inMemory) {
    // Example: "(0010,0010)  PN   VM=1    ", with the value count padded to four columns.
    return indent + TagText(tag) + "  " + VRName(vr) + "   VM=" + PadRight(std::to_string(inMemory), 4, U' ') + " ";
}
} // namespace

void TElement::Log(std::vector<std::string>& Linee, int level, int32_t LimitLongValue) {
    // Two spaces of indent per level; a negative level indents nothing.
    const std::string indent(static_cast<size_t>(std::max(level, 0)) * 2, ' ');
    const size_t inMemory = ArraySize(FValues);
    const std::string head = LogHead(indent, FTag, FVR, inMemory);
    const TDictionaryRecord* rec = FindDictionaryRecord(FTag);
    const std::string desc = rec ? std::string("    ; ") + rec->Descrizione : std::string();
    // A value not yet loaded is reported, not read.
    if (FStato == STATO_NOT_LOADED) {
        Linee.push_back(head + "   no load in memory" + desc);
        return;
    }
    if (FVR == VR_SQ) {
        Linee.push_back(head + desc);
        const auto& items = Arr<TVR_Dataset>(FValues);
        for (size_t k = 0; k < items.size(); ++k) {
            // Each item gets a numbered header from 1, and its elements are logged two levels
            // deeper.
            Linee.push_back(indent + "  - Item n. " + std::to_string(k + 1) + " di SQ=" + TagText(FTag));
            items[k]->Log(Linee, level + 2, LimitLongValue);
        }
        return;
    }
    if (inMemory == 0 || FVR > VR_LAST) {
        Linee.push_back(head + desc);
        return;
    }
    // A negative limit means no limit. The test uses FLen, the element's length, rather than the
    // text length.
    const bool tooLong = LimitLongValue >= 0 && FLen > static_cast<uint32_t>(LimitLongValue);
    for (size_t i = 0; i < inMemory; ++i) {
        std::string v = tooLong ? " ... (too long) ..." : GetAsStringIdx(static_cast<int>(i));
        // Control characters become spaces so that each value stays on one log line; later values
        // align under the first with blank padding the width of the head.
        for (char& c : v)
            if (static_cast<unsigned char>(c) < 32) c = ' ';
        if (i == 0)
            Linee.push_back(head + ": " + v + desc);
        else
            Linee.push_back(std::string(head.size(), ' ') + ": " + v);
    }
}

// Same layout as the line version, written to the stream with CRLF endings: no dictionary
// description is written, control characters become '.', and the too-long marker text differs.
void TElement::Log(TStream& stream, int level, int32_t LimitLongValue) {
    const std::string indent(static_cast<size_t>(std::max(level, 0)) * 2, ' ');
    const size_t inMemory = ArraySize(FValues);
    const std::string head = LogHead(indent, FTag, FVR, inMemory);
    auto line = [&stream](const std::string& s) {
        stream.WriteBuffer(s.data(), s.size());
        stream.WriteBuffer("\r\n", 2);
    };
    if (FStato == STATO_NOT_LOADED) {
        line(head + "   no load in memory");
        return;
    }
    if (FVR == VR_SQ) {
        line(head);
        const auto& items = Arr<TVR_Dataset>(FValues);
        for (size_t k = 0; k < items.size(); ++k) {
            line(indent + "  - Item n. " + std::to_string(k + 1) + " di SQ=" + TagText(FTag));
            items[k]->Log(stream, level + 2, LimitLongValue);
        }
        return;
    }
    if (inMemory == 0 || FVR > VR_LAST) {
        line(head);
        return;
    }
    const bool tooLong = LimitLongValue >= 0 && FLen > static_cast<uint32_t>(LimitLongValue);
    for (size_t i = 0; i < inMemory; ++i) {
        // GetAsStringIdx loads the element if needed, so logging a linked value of undefined
        // length may read its fragments.
        std::string v = tooLong ? " ... too long ..." : GetAsStringIdx(static_cast<int>(i));
        for (char& c : v)
            if (static_cast<unsigned char>(c) < 32) c = '.';
        line((i == 0 ? head : std::string(head.size(), ' ')) + ": " + v);
    }
}

} // namespace korva
