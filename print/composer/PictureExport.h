#pragma once
// Picture export of film pages: the format a file name's extension names and
// the file each page goes to.
#include <QImage>

#include <filesystem>
#include <functional>
#include <string>

namespace korva {

// The image writer's format for an extension as typed (".tif", ".JPEG"...):
// "tiff", "jpeg", "png", "gif"; any other extension writes a bitmap ("bmp").
const char* PictureFormatForExtension(const std::string& ext);

// The file of page i (from 1) of count: folder + name + extension for a
// single page, else folder + name + i + extension (films.png: films1.png...).
std::filesystem::path PicturePagePath(const std::filesystem::path& chosen, int i, int count);

// The filter of the save dialog and the entry it starts on (bitmaps).
extern const char* const PictureDialogFilter;
constexpr int PictureDialogDefaultFilter = 5;

// The name typed in the save dialog, given the extension of the format the
// dialog's entry selectedFilter names ("Portable Network Graphics (*.png)":
// ".png") when it has none; ".bmp" when that entry names several formats.
std::filesystem::path PictureNameWithExtension(const std::filesystem::path& typed, const std::string& selectedFilter);

// Writes count pages, rendered one at a time by render(i) (i from 0), in the
// format the chosen name's extension names, each declaring the output
// raster's resolution (8 pixels per millimetre, 203.2 dpi). Stops at the first failure with
// EKorva naming the file; pages already written stay.
void ExportPictures(const std::filesystem::path& chosen, int count, const std::function<QImage(int)>& render);

} // namespace korva
