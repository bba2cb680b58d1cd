#include "print/composerui/PrintFilms.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPrintEngine>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>

#include "display/mappa.h"
#include "platform/error.h"
#include "platform/printspool.h"
#include "platform/replacefile.h"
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
    // A file of the spool's private folder, for what is made of the films.
    std::filesystem::path Path(const char* name) const { return FromQString(dir_.filePath(name)); }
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

constexpr char kJobTitle[] = "Print films";
// Handing a finished document to the spooler takes a copy over a local socket.
constexpr int kSubmitTimeoutMs = 300000;

// The job's options as the print dialog left them in printer, given as the
// print engine gives them when it submits a job itself: page size, copies,
// sides, orientation, then the dialog's own (page ranges, the printer's
// settings), kept under the engine's property for them.
TPrintJob JobFor(const QPrinter& printer) {
    TPrintJob job;
    job.Printer = FromQString(printer.printerName().section('/', 0, 0));  // without the instance
    job.Title = kJobTitle;
    const QPageLayout layout = printer.pageLayout();
    job.Options.emplace_back("media", FromQString(layout.pageSize().key()));
    job.Copies = printer.copyCount();
    if (job.Copies > 1 && printer.collateCopies()) job.Options.emplace_back("Collate", "True");
    const bool portrait = layout.orientation() == QPageLayout::Portrait;
    switch (printer.duplex()) {
    case QPrinter::DuplexNone: job.Options.emplace_back("sides", "one-sided"); break;
    case QPrinter::DuplexAuto:
        job.Options.emplace_back("sides", portrait ? "two-sided-long-edge" : "two-sided-short-edge");
        break;
    case QPrinter::DuplexLongSide: job.Options.emplace_back("sides", "two-sided-long-edge"); break;
    case QPrinter::DuplexShortSide: job.Options.emplace_back("sides", "two-sided-short-edge"); break;
    }
    if (!portrait) job.Options.emplace_back("landscape", "");
    constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    const QStringList dialog = printer.printEngine()->property(kCupsOptions).toStringList();
    for (qsizetype i = 0; i + 1 < dialog.size(); i += 2)
        job.Options.emplace_back(FromQString(dialog[i]), FromQString(dialog[i + 1]));
    return job;
}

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
    // Every film renders, then is drawn into the document, then the document goes out.
    const int steps = 2 * n + 1;
    auto step = [&](const std::string& text, int at) { return !progress || progress(text, at, steps, true); };
    auto cancelled = [&] {
        report.Cancelled = true;
        report.Printed.clear();
        return report;
    };
    TFilmSpool spool;
    std::vector<int32_t> rendered;
    // One page raster, reused from page to page; the spool keeps a copy of each.
    TMappa page{TMappaBuild::Print};
    for (int32_t i = 0; i < n; ++i) {
        if (!step(FilmStepText(msg::PrintRendering, i, n), i)) return cancelled();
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

    // The document is composed in a private file and handed over only once
    // whole: until then a cancel withdraws the job without a trace at the
    // printer (a job the print engine has begun cannot be taken back).
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    if (!toFile && printer.printerName().isEmpty()) throw EKorva(msg::PrintNotStarted);
    std::optional<TReplaceFile> target;
    if (toFile) {
        try {
            target.emplace(FromQString(printer.outputFileName()));
        } catch (const std::exception& e) {
            throw EKorva(msg::PrintNotStarted + std::string(": ") + e.what());
        }
    }
    const std::filesystem::path document = toFile ? target->TempPath() : spool.Path("films.pdf");
    {
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(ToQString(document.string()));
        pdf.setResolution(printer.resolution());
        pdf.setFullPage(printer.fullPage());
        pdf.setPageLayout(printer.pageLayout());
        pdf.setColorMode(printer.colorMode());
        pdf.setCreator(printer.creator());
        pdf.setDocName(kJobTitle);
        QPainter p;
        if (!p.begin(&pdf)) throw EKorva(msg::PrintNotStarted);
        for (size_t k = 0; k < rendered.size(); ++k) {
            if (!step(FilmStepText(msg::PrintSending, rendered[k], n), n + static_cast<int>(k))) {
                p.end();
                return cancelled();
            }
            if (k > 0 && !pdf.newPage()) throw EKorva(msg::PrintNewPageRefused);
            DrawFilm(p, spool.Get(static_cast<int>(k)));
            report.Printed.push_back(rendered[k]);
        }
        if (!p.end()) throw EKorva(msg::PrintNotSent);
    }
    if (!step(msg::PrintSubmitting, steps - 1)) return cancelled();
    if (toFile)
        target->Commit();
    else
        SubmitPrintFile(JobFor(printer), document, kSubmitTimeoutMs);
    return report;
}

} // namespace korva
