#pragma once
// Test-only helpers: compare what TFileDicom read with what DCMTK reads from
// the same file, element by element, and run DCMTK's command-line tools.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dicom/FileDicom.h"
#include "dicom/tests/charset_examples.h"
#include "testsupport/korva_test.h"

extern char** environ;

namespace korva::testing {

namespace fs = std::filesystem;

inline std::vector<std::string> SplitPath(const std::string& s) {
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        const size_t e = s.find(':', p);
        out.push_back(s.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return out;
}

// DCMTK's text in UTF-8, with Specific Character Set kept as the file had it
// (the conversion rewrites it). False when DCMTK cannot convert the data set
// (its iconv here has no JIS X 0208): part of it may then be converted.
inline bool DcmtkToUtf8(DcmItem* ds) {
    OFString original;
    const bool had = ds->findAndGetOFStringArray(DCM_SpecificCharacterSet, original).good();
    const bool ok = ds->convertToUTF8().good();
    if (had)
        ds->putAndInsertOFStringArray(DCM_SpecificCharacterSet, original);
    else
        ds->findAndDeleteElement(DCM_SpecificCharacterSet);
    return ok;
}

// Runs a program with an argument vector (no shell); returns its exit status.
inline int Run(const std::vector<std::string>& args, const fs::path& outFile = {}) {
    return korva::test::RunExitCode(args, outFile, 0600);
}

inline bool HaveTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    for (const auto& dir : SplitPath(path ? path : ""))
        if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

inline std::string Tag(uint32_t t) {
    char b[16];
    snprintf(b, sizeof b, "(%04X,%04X)", t >> 16, t & 0xFFFF);
    return b;
}

inline std::string TrimAll(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && (static_cast<unsigned char>(s[b]) <= ' ')) ++b;
    while (e > b && (static_cast<unsigned char>(s[e - 1]) <= ' ')) --e;
    return s.substr(b, e - b);
}

inline std::vector<std::string> SplitRaw(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t p = 0;
    for (;;) {
        const size_t e = s.find(sep, p);
        out.push_back(s.substr(p, e == std::string::npos ? std::string::npos : e - p));
        if (e == std::string::npos) break;
        p = e + 1;
    }
    return out;
}

class Comparer {
public:
    std::vector<std::string> diffs;
    bool lazy = false;
    size_t compared = 0;
    // DCMTK could not convert the text to UTF-8 and holds the file's bytes:
    // plain ASCII compares as it is, a value that is one of the standard's
    // examples compares with the example's text, any other is listed here.
    bool rawText = false;
    std::vector<std::string> unverified;

