#include "display/study/OverlayInfo.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "display/study/DisplayStudyMessages.h"
#include "imaging/dicom/DicomPrint.h"
#include "platform/convert.h"

namespace korva {

// The compiled model's parts. A named namespace, not an anonymous one: the
// model below is a member of a class with linkage and holds them.
namespace overlay_detail {

// A placeholder or marker that does not parse: its "$" or "#" stays literal.
struct EParse : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A model line whose per-frame paths nest deeper than TOverlayLabel::MaxNesting:
// the whole line is refused. Not a parse error, so that no placeholder
// handler takes it for one.
struct ENesting {};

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
        if (!Accept(c)) throw EParse(std::string(msg::OverlayCharNotFound) + c);
    }
    uint32_t Hex4() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = HexDigit(Peek());
            if (h < 0) throw EParse(msg::OverlayScanWordHex);
            v = v * 16 + static_cast<uint32_t>(h);
            ++pos_;
        }
        return v;
    }
    int Number(int maxDigits) {
        int v = 0, n = 0;
        while (IsDigit(Peek())) {
            if (++n > maxDigits) throw EParse(msg::OverlayScanInt);
            v = v * 10 + (Peek() - '0');
            ++pos_;
        }
        if (n == 0) throw EParse(msg::OverlayScanInt);
        return v;
    }

private:
    std::string_view s_;
    size_t pos_;
};

// One step of a placeholder's path: an attribute, and which of its values.
struct TStep {
    uint32_t tag = 0;
    int index = 0;  // -1: every value
    bool perFrame = false;
};

// A placeholder's path as parsed: steps joined by ">". The last step alone may
// be per-frame; the path after its ">" (if any) is read in each of its items.
struct TPath {
    std::vector<TStep> steps;
    int decimals = -1;
    std::unique_ptr<TPath> rest;
};

TStep ParseStep(TScanner& s) {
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

int ParseDecimals(TScanner& s) { return s.Accept('.') ? s.Number(kMaxDigitsPlaceholder) : -1; }

// The path after "$(", up to and with ")" and the decimals; depth counts the
// per-frame steps it lies in.
std::unique_ptr<TPath> ParsePath(TScanner& s, int depth = 0) {
    auto p = std::make_unique<TPath>();
    for (;;) {
        p->steps.push_back(ParseStep(s));
        if (s.Accept('>')) {
            if (!p->steps.back().perFrame) continue;
            if (depth + 1 > TOverlayLabel::MaxNesting) throw ENesting{};
            p->rest = ParsePath(s, depth + 1);
            return p;
        }
        s.Expect(')');
        p->decimals = ParseDecimals(s);
        return p;
    }
}

// Evaluates parsed placeholders against a data set; per-frame values go to frames.
class TPlaceholderEval {
public:
    explicit TPlaceholderEval(std::vector<TOverlayLabel::TFrameValues>& frames) : frames_(frames) {}

    // Appends the placeholder's text to out. ds may be null (every attribute is then absent).
    void Path(std::string& out, const TPath& p, const TDataset* ds) {
        for (size_t i = 0;; ++i) {
            const TStep& st = p.steps[i];
            TElement* el = ds ? ds->findElement(st.tag) : nullptr;
            if (st.perFrame) return PerFrame(out, p, el);
            if (i + 1 == p.steps.size()) return AppendCornerValueText(out, el, st.index, p.decimals);
            ds = el && el->VR() == VR_SQ && st.index >= 0 && st.index < el->Count() ? el->GetDatasetIdx(st.index)
                                                                                     : nullptr;
        }
    }

private:
    // E's values, or the rest of the path in each of E's items, by frame.
    void PerFrame(std::string& out, const TPath& p, TElement* E) {
        const size_t k = frames_.size();
        frames_.emplace_back();
        if (p.rest) {
            const int items = E && E->VR() == VR_SQ ? E->Count() : 0;
            // With no items the rest still leaves its markers, as it does with some.
            if (items == 0) {
                std::string ignored;
                Path(ignored, *p.rest, nullptr);
            }
            for (int j = 0; j < items; ++j) {
                std::string text;
                Path(text, *p.rest, E->GetDatasetIdx(j));
                frames_[k].push_back(std::move(text));
            }
        } else {
            if (!E) throw EParse(msg::OverlayFrameElementMissing);
            const int n = E->Count();
            for (int j = 0; j < n; ++j) frames_[k].push_back(CornerValueText(E, j, p.decimals));
        }
        out += "#[";
        out += std::to_string(k);
        out += ']';
    }

    std::vector<TOverlayLabel::TFrameValues>& frames_;
};

// Walks line without its control characters: runs of plain text go to
// plain(text), each `marker` to expand(position), which returns the position
// after the marker's text; a marker whose expansion raises goes to plain as a
// literal character and the walk goes on after it.
template <class P, class F>
void ScanLine(std::string_view line, char marker, P plain, F expand) {
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (static_cast<unsigned char>(c) < 32) {
            ++i;
        } else if (c != marker) {
            // The run of plain characters up to the next marker or control character at once.
            size_t j = i + 1;
            while (j < line.size() && line[j] != marker && static_cast<unsigned char>(line[j]) >= 32) ++j;
            plain(line.substr(i, j - i));
            i = j;
        } else {
            try {
                i = expand(i);
            } catch (const ENesting&) {
                throw;
            } catch (const std::exception&) {
                plain(line.substr(i, 1));
                ++i;
            }
        }
    }
}

