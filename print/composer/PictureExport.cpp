#include "print/composer/PictureExport.h"

#include <QImageWriter>

#include "platform/asciicase.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "print/core/FilmPage.h"

namespace korva {

const char* const PictureDialogFilter =
    "All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff)|*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff|"
    "GIF Image (*.gif)|*.gif|Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
    "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|TIFF Images (*.tif)|*.tif|TIFF Images (*.tiff)|*.tiff";

const char* PictureFormatForExtension(const std::string& ext) {
    const std::string up = UpperAscii(ext);
    if (up == ".TIF" || up == ".TIFF") return "tiff";
    if (up == ".JPG" || up == ".JPEG") return "jpeg";
    if (up == ".PNG") return "png";
    if (up == ".GIF") return "gif";
    return "bmp";
}

std::filesystem::path PictureNameWithExtension(const std::filesystem::path& typed, const std::string& selectedFilter) {
    if (!typed.extension().empty()) return typed;
    // The patterns between the parentheses: "*.png" alone names the format.
    const size_t open = selectedFilter.rfind('(');
    const size_t close = selectedFilter.rfind(')');
    std::string ext = ".bmp";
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

void ExportPictures(const std::filesystem::path& chosen, int count, const std::function<QImage(int)>& render) {
    const char* format = PictureFormatForExtension(chosen.extension().string());
    for (int i = 0; i < count; ++i) {
        const std::filesystem::path file = PicturePagePath(chosen, i + 1, count);
        QImage img = render(i);
        constexpr int dotsPerMeter = TFilmPage::OutputPixelsPerMM * 1000;
        img.setDotsPerMeterX(dotsPerMeter);
        img.setDotsPerMeterY(dotsPerMeter);
        QImageWriter w(ToQString(file.string()), format);
        if (!w.write(img))
            throw EKorva("Cannot write " + file.string() + ": " + FromQString(w.errorString()));
    }
}

} // namespace korva
