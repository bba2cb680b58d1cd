#include "display/study/OverlayInfo.h"

#include <algorithm>
#include <stdexcept>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "imaging/dicom/DicomPrint.h"
#include "platform/convert.h"

namespace korva {

namespace {

// A placeholder or marker that does not parse: its "$" or "#" stays literal.
struct EParse : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int kMaxDigitsPlaceholder = 5;
constexpr int kMaxDigitsMarker = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

class TScanner {
public:
    TScanner(std::string_view text, size_t pos) : s_(text), pos_(pos) {}
    size_t Pos() const { return pos_; }
    void SetPos(size_t p) { pos_ = p; }
    char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool Accept(char c) {
        if (Peek() != c || pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    void Expect(char c) {
        if (!Accept(c)) throw EParse(std::string("Non trovato carattere ") + c);
    }
    uint32_t Hex4() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = HexDigit(Peek());
            if (h < 0) throw EParse("ScanWordHex error");
            v = v * 16 + static_cast<uint32_t>(h);
            ++pos_;
        }
        return v;
    }
    int Number(int maxDigits) {
        int v = 0, n = 0;
        while (IsDigit(Peek())) {
            if (++n > maxDigits) throw EParse("ScanInt error");
            v = v * 10 + (Peek() - '0');
            ++pos_;
        }
        if (n == 0) throw EParse("ScanInt error");
        return v;
    }

private:
    std::string_view s_;
    size_t pos_;
};

// Compiles one placeholder at a time; per-frame values go to frames.
class TPlaceholderCompiler {
public:
    explicit TPlaceholderCompiler(std::vector<TOverlayLabel::TFrameValues>& frames) : frames_(frames) {}

    // The placeholder whose "$" is at s's position; s ends after it.
    std::string Placeholder(TScanner& s, const TDataset* ds) {
        s.Expect('$');
        s.Expect('(');
        return Path(s, ds);
    }

private:
    struct TStep {
        uint32_t tag = 0;
        int index = 0;  // -1: every value
        bool perFrame = false;
    };

    static TStep Step(TScanner& s) {
        TStep st;
        const uint32_t group = s.Hex4();
        s.Expect(',');
        st.tag = group << 16 | s.Hex4();
        if (s.Accept(',')) {
            if (s.Accept('*'))
                st.index = -1;
            else if (s.Accept('#'))
                st.perFrame = true;
            else
                st.index = s.Number(kMaxDigitsPlaceholder) - 1;  // ",0" gives -1, as ",*"
        }
        return st;
    }

    static int Decimals(TScanner& s) { return s.Accept('.') ? s.Number(kMaxDigitsPlaceholder) : -1; }

    // Steps joined by ">", then ")" and the decimals; ds may be null (the
    // path is only passed over).
    std::string Path(TScanner& s, const TDataset* ds) {
        for (;;) {
            const TStep st = Step(s);
            TElement* el = ds ? ds->findElement(st.tag) : nullptr;
            if (st.perFrame) return PerFrame(s, el);
            if (s.Accept('>')) {
                ds = el && el->VR() == VR_SQ && st.index >= 0 && st.index < el->Count() ? el->GetDatasetIdx(st.index)
                                                                                         : nullptr;
                continue;
            }
            s.Expect(')');
            return CornerValueText(el, st.index, Decimals(s));
        }
    }

    // E's values, or the remainder of the path in each of E's items, by frame.
    std::string PerFrame(TScanner& s, TElement* E) {
        const size_t k = frames_.size();
        frames_.emplace_back();
        if (s.Accept('>')) {
            const size_t from = s.Pos();
            const int items = E && E->VR() == VR_SQ ? E->Count() : 0;
            if (items == 0) Path(s, nullptr);
            for (int j = 0; j < items; ++j) {
                s.SetPos(from);
                std::string text = Path(s, E->GetDatasetIdx(j));
                frames_[k].push_back(std::move(text));
            }
        } else {
            s.Expect(')');
            const int d = Decimals(s);
            if (!E) throw EParse("Elemento per frame assente");
            const int n = E->Count();
            for (int j = 0; j < n; ++j) frames_[k].push_back(CornerValueText(E, j, d));
        }
        return "#[" + std::to_string(k) + "]";
    }

