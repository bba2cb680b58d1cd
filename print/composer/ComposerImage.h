#pragma once
// One image placed in a film panel: its file and the display state the
// composer's tools change (window and level, zoom, pan, rotation, flips,
// inversion), with the text labels placed on it. The film page's channel
// draws the picture from this state, on the screen and in the output.
#include <QColor>
#include <QPointF>
#include <QRect>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace korva {

class TModelliOverlay;
class TPrintOverlayLabel;

namespace msg {
constexpr char FileNotExist[] = "File is not exsist";
}

// A text label on an image; its place is a fraction of the panel.
struct TImageLabel {
    std::string Text;
    QPointF Pos{0.1, 0.1};
    int32_t mmHeight = 6;
    std::string FontName = "Arial";
    uint32_t Color = 0xFFFFFF;    // 0x00BBGGRR
    uint32_t BkColor = 0x000000;  // 0x00BBGGRR
    bool Transparent = true;
    bool Bold = false;
    bool Italic = false;
};

// A measurement on an image, in image pixels (top-left based): a line,
// rectangle or ellipse from A to B; an angle with its vertex at A and arms
// to B and C. The page's film channel draws it as the print core annotation
// ObjId (0: not made yet; a reopened channel makes it again).
enum class TShapeKind : int32_t { Line, Rectangle, Ellipse, Angle };
struct TImageShape {
    TShapeKind Kind = TShapeKind::Line;
    QPointF A, B, C;
    bool Selected = false;
    uint64_t ObjId = 0;
};

// Corner texts and measurement settings every image draws with.
struct TImageTextSettings {
    int32_t mmHeightOverlay = 3;
    uint32_t coloreOverlay = 0x00FFFF;  // yellow
    std::string fontOverlay = "Arial";
};

class TComposerImage {
public:
    // Reads the first frame. A missing file raises "File is not exsist"; a
    // file that is not a readable image raises the error of the DICOM layer.
    // The corner texts follow the modality's model of models (else its
    // default model); without models they show name, modality, series and
    // image numbers, window and level.
    explicit TComposerImage(const std::filesystem::path& pathName, const TModelliOverlay* models = nullptr);
    ~TComposerImage();
    TComposerImage(const TComposerImage&) = delete;
    TComposerImage& operator=(const TComposerImage&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    int32_t Cols() const { return FCols; }
    int32_t Rows() const { return FRows; }
    const std::string& Modality() const { return FModality; }
    // The corner-text model the image was opened with, nullptr when none applied.
    const std::vector<std::string>* CornerModel() const { return FCorners ? &FModelLines : nullptr; }

    // Display state.
    double WW = 1, WL = 0;
    double Zoom = 1;      // 1: the image fits the panel
    QPointF Pan{0, 0};    // offset as a fraction of the panel's size
    int32_t Rotate = 0;   // quarter turns clockwise, 0..3
    bool FlipH = false, FlipV = false, Invert = false;
    bool Selected = true;
    bool OverlayVisible = true;
    std::vector<TImageLabel> Labels;
    std::vector<TImageShape> Shapes;

    void RotateLeft() { Rotate = (Rotate + 3) % 4; }
    void RotateRight() { Rotate = (Rotate + 1) % 4; }
    // Back to the state the file gave.
    void Reset();
    // The corner texts of corner quad (0 top right, 1 top left, 2 bottom
    // left, 3 bottom right) as drawn now.
    std::vector<std::string> CornerTexts(int32_t quad) const;
    bool HasSelectedShapes() const;
    void DeleteSelectedShapes();
    // Moves the picture by (dx, dy) of the panel's size.
    void DeltaPan(double dx, double dy) { Pan += QPointF(dx, dy); }

private:
    std::filesystem::path FPath;
    int32_t FCols = 0, FRows = 0;
    double FDefWW = 1, FDefWL = 0;
    std::string FModality, FPatient, FStudyDate, FSeriesText;
    std::unique_ptr<TPrintOverlayLabel> FCorners;  // compiled model, when one applies
    std::vector<std::string> FModelLines;
};

// Draws the text labels of an image placed in r.
void DrawImageLabels(QPainter& p, const QRect& r, double pixelsPerMM, const std::vector<TImageLabel>& labels);

// 0x00BBGGRR as a colour.
QColor ColorFromRec(uint32_t c);

} // namespace korva