    // The text DCMTK's value stands for; false when it cannot be told.
    bool TheirText(OFString& s, const std::string& where) {
        if (!rawText) return true;
        const std::string raw = s.c_str();
        if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == '\x1B' || (c & 0x80); })) return true;
        if (const auto t = ExampleText(raw)) {
            s = t->c_str();
            return true;
        }
        unverified.push_back(where + ": no UTF-8 text from DCMTK for [" + raw + "]");
        return false;
    }

    void Diff(const std::string& where, const std::string& what) {
        if (diffs.size() < 20) diffs.push_back(where + ": " + what);
    }

    // Raw value bytes of a DCMTK element in little endian, when it has them.
    static bool RawBytes(DcmElement* e, std::string& out) {
        const DcmEVR vr = e->getVR();
        Uint32 len = e->getLength();
        if (vr == EVR_OW || vr == EVR_lt || vr == EVR_ox) {
            Uint16* w = nullptr;
            if (len == 0) { out.clear(); return true; }
            if (e->getUint16Array(w).bad() || !w) return false;
            out.assign(reinterpret_cast<const char*>(w), len);
            return true;
        }
        if (vr == EVR_OF) {
            Float32* f = nullptr;
            if (len == 0) { out.clear(); return true; }
            if (e->getFloat32Array(f).bad() || !f) return false;
            out.assign(reinterpret_cast<const char*>(f), len);
            return true;
        }
        Uint8* b = nullptr;
        if (len == 0) { out.clear(); return true; }
        if (e->getUint8Array(b).good() && b) {
            out.assign(reinterpret_cast<const char*>(b), len);
            return true;
        }
        char* s = nullptr;
        if (e->getString(s).good() && s) {
            out.assign(s, len);
            return true;
        }
        return false;
    }

    void CompareElement(TElement& el, DcmElement* e, const std::string& path, bool explicitVR) {
        ++compared;
        const std::string where = path + Tag(el.Tag());
        const DcmEVR dvr = e->getVR();
        const uint8_t stateBefore = el.Stato();
        if (lazy && el.FLen != UNDEFINED_LENGTH && el.FLen > 256 && el.FVR != VR_SQ && stateBefore != STATO_NOT_LOADED)
            Diff(where, "long value loaded although LimitLen is 256");
        if (lazy && el.VR() == VR_OB && el.FLen == UNDEFINED_LENGTH) {
            // The fragment table must match DCMTK's pixel items.
            auto* pd = dynamic_cast<DcmPixelData*>(e);
            DcmPixelSequence* seq = nullptr;
            E_TransferSyntax xs = EXS_Unknown;
            const DcmRepresentationParameter* rp = nullptr;
            if (pd) pd->getOriginalRepresentationKey(xs, rp);
            if (pd && pd->getEncapsulatedRepresentation(xs, rp, seq).good() && seq) {
                const TTableFrameImage t = el.GetTableFrameImage();
                if (t.size() != seq->card()) Diff(where, "fragment table size " + std::to_string(t.size()));
                for (unsigned long i = 0; i < seq->card() && i < t.size(); ++i) {
                    DcmPixelItem* it = nullptr;
                    seq->getItem(it, i);
                    if (it && it->getLength() != t[i].Len) Diff(where, "fragment length " + std::to_string(i));
                }
            }
        }
        el.EnsureLoaded();
        const TVRCode vr = el.VR();
        const std::string ourName(VRNames[vr]);
        const std::string theirName = DcmVR(dvr).getValidVRName();
        const bool sameVR = ourName == theirName ||
                            (vr == VR_UNDEF && !explicitVR) ||
                            (vr == VR_OB && (dvr == EVR_ox || dvr == EVR_px)) ||
                            (vr == VR_OW && (dvr == EVR_ox || dvr == EVR_lt)) ||
                            (vr == VR_SS && (dvr == EVR_xs)) || (vr == VR_US && (dvr == EVR_xs)) ||
                            // DCMTK labels encapsulated pixel data OB whatever the file says
                            (vr == VR_OW && el.FLen == UNDEFINED_LENGTH && dvr == EVR_OB);
        if (!sameVR) {
            if (explicitVR && vr != VR_UNDEF) {
                Diff(where, "VR " + ourName + " vs " + theirName);
                return;
            }
            // Implicit VR (dictionaries differ) or letters we do not know:
            // compare the raw value where DCMTK has it, else the length.
            std::string raw;
            if (vr != VR_SQ && dvr != EVR_SQ && RawBytes(e, raw)) {
                const auto* a = std::get_if<TVR_AnsiString>(&el.FValues);
                std::string ours = a && !a->empty() ? (*a)[0] : std::string();
                if (a && vr != VR_UNDEF && vr != VR_UN && vr != VR_OB && vr != VR_OW) return;
                auto rtrim = [](std::string s) {
                    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
                    return s;
                };
                if (rtrim(ours) != rtrim(raw))
                    Diff(where, "bytes differ (VR " + ourName + " vs " + theirName + ")");
            }
            return;
        }
        switch (vr) {
        case VR_SQ: {
            auto* sq = dynamic_cast<DcmSequenceOfItems*>(e);
            const auto& items = std::get<TVR_Dataset>(el.FValues);
            if (!sq) {
                Diff(where, "not a sequence in DCMTK");
                return;
            }
            if (items.size() != sq->card()) {
                Diff(where, "items " + std::to_string(items.size()) + " vs " + std::to_string(sq->card()));
                return;
            }
            for (size_t i = 0; i < items.size(); ++i)
                CompareDataset(*items[i], sq->getItem(static_cast<unsigned long>(i)),
                               where + "[" + std::to_string(i + 1) + "]", explicitVR);
            return;
        }
        case VR_AT: {
            const auto& v = std::get<TVR_LongWord>(el.FValues);
            if (v.size() != e->getVM()) Diff(where, "VM");
            for (size_t i = 0; i < v.size() && i < e->getVM(); ++i) {
                DcmTagKey k;
                e->getTagVal(k, i);
                if ((uint32_t(k.getGroup()) << 16 | k.getElement()) != v[i]) Diff(where, "AT value");
            }
            return;
        }
        case VR_US: Numbers<uint16_t>(el, e, where, [&](unsigned long i) { Uint16 x = 0; e->getUint16(x, i); return x; }); return;
        case VR_SS: Numbers<int16_t>(el, e, where, [&](unsigned long i) { Sint16 x = 0; e->getSint16(x, i); return x; }); return;
        case VR_UL: Numbers<uint32_t>(el, e, where, [&](unsigned long i) { Uint32 x = 0; e->getUint32(x, i); return x; }); return;
        case VR_SL: Numbers<int32_t>(el, e, where, [&](unsigned long i) { Sint32 x = 0; e->getSint32(x, i); return x; }); return;
        case VR_FL: Numbers<float>(el, e, where, [&](unsigned long i) { Float32 x = 0; e->getFloat32(x, i); return x; }); return;
        case VR_FD: Numbers<double>(el, e, where, [&](unsigned long i) { Float64 x = 0; e->getFloat64(x, i); return x; }); return;
        case VR_OB: case VR_OW: case VR_OF: case VR_UN: {
            const auto& v = std::get<TVR_AnsiString>(el.FValues);
            if (el.FLen == UNDEFINED_LENGTH && (vr == VR_OB || vr == VR_OW)) {
                auto* pd = dynamic_cast<DcmPixelData*>(e);
                DcmPixelSequence* seq = nullptr;
                E_TransferSyntax xs = EXS_Unknown;
                const DcmRepresentationParameter* rp = nullptr;
                if (pd) pd->getOriginalRepresentationKey(xs, rp);
                if (!pd || pd->getEncapsulatedRepresentation(xs, rp, seq).bad() || !seq) {
                    Diff(where, "fragments not found in DCMTK");
                    return;
                }
                if (v.size() != seq->card()) {
                    Diff(where, "fragments " + std::to_string(v.size()) + " vs " + std::to_string(seq->card()));
                    return;
                }
                for (unsigned long i = 0; i < seq->card(); ++i) {
                    DcmPixelItem* it = nullptr;
                    seq->getItem(it, i);
                    std::string raw;
                    if (!it || !RawBytes(it, raw) || raw != v[i]) Diff(where, "fragment " + std::to_string(i));
                }
                return;
            }
            std::string raw;
            if (!RawBytes(e, raw)) {
                Diff(where, "no raw bytes in DCMTK");
                return;
            }
            const std::string ours = v.empty() ? std::string() : v[0];
            // DCMTK pads an odd value to even length in memory
            if ((ours.size() & 1) && raw.size() == ours.size() + 1 && raw.back() == '\0') raw.pop_back();
            if (ours != raw) Diff(where, "bytes differ, " + std::to_string(ours.size()) + " vs " + std::to_string(raw.size()));
            return;
        }
        case VR_LT: case VR_ST: case VR_UT: {
            const auto& v = std::get<TVR_WideString>(el.FValues);
            OFString s;
            e->getOFStringArray(s);
            if (!TheirText(s, where)) return;
            const std::string ours = v.empty() ? std::string() : v[0];
            if (TrimAll(ours) != TrimAll(s.c_str())) Diff(where, "text [" + ours + "] vs [" + s.c_str() + "]");
            return;
        }
        case VR_PN: {
            const auto& v = std::get<TVR_WideString>(el.FValues);
            OFString s;
            e->getOFStringArray(s);
            if (!TheirText(s, where)) return;
            std::vector<std::string> groups;
            for (auto& g : SplitRaw(s.c_str(), '=')) groups.push_back(TrimAll(g));
            while (!groups.empty() && groups.back().empty() && groups.size() > v.size()) groups.pop_back();
            if (groups != std::vector<std::string>(v.begin(), v.end()))
                Diff(where, "PN [" + std::string(s.c_str()) + "] has " + std::to_string(v.size()) + " groups");
            return;
        }
        default: {
            // Multi-valued text: DCMTK's own value split, compared trimmed.
            std::vector<std::string> ours;
            if (auto* a = std::get_if<TVR_AnsiString>(&el.FValues)) ours.assign(a->begin(), a->end());
            if (auto* w = std::get_if<TVR_WideString>(&el.FValues)) ours.assign(w->begin(), w->end());
            OFString all;
            e->getOFStringArray(all);
            if (!TheirText(all, where)) return;
            std::vector<std::string> theirs;
            if (e->getLength() > 0)
                for (auto& p : SplitRaw(all.c_str(), '\\')) theirs.push_back(TrimAll(p));
            // A trailing separator gives no value here (the rule of multi-valued text).
            if (theirs.size() == ours.size() + 1 && theirs.back().empty()) theirs.pop_back();
            // A value of nothing but padding: one empty value here, none in DCMTK.
            if (theirs.empty() && ours.size() == 1 && TrimAll(ours[0]).empty()) return;
            // the conversion to UTF-8 rewrites Specific Character Set inside items
            if (el.Tag() == 0x00080005u && theirs == std::vector<std::string>{"ISO_IR 192"}) return;
            for (auto& o : ours) o = TrimAll(o);
            if (ours != theirs) Diff(where, "values [" + std::string(all.c_str()) + "]");
            return;
        }
        }
    }

    template <class T, class F>
    void Numbers(TElement& el, DcmElement* e, const std::string& where, F get) {
        using Arr = std::conditional_t<std::is_same_v<T, uint16_t>, TVR_Word,
                    std::conditional_t<std::is_same_v<T, int16_t>, TVR_SmallInt,
                    std::conditional_t<std::is_same_v<T, uint32_t>, TVR_LongWord,
                    std::conditional_t<std::is_same_v<T, int32_t>, TVR_LongInt,
                    std::conditional_t<std::is_same_v<T, float>, TVR_Single, TVR_Double>>>>>;
        const auto& v = std::get<Arr>(el.FValues);
        if (v.size() != e->getVM()) {
            Diff(where, "VM " + std::to_string(v.size()) + " vs " + std::to_string(e->getVM()));
            return;
        }
        for (size_t i = 0; i < v.size(); ++i) {
            const T t = static_cast<T>(get(static_cast<unsigned long>(i)));
            if (std::memcmp(&t, &v[i], sizeof(T)) != 0) Diff(where, "value " + std::to_string(i));
        }
    }

    void CompareDataset(TDataset& oursAll, DcmItem* theirs, const std::string& path, bool explicitVR) {
        if (!theirs) {
            Diff(path, "missing DCMTK item");
            return;
        }
        // DCMTK drops the second of two elements with one tag; the data set keeps both.
        std::vector<TElement*> ours;
        for (int i = 0; i < oursAll.Count(); ++i) {
            TElement* el = oursAll.GetElementAt(i);
            if (i > 0 && oursAll.GetElementAt(i - 1)->Tag() == el->Tag()) continue;
            ours.push_back(el);
        }
        // Zeros after the last element end our data set (with a warning);
        // DCMTK reads them as an empty (0000,0000) element.
        std::vector<DcmElement*> their;
        for (unsigned long i = 0; i < theirs->card(); ++i) {
            DcmElement* e = theirs->getElement(i);
            if (path.empty() && e->getGTag() == 0 && e->getETag() == 0 && e->getLength() == 0 &&
                oursAll.findIndex(0) < 0)
                continue;
            their.push_back(e);
        }
        const unsigned long n = their.size();
        if (ours.size() != n) {
            std::string list;
            for (const TElement* el : ours) list += Tag(el->Tag());
            list += " vs ";
            for (DcmElement* e : their) list += Tag(uint32_t(e->getGTag()) << 16 | e->getETag());
            Diff(path, "element count " + std::to_string(ours.size()) + " vs " + std::to_string(n) + ": " + list);
            return;
        }
        for (unsigned long i = 0; i < n; ++i) {
            DcmElement* e = their[i];
            TElement* el = ours[i];
            const uint32_t tag = uint32_t(e->getGTag()) << 16 | e->getETag();
            if (el->Tag() != tag) {
                Diff(path, "tag " + Tag(el->Tag()) + " vs " + Tag(tag));
                return;
            }
            CompareElement(*el, e, path, explicitVR);
        }
    }
};

