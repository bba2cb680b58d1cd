#include "print/composerui/PrintFilms.h"

#include <QImage>
#include <QPageRanges>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintEngine>
#include <QPrinter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <thread>

#include "display/mappa.h"
#include "platform/error.h"
#include "platform/numconv.h"
#include "platform/process.h"
#include "platform/replacefile.h"
#include "platform/qt/checkedfile.h"
#include "platform/qt/qtext.h"
#include "print/composerui/PrintComposeruiMessages.h"
#include "print/core/FilmPage.h"

namespace korva {

namespace {

constexpr char kJobTitle[] = "Print films";
// How often the window hears from a hand-over in progress.
constexpr auto kHandOverTick = std::chrono::milliseconds(40);
// The queue's state after a hand-over is a courtesy: a short deadline.
constexpr int kStateTimeoutMs = 10000;

// Options of the dialog that the document itself carries: the chosen films
// only, every sheet upright (a queue would otherwise take the page range
// against the printed sheets, or turn the landscape pages a second time).
bool CarriedByDocument(const std::string& name) {
    return name == "page-ranges" || name == "landscape" || name == "orientation-requested";
}

// The film at its true size (its raster holds TFilmPage::OutputPixelsPerMM
// samples a millimetre), centred in the printable area: a ruler or a
// measurement on it measures on paper what it says. Only a film larger than
// the printable area is scaled down, its proportions kept; none is enlarged.
// A film whose long side lies across the sheet's is turned a quarter (its top
// to the sheet's left). The film's samples go into the document as they are
// (no lossy compression, no resampling: the page scales them). Returns the
// scale against the true size (1: true size).
double DrawFilm(QPainter& p, const QImage& img, int resolution) {
    const QRect area = p.viewport();
    const bool turn = img.width() != img.height() && area.width() != area.height() &&
                      (img.width() > img.height()) != (area.width() > area.height());
    const double w = turn ? img.height() : img.width(), h = turn ? img.width() : img.height();
    const double trueSize = resolution / (25.4 * TFilmPage::OutputPixelsPerMM);
    const double s = std::min({trueSize, area.width() / w, area.height() / h});
    p.save();
    p.translate(area.left() + area.width() / 2.0, area.top() + area.height() / 2.0);
    if (turn) p.rotate(-90);
    const QSizeF size(img.width() * s, img.height() * s);
    p.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), img);
    p.restore();
    return s / trueSize;
}

bool Chosen(const TSystemPrintSettings& s, int32_t film) {
    if (s.Films.empty()) return true;
    return std::any_of(s.Films.begin(), s.Films.end(),
                       [&](const auto& r) { return film + 1 >= r.first && film + 1 <= r.second; });
}

// The private document: a PDF written through a file of ours, so that a
// failed write (a full disk) is seen and said. It needs no printer: nothing
// here asks the spooler.
class TFilmDocument {
public:
    TFilmDocument(const std::filesystem::path& path, const TSystemPrintSettings& s) : file_(path), path_(path) {
        if (!file_.Ok()) Fail();
        writer_.emplace(&file_);
        writer_->setCreator(ToQString(s.Creator));
        writer_->setTitle(kJobTitle);
        writer_->setResolution(s.Resolution);
        // Upright sheets: a landscape page would be turned once more by a
        // queue that fits it onto its paper.
        writer_->setPageLayout(QPageLayout(s.PageSize, QPageLayout::Portrait, s.MarginsMm, QPageLayout::Millimeter));
        grey_ = s.Grey;
        resolution_ = s.Resolution;
    }
    // Returns the film's scale on the sheet (1: true size).
    double Add(const QImage& film) {
        if (!painter_.isActive()) {
            if (!painter_.begin(&*writer_)) throw EKorva(msg::PrintNotStarted);
            painter_.setRenderHint(QPainter::LosslessImageRendering);
        } else if (!writer_->newPage()) {
            throw EKorva(msg::PrintNewPageRefused);
        }
        const double scale =
            DrawFilm(painter_, grey_ ? film.convertToFormat(QImage::Format_Grayscale8) : film, resolution_);
        if (!file_.Ok()) Fail();
        return scale;
    }
    // Ends the document; raises with the system's reason when it could not be written whole.
    void Finish() {
        if (painter_.isActive()) painter_.end();
        writer_.reset();
        if (!file_.Close()) Fail();
    }

private:
    [[noreturn]] void Fail() { throw EKorva(msg::PrintDocumentFailed + path_.string() + ": " + file_.Why()); }
    TCheckedFile file_;
    std::filesystem::path path_;
    std::optional<QPdfWriter> writer_;
    QPainter painter_;
    bool grey_ = false;
    int resolution_ = 1200;
};

} // namespace

