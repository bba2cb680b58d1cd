// libSheetwork.so: the film composer behind eleven C exports. One composer
// window lives between SW_Init and SW_Terminate; the host's GUI thread makes
// every call. No exception leaves an export: the composer tells the user
// (once per request, however many calls it took) and the host keeps running.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>

#include "dicom/util/Languange.h"
#include "dicom/util/varHashTables.h"
#include "dicom/util/qt/LanguangeQt.h"
#include "platform/error.h"
#include "platform/qt/qtext.h"
#include "print/composerui/FormConfigLabel.h"
#include "print/composerui/FormPrintComposer.h"
#include "print/overlay/OverlayModels.h"
#include "print/panels/korMonitor.h"
#include "print/params/SheetworkApi.h"
#include "print/sheetwork/PrintSheetworkMessages.h"

// C linkage keeps the names unmangled, and default visibility keeps them in the dynamic symbol
// table, whatever visibility the rest of the build uses, so hosts can resolve them by name.
#define SW_EXPORT extern "C" __attribute__((visibility("default")))

using namespace korva;

namespace {

// Holds the state that all exports share. The bounds are the ones the last SW_SetParams gave, and
// they are used only by the first SW_Show after SW_Init. Their defaults match
// ComposerParamsDefaults.
struct TLibraryState {
    std::unique_ptr<TfrmPrintComposer> window;
    bool firstShow = false;
    int32_t left = 0, top = 0, width = 400, height = 800;
};

// The static local is built on first use and lives as long as the library stays loaded.
TLibraryState& State() {
    static TLibraryState s;
    return s;
}

// Every export except SW_Init and SW_Terminate reaches the window through this function, so a call
// before SW_Init or after SW_Terminate raises SheetworkNoWindow.
TfrmPrintComposer& Window() {
    TLibraryState& s = State();
    if (!s.window) throw EKorva(msg::SheetworkNoWindow);
    return *s.window;
}

// Building a std::string from a null pointer is undefined, so a null C string becomes empty text.
std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Counts the non-empty panels: a 2 x 2 page holding two images gives 2.
int32_t CountImages(const TFilmPage& page) {
    int32_t n = 0;
    for (int32_t i = 0; i < page.CountPanels(); ++i) n += !page.IsEmpty(i);
    return n;
}

// SW_GetInfo's answer for code.
int32_t Info(int32_t code) {
    TfrmPrintComposer& w = Window();
    TComposerModel& m = w.Model();
    TFilmPage& page = m.CurrentFilm();
    // Position of the window's frame, size of its contents.
    const QRect g(w.pos(), w.size());
    switch (code) {
    case SWINFO_COUNTX: return page.CountX();
    case SWINFO_COUNTY: return page.CountY();
    case SWINFO_TYPEVIEW: return static_cast<int32_t>(page.TypeView());
    case SWINFO_VIEWZOOM: return page.ViewZoom();
    case SWINFO_ISVERTICAL: return page.IsVertical() ? 1 : 0;
    case SWINFO_IDFILMSIZE: return m.IdFilmSize();
    case SWINFO_OVERLAY: return page.OverlayVisible() ? 1 : 0;
    case SWINFO_LEFT: return g.left();
    case SWINFO_TOP: return g.top();
    case SWINFO_WIDTH: return g.width();
    case SWINFO_HEIGHT: return g.height();
    // The model counts films from 0 and the export counts from 1, so the first film gives 1.
    case SWINFO_FILM: return m.CurrentIdxFilm() + 1;
    case SWINFO_FILMIMAGES: return CountImages(page);
    // Sums over every film: a full 2 x 2 page and a page with two images give 6.
    case SWINFO_IMAGES: {
        int32_t n = 0;
        for (int32_t f = 0; f < m.CountFilms(); ++f) n += CountImages(m.Film(f));
        return n;
    }
    // An unknown code such as 99 answers 0, the same as a real count of zero.
    default: return 0;
    }
}

// Runs an export's work; an error it raises is said by the composer, or
// written to standard error when there is no composer yet.
void Guarded(const std::function<void()>& f) noexcept {
    // The window is looked up on every call, so an error before SW_Init or after SW_Terminate goes
    // the path that has no composer.
    if (TfrmPrintComposer* w = State().window.get())
        w->Guard(f);
    else
        RunGuarded({}, f);
}

} // namespace

SW_EXPORT void SW_Init() {
    Guarded([&] {
        TLibraryState& s = State();
        // A second SW_Init while the window exists returns without touching the window or its
        // state.
        if (s.window) return;
        // The composer's widgets need a QApplication; a host with no application, or with only a
        // QGuiApplication, gets an EKorva instead.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            throw EKorva(msg::SheetworkNoQtApplication);
        s.window = std::make_unique<TfrmPrintComposer>();
        s.window->Model().NewPagesInfo = false;
        // Arms the stored bounds for the next SW_Show.
        s.firstShow = true;
        // The button is checked for null before use; both the button and the acInfoStudy action
        // are hidden.
        if (s.window->btnInfoStudy) s.window->btnInfoStudy->setVisible(false);
        for (QAction* a : s.window->toolOperazioni->actions())
            if (a->objectName() == "acInfoStudy") a->setVisible(false);
    });
}

