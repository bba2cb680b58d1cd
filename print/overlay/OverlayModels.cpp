/*
 * Compiles the film panels' corner-text models and lays them out for drawing. TModelliOverlay
 * parses a model file into named models, and the lines before any "[name]" header form a default
 * model; FindModello picks one model by modality. TPrintOverlayLabel files a model's "q:text"
 * lines into four corner lists (FQ), and Compile expands the "$(...)" placeholders against a data
 * set into the compiled lines (FLines). LineParam fills the "#(n)" markers through OnGetParam, and
 * Layout fits the font to the height, then once to the widest row, then elides whatever still
 * overflows. Compile must run after the model lines are added, because LineParam, FittedFont and
 * Layout read only the compiled lines.
 */
#include "print/overlay/OverlayModels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "imaging/dicom/DicomPrint.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/numconv.h"
#include "platform/textfile.h"

namespace korva {

namespace {

// The cast keeps bytes of 128 and above, such as those of UTF-8 sequences, out of both classes,
// and the space (32) is the only character that separates the two tests.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 32; }
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimRightBlanks(std::string_view s) {
    while (!s.empty() && IsBlankOrControl(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view TrimBlanks(std::string_view s) {
    s = TrimRightBlanks(s);
    while (!s.empty() && IsBlankOrControl(s.front())) s.remove_prefix(1);
    return s;
}

// -1 marks a non-hexadecimal character, and both Hex4 and the value index of ExpandPlaceholder
// rely on that.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Four characters as a hexadecimal number; any other character makes it 0.
uint32_t Hex4(std::string_view s) {
    uint32_t v = 0;
    for (char c : s) {
        const int h = HexValue(c);
        // A sign or a blank is not a digit here, so "$(+010,0010)" gives group 0, and
        // ExpandPlaceholder turns that into an empty expansion.
        if (h < 0) return 0;
        v = v * 16 + static_cast<uint32_t>(h);
    }
    return v;
}

// The film panels have a compiler of their own, apart from the viewer's corner
// texts: its placeholders have a fixed width and take no sequence paths or
// per-frame values, a "$" that breaks the fixed form stays text, and its "#(n)"
// markers ask the channel for any integer n. What both show for a value is one
// routine (CornerValueText).

// A value index that no element holds: ",0" names no value.
constexpr int32_t kNoValue = INT32_MAX;

// The placeholder whose "$" is at line[at]: its expansion into out and its
// length, or 0 when the fixed form does not hold (the "$" is then text).
size_t ExpandPlaceholder(const TDataset* ds, std::string_view line, size_t at, std::string& out) {
    const std::string_view p = line.substr(at);
    // The fixed form needs "$(" and a comma at offset 6. For example, "$(0010,0010)" has its ")"
    // at offset 11 and a length of 12.
    if (p.size() < 12 || p[1] != '(' || p[6] != ',') return 0;
    size_t len;
    int32_t idx = 0;
    if (p[11] == ')') {
        len = 12;
    } else if (p[11] == ',' && p.size() >= 14 && p[13] == ')') {
        len = 14;
        if (p[12] == '*') {
            idx = -1;
        } else {
            const int v = HexValue(p[12]);
            idx = v > 0 ? v - 1 : kNoValue;
        }
    } else {
        return 0;
    }
    int decimals = -1;
    // ".d" is consumed even when d is not a digit, in which case the decimals stay -1. For
    // example, "$(0028,0030,2).3" is 16 characters long with 3 decimals.
    if (p.size() >= len + 2 && p[len] == '.') {
        if (p[len + 1] >= '0' && p[len + 1] <= '9') decimals = p[len + 1] - '0';
        len += 2;
    }
    const uint32_t group = Hex4(p.substr(2, 4)), element = Hex4(p.substr(7, 4));
    // A placeholder naming group or element 0, including one with a non-hexadecimal digit, is
    // still consumed but adds no text.
    if (group == 0 || element == 0 || !ds) return len;
    // The group and element join into the 32-bit tag, so 0028 and 0030 give 0x00280030.
    std::string text = CornerValueText(ds->findElement(group << 16 | element), idx, decimals);
    // Control characters in a value become blanks so that the dropping of control characters in
    // LineParam cannot glue words together: "a\tb" is shown as "a b".
    for (char& c : text)
        if (IsControl(c)) c = ' ';
    out += text;
    return len;
}

} // namespace

// ---- TModelliOverlay

void TModelliOverlay::SetCount(int32_t n) {
    // A negative n counts as 0. Both vectors are resized together so that a model and its modality
    // keep the same index, and any added model gets the modality "".
    const size_t m = static_cast<size_t>(n < 0 ? 0 : n);
    FModelli.resize(m);
    FModalities.resize(m);
}

void TModelliOverlay::Clear() {
    FModelli.clear();
    FModalities.clear();
    // The default is an index into the vectors just emptied, so it has to be reset with them.
    FIdxModelloDefault = -1;
}

std::vector<std::string>& TModelliOverlay::AddModello(std::string_view modality) {
    FModalities.emplace_back(modality);
    return FModelli.emplace_back();
}

int32_t TModelliOverlay::FindIdxModello(std::string_view modality) const {
    // Scanning from the end makes the later of two models with the same name win.
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (FModalities[static_cast<size_t>(i)] == modality) return i;
    // The bounds check covers a default set by SetIdxModelloDefault, or left behind by SetCount,
    // that no longer names a model.
    if (FIdxModelloDefault >= 0 && FIdxModelloDefault < Count()) return FIdxModelloDefault;
    return -1;
}

const std::vector<std::string>* TModelliOverlay::FindModello(std::string_view modality) const {
    const int32_t i = FindIdxModello(modality);
    return i < 0 ? nullptr : &FModelli[static_cast<size_t>(i)];
}

void TModelliOverlay::LoadConfigFromFile(const std::filesystem::path& pathName) {
    // Measured before it is read: a file far beyond any set of models is refused.
    std::error_code ec;
    // The error-code overload does not throw, so an unreadable file is reported by
    // ReadTextFileLines instead.
    const uintmax_t size = std::filesystem::file_size(pathName, ec);
    if (!ec && size > MaxConfigBytes) throw EKorva(MsgConfigTooLarge);
    LoadConfig(ReadTextFileLines(pathName));
}

void TModelliOverlay::LoadConfig(std::string_view configStr) { LoadConfig(SplitTextLines(configStr)); }

void TModelliOverlay::LoadConfig(const std::vector<std::string>& configLinees) {
    // The check comes before Clear, so a refused configuration leaves the models already held
    // untouched.
    if (configLinees.size() > MaxConfigLines) throw EKorva(MsgConfigTooLarge);
    Clear();
    // open always points at the model appended last. It is reassigned after every AddModello,
    // which may reallocate FModelli, so the pointer never outlives a reallocation.
    std::vector<std::string>* open = nullptr;
    for (const std::string& line : configLinees) {
        if (!line.empty() && line[0] == '[') {
            const size_t close = line.find(']');
            // The name lies between "[" and the first "]", or runs to the end of the line when
            // there is no "]". "[ CT ]x" gives "CT" once trimmed, and the text after "]" is
            // ignored.
            const std::string_view name =
                std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1);
            open = &AddModello(TrimBlanks(name));
            continue;
        }
        // This runs only for lines before the first header, and it opens the default model just
        // once.
        if (!open) {
            open = &AddModello("");
            FIdxModelloDefault = Count() - 1;
        }
        // Trailing blanks and control characters, such as a carriage return, are removed, while
        // leading ones are kept. Blank lines are kept too; AddModelLine later drops them because
        // they have no ":".
        open->emplace_back(TrimRightBlanks(line));
    }
}

// ---- TPrintOverlayLabel

void TPrintOverlayLabel::Clear() {
    for (auto& q : FQ) q.clear();
    for (auto& l : FLines) l.clear();
}

void TPrintOverlayLabel::AddModelLine(int32_t quad, std::string_view modelLine) {
    if (quad < 0 || quad >= CornerCount) return;
    FQ[static_cast<size_t>(quad)].emplace_back(modelLine);
}

void TPrintOverlayLabel::AddModelLine(std::string_view configLine) {
    const size_t colon = configLine.find(':');
    if (colon == std::string_view::npos) return;
    // Only the first colon splits the line, so "0:Time: $(0008,0030)" gives corner 0 the text
    // "Time: $(0008,0030)". A part before the colon that is not an integer gives -1, which
    // AddModelLine rejects.
    AddModelLine(StrToIntDef(configLine.substr(0, colon), -1), configLine.substr(colon + 1));
}

void TPrintOverlayLabel::AddModelLines(const std::vector<std::string>* lines) {
    if (!lines) return;
    for (const std::string& line : *lines) AddModelLine(std::string_view(line));
}

std::string TPrintOverlayLabel::CompileLinea(const TDataset* ds, std::string_view linea) {
    std::string out;
    for (size_t i = 0; i < linea.size();) {
        const char c = linea[i];
        if (IsControl(c)) {
            ++i;
        } else if (c == '$') {
            const size_t len = ExpandPlaceholder(ds, linea, i, out);
            if (len == 0) out += c;
            // When the form fails, only the "$" is copied and the scan resumes at the next
            // character. "$$(0010,0010)" therefore gives "$" followed by the expanded value.
            i += len == 0 ? 1 : len;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

void TPrintOverlayLabel::Compile(const TDataset* ds) {
    for (int q = 0; q < CornerCount; ++q) {
        auto& lines = FLines[static_cast<size_t>(q)];
        lines.clear();
        for (const std::string& model : FQ[static_cast<size_t>(q)]) {
            std::string out = CompileLinea(ds, model);
            // A line is tested trimmed but stored untrimmed, so its blanks still count toward its
            // width in Layout.
            if (!TrimBlanks(out).empty()) lines.push_back(std::move(out));
        }
    }
}

void TPrintOverlayLabel::CopyFrom(const TPrintOverlayLabel& ov) {
    // OnGetParam is not copied, so the copy keeps its own handler.
    if (&ov == this) return;
    FQ = ov.FQ;
    FLines = ov.FLines;
}

int32_t TPrintOverlayLabel::GetCountLines(int32_t quad) const {
    if (quad < 0 || quad >= CornerCount) return 0;
    return static_cast<int32_t>(FLines[static_cast<size_t>(quad)].size());
}

std::string TPrintOverlayLabel::LineParam(int32_t quad, int32_t idx) const {
    if (idx < 0 || idx >= GetCountLines(quad)) return {};
    const std::string& line = FLines[static_cast<size_t>(quad)][static_cast<size_t>(idx)];
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (IsControl(c)) continue;
        // The ")" is searched for from i + 2, so "#(2)" calls OnGetParam(2) and "#(x)" calls
        // OnGetParam(-1). Without a ")" the "#" is copied as text. Setting i to close lets the
        // loop's ++i step past the ")".
        if (c == '#' && i + 1 < line.size() && line[i + 1] == '(') {
            const size_t close = line.find(')', i + 2);
            if (close != std::string::npos) {
                const int32_t n = StrToIntDef(std::string_view(line).substr(i + 2, close - i - 2), -1);
                if (OnGetParam) out += OnGetParam(n);
                i = close;
                continue;
            }
        }
        out += c;
    }
    return out;
}

TFont TPrintOverlayLabel::FittedFont(const TFont& font, int32_t deviceHeight) const {
    // The taller side: the lines of its top corner over those of its bottom one.
    const int64_t stack = std::max(GetCountLines(0) + GetCountLines(3), GetCountLines(1) + GetCountLines(2));
    const int64_t room = int64_t{std::max(deviceHeight, 0)} * 2 / 3;
    const int32_t h = TextExtent(font, "Wg").Y;
    // With deviceHeight 300 the room is 200. For h 20 and a stack of 15 the lines need 300, so a
    // font of height -24 becomes 24*200/300, which gives a height of -16.
    if (stack == 0 || h <= 0 || h * stack <= room) return font;
    TFont f = font;
    const int64_t size = std::abs(int64_t{font.Height});
    // The result is always a negative height of at least 1, whatever the sign of the height passed
    // in.
    f.Height = -static_cast<int32_t>(std::max<int64_t>(1, size * room / (h * stack)));
    return f;
}

namespace {

// The absolute value is taken in 64 bits so that a height of INT32_MIN cannot overflow, and the
// result is then capped at INT32_MAX.
int32_t FontSize(const TFont& f) { return static_cast<int32_t>(std::min<int64_t>(std::abs(int64_t{f.Height}), INT32_MAX)); }

} // namespace

int32_t TPrintOverlayLabel::MinReadablePixels(float pixelsPerMM) {
    // Out of range (and NaN) rounds to the lowest integer: the pixel floor holds.
    return std::max(MinReadableHeight, numconv::RoundToInt32(double{MinReadableMM} * pixelsPerMM));
}

TPrintOverlayLabel::TLayout TPrintOverlayLabel::Layout(const TPoint& size, const TFont& wanted,
                                                       float pixelsPerMM) const {
    struct TPlaced {
        TLine line;
        int32_t width = 0;
        int32_t budget = 0;
    };
    // The markers are filled once, before any placing, so OnGetParam runs once per line even when
    // place runs twice.
    std::array<std::vector<std::string>, CornerCount> texts;
    for (int32_t q = 0; q < CornerCount; ++q)
        for (int32_t i = 0; i < GetCountLines(q); ++i) texts[static_cast<size_t>(q)].push_back(LineParam(q, i));

    TLayout out;
    std::vector<TPlaced> placed;
    // Pairs of a left and a right line whose heights meet: they share the width.
    std::vector<std::pair<size_t, size_t>> rows;
    int32_t avail = 0, gap = 0;
    const auto place = [&](const TFont& font) {
        out.Font = font;
        out.LineHeight = TextExtent(font, "Wg").Y;
        const int32_t h = out.LineHeight;
        // The margin is a quarter of the line height but at least 2, so h 20 gives a margin of 5
        // and a gap of 10.
        out.Margin = std::max(2, h / 4);
        gap = 2 * out.Margin;
        avail = size.X - 2 * out.Margin;
        placed.clear();
        rows.clear();
        for (int32_t q = 0; q < CornerCount; ++q) {
            const bool top = q == 0 || q == 1;
            const bool alignRight = q == 0 || q == 3;
            const auto& lines = texts[static_cast<size_t>(q)];
            for (size_t i = 0; i < lines.size(); ++i) {
                // With size.Y 400 and h 20, the second bottom line (i 1) sits at 400-20-2-20 =
                // 358.
                const int64_t y = top ? 2 + int64_t(i) * h : int64_t{size.Y} - h - 2 - int64_t(i) * h;
                // The lines after this one lie further out, so the whole rest of the corner is
                // skipped. Keeping y within half the int32 range leaves room for adding h.
                if (y < INT32_MIN / 2 || y > INT32_MAX / 2) break;
                TPlaced p;
                p.line = {q, alignRight, alignRight ? size.X - out.Margin : out.Margin, static_cast<int32_t>(y),
                          lines[i]};
                p.width = lines[i].empty() ? 0 : TextExtent(font, lines[i]).X;
                p.budget = avail;
                placed.push_back(std::move(p));
            }
        }
        // Each left-aligned line is paired with every right-aligned line whose band [Y, Y+h)
        // overlaps its own. In a short cell a top line can also meet a bottom one, so a line may
        // belong to several rows.
        for (size_t a = 0; a < placed.size(); ++a)
            for (size_t b = 0; b < placed.size(); ++b) {
                const TLine &l = placed[a].line, &r = placed[b].line;
                if (!l.AlignRight && r.AlignRight && l.Y < r.Y + h && r.Y < l.Y + h) rows.emplace_back(a, b);
            }
    };
    place(FittedFont(wanted, size.Y));

    // Shrink once by the widest need, to the readable minimum at most.
    double ratio = 0;
    for (const TPlaced& p : placed) ratio = std::max(ratio, double(p.width) / std::max(avail, 1));
    for (const auto& [a, b] : rows)
        if (placed[a].width > 0 && placed[b].width > 0)
            ratio = std::max(ratio, double(placed[a].width + placed[b].width + gap) / std::max(avail, 1));
    const int32_t fitted = FontSize(out.Font);
    // least never exceeds the fitted size, so this step can only shrink the font.
    const int32_t least = std::min(fitted, MinReadablePixels(pixelsPerMM));
    if (ratio > 1 && fitted > least) {
        TFont f = out.Font;
        // With fitted 24 and a ratio of 1.2 the new height is -20. place then recomputes the
        // margin, avail and rows for that font.
        f.Height = -std::max(least, static_cast<int32_t>(std::floor(fitted / ratio)));
        place(f);
    }

    // What still does not fit is cut: the longer line of a row gives way,
    // down to half the row when the shorter one takes more than that.
    const int32_t half = (avail - gap) / 2;
    for (const auto& [a, b] : rows) {
        TPlaced &l = placed[a], &r = placed[b];
        if (l.width == 0 || r.width == 0 || l.width + r.width + gap <= avail) continue;
        TPlaced &longer = l.width >= r.width ? l : r, &shorter = l.width >= r.width ? r : l;
        // The longer line gets what the shorter one leaves, but at least half. With avail 200 and
        // gap 10, a pair of 40 and 300 gives budgets of 40 and 150, while a pair of 120 and 130
        // cuts both lines to 95.
        const int32_t longerBudget = std::max(avail - gap - shorter.width, half);
        // Taking the minimum keeps the tightest budget of every row a line belongs to.
        longer.budget = std::min(longer.budget, longerBudget);
        shorter.budget = std::min(shorter.budget, avail - gap - longerBudget);
    }
    out.Lines.reserve(placed.size());
    for (TPlaced& p : placed) {
        if (p.width > p.budget) p.line.Text = ElideText(out.Font, p.line.Text, p.budget);
        out.Lines.push_back(std::move(p.line));
    }
    return out;
}

void TPrintOverlayLabel::Draw(TCanvas& canvas, const TPoint& size, const TFont& wanted, uint32_t color,
                              float pixelsPerMM) const {
    const TLayout layout = Layout(size, wanted, pixelsPerMM);
    canvas.SelectFont(layout.Font);
    canvas.SetTextColor(color);
    canvas.SetBkMode(false);
    const int32_t h = layout.LineHeight;
    for (const TLine& l : layout.Lines) {
        canvas.SetTextAlign((l.AlignRight ? TA_RIGHT : TA_LEFT) | TA_TOP);
        // Each line is clipped to its own band between the margins, so an overlong line cannot
        // pass an edge margin.
        canvas.ExtTextOut(l.X, l.Y, ETO_CLIPPED, {layout.Margin, l.Y, size.X - layout.Margin, l.Y + h}, l.Text);
    }
}

} // namespace korva
