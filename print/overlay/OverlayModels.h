#pragma once
// Corner texts of the film panels. TModelliOverlay holds the models of one
// model file, one per modality plus an optional default; TPrintOverlayLabel
// compiles a model against an image's data set and draws the four corners.
//
// Model file: lines before the first "[name]" line form the default model;
// each "[name]" line opens the model of that modality (a name may repeat: the
// later model wins). Model lines have the form q:text, q the corner: 0 top
// right, 1 top left, 2 bottom left, 3 bottom right.
//
// Placeholders of the print compiler have a fixed width and no blanks:
// "$(gggg,eeee)" (value 1), "$(gggg,eeee,v)" with v a hexadecimal digit 1..F
// (value v) or "*" (every value joined), either followed by ".d", d the
// number of decimals. A "$" that does not start one of these forms stays
// text. The compiled lines keep "#(n)" markers, filled at drawing time with
// parameter n (0 window width, 1 window centre, 2 frame number, 3 frames).
//
// The screen's compiler (display/study/OverlayInfo.h, TOverlayLabel) accepts
// more: placeholders through sequence items ("$(gggg,eeee>gggg,eeee)"), the
// value count (",#") and per-frame values ("#[k]") filled for the frame drawn.
// Here such placeholders are not understood and print as text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display/canvas.h"
#include "platform/geometry.h"
#include "print/overlay/PrintOverlayMessages.h"

namespace korva {

class TDataset;

class TModelliOverlay {
public:
    int32_t Count() const { return static_cast<int32_t>(FModelli.size()); }
    // Frees the models beyond n, adds empty unnamed ones up to n.
    void SetCount(int32_t n);
    int32_t IdxModelloDefault() const { return FIdxModelloDefault; }
    void SetIdxModelloDefault(int32_t idx) { FIdxModelloDefault = idx; }
    const std::string& Modality(int32_t idx) const { return FModalities.at(static_cast<size_t>(idx)); }
    const std::vector<std::string>& Modello(int32_t idx) const { return FModelli.at(static_cast<size_t>(idx)); }

    // No models, no default.
    void Clear();
    // Appends an empty model named modality and returns its lines.
    std::vector<std::string>& AddModello(std::string_view modality);
    // The last model named exactly modality (case matters); else the default
    // when there is one; else -1.
    int32_t FindIdxModello(std::string_view modality) const;
    // That model's lines, or nullptr.
    const std::vector<std::string>* FindModello(std::string_view modality) const;

    // A set of models is a few kilobytes; these bounds keep a wrong file
    // from taking the memory and the time of the process. Beyond them
    // MsgConfigTooLarge, and the models held stay as they are.
    static constexpr uintmax_t MaxConfigBytes = 1 << 20;
    static constexpr size_t MaxConfigLines = 20000;
    static constexpr auto& MsgConfigTooLarge = msg::OverlayConfigTooLarge;

    // The file's lines (UTF-8, or by its byte-order mark); raises EFOpenError
    // when it cannot be read.
    void LoadConfigFromFile(const std::filesystem::path& pathName);
    // Text split at line breaks.
    void LoadConfig(std::string_view configStr);
    void LoadConfig(const std::vector<std::string>& configLinees);

private:
    std::vector<std::string> FModalities;
    std::vector<std::vector<std::string>> FModelli;
    int32_t FIdxModelloDefault = -1;
};

// The answer to a "#(n)" marker.
using TGetParamEvent = std::function<std::string(int32_t idxParam)>;

class TPrintOverlayLabel {
public:
    static constexpr int CornerCount = 4;

    // Empties model and compiled lines of every corner.
    void Clear();
    // Appends to corner quad (0..3; another corner is ignored).
    void AddModelLine(int32_t quad, std::string_view modelLine);
    // The form "q:text": the text after the first ":" goes to corner q when
    // the part before it is an integer 0..3; any other line is ignored.
    void AddModelLine(std::string_view configLine);
    // Every line in order; nothing for nullptr.
    void AddModelLines(const std::vector<std::string>* lines);
    // Rebuilds the compiled lines: control characters of a model line are
    // dropped, placeholders expanded, and a line that is blank once expanded is
    // left out. Never raises.
    void Compile(const TDataset* ds);
    // One line expanded as Compile does, neither trimmed nor dropped; with no
    // data set every placeholder is empty.
    static std::string CompileLinea(const TDataset* ds, std::string_view linea);
    void CopyFrom(const TPrintOverlayLabel& ov);

    int32_t GetCountLines(int32_t quad) const;
    const std::vector<std::string>& ModelLines(int32_t quad) const { return FQ.at(static_cast<size_t>(quad)); }
    // Compiled line idx of corner quad (empty when there is none) with control
    // characters dropped and every "#(n)" marker replaced by OnGetParam(n) (n
    // -1 when the text between the parentheses is no integer; empty text
    // without a handler). Any other "#" stays.
    std::string LineParam(int32_t quad, int32_t idx) const;

    // A line of a corner as it is drawn: its text with the markers filled
    // (cut with "…" when the width asks for it), the x it is aligned at (its
    // right end for corners 0 and 3) and its top.
    struct TLine {
        int32_t Quad = 0;
        bool AlignRight = false;
        int32_t X = 0, Y = 0;
        std::string Text;
    };
    struct TLayout {
        TFont Font;
        int32_t LineHeight = 0;
        // Free pixels at the left and right edges; twice that between the
        // texts of a row.
        int32_t Margin = 2;
        std::vector<TLine> Lines;
    };
    // The corners on a device of size.X x size.Y: one line per font height
    // from y = 2 (corners 0, 1) or upward from y = size.Y - height - 2
    // (corners 2, 3), corners 0 and 3 right-aligned, corners 1 and 2
    // left-aligned. The font is fitted to the height (FittedFont), then to
    // the width: a left and a right line at the same height share it, a lone
    // line has it whole. Where the lines still do not fit at the readable
    // minimum (MinReadablePixels), the longer line of the row is cut: no two
    // texts of a cell, nor of side-by-side cells, overlap. pixelsPerMM is the
    // device's resolution (0: unknown).
    TLayout Layout(const TPoint& size, const TFont& font, float pixelsPerMM = 0) const;
    // The layout drawn in colour, transparent, each line clipped to the
    // space between the margins.
    void Draw(TCanvas& canvas, const TPoint& size, const TFont& font, uint32_t color, float pixelsPerMM = 0) const;
    // font, made smaller when the lines of a top and a bottom corner on the
    // same side would take more than two thirds of deviceHeight (a small cell
    // of a large grid): corner texts never cover each other or the image.
    TFont FittedFont(const TFont& font, int32_t deviceHeight) const;
    // The smallest character height the width fitting shrinks to: a size
    // that reads on paper whatever the requested one (the cells of an 8 x 8
    // grid hold their values whole at it), and never below MinReadableHeight
    // pixels, whatever the device's resolution.
    static constexpr float MinReadableMM = 2;
    static constexpr int32_t MinReadableHeight = 8;
    static int32_t MinReadablePixels(float pixelsPerMM);

    TGetParamEvent OnGetParam;

private:
    std::array<std::vector<std::string>, CornerCount> FQ;
    std::array<std::vector<std::string>, CornerCount> FLines;
};

} // namespace korva
