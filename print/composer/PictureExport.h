#pragma once
// Picture export of film pages: the table of picture formats, the format a
// file name's extension names and the file each page goes to.
#include <QImage>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "print/composer/ComposerModel.h"

namespace korva {


// Writes one page picture to file in the row's format; raises EKorva naming
// the file. A format Qt cannot write brings its own writer.
using TPictureWriter = void (*)(const QImage& page, const std::filesystem::path& file, const char* name);

// One entry of the save dialog: a new format is one row of PictureFormats().
struct TPictureFormat {
    const char* Name;        // the writer's format name ("png"; Qt's for WritePictureQt)
    const char* Extension;   // ".png", matched in any case
    const char* FilterText;  // the dialog entry's text before the pattern
    TPictureWriter Writer;
};

// The formats in the order of the save dialog; the bitmap row is the dialog's
// first choice and the format of any extension no row names.
const std::vector<TPictureFormat>& PictureFormats();

// The writer of every format Qt's image writers know.
void WritePictureQt(const QImage& page, const std::filesystem::path& file, const char* name);

// The row for an extension as typed (".tif", ".JPEG"...); the bitmap row for any other.
const TPictureFormat& PictureFormatRowForExtension(const std::string& ext);

// The image writer's format for an extension as typed (".tif", ".JPEG"...):
// "tiff", "jpeg", "png", "gif"; any other extension writes a bitmap ("bmp").
const char* PictureFormatForExtension(const std::string& ext);

// The file of page i (from 1) of count: folder + name + extension for a
// single page, else folder + name + i + extension (films.png: films1.png...).
std::filesystem::path PicturePagePath(const std::filesystem::path& chosen, int i, int count);

// The filter of the save dialog ("All (...)|patterns|" then "text (*.ext)|*.ext"
// per row) and the entry it starts on (bitmaps).
extern const char* const PictureDialogFilter;
extern const int PictureDialogDefaultFilter;

// The name typed in the save dialog, given the extension of the format the
// dialog's entry selectedFilter names ("Portable Network Graphics (*.png)":
// ".png") when it has none; ".bmp" when that entry names several formats.
std::filesystem::path PictureNameWithExtension(const std::filesystem::path& typed, const std::string& selectedFilter);

// The pictures an earlier save under the chosen name left in its folder: the
// name itself (films.png) and the run name + film number + extension from 1
// up to the first number missing (films1.png, films2.png...), files or links
// only, the single picture first, then by number. Nothing else, whatever its
// name: films2024.png, or films7.png after a missing films5.png, is not one.
std::vector<std::filesystem::path> EarlierPictures(const std::filesystem::path& chosen);

// The question to put before an export of count films under the chosen name
// when earlier pictures of that name stand in its folder: which ones are
// replaced and which removed. Empty when there are none.
std::string EarlierPicturesQuestion(const std::filesystem::path& chosen, int count);

// What a picture export did.
struct TExportReport {
    std::vector<int32_t> Saved;  // the films written, in order
    bool Cancelled = false;
    // For the user: each film left out and why, then which films were saved
    // (or that none was); empty when every film was saved.
    std::vector<std::string> Texts;
};

// Writes count pages, rendered one at a time by render(i) (i from 0), in the
// format the chosen name's extension names, each declaring the output
// raster's resolution (8 pixels per millimetre, 203.2 dpi). A page whose
// render raises is left out and the others are written; its file of an
// earlier save under the same name is removed, so that the folder holds no
// picture of another run under its name. Each picture is written whole
// through a temporary file, or not at all: a file that cannot be written
// (with the system's reason) stops the export, its earlier picture stays
// whole, and pages already written stay. After a cancel or a stop the earlier
// pictures of the films not reached stay and are named; earlier pictures of
// the name that no film of this export writes are removed and named.
// caption(i) names page i in the texts; progress is told "Saving film n of N"
// before each page and may cancel.
TExportReport ExportPictures(const std::filesystem::path& chosen, int count, const std::function<QImage(int)>& render,
                             const std::function<std::string(int)>& caption, const TFilmProgress& progress = {});

// Every page of the composer, each taken through its RenderPage as every print takes it.
TExportReport ExportPictures(const std::filesystem::path& chosen, TComposerModel& pages,
                             const TFilmProgress& progress = {});

} // namespace korva
