#pragma once
// TOverlayLabel: the four corner-text models of an image and the lines they
// compile to against the image's data set. A model line is text with
// placeholders "$(gggg,eeee[,n|,*|,#][>gggg,eeee...])[.d]" that name DICOM
// attributes, through sequence items if need be; compiling replaces each by
// the attribute's value once. What changes while the image is shown stays in
// the compiled line as a marker filled in at drawing time: "#(n)" is drawing
// parameter n (window width, window level, frame number, frame count), "#[k]"
// the value of per-frame placeholder k for the frame drawn.
//
// Corners: 0 top right, 1 top left, 2 bottom left, 3 bottom right.
//
// The film side has a compiler of its own (print/overlay/OverlayModels.h,
// TPrintOverlayLabel) with a narrower form: fixed-width "$(gggg,eeee[,v|,*])"
// placeholders only (v one hexadecimal digit), no ",#" value count, no ">"
// sequence paths, no per-frame "#[k]" markers, and models read from a file of
// [modality] sections. A model line meant for both keeps to that form.
// One thread at a time: compiled under the image's stream lock, read by the
// thread that draws.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korva {

class TDataset;

class TOverlayLabel {
public:
    static constexpr int CornerCount = 4;
    // Per-frame paths ("#>") nest at most this deep; a model line nested deeper
    // is refused whole and compiles to a line that names it.
    static constexpr int MaxNesting = 64;
    // Per-frame values of one "#[k]" marker, by frame (counted from 0).
    using TFrameValues = std::vector<std::string>;

    TOverlayLabel() = default;
    // Copies share the parsed model, as CopyFrom does.
    TOverlayLabel(const TOverlayLabel& ov) { CopyFrom(ov); }
    TOverlayLabel& operator=(const TOverlayLabel& ov) {
        CopyFrom(ov);
        return *this;
    }

    // Empties model and compiled lines of every corner; the per-frame values stay.
    void Clear();
    // Appends to corner quad (0..3; another corner is ignored).
    void AddModelLine(int quad, std::string_view modelLine);
    // The configuration form "q:text": text after the first ":" goes to corner
    // q when the part before it is an integer 0..3; any other line is ignored.
    void AddModelLine(std::string_view configLine);
    void AddModelLines(std::span<const std::string> lines);
    // Clear, then AddModelLines(lines). Images of one series share their
    // model: the models held stay as they are when they came from the same lines.
    void SetModelLines(std::span<const std::string> lines);
    // Rebuilds the compiled lines and per-frame values from the models. Never raises:
    // a placeholder that does not parse stays as plain text. The models are
    // parsed once, when added; this only looks the values up.
    void Compile(const TDataset& ds);
    // Clear, then the models, compiled lines and per-frame values of ov.
    void CopyFrom(const TOverlayLabel& ov);

    int GetCountLines(int quad) const;
    // Compiled line idx of corner quad with its markers filled in.
    std::string LineParam(int quad, int idx, std::span<const std::string> params, int frame) const;

    const std::vector<std::string>& ModelLines(int quad) const;
    // The compiled lines of corner quad (0..3; another raises std::out_of_range).
    std::vector<std::string> Lines(int quad) const;
    const std::vector<TFrameValues>& FrameTag() const { return FFrameTag; }

    struct TModel;

private:
    // The model for writing: one that was ever shared is copied first.
    TModel& OwnModel();
    void ClearLines();

    // The model lines, parsed once, with the lines SetModelLines made them
    // from. Shared by the images of a series and by copies, and never changed
    // once shared; null when empty.
    std::shared_ptr<TModel> FModel;
    // FModel was made by this label and never given out. Set by the label's
    // own writes only; a copy made from it (CopyFrom) clears it.
    mutable bool FModelOwned = false;
    // The compiled lines of every corner in corner order (one block for all
    // four), corner q's from FLineStart[q] up to FLineStart[q + 1].
    std::vector<std::string> FLineText;
    std::array<size_t, CornerCount + 1> FLineStart{};
    std::vector<TFrameValues> FFrameTag;
};

} // namespace korva
