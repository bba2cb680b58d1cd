#include "print/composer/PictureExport.h"

#include <QBuffer>
#include <QImageWriter>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "platform/asciicase.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "platform/replacefile.h"
#include "platform/system.h"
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
    const auto fail = [&](const std::string& why) { throw EKorva(msg::ExportCannotWrite + file.string() + ": " + why); };
    // Encoded in memory first: an encoder that meets a failing device says
    // only that it stopped, the file system's own call says why.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter w(&buffer, name);
        if (!w.write(page)) fail(FromQString(w.errorString()));
    }
    // Written whole beside the target and moved over it only then: a full
    // disk leaves no cut picture, and an earlier picture of the same name
    // stays as it was.
    std::optional<TReplaceFile> target;
    try {
        target.emplace(file);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    const int fd = ::open(target->TempPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(LastErrorText());
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string why = n < 0 ? LastErrorText() : LastErrorText(ENOSPC);
            ::close(fd);
            fail(why);
        }
        done += n;
    }
    if (::close(fd) != 0) fail(LastErrorText());
    try {
        target->Commit();
    } catch (const std::exception& e) {
        fail(e.what());
    }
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

std::vector<std::filesystem::path> EarlierPictures(const std::filesystem::path& chosen) {
    // Only what a save of this name writes: the single picture, and the films
    // numbered from 1 without a gap. Any other file that merely looks like
    // one (films2024.png, or films7.png past a missing films5.png) is the
    // user's and stays.
    const auto picture = [](const std::filesystem::path& f) {
        std::error_code ec;
        const auto st = std::filesystem::symlink_status(f, ec);
        return !ec && (std::filesystem::is_regular_file(st) || std::filesystem::is_symlink(st));
    };
    std::vector<std::filesystem::path> paths;
    if (picture(chosen)) paths.push_back(chosen);
    for (int i = 1;; ++i) {
        std::filesystem::path film = PicturePagePath(chosen, i, 2);
        if (!picture(film)) break;
        paths.push_back(std::move(film));
    }
    return paths;
}

namespace {

// The files' names alone (they share one folder), a run of three or more
// numbered films as its first and last: "films1.png … films9.png".
std::string CompactNames(const std::filesystem::path& chosen, const std::vector<std::filesystem::path>& files) {
    const std::string stem = chosen.stem().string(), ext = chosen.extension().string();
    const auto number = [&](const std::filesystem::path& f) {
        const std::string name = f.filename().string();
        int n = 0;
        if (name.size() > stem.size() + ext.size()) {
            const char* first = name.data() + stem.size();
            const char* last = name.data() + name.size() - ext.size();
            if (std::from_chars(first, last, n).ptr != last) n = 0;
        }
        return n;
    };
    std::string text;
    const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    for (size_t i = 0; i < files.size();) {
        size_t j = i;
        if (const int n = number(files[i]); n > 0)
            while (j + 1 < files.size() && number(files[j + 1]) == n + static_cast<int>(j + 1 - i)) ++j;
        if (j - i >= 2) {
            add(files[i].filename().string() + " … " + files[j].filename().string());
        } else {
            for (size_t k = i; k <= j; ++k) add(files[k].filename().string());
        }
        i = j + 1;
    }
    return text;
}

std::filesystem::path PictureFolder(const std::filesystem::path& chosen) {
    return chosen.parent_path().empty() ? "." : chosen.parent_path();
}

} // namespace

std::string EarlierPicturesQuestion(const std::filesystem::path& chosen, int count) {
    std::vector<std::filesystem::path> replaced, removed;
    for (std::filesystem::path& f : EarlierPictures(chosen)) {
        bool ours = false;
        for (int i = 1; i <= count && !ours; ++i) ours = f == PicturePagePath(chosen, i, count);
        (ours ? replaced : removed).push_back(std::move(f));
    }
    if (replaced.empty() && removed.empty()) return {};
    std::string text = msg::ExportAskEarlier + PictureFolder(chosen).string() + ".";
    if (!replaced.empty()) text += std::string("\n") + msg::ExportAskReplaced + CompactNames(chosen, replaced);
    if (!removed.empty()) text += std::string("\n") + msg::ExportAskRemoved + CompactNames(chosen, removed);
    return text + "\n" + msg::ExportAskGoOn;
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

bool Holds(const std::vector<std::filesystem::path>& files, const std::filesystem::path& f) {
    return std::find(files.begin(), files.end(), f) != files.end();
}

} // namespace

TExportReport ExportPictures(const std::filesystem::path& chosen, int count, const std::function<QImage(int)>& render,
                             const std::function<std::string(int)>& caption, const TFilmProgress& progress) {
    const TPictureFormat& format = PictureFormatRowForExtension(chosen.extension().string());
    // What an earlier save under this name left: every one of them is
    // replaced, removed or named below, so the folder never shows another
    // run's picture as this one's.
    const std::vector<std::filesystem::path> earlier = EarlierPictures(chosen);
    std::vector<std::filesystem::path> handled;
    TExportReport report;
    int reached = count;
    for (int i = 0; i < count; ++i) {
        if (progress && !progress(FilmStepText(msg::ExportSaving, i, count), i, count, true)) {
            report.Cancelled = true;
            report.Texts.push_back(msg::ExportCancelled + Captions(caption, i, count));
            reached = i;
            break;
        }
        const std::filesystem::path file = PicturePagePath(chosen, i + 1, count);
        handled.push_back(file);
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
            // The picture is written whole or not at all: an earlier one of
            // this film stays as it was, and is named.
            std::string text = caption(i) + msg::FilmNotSaved + e.what();
            if (Holds(earlier, file)) text += msg::ExportEarlierStays + file.string();
            report.Texts.push_back(std::move(text));
            // The folder or the disk that refused this file refuses the next ones.
            if (i + 1 < count) report.Texts.push_back(msg::ExportStopped + Captions(caption, i + 1, count));
            reached = i + 1;
            break;
        }
        report.Saved.push_back(i);
    }
    // The films not reached keep their earlier pictures, named; those that
    // no film of this export would write (a longer export's, the single
    // picture's) go.
    std::vector<std::filesystem::path> kept, removed;
    for (const std::filesystem::path& f : earlier) {
        if (Holds(handled, f)) continue;
        bool notReached = false;
        for (int i = reached; i < count && !notReached; ++i) notReached = f == PicturePagePath(chosen, i + 1, count);
        if (notReached) {
            kept.push_back(f);
            continue;
        }
        std::error_code ec;
        if (std::filesystem::remove(f, ec) && !ec)
            removed.push_back(f);
        else
            report.Texts.push_back(msg::ExportEarlierNotRemoved + f.string() + ": " + ec.message());
    }
    // The folder once and the files by name, as the question before the save names them.
    const std::string folder = PictureFolder(chosen).string() + ": ";
    if (!kept.empty()) report.Texts.push_back(msg::ExportEarlierKeptNamed + folder + CompactNames(chosen, kept));
    if (!removed.empty())
        report.Texts.push_back(msg::ExportEarlierRemovedNamed + folder + CompactNames(chosen, removed));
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