// line with each `marker` replaced by what expand(position, out) appends (see ScanLine).
template <class F>
std::string ExpandLine(std::string_view line, char marker, F expand) {
    std::string out;
    ScanLine(
        line, marker, [&](std::string_view text) { out += text; },
        [&](size_t at) {
            std::string text;
            const size_t next = expand(at, text);
            out += text;
            return next;
        });
    return out;
}

// What a refused model line shows: the message, the limit, then the line's start.
constexpr const auto& kRefusedNesting = msg::RefusedNesting;
constexpr size_t kRefusedShown = 40;

// The first n characters of UTF-8 text, then "..." when there were more.
std::string CutCharacters(std::string_view text, size_t n) {
    size_t at = 0, count = 0;
    while (at < text.size() && count < n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
        ++count;
    }
    return at < text.size() ? std::string(text.substr(0, at)) + "..." : std::string(text);
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

bool BlankLine(std::string_view s) {
    for (char c : s)
        if (!IsBlankOrControl(c)) return false;
    return true;
}

// A model line parsed: plain text (placeholder null) or a placeholder with its
// own text, which is shown instead when its per-frame attribute is absent.
struct TLineCode {
    struct TPiece {
        std::string text;
        std::shared_ptr<const TPath> placeholder;
    };
    std::vector<TPiece> pieces;

    explicit TLineCode(std::string_view line) {
        try {
            Parse(line);
        } catch (const ENesting&) {
            // Shown in its corner instead: which line, and why.
            pieces.clear();
            pieces.push_back({std::string(kRefusedNesting) + std::to_string(TOverlayLabel::MaxNesting) + "): " +
                                  CutCharacters(line, kRefusedShown),
                              nullptr});
        }
    }

    void Parse(std::string_view line) {
        // A placeholder that does not parse leaves its "$" as text.
        std::string plain;
        ScanLine(
            line, '$', [&](std::string_view text) { plain += text; },
            [&](size_t at) {
                TScanner s(line, at);
                s.Expect('$');
                s.Expect('(');
                std::shared_ptr<const TPath> path = ParsePath(s);
                if (!plain.empty()) pieces.push_back({std::move(plain), nullptr});
                plain.clear();
                pieces.push_back({std::string(line.substr(at, s.Pos() - at)), std::move(path)});
                return s.Pos();
            });
        if (!plain.empty()) pieces.push_back({std::move(plain), nullptr});
    }

    std::string Expand(TPlaceholderEval& eval, const TDataset& ds) const {
        std::string out;
        for (const TPiece& p : pieces) {
            if (!p.placeholder) {
                out += p.text;
                continue;
            }
            const size_t before = out.size();
            try {
                eval.Path(out, *p.placeholder, &ds);
            } catch (const std::exception&) {
                // Its text stands, as a placeholder that does not parse would.
                out.resize(before);
                out += p.text;
            }
        }
        return out;
    }
};

} // namespace overlay_detail

using namespace overlay_detail;