TSystemPrintSettings PrintSettingsFrom(const QPrinter& printer) {
    TSystemPrintSettings s;
    if (printer.outputFormat() == QPrinter::PdfFormat)
        s.OutputFile = FromQString(printer.outputFileName());
    else
        s.Printer = FromQString(printer.printerName().section('/', 0, 0));  // without the instance
    QPageLayout layout = printer.pageLayout();
    s.Landscape = layout.orientation() == QPageLayout::Landscape;
    s.PageSize = layout.pageSize();
    layout.setOrientation(QPageLayout::Portrait);
    // No margins beyond those the printer needs: the film is centred at its
    // true size, and any margin more would only scale a large film down.
    layout.setUnits(QPageLayout::Millimeter);
    if (!printer.fullPage()) s.MarginsMm = layout.minimumMargins();
    s.Resolution = printer.resolution();
    s.Grey = printer.colorMode() == QPrinter::GrayScale;
    s.Copies = printer.copyCount();
    s.Collate = printer.collateCopies();
    switch (printer.duplex()) {
    case QPrinter::DuplexNone: s.Sides = TSystemPrintSettings::TSides::OneSided; break;
    case QPrinter::DuplexAuto: s.Sides = TSystemPrintSettings::TSides::Auto; break;
    case QPrinter::DuplexLongSide: s.Sides = TSystemPrintSettings::TSides::LongEdge; break;
    case QPrinter::DuplexShortSide: s.Sides = TSystemPrintSettings::TSides::ShortEdge; break;
    }
    if (printer.printRange() == QPrinter::PageRange) {
        for (const QPageRanges::Range& r : printer.pageRanges().toRangeList()) s.Films.emplace_back(r.from, r.to);
        if (s.Films.empty() && printer.fromPage() > 0) s.Films.emplace_back(printer.fromPage(), printer.toPage());
    }
    // The options the dialog keeps for the job, under the print engine's property for them.
    constexpr auto kCupsOptions = QPrintEngine::PrintEnginePropertyKey(0xfe00);
    const QStringList dialog = printer.printEngine()->property(kCupsOptions).toStringList();
    for (qsizetype i = 0; i + 1 < dialog.size(); i += 2)
        s.DialogOptions.emplace_back(FromQString(dialog[i]), FromQString(dialog[i + 1]));
    s.Creator = FromQString(printer.creator());
    return s;
}

TPrintJob PrintJobFor(const TSystemPrintSettings& s) {
    TPrintJob job;
    job.Printer = s.Printer;
    job.Title = kJobTitle;
    job.Client = s.SpoolClient;
    job.Options.emplace_back("media", FromQString(s.PageSize.key()));
    job.Copies = s.Copies;
    if (s.Copies > 1 && s.Collate) job.Options.emplace_back("Collate", "True");
    using TSides = TSystemPrintSettings::TSides;
    switch (s.Sides) {
    case TSides::OneSided: job.Options.emplace_back("sides", "one-sided"); break;
    case TSides::Auto:
        job.Options.emplace_back("sides", s.Landscape ? "two-sided-short-edge" : "two-sided-long-edge");
        break;
    case TSides::LongEdge: job.Options.emplace_back("sides", "two-sided-long-edge"); break;
    case TSides::ShortEdge: job.Options.emplace_back("sides", "two-sided-short-edge"); break;
    }
    for (const auto& o : s.DialogOptions)
        if (!CarriedByDocument(o.first)) job.Options.push_back(o);
    return job;
}

bool TPrintFilmsReport::AllWell() const {
    return Refused.empty() && !Cancelled && !HandOverCancelled && PrinterState.empty() && !Printed.empty();
}

std::vector<std::string> TPrintFilmsReport::Texts(const TComposerModel& model) const {
    std::vector<std::string> texts = Refused;
    if (Cancelled) {
        texts.push_back(File.empty() ? std::string(msg::PrintCancelled) : msg::PrintCancelledFile + File.string());
        return texts;
    }
    if (HandOverCancelled) {
        texts.push_back(msg::PrintHandOverCancelled + Printer + msg::PrintHandOverCancelledWhy);
        return texts;
    }
    if (!Refused.empty()) {
        if (Printed.empty()) {
            texts.push_back(msg::NoFilmPrinted);
        } else {
            std::string names;
            for (int32_t i : Printed) names += (names.empty() ? "" : ", ") + model.FilmCaption(i);
            texts.push_back(msg::FilmsPrinted + names);
        }
    }
    if (!Printed.empty() && !Printer.empty()) texts.push_back(msg::PrintJobSent + Printer + msg::PrintJobAs + Job);
    if (!Printed.empty() && Printer.empty()) texts.push_back(msg::PrintFileWritten + File.string());
    for (const auto& [film, percent] : Scaled)
        texts.push_back(model.FilmCaption(film) + msg::FilmPrintedAt + std::to_string(percent) + msg::FilmPrintedToFit +
                        Paper);
    if (!Printed.empty() && LandscapeIgnored) texts.push_back(msg::PrintLandscapeIgnored);
    if (!PrinterState.empty())
        texts.push_back(msg::PrinterStopped + Printer + msg::PrinterStoppedIs + PrinterState + msg::PrinterStoppedWaits);
    return texts;
}

