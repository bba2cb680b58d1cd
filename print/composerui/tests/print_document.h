#pragma once
// Shared by the system-print tests: what a printed document holds, read back
// with poppler's tools (pdfimages, pdftoppm, pdfinfo): its images sample for
// sample, its page size, and which way up a film lies on a sheet.
#include <QImage>
#include <QTransform>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/mappa.h"
#include "print/composer/ComposerModel.h"
#include "testsupport/korva_test.h"

namespace korva::test {

// A film as the print renders it, 32-bit (a copy: the page raster's pixels go with it).
inline QImage FilmRaster(TComposerModel& model, int32_t film) {
    TMappa page{TMappaBuild::Print};
    model.RenderPage(film, page);
    return page.AsQImage().convertToFormat(QImage::Format_RGB32).copy();
}

// The images of a PDF as pdfimages lists them: size and encoding ("image",
// "jpeg", ...). Empty when pdfimages is missing or fails.
struct TPdfImage {
    int Width = 0, Height = 0;
    std::string Enc;
    double XPpi = 0, YPpi = 0;  // samples per inch on the page
};
inline std::vector<TPdfImage> PdfImageList(const fs::path& pdf, const fs::path& scratch) {
    const fs::path list = scratch / "pdfimages.txt";
    if (RunExitCode({"pdfimages", "-list", pdf.string()}, list) != 0) return {};
    std::ifstream f(list);
    std::vector<TPdfImage> images;
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        int page = 0, num = 0;
        std::string type, color, comp, bpc;
        TPdfImage im;
        std::string interp, object, id;
        if (in >> page >> num >> type >> im.Width >> im.Height >> color >> comp >> bpc >> im.Enc) {
            in >> interp >> object >> id >> im.XPpi >> im.YPpi;
            images.push_back(im);
        }
    }
    return images;
}

// The i-th image of a PDF as pdfimages writes it without loss (PNG); null on failure.
inline QImage PdfImage(const fs::path& pdf, int i, const fs::path& scratch) {
    const fs::path prefix = scratch / "img";
    if (RunExitCode({"pdfimages", "-png", "-f", "1", pdf.string(), prefix.string()}) != 0) return {};
    char name[32];
    std::snprintf(name, sizeof name, "img-%03d.png", i);
    return QImage(QString::fromStdString((scratch / name).string())).convertToFormat(QImage::Format_RGB32);
}

// Samples (R, G, B of every pixel) that differ between two images of one size; -1 when the sizes differ.
inline long DifferingSamples(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    long n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            n += (qRed(p) != qRed(q)) + (qGreen(p) != qGreen(q)) + (qBlue(p) != qBlue(q));
        }
    return n;
}

// The page size pdfinfo gives for page 1, in points; (0, 0) on failure.
inline QSizeF PdfPageSize(const fs::path& pdf, const fs::path& scratch) {
    const fs::path info = scratch / "pdfinfo.txt";
    if (RunExitCode({"pdfinfo", pdf.string()}, info) != 0) return {};
    std::ifstream f(info);
    for (std::string line; std::getline(f, line);)
        if (line.rfind("Page size:", 0) == 0) {
            std::istringstream in(line.substr(10));
            double w = 0, h = 0;
            std::string x;
            in >> w >> x >> h;
            return {w, h};
        }
    return {};
}

// Page 1 of a PDF as pdftoppm renders it at dpi; null on failure.
inline QImage PdfSheet(const fs::path& pdf, int dpi, const fs::path& scratch) {
    const fs::path out = scratch / "sheet";
    if (RunExitCode({"pdftoppm", "-r", std::to_string(dpi), "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                     out.string()}) != 0)
        return {};
    return QImage(QString::fromStdString(out.string() + ".ppm")).convertToFormat(QImage::Format_RGB32);
}

// Which quarter turn of the film (0, 90, 180 or 270 degrees clockwise) the
// sheet shows: the film, turned and scaled onto the sheet's non-white area,
// compared with it; -1 when the sheet shows no film.
inline int FilmTurnOnSheet(const QImage& sheet, const QImage& film) {
    int left = sheet.width(), top = sheet.height(), right = -1, bottom = -1;
    for (int y = 0; y < sheet.height(); ++y)
        for (int x = 0; x < sheet.width(); ++x)
            if (qGray(sheet.pixel(x, y)) < 200) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    if (right < 0) return -1;
    const QImage area = sheet.copy(left, top, right - left + 1, bottom - top + 1);
    int best = -1;
    double bestDiff = 1e300;
    for (int turn : {0, 90, 180, 270}) {
        const QImage t = film.transformed(QTransform().rotate(turn))
                             .scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        double diff = 0;
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) diff += std::abs(qGray(area.pixel(x, y)) - qGray(t.pixel(x, y)));
        if (diff < bestDiff) bestDiff = diff, best = turn;
    }
    return best;
}

} // namespace korva::test
