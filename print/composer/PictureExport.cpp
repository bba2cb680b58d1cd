#include "print/composer/PictureExport.h"

#include <QImageWriter>

#include "platform/asciicase.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "print/composer/PrintComposerMessages.h"
#include "print/core/FilmPage.h"

namespace korva {

const std::vector<TPictureFormat>& PictureFormats() {
    static const std::vector<TPictureFormat> formats = {
        {"gif", ".gif", "GIF Image", WritePictureQt},
        {"png", ".png", "Portable Network Graphics", WritePictureQt},
        {"jpeg", ".jpg", "JPEG Image File", WritePictureQt},
        {"jpeg", ".jpeg", "JPEG Image File", WritePictureQt},
        {"bmp", ".bmp", "Bitmaps", WritePictureQt},
        {"tiff", ".tif", "TIFF Images", WritePictureQt},
        {"tiff", ".tiff", "TIFF Images", WritePictureQt},
    };
    return formats;
}

namespace {

constexpr char kDefaultExtension[] = ".bmp";

const TPictureFormat& DefaultRow() {
    for (const TPictureFormat& f : PictureFormats())
        if (std::string(f.Extension) == kDefaultExtension) return f;
    return PictureFormats().front();
}

std::string DialogFilter() {
    std::string all;
    for (const TPictureFormat& f : PictureFormats()) all += (all.empty() ? "*" : ";*") + std::string(f.Extension);
    std::string filter = "All (" + all + ")|" + all;
    for (const TPictureFormat& f : PictureFormats())
        filter += std::string("|") + f.FilterText + " (*" + f.Extension + ")|*" + f.Extension;
    return filter;
}

int DefaultFilterEntry() {
    // Entry 0 is "All".
    return static_cast<int>(&DefaultRow() - PictureFormats().data()) + 1;
}

} // namespace

const char* const PictureDialogFilter = [] {
    static const std::string filter = DialogFilter();
    return filter.c_str();
}();
const int PictureDialogDefaultFilter = DefaultFilterEntry();

void WritePictureQt(const QImage& page, const std::filesystem::path& file, const char* name) {
    QImageWriter w(ToQString(file.string()), name);
    if (!w.write(page)) throw EKorva(msg::ExportCannotWrite + file.string() + ": " + FromQString(w.errorString()));
}

const TPictureFormat& PictureFormatRowForExtension(const std::string& ext) {
    const std::string up = UpperAscii(ext);
    for (const TPictureFormat& f : PictureFormats())
        if (UpperAscii(f.Extension) == up) return f;
    return DefaultRow();
}

const char* PictureFormatForExtension(const std::string& ext) { return PictureFormatRowForExtension(ext).Name; }

std::filesystem::path PictureNameWithExtension(const std::filesystem::path& typed, const std::string& selectedFilter) {
    if (!typed.extension().empty()) return typed;
    // The patterns between the parentheses: "*.png" alone names the format.
    const size_t open = selectedFilter.rfind('(');
    const size_t close = selectedFilter.rfind(')');
    std::string ext = kDefaultExtension;
    if (open != std::string::npos && close != std::string::npos && close > open + 2) {
        const std::string patterns = selectedFilter.substr(open + 1, close - open - 1);
        if (patterns.rfind("*.", 0) == 0 && patterns.find_first_of(" ;", 0) == std::string::npos)
            ext = patterns.substr(1);
    }
    std::filesystem::path p = typed;
    p += ext;
    return p;
}

std::filesystem::path PicturePagePath(const std::filesystem::path& chosen, int i, int count) {
    if (count == 1) return chosen;
    std::filesystem::path p = chosen.parent_path() / chosen.stem();
    p += std::to_string(i);
    p += chosen.extension();
    return p;
}

namespace {

std::string Captions(const std::function<std::string(int)>& caption, int from, int to) {
    std::string names;
    for (int i = from; i < to; ++i) names += (names.empty() ? "" : ", ") + caption(i);
    return names;
}

// A refused page's file as an earlier save left it goes: it would have been
// replaced, and kept it would pass for this page. Only a file (or a link) is
// removed; what else stands under the name is not a picture of ours.
std::string RemoveEarlierPicture(const std::filesystem::path& file) {
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(file, ec);
    if (ec || (!std::filesystem::is_regular_file(st) && !std::filesystem::is_symlink(st))) return {};
    if (std::filesystem::remove(file, ec) && !ec) return msg::ExportEarlierRemoved + file.string();
    return msg::ExportEarlierKept + file.string() + ": " + ec.message();
}

} // namespace

TExportReport ExportPictures(const std::filesystem::path& chosen, int count, const std::function<QImage(int)>& render,
                             const std::function<std::string(int)>& caption, const TFilmProgress& progress) {
    const TPictureFormat& format = PictureFormatRowForExtension(chosen.extension().string());
    TExportReport report;
    for (int i = 0; i < count; ++i) {
        if (progress && !progress(FilmStepText(msg::ExportSaving, i, count), i, count, true)) {
            report.Cancelled = true;
            report.Texts.push_back(msg::ExportCancelled + Captions(caption, i, count));
            break;
        }
        const std::filesystem::path file = PicturePagePath(chosen, i + 1, count);
        QImage img;
        try {
            img = render(i);
        } catch (const std::exception& e) {
            report.Texts.push_back(caption(i) + msg::FilmNotSaved + e.what() + RemoveEarlierPicture(file));
            continue;
        }
        constexpr int dotsPerMeter = TFilmPage::OutputPixelsPerMM * 1000;
        img.setDotsPerMeterX(dotsPerMeter);
        img.setDotsPerMeterY(dotsPerMeter);
        try {
            format.Writer(img, file, format.Name);
        } catch (const std::exception& e) {
            // The folder or the disk that refused this file refuses the next ones.
            report.Texts.push_back(caption(i) + msg::FilmNotSaved + e.what());
            if (i + 1 < count) report.Texts.push_back(msg::ExportStopped + Captions(caption, i + 1, count));
            break;
        }
        report.Saved.push_back(i);
    }
    if (!report.Texts.empty()) {
        std::string names;
        for (int i : report.Saved) names += (names.empty() ? "" : ", ") + caption(i);
        report.Texts.push_back(names.empty() ? std::string(msg::NoFilmSaved) : msg::FilmsSaved + names);
    }
    return report;
}

TExportReport ExportPictures(const std::filesystem::path& chosen, TComposerModel& pages,
                             const TFilmProgress& progress) {
    // One page raster, reused from page to page.
    TMappa page{TMappaBuild::Print};
    return ExportPictures(
        chosen, pages.PageCount(),
        [&](int i) {
            pages.RenderPage(i, page);
            // A view of the map's words (Format_RGB32 words are the map's): no copy of the page.
            return QImage(reinterpret_cast<uchar*>(page.PtrDati()), page.Width(), page.Height(),
                          static_cast<qsizetype>(page.Width()) * 4, QImage::Format_RGB32);
        },
        [&](int i) { return pages.FilmCaption(i); }, progress);
}

} // namespace korva