    std::vector<TOverlayLabel::TFrameValues>& frames_;
};

// line without its control characters, each `marker` replaced by what
// expand(position, out) appends (returning the position after the marker's
// text); a marker whose expansion raises stays as a literal character and the
// scan goes on after it.
template <class F>
std::string ExpandLine(std::string_view line, char marker, F expand) {
    std::string out;
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) < 32) {
            ++i;
        } else if (c != marker) {
            // The run of plain characters up to the next marker or control character at once.
            size_t j = i + 1;
            while (j < line.size() && line[j] != marker && static_cast<unsigned char>(line[j]) >= 32) ++j;
            out.append(line, i, j - i);
            i = j;
        } else {
            std::string text;
            try {
                i = expand(i, text);
                out += text;
            } catch (const std::exception&) {
                out += marker;
                ++i;
            }
        }
    }
    return out;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool BlankLine(std::string_view s) {
    for (char c : s)
        if (!IsBlankOrControl(c)) return false;
    return true;
}

} // namespace

void TOverlayLabel::Clear() {
    FModelSource.clear();
    for (auto& q : FQ) q.clear();
    for (auto& l : FLines) l.clear();
}

void TOverlayLabel::AddModelLine(int quad, std::string_view modelLine) {
    if (quad < 0 || quad >= CornerCount) return;
    FModelSource.clear();
    FQ[static_cast<size_t>(quad)].emplace_back(modelLine);
}

void TOverlayLabel::AddModelLine(std::string_view configLine) {
    const size_t colon = configLine.find(':');
    if (colon == std::string_view::npos) return;
    AddModelLine(StrToIntDef(configLine.substr(0, colon), -1), configLine.substr(colon + 1));
}

void TOverlayLabel::AddModelLines(std::span<const std::string> lines) {
    for (const std::string& line : lines) AddModelLine(std::string_view(line));
}

void TOverlayLabel::SetModelLines(std::span<const std::string> lines) {
    if (!lines.empty() && std::equal(lines.begin(), lines.end(), FModelSource.begin(), FModelSource.end())) {
        for (auto& l : FLines) l.clear();
        return;
    }
    Clear();
    AddModelLines(lines);
    FModelSource.assign(lines.begin(), lines.end());
}

void TOverlayLabel::Compile(const TDataset& ds) {
    for (auto& l : FLines) l.clear();
    FFrameTag.clear();
    TPlaceholderCompiler compiler(FFrameTag);
    for (int q = 0; q < CornerCount; ++q) {
        for (const std::string& model : FQ[static_cast<size_t>(q)]) {
            std::string out = ExpandLine(model, '$', [&](size_t at, std::string& text) {
                TScanner s(model, at);
                text += compiler.Placeholder(s, &ds);
                return s.Pos();
            });
            if (!BlankLine(out)) FLines[static_cast<size_t>(q)].push_back(std::move(out));
        }
    }
}

void TOverlayLabel::CopyFrom(const TOverlayLabel& ov) {
    if (&ov == this) return;
    Clear();
    FModelSource = ov.FModelSource;
    for (size_t q = 0; q < CornerCount; ++q) {
        FQ[q].insert(FQ[q].end(), ov.FQ[q].begin(), ov.FQ[q].end());
        FLines[q].insert(FLines[q].end(), ov.FLines[q].begin(), ov.FLines[q].end());
    }
    FFrameTag = ov.FFrameTag;
}

int TOverlayLabel::GetCountLines(int quad) const {
    if (quad < 0 || quad >= CornerCount) return 0;
    return static_cast<int>(FLines[static_cast<size_t>(quad)].size());
}

std::string TOverlayLabel::LineParam(int quad, int idx, std::span<const std::string> params, int frame) const {
    if (idx < 0 || idx >= GetCountLines(quad)) return {};
    const std::string& line = FLines[static_cast<size_t>(quad)][static_cast<size_t>(idx)];
    return ExpandLine(line, '#', [&](size_t at, std::string& out) {
        TScanner s(line, at + 1);
        if (s.Accept('(')) {
            const int n = s.Number(kMaxDigitsMarker);
            s.Expect(')');
            if (static_cast<size_t>(n) < params.size()) out += params[static_cast<size_t>(n)];
        } else if (s.Accept('[')) {
            const int n = s.Number(kMaxDigitsMarker);
            s.Expect(']');
            if (static_cast<size_t>(n) < FFrameTag.size() && frame >= 0 &&
                static_cast<size_t>(frame) < FFrameTag[static_cast<size_t>(n)].size())
                out += FFrameTag[static_cast<size_t>(n)][static_cast<size_t>(frame)];
        } else {
            throw EParse("marker");
        }
        return s.Pos();
    });
}

} // namespace korva
