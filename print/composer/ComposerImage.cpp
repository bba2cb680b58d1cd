#include "print/composer/ComposerImage.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cmath>

#include "dicom/Dataset.h"
#include "dicom/DicomRecords.h"
#include "dicom/Element.h"
#include "dicom/FileDicom.h"
#include "display/mappa.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "platform/stream.h"
#include "print/overlay/OverlayModels.h"

namespace korva {

struct TComposerImage::CacheImpl {
    double ww = 0, wl = 0;
    bool invert = false;
    QImage img;
};

QColor ColorFromRec(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TComposerImage::TComposerImage(const std::filesystem::path& pathName, const TModelliOverlay* models)
    : FPath(pathName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(pathName, ec)) throw EKorva(msg::FileNotExist);
    TFileDicom f;
    f.Load(pathName, SYNTAX_UNDEF, LOAD_ALL_LINKED);
    const TDataset& ds = f.Dataset();
    TRecImagePixel ip;
    DatasetToRecImagePixel(ip, ds, TImagePixelReading::Print);
    if (!f.OwnedStream()) throw EKorva(msg::FileNotExist);
    ReadFrameToMatrice2D(*f.OwnedStream(), FM, ip, 0);
    FCols = ip.cols;
    FRows = ip.rows;
    const std::string& pi = ip.photometricInterpretation;
    FRgb = ip.planes == 3;
    FMono1 = pi == "MONOCHROME1";
    FSlope = ip.RescaleSlope;
    FIntercept = ip.RescaleIntercept;
    FDefWW = ip.Window > 0 ? ip.Window : 1;
    FDefWL = ip.Level;
    FAspect = ip.PixelSize.x > 0 ? double(ip.PixelSize.y) / ip.PixelSize.x : 1.0;
    if (!(FAspect > 0.05 && FAspect < 20)) FAspect = 1;
    FModality = ds.GetValueAsStringsDef(0x00080060, "", 0);
    FPatient = ds.GetValueAsStringsDef(0x00100010, "", 0);
    std::replace(FPatient.begin(), FPatient.end(), '^', ' ');
    FStudyDate = ds.GetValueAsStringsDef(0x00080020, "", 0);
    const std::string series = ds.GetValueAsStringsDef(0x00200011, "", 0);
    const std::string inst = ds.GetValueAsStringsDef(0x00200013, "", 0);
    if (!series.empty() || !inst.empty()) FSeriesText = "Se: " + series + "  Im: " + inst;
    if (models) {
        const std::vector<std::string>* model = models->FindModello(FModality);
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

const QImage& TComposerImage::Windowed() const {
    if (!FCache) FCache = std::make_unique<CacheImpl>();
    CacheImpl& c = *FCache;
    if (!c.img.isNull() && c.ww == WW && c.wl == WL && c.invert == Invert) return c.img;
    TMappa map;
    if (FRgb) {
        map.SetFromBGR(FM, 0);
    } else {
        const double ww = std::max(WW, 1.0);
        const bool neg = FMono1 != Invert;
        map.SetFromWindowLevel(FM, FSlope, FIntercept, WL - ww / 2, WL + ww / 2, neg ? 255 : 0, neg ? 0 : 255, 255);
    }
    if (FRgb && Invert) map.InvertARGB();
    c.img = map.AsQImage().copy();
    c.ww = WW;
    c.wl = WL;
    c.invert = Invert;
    return c.img;
}

std::vector<std::string> TComposerImage::CornerTexts(int32_t quad) const {
    std::vector<std::string> lines;
    if (FCorners) {
        for (int32_t i = 0; i < FCorners->GetCountLines(quad); ++i) lines.push_back(FCorners->LineParam(quad, i));
        return lines;
    }
    const std::string wl = "W:" + std::to_string(std::lround(WW)) + " L:" + std::to_string(std::lround(WL));
    const std::string fixed[4] = {FModality, FPatient, FSeriesText, wl};
    if (quad >= 0 && quad < 4 && !fixed[quad].empty()) lines.push_back(fixed[quad]);
    return lines;
}

namespace {

void DrawText(QPainter& p, const QRect& r, int flags, const QString& text, double pxHeight) {
    if (text.isEmpty()) return;
    QFont f = p.font();
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(pxHeight))));
    p.setFont(f);
    p.drawText(r, flags, text);
}

} // namespace

void DrawImageLabels(QPainter& p, const QRect& r, double pixelsPerMM, const std::vector<TImageLabel>& labels) {
    for (const TImageLabel& l : labels) {
        QFont f(ToQString(l.FontName));
        f.setBold(l.Bold);
        f.setItalic(l.Italic);
        f.setPixelSize(std::max(1, static_cast<int>(std::lround(l.mmHeight * pixelsPerMM))));
        p.setFont(f);
        const QString text = ToQString(l.Text);
        const QPoint at(r.left() + static_cast<int>(l.Pos.x() * r.width()),
                        r.top() + static_cast<int>(l.Pos.y() * r.height()));
        QRect box = p.fontMetrics().boundingRect(text);
        box.moveTopLeft(at);
        if (!l.Transparent) p.fillRect(box, ColorFromRec(l.BkColor));
        p.setPen(ColorFromRec(l.Color));
        p.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
}

void TComposerImage::Draw(QPainter& p, const QRect& r, double pixelsPerMM, uint32_t bk,
                          const TImageTextSettings& texts) const {
    p.save();
    p.setClipRect(r);
    p.fillRect(r, ColorFromRec(bk));
    if (FCols > 0 && FRows > 0 && r.width() > 0 && r.height() > 0) {
        const QImage& img = Windowed();
        // The picture fits the panel whole at zoom 1, turned as asked.
        const bool quarter = Rotate % 2 != 0;
        const double iw = FCols, ih = FRows * FAspect;
        const double bw = quarter ? ih : iw, bh = quarter ? iw : ih;
        const double fit = std::min(r.width() / bw, r.height() / bh) * std::clamp(Zoom, 0.05, 20.0);
        QTransform t;
        t.translate(r.center().x() + 0.5 + Pan.x() * r.width(), r.center().y() + 0.5 + Pan.y() * r.height());
        t.rotate(90.0 * Rotate);
        t.scale(FlipH ? -fit : fit, (FlipV ? -fit : fit) * FAspect);
        t.translate(-iw / 2, -FRows / 2.0);
        p.setTransform(t, true);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        p.drawImage(QPointF(0, 0), img);
        p.resetTransform();
    }
    if (OverlayVisible) {
        p.setPen(ColorFromRec(texts.coloreOverlay));
        QFont f(ToQString(texts.fontOverlay));
        p.setFont(f);
        const double h = std::max(6.0, texts.mmHeightOverlay * pixelsPerMM);
        const QRect in = r.adjusted(4, 2, -4, -2);
        // Corners 0 and 3 right-aligned, 1 and 2 left; 0 and 1 from the top down, 2 and 3 from the bottom up.
        static constexpr Qt::Alignment align[4] = {Qt::AlignRight | Qt::AlignTop, Qt::AlignLeft | Qt::AlignTop,
                                                   Qt::AlignLeft | Qt::AlignBottom, Qt::AlignRight | Qt::AlignBottom};
        for (int32_t quad = 0; quad < 4; ++quad) {
            QStringList lines;
            for (const std::string& l : CornerTexts(quad)) lines << ToQString(l);
            DrawText(p, in, static_cast<int>(align[quad]), lines.join('\n'), h);
        }
    }
    DrawImageLabels(p, r, pixelsPerMM, Labels);
    p.restore();
}

} // namespace korva