struct TOverlayLabel::TModel {
    std::array<std::vector<std::string>, CornerCount> lines;
    std::array<std::vector<TLineCode>, CornerCount> code;
    // The lines SetModelLines made the model from; empty once it was changed otherwise.
    std::vector<std::string> source;
};

namespace {

// The model this thread made last: the images of a series, and most studies,
// share one model.
thread_local std::shared_ptr<TOverlayLabel::TModel> tLastModel;

} // namespace

TOverlayLabel::TModel& TOverlayLabel::OwnModel() {
    if (!FModel || !FModelOwned) {
        FModel = FModel ? std::make_shared<TModel>(*FModel) : std::make_shared<TModel>();
        FModelOwned = true;
    }
    return *FModel;
}

void TOverlayLabel::Clear() {
    FModel.reset();
    ClearLines();
}

void TOverlayLabel::AddModelLine(int quad, std::string_view modelLine) {
    if (quad < 0 || quad >= CornerCount) return;
    TModel& m = OwnModel();
    m.source.clear();
    m.lines[static_cast<size_t>(quad)].emplace_back(modelLine);
    m.code[static_cast<size_t>(quad)].emplace_back(modelLine);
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
    const auto madeFrom = [&](const std::shared_ptr<TModel>& m) {
        return m && !lines.empty() && std::equal(lines.begin(), lines.end(), m->source.begin(), m->source.end());
    };
    ClearLines();
    if (madeFrom(FModel)) return;
    if (madeFrom(tLastModel)) {
        FModel = tLastModel;
        FModelOwned = false;
        return;
    }
    FModel.reset();
    if (lines.empty()) return;
    AddModelLines(lines);
    if (!FModel) return;  // no line for any corner
    FModel->source.assign(lines.begin(), lines.end());
    tLastModel = FModel;
    FModelOwned = false;
}

void TOverlayLabel::Compile(const TDataset& ds) {
    ClearLines();
    FFrameTag.clear();
    if (!FModel) return;
    TPlaceholderEval eval(FFrameTag);
    size_t lines = 0;
    for (const auto& code : FModel->code) lines += code.size();
    FLineText.reserve(lines);
    for (size_t q = 0; q < CornerCount; ++q) {
        FLineStart[q] = FLineText.size();
        for (const TLineCode& code : FModel->code[q]) {
            std::string out = code.Expand(eval, ds);
            if (!BlankLine(out)) FLineText.push_back(std::move(out));
        }
    }
    FLineStart[CornerCount] = FLineText.size();
}

void TOverlayLabel::CopyFrom(const TOverlayLabel& ov) {
    if (&ov == this) return;
    FModel = ov.FModel;
    FModelOwned = ov.FModelOwned = false;
    FLineText = ov.FLineText;
    FLineStart = ov.FLineStart;
    FFrameTag = ov.FFrameTag;
}

const std::vector<std::string>& TOverlayLabel::ModelLines(int quad) const {
    static const std::array<std::vector<std::string>, CornerCount> kNone;
    return (FModel ? FModel->lines : kNone).at(static_cast<size_t>(quad));
}

void TOverlayLabel::ClearLines() {
    FLineText.clear();
    FLineStart.fill(0);
}

std::vector<std::string> TOverlayLabel::Lines(int quad) const {
    if (quad < 0 || quad >= CornerCount) throw std::out_of_range(msg::OverlayQuadrantOutOfRange);
    const auto first = FLineText.begin() + static_cast<std::ptrdiff_t>(FLineStart[static_cast<size_t>(quad)]);
    return {first, first + GetCountLines(quad)};
}

int TOverlayLabel::GetCountLines(int quad) const {
    if (quad < 0 || quad >= CornerCount) return 0;
    return static_cast<int>(FLineStart[static_cast<size_t>(quad) + 1] - FLineStart[static_cast<size_t>(quad)]);
}

std::string TOverlayLabel::LineParam(int quad, int idx, std::span<const std::string> params, int frame) const {
    if (idx < 0 || idx >= GetCountLines(quad)) return {};
    const std::string& line = FLineText[FLineStart[static_cast<size_t>(quad)] + static_cast<size_t>(idx)];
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
            throw EParse(msg::OverlayMarkerUnknown);
        }
        return s.Pos();
    });
}

} // namespace korva