// Files DCMTK reads that these readers must refuse, with the reason.
inline const char* RequiredRefusal(const fs::path& /*p*/, DcmFileFormat& ff) {
    const DcmXfer x(ff.getDataset()->getOriginalXfer());
    if (x.getXfer() == EXS_DeflatedLittleEndianExplicit)
        return "deflated data set: the reader inflates nothing and refuses it clearly";
    return nullptr;
}

// Where our reading leaves out what DCMTK reads on leniently, DCMTK's reading
// is made to match (the warning of ours is checked by the codec's tests).
// Compares one file read by us (lazy or full) with DCMTK's reading. Returns
// the differences (empty when equal). With `unverified`, DCMTK's reading holds
// the file's bytes (its conversion failed) and the values that cannot be
// compared are added there.
inline std::vector<std::string> CompareWithDcmtk(TFileDicom& f, DcmFileFormat& ff, bool lazy,
                                                 std::vector<std::string>* unverified = nullptr) {
    Comparer c;
    c.lazy = lazy;
    c.rawText = unverified != nullptr;
    DcmDataset* ds = ff.getDataset();
    DcmMetaInfo* mi = ff.getMetaInfo();
    const E_TransferSyntax xs = ds->getOriginalXfer();
    const DcmXfer x(xs);
    const uint8_t ourSyntax = f.Dataset().getSyntaxCode();
    if (f.Dataset().Count() > 0) {
        const uint8_t want = x.isImplicitVR() ? SYNTAX_IMPLICIT_LE : x.isBigEndian() ? SYNTAX_EXPLICIT_BE : SYNTAX_EXPLICIT_LE;
        if (ourSyntax != want) c.Diff("syntax", std::to_string(ourSyntax) + " vs " + x.getXferName());
    }
    c.CompareDataset(f.MetaFile(), mi, "meta", true);
    c.CompareDataset(f.Dataset(), ds, "", !x.isImplicitVR());
    if (unverified) unverified->insert(unverified->end(), c.unverified.begin(), c.unverified.end());
    return c.diffs;
}

} // namespace korva::testing