SW_EXPORT void SW_Terminate() {
    // Resetting an empty pointer does nothing, so SW_Terminate can be repeated. firstShow is not
    // cleared here because SW_Init sets it again.
    try {
        State().window.reset();
    } catch (...) {
        // Freeing the window must not stop the host's shutdown.
    }
}

SW_EXPORT void SW_Show() {
    Guarded([&] {
        TLibraryState& s = State();
        TfrmPrintComposer& w = Window();
        // Only the first show after SW_Init uses the stored bounds. Later shows leave the window
        // where SW_SetBounds or the user put it.
        if (s.firstShow) {
            w.PlaceFirst(QRect(s.left, s.top, s.width, s.height));
            s.firstShow = false;
        }
        w.show();
        w.raise();
    });
}

SW_EXPORT void SW_Close() {
    Guarded([&] { Window().hide(); });
}

SW_EXPORT void SW_SetBounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
    Guarded([&] {
        TfrmPrintComposer& w = Window();
        // Clearing the window state first means the geometry is set on a normal window rather than
        // a maximised or minimised one.
        w.setWindowState(Qt::WindowNoState);
        w.move(Left, Top);
        w.resize(Width, Height);
    });
}

SW_EXPORT void SW_OpenFileDicom(const char* pathName) {
    Guarded([&] { Window().OpenFileDicom(Text(pathName)); });
}

SW_EXPORT void SW_SetParams(const TComposerParams* params) {
    Guarded([&] {
        // A null record is checked before the window, so it is reported even when no window
        // exists.
        if (!params) throw EKorva(msg::SheetworkNoParams);
        TLibraryState& s = State();
        TfrmPrintComposer& w = Window();
        TComposerModel& m = w.Model();
        const TComposerParams& p = *params;
        // A missing model file stops here, before anything else is applied.
        // Images opened from now on take their corner texts from these models.
        GlobalModelliOverlay().LoadConfigFromFile(p.PathConfigOverlay.Get());
        // These bounds are only stored, not applied. A window already shown since SW_Init keeps
        // its place.
        s.left = p.Left;
        s.top = p.Top;
        s.width = p.Width;
        s.height = p.Height;
        m.MaxFilms = p.MaxFilms;
        w.SetPanelsCurrentFilm(p.CountX, p.CountY);
        // A view byte above tvZoom (3) is ignored, and the current view stays.
        if (p.TypeView <= tvZoom) m.SetTypeView(static_cast<TTypeFilmView>(p.TypeView));
        m.SetViewZoom(p.ViewZoom);
        m.SetIdFilmSize(p.IdFilmSize);
        // Any non-zero byte means true, such as 0x7F. Orientation and overlay apply to the current
        // film only.
        m.CurrentFilm().SetIsVertical(p.IsVertical != 0);
        m.CurrentFilm().SetOverlayVisible(p.OverlayVisible != 0);
        m.NewPagesOverlay = p.OverlayVisible != 0;
        // Copying, changing and writing back keeps the settings fields that SettingsFromParams
        // does not set.
        TFilmSettings st = m.Settings();
        SettingsFromParams(p, st);
        m.SetSettings(st);
        LabelDefaults() = LabelFromParams(p);
        w.PrintSettings.AETitle = p.AETitle.Get();
        w.PrintSettings.ImplementationClassUID = p.ImplementationClassUID.Get();
        w.PrintSettings.ImplementationVersionName = p.ImplementationVersionName.Get();
        w.PrintSettings.Timeout = p.Timeout;
        // Called once, after every field has been applied.
        w.Aggiorna();
    });
}

SW_EXPORT int32_t SW_GetInfo(int32_t code) {
    // If Info raises, value stays 0, so a failed call returns the same answer as an unknown code.
    int32_t value = 0;
    Guarded([&] { value = Info(code); });
    return value;
}

SW_EXPORT void SW_AggiornaLang(const char* language, const char* langDir) {
    Guarded([&] {
        TfrmPrintComposer& w = Window();
        // The file is loaded before any window takes its texts.
        LoadLanguageFile(Text(language), Text(langDir));
        // A language file without a window's section leaves that window's own texts.
        for (QWidget* form : {static_cast<QWidget*>(&w), static_cast<QWidget*>(&w.frmSetupLabel())})
            if (varHashTables::ValueCellChild(LanguageTree(), FromQString(form->objectName())))
                ApplyLanguageToWidget(*form);
        // PREFIX_FILM names the film tabs: "Pellicola" gives "Pellicola 1".
        TComposerModel& m = w.Model();
        GetLanguageText("PREFIX_FILM", "frmPrintComposer", m.Prefix);
        GetLanguageText("message_str_0", "frmPrintComposer", m.RemoveQuestion);
        w.AggiornaCaptionAfterLang();
    });
}

SW_EXPORT void SW_ClearPrintersDicom() {
    Guarded([&] { Window().ClearDicomPrinterHost(); });
}

SW_EXPORT void SW_AddPrinterDicom(const char* Nome, const char* host, const char* AETitle, int32_t port,
                                  uint8_t IsColor) {
    Guarded([&] {
        // Null strings become empty, and any non-zero IsColor means colour.
        TRecPrinterDicom rec;
        rec.Nome = Text(Nome);
        rec.host = Text(host);
        rec.AETitle = Text(AETitle);
        rec.port = port;
        rec.IsColor = IsColor != 0;
        Window().AddDicomPrintHost(rec);
    });
}