TPrintFilmsReport PrintFilms(TComposerModel& model, const TSystemPrintSettings& settings,
                             const TPrintProgress& progress) {
    TPrintFilmsReport report;
    const bool toFile = settings.Printer.empty();
    if (toFile && settings.OutputFile.empty()) throw EKorva(msg::PrintNotStarted);
    report.Printer = settings.Printer;
    report.File = settings.OutputFile;
    report.Paper = FromQString(settings.PageSize.name());
    report.LandscapeIgnored = settings.Landscape;
    // Said before any film is drawn: without the spooler's client no job can go out.
    const TPrintJob job = PrintJobFor(settings);
    if (!toFile) RequireSpoolClient(job);
    const int32_t n = model.CountFilms();
    std::vector<int32_t> chosen;
    for (int32_t i = 0; i < n; ++i)
        if (Chosen(settings, i)) chosen.push_back(i);
    // Every chosen film is rendered and drawn, then the document goes out.
    const int steps = static_cast<int>(chosen.size()) + 1;
    auto step = [&](const std::string& text, int at) { return !progress || progress(text, at, steps, true); };
    auto cancelled = [&] {
        report.Cancelled = true;
        report.Printed.clear();
        return report;
    };

    // The document is composed in a private file and handed over only once
    // whole: until then a cancel withdraws the job without a trace at the
    // printer, and a file named by the dialog keeps what it held.
    std::optional<TReplaceFile> target;
    std::optional<QTemporaryDir> dir;
    if (toFile) {
        try {
            target.emplace(settings.OutputFile);
        } catch (const std::exception& e) {
            throw EKorva(msg::PrintNotStarted + std::string(": ") + e.what());
        }
    } else {
        dir.emplace();
        if (!dir->isValid())
            throw EKorva(msg::PrintDocumentFailed + FromQString(dir->path()) + ": " + FromQString(dir->errorString()));
    }
    const std::filesystem::path document =
        toFile ? target->TempPath() : std::filesystem::path(FromQString(dir->filePath("films.pdf")));
    try {
        TFilmDocument doc(document, settings);
        // One page raster, reused from film to film and drawn into the document at once.
        TMappa page{TMappaBuild::Print};
        for (size_t k = 0; k < chosen.size(); ++k) {
            const int32_t i = chosen[k];
            if (!step(FilmStepText(msg::PrintSending, i, n), static_cast<int>(k))) return cancelled();
            try {
                model.RenderPage(i, page);
            } catch (const std::exception& e) {
                report.Refused.push_back(model.FilmCaption(i) + msg::FilmNotPrinted + e.what());
                continue;
            }
            const double scale = doc.Add(page.AsQImage());
            report.Printed.push_back(i);
            if (const int32_t percent = numconv::RoundToInt32(scale * 100); percent < 100)
                report.Scaled.emplace_back(i, percent);
        }
        if (report.Printed.empty()) return report;
        doc.Finish();
    } catch (const EKorva& e) {
        // Said with what it leaves: the job never began, the file keeps what it held.
        throw EKorva(e.what() + std::string("; ") +
                     (toFile ? msg::PrintNothingWritten + settings.OutputFile.string() : msg::PrintNothingSent));
    }
    if (!step(msg::PrintSubmitting, steps - 1)) return cancelled();
    if (toFile) {
        target->Commit();
        return report;
    }

    // The spooler takes the document on a thread of its own: one that does
    // not answer must not hold the caller's window, which keeps its Cancel.
    TStopEvent stop;
    struct THandOver {
        std::optional<std::string> Answer;
        std::string State;
    };
    std::promise<THandOver> promise;
    std::future<THandOver> done = promise.get_future();
    {
        std::jthread handOver([&] {
            try {
                THandOver r;
                r.Answer = SubmitPrintFile(job, document, settings.SubmitTimeoutMs, stop.Fd());
                if (r.Answer) r.State = PrinterStoppedState(job.Printer, kStateTimeoutMs, stop.Fd());
                promise.set_value(std::move(r));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
        // A caller whose progress raises ends the hand-over as a Cancel does,
        // and hears its error once the client is ended, not at its deadline.
        std::exception_ptr raised;
        while (done.wait_for(kHandOverTick) != std::future_status::ready && !raised) {
            try {
                if (!step(msg::PrintSubmitting, steps - 1)) stop.Signal();
            } catch (...) {
                raised = std::current_exception();
                stop.Signal();
            }
        }
        if (raised) {
            handOver.join();
            std::rethrow_exception(raised);
        }
    }
    THandOver r = done.get();
    if (!r.Answer) {
        report.HandOverCancelled = true;
        return report;
    }
    report.Job = PrintJobId(*r.Answer);
    report.PrinterState = r.State;
    return report;
}

} // namespace korva
