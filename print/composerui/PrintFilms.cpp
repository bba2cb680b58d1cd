#include "print/composerui/PrintFilms.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>

#include "display/mappa.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "print/composerui/PrintComposeruiMessages.h"

namespace korva {

namespace {

// The rendered films wait on disk until every one has been drawn: a page
// raster is tens of megabytes, too many to hold for a long job. Raw pixels,
// so that reading one back costs a copy.
class TFilmSpool {
public:
    TFilmSpool() {
        if (!dir_.isValid())
            throw EKorva(msg::PrintSpoolFailed + FromQString(dir_.path()) + ": " + FromQString(dir_.errorString()));
    }
    void Put(const QImage& img) {
        QFile f(Name(count_));
        const Header h{img.width(), img.height(), int32_t(img.format()), int64_t(img.sizeInBytes())};
        if (f.open(QIODevice::WriteOnly)) {
            f.write(reinterpret_cast<const char*>(&h), sizeof h);
            f.write(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes());
            f.close();
        }
        if (f.error() != QFileDevice::NoError) Fail(f);
        ++count_;
    }
    QImage Get(int i) const {
        QFile f(Name(i));
        Header h{};
        QImage img;
        if (f.open(QIODevice::ReadOnly) && f.read(reinterpret_cast<char*>(&h), sizeof h) == sizeof h) {
            img = QImage(h.width, h.height, QImage::Format(h.format));
            if (img.sizeInBytes() != h.bytes ||
                f.read(reinterpret_cast<char*>(img.bits()), img.sizeInBytes()) != img.sizeInBytes())
                img = QImage();
        }
        if (img.isNull()) Fail(f);
        return img;
    }

private:
    struct Header {
        int32_t width, height, format;
        int64_t bytes;
    };
    QString Name(int i) const { return dir_.filePath(QString::number(i)); }
    [[noreturn]] static void Fail(const QFile& f) {
        throw EKorva(msg::PrintSpoolFailed + FromQString(f.fileName()) + ": " +
                     FromQString(f.error() == QFileDevice::NoError ? QString(msg::PrintSpoolCut) : f.errorString()));
    }
    QTemporaryDir dir_;
    int count_ = 0;
};

// Proportions kept, centred in the printable area; a film whose long side
// lies across the sheet's is turned a quarter (its top to the sheet's left),
// so that it fills the sheet.
void DrawFilm(QPainter& p, const QImage& img) {
    const QRect area = p.viewport();
    const bool turn = img.width() != img.height() && area.width() != area.height() &&
                      (img.width() > img.height()) != (area.width() > area.height());
    const double w = turn ? img.height() : img.width(), h = turn ? img.width() : img.height();
    const double s = std::min(area.width() / w, area.height() / h);
    p.save();
    p.translate(area.left() + area.width() / 2.0, area.top() + area.height() / 2.0);
    if (turn) p.rotate(-90);
    const QSizeF size(img.width() * s, img.height() * s);
    p.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), img);
    p.restore();
}

} // namespace

std::vector<std::string> TPrintFilmsReport::Texts(const TComposerModel& model) const {
    std::vector<std::string> texts = Refused;
    if (Cancelled) {
        texts.push_back(msg::PrintCancelled);
    } else if (!Refused.empty()) {
        if (Printed.empty()) {
            texts.push_back(msg::NoFilmPrinted);
        } else {
            std::string names;
            for (int32_t i : Printed) names += (names.empty() ? "" : ", ") + model.FilmCaption(i);
            texts.push_back(msg::FilmsPrinted + names);
        }
    }
    return texts;
}

TPrintFilmsReport PrintFilms(TComposerModel& model, QPrinter& printer, const TPrintProgress& progress) {
    TPrintFilmsReport report;
    const int32_t n = model.CountFilms();
    auto step = [&](const char* what, int32_t film, int at, bool canCancel) {
        return !progress || progress(FilmStepText(what, film, n), at, 2 * n, canCancel);
    };
    TFilmSpool spool;
    std::vector<int32_t> rendered;
    // One page raster, reused from page to page; the spool keeps a copy of each.
    TMappa page{TMappaBuild::Print};
    for (int32_t i = 0; i < n; ++i) {
        if (!step(msg::PrintRendering, i, i, true)) {
            report.Cancelled = true;
            return report;
        }
        try {
            model.RenderPage(i, page);
        } catch (const std::exception& e) {
            report.Refused.push_back(model.FilmCaption(i) + msg::FilmNotPrinted + e.what());
            continue;
        }
        spool.Put(page.AsQImage());
        rendered.push_back(i);
    }
    if (rendered.empty()) return report;

    printer.setDocName("Print films");
    QPainter p;
    if (!p.begin(&printer)) throw EKorva(msg::PrintNotStarted);
    try {
        for (size_t k = 0; k < rendered.size(); ++k) {
            step(msg::PrintSending, rendered[k], n + static_cast<int>(k), false);
            if (k > 0 && !printer.newPage()) throw EKorva(msg::PrintNewPageRefused);
            DrawFilm(p, spool.Get(static_cast<int>(k)));
            report.Printed.push_back(rendered[k]);
        }
    } catch (...) {
        // The print engine cannot take a begun job back: what was drawn goes out.
        p.end();
        throw;
    }
    if (!p.end()) throw EKorva(msg::PrintNotSent);
    return report;
}

} // namespace korva
