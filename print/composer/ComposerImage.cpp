/*
 * Opens a DICOM file for one film-composer panel. It refuses files that are not regular or whose
 * first frame cannot be read, then keeps the size, the default window and level, and some text
 * fields. When overlay models apply, it compiles the modality's model (else the default model)
 * into corner labels whose window parameters are read live at drawing time. Reset restores the
 * display state to the file's defaults, and CornerTexts draws from the compiled model or from a
 * fixed four-corner list.
 */
#include "print/composer/ComposerImage.h"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "dicom/Dataset.h"
#include "dicom/DicomRecords.h"
#include "dicom/Element.h"
#include "dicom/FileDicom.h"
#include "imaging/core/matrixes.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "platform/stream.h"
#include "print/overlay/OverlayModels.h"

namespace korva {

// The low byte is red. For example, 0x00FFFF gives red 255, green 255 and blue 0.
QColor ColorFromRec(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TComposerImage::TComposerImage(const std::filesystem::path& pathName, const TModelliOverlay* models)
    : FPath(pathName) {
    std::error_code ec;
    // A path that is missing, is not a regular file or cannot be checked all raise the same error.
    if (!std::filesystem::is_regular_file(pathName, ec)) throw EKorva(msg::FileNotExist);
    TFileDicom f;
    f.Load(pathName, SYNTAX_UNDEF, LOAD_ALL_LINKED);
    const TDataset& ds = f.Dataset();
    TRecImagePixel ip;
    DatasetToRecImagePixel(ip, ds, TImagePixelReading::Print);
    if (!f.OwnedStream()) throw EKorva(msg::FileNotExist);
    {
        // A file whose first frame cannot be read is refused here, not when drawn.
        TMatrice2D frame;
        // The frame read here is thrown away; only success matters.
        ReadFrameToMatrice2D(*f.OwnedStream(), frame, ip, 0);
    }
    FCols = ip.cols;
    FRows = ip.rows;
    // A window of 0 or less becomes 1, so the width is never zero.
    FDefWW = ip.Window > 0 ? ip.Window : 1;
    FDefWL = ip.Level;
    FModality = ds.GetValueAsStringsDef(0x00080060, "", 0);
    FPatient = ds.GetValueAsStringsDef(0x00100010, "", 0);
    // DICOM person names separate their parts with '^'.
    std::replace(FPatient.begin(), FPatient.end(), '^', ' ');
    FStudyDate = ds.GetValueAsStringsDef(0x00080020, "", 0);
    const std::string series = ds.GetValueAsStringsDef(0x00200011, "", 0);
    const std::string inst = ds.GetValueAsStringsDef(0x00200013, "", 0);
    // The text is made when either number is present; series "3" with no image number gives "Se: 3
    // Im: ".
    if (!series.empty() || !inst.empty()) FSeriesText = "Se: " + series + "  Im: " + inst;
    if (models) {
        const std::vector<std::string>* model = models->FindModello(FModality);
        // A negative default index means no default model.
        if (!model && models->IdxModelloDefault() >= 0) model = &models->Modello(models->IdxModelloDefault());
        if (model) {
            FModelLines = *model;
            FCorners = std::make_unique<TPrintOverlayLabel>();
            FCorners->AddModelLines(model);
            FCorners->Compile(&ds);
            // Window width, centre, frame (from 1) and frames, at drawing time.
            FCorners->OnGetParam = [this](int32_t n) -> std::string {
                switch (n) {
                case 0: return std::to_string(std::lround(WW));
                case 1: return std::to_string(std::lround(WL));
                case 2:
                case 3: return "1";
                default: return {};
                }
            };
        }
    }
    // The display state starts at the file's window and level.
    Reset();
}

TComposerImage::~TComposerImage() = default;

void TComposerImage::Reset() {
    WW = FDefWW;
    WL = FDefWL;
    Zoom = 1;
    Pan = {0, 0};
    Rotate = 0;
    FlipH = FlipV = Invert = false;
}

std::vector<std::string> TComposerImage::CornerTexts(int32_t quad) const {
    std::vector<std::string> lines;
    if (FCorners) {
        for (int32_t i = 0; i < FCorners->GetCountLines(quad); ++i) lines.push_back(FCorners->LineParam(quad, i));
        return lines;
    }
    // The quads in order hold modality, patient, series text, then window and level; an empty
    // entry or a quad outside 0..3 gives no line.
    const std::string wl = "W:" + std::to_string(std::lround(WW)) + " L:" + std::to_string(std::lround(WL));
    const std::string fixed[4] = {FModality, FPatient, FSeriesText, wl};
    if (quad >= 0 && quad < 4 && !fixed[quad].empty()) lines.push_back(fixed[quad]);
    return lines;
}

void DrawImageLabels(QPainter& p, const QRect& r, double pixelsPerMM, const std::vector<TImageLabel>& labels) {
    for (const TImageLabel& l : labels) {
        QFont f(ToQString(l.FontName));
        f.setBold(l.Bold);
        f.setItalic(l.Italic);
        // Height in millimetres is turned into pixels, at least 1. For example, 6 mm at 3.78 px/mm
        // gives lround(22.68), which is 23.
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(l.mmHeight * pixelsPerMM))));
        p.setFont(f);
        const QString text = ToQString(l.Text);
        // Pos is a fraction of r, measured from its top-left corner.
        const QPoint at(r.left() + static_cast<int>(l.Pos.x() * r.width()),
                        r.top() + static_cast<int>(l.Pos.y() * r.height()));
        QRect box = p.fontMetrics().boundingRect(text);
        box.moveTopLeft(at);
        // The background is filled before the text so the text stays on top.
        if (!l.Transparent) p.fillRect(box, ColorFromRec(l.BkColor));
        p.setPen(ColorFromRec(l.Color));
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
}

bool TComposerImage::HasSelectedShapes() const {
    return std::any_of(Shapes.begin(), Shapes.end(), [](const TImageShape& sh) { return sh.Selected; });
}

void TComposerImage::DeleteSelectedShapes() {
    // Removes every selected shape at once.
    std::erase_if(Shapes, [](const TImageShape& sh) { return sh.Selected; });
}

} // namespace korva
