/*
 * Turns key presses and numbered command codes into work on an image list and on viewer windows
 * (monitors) and their panels, and lays out the panels of a window. The free functions are pure
 * helpers: panel layouts, mapping drag tags to series indexes, mapping keys to command codes, and
 * text for the study list. TBrowserCommands::Dispatch handles the codes that work the same in both
 * modes first. In tile mode it then acts on the whole TListImage and redraws the panels from the
 * list's IdxCursor through DisponiTailDir. In series mode it sends the command to the selected
 * panels. FCtx.TileMode and IdxCursor are shared state, and after TileMode changes AggiornaStudio
 * must run to rebuild every panel for the new mode.
 */
#include "viewer/BrowserCommands.h"

#include <algorithm>

#include "dicom/util/Utils.h"

namespace korva {

// ---- Layout

bool ValidPanelLayout(int32_t X, int32_t Y) {
    // Grids of 1 to 3 columns by 1 to 3 rows are valid, and so are Y 0 with X 1 or 2, which name
    // the two three-panel splits that LayoutPanels draws.
    return (X >= 1 && X <= 3 && Y >= 1 && Y <= 3) || (Y == 0 && (X == 1 || X == 2));
}

int32_t CountPanels(int32_t NX, int32_t NY) {
    // A zero or negative dimension gives no panels, except the two three-panel splits; grids are
    // not capped here, so 4 by 4 gives 16.
    if (NY == 0 && (NX == 1 || NX == 2)) return 3;
    if (NY > 0 && NX > 0) return NX * NY;
    return 0;
}

std::array<TPanelPlace, PanelsPerMonitor> LayoutPanels(int32_t W, int32_t H, int32_t NX, int32_t NY,
                                                       int32_t IdxWidePanel) {
    // Places that are never put keep their value-initialised state, with the flag false, which
    // marks them unused.
    std::array<TPanelPlace, PanelsPerMonitor> p{};
    constexpr int32_t g = PanelGap;
    // Negative sizes from a window too small for its gaps are clamped to 0.
    auto put = [&](int32_t i, int32_t l, int32_t t, int32_t w, int32_t h) {
        p[static_cast<size_t>(i)] = {l, t, std::max(w, 0), std::max(h, 0), true};
    };
    // A wide panel in range overrides any grid: only that panel gets a place, and it fills the
    // area inside a one-gap border.
    if (IdxWidePanel >= 0 && IdxWidePanel < PanelsPerMonitor) {
        put(IdxWidePanel, g, g, W - 2 * g, H - 2 * g);
    } else if (NY > 0 && NX > 0 && NX * NY <= PanelsPerMonitor) {
        // The integer division can leave pixels over, so the last column and the last row take the
        // remainder; this makes them end one gap from the right and bottom edges.
        const int32_t cw = (W - g * NX - g) / NX, rh = (H - g * NY - g) / NY;
        for (int32_t i = 0; i < NY; ++i)
            for (int32_t j = 0; j < NX; ++j)
                put(j + i * NX, g + j * (cw + g), g + i * (rh + g), j == NX - 1 ? W - g * NX - cw * (NX - 1) - g : cw,
                    i == NY - 1 ? H - g * NY - rh * (NY - 1) - g : rh);
    } else if (NY == 0 && (NX == 1 || NX == 2)) {
        // Fixed 9 and 6 take the place of the gap. With NX 1, two panels are stacked on the left
        // and one full-height panel is on the right. With NX 2, one full-height panel is on the
        // left and two are stacked on the right.
        const int32_t a = (W - 9) / 2, b = (H - 9) / 2;
        if (NX == 1) {
            put(0, g, g, a, b);
            put(1, g, b + 6, a, H - 9 - b);
            put(2, a + 6, g, W - 9 - a, H - 6);
        } else {
            put(0, g, g, W - 9 - a, H - 6);
            put(1, a + 6, g, W - 9 - a, b);
            put(2, a + 6, b + 6, W - 9 - a, H - 9 - b);
        }
    }
    return p;
}

// ---- Tags

int32_t ImageSerieOfTag(int64_t tag) {
    // A tag from TagImageSerie up to that value with its low 16 bits all set gives its distance
    // from TagImageSerie, so TagImageSerie + 5 gives series 5; any other tag gives -1.
    return tag >= TagImageSerie && tag <= (TagImageSerie | 0xFFFF) ? static_cast<int32_t>(tag - TagImageSerie) : -1;
}

int32_t ObjectSerieOfTag(int64_t tag) {
    return tag >= TagObjectSerie && tag <= (TagObjectSerie | 0xFFFF) ? static_cast<int32_t>(tag - TagObjectSerie)
                                                                      : -1;
}

// ---- Keys

std::optional<TCommand> BrowserKeyCommand(TKey key) {
    // Code 15 carries a paging mode that Paging reads: 0 first, 1 next, 2 previous, 3 last, 4 a
    // page forward, 5 a page back. The page keys act like Right and Left.
    switch (key) {
    case TKey::Home: return TCommand{15, 0};
    case TKey::Down: return TCommand{15, 1};
    case TKey::Up: return TCommand{15, 2};
    case TKey::End: return TCommand{15, 3};
    case TKey::PageDown:
    case TKey::Right: return TCommand{15, 4};
    case TKey::PageUp:
    case TKey::Left: return TCommand{15, 5};
    case TKey::Cancel: return TCommand{28, 5};
    default: return std::nullopt;
    }
}

// F1, F2 and Delete post their command in either mode. In tile mode with a wide panel, the page
// and arrow keys step one image instead of a page. In series mode the keys become panel commands
// for the last clicked panel.
TKeyAction MonitorKeyAction(TKey key, bool tileMode, bool widePanel, int32_t idxLastPanel, int32_t visiblePanels) {
    auto post = [](int32_t code, int64_t arg) { return TKeyAction{TKeyAction::PostCommand, {code, arg}}; };
    if (key == TKey::F1) return post(60, 1);
    if (key == TKey::F2) return post(60, 2);
    if (key == TKey::Delete) return post(28, 5);
    if (tileMode) {
        switch (key) {
        case TKey::PageUp:
        case TKey::Left: return post(15, widePanel ? 2 : 5);
        case TKey::PageDown:
        case TKey::Right: return post(15, widePanel ? 1 : 4);
        case TKey::Home: return post(15, 0);
        case TKey::End: return post(15, 3);
        case TKey::Up: return post(15, 2);
        case TKey::Down: return post(15, 1);
        default: return {};
        }
    }
    // A last clicked panel that is not visible gives the default (empty) action.
    if (idxLastPanel < 0 || idxLastPanel >= std::min(visiblePanels, PanelsPerMonitor)) return {};
    int32_t cmd = 0;
    switch (key) {
    case TKey::PageUp:
    case TKey::Left:
    case TKey::Up: cmd = 55; break;
    case TKey::PageDown:
    case TKey::Right:
    case TKey::Down: cmd = 54; break;
    case TKey::Home: cmd = 56; break;
    case TKey::End: cmd = 57; break;
    default: return {};
    }
    return TKeyAction{TKeyAction::PanelCommand, {}, idxLastPanel, cmd};
}

// ---- Study list

int32_t StudyPageCount(int32_t n) { return n <= 0 ? 1 : (n - 1) / StudiesPerPage + 1; }

// Gives the name alone when birth and sex are both empty, otherwise the name followed by
// "(birth,sex)". The comma appears only when both are present, so with sex alone it is "name (M)".
std::string PazienteText(const std::string& nominativo, const std::string& nascita, const std::string& sesso) {
    if (nascita.empty() && sesso.empty()) return nominativo;
    return nominativo + " (" + nascita + (!nascita.empty() && !sesso.empty() ? "," : "") + sesso + ")";
}

std::string EtaText(const std::string& nascita, const std::string& studio, const std::string& eta) {
    TDateTime born = 0, at = 0;
    // A birth after the study is a wrong date: the age stored with the study, if any.
    if (!TryParseDate(nascita, born) || !TryParseDate(studio, at) || at < born) return eta;
    // Whole years by the calendar: one less before this year's birthday. A
    // birth on 29 February has its birthday on 1 March in a common year.
    int yb = 0, mb = 0, db = 0, ys = 0, ms = 0, ds = 0;
    DecodeDate(born, yb, mb, db);
    DecodeDate(at, ys, ms, ds);
    const int years = ys - yb - (ms < mb || (ms == mb && ds < db) ? 1 : 0);
    // Never negative, because a study before the birth returned eta earlier.
    return std::to_string(years);
}

int32_t NextLoadingStep(int32_t bar) {
    bar = std::clamp(bar, 0, 100);
    // A tenth of what is left, halves rounded up: 10, 19, 27, ... 95, 96, 96.
    return bar + (100 - bar + 5) / 10;
}

// Counts images and objects that link to a local file but have no path.
int32_t CountMissingFiles(const TListImage& list) {
    int32_t n = 0;
    for (int32_t i = 0; i < list.CountImage(); ++i) {
        const TDatiImage& d = *list.GetDatiImage(i);
        if (d.TipoLink() == LinkLocalFile && d.GetPathFile().empty()) ++n;
    }
    for (int32_t i = 0; i < list.CountObject(); ++i) {
        const TDatiObject& o = *list.GetDatiObject(i);
        if (o.TipoLink() == LinkLocalFile && o.GetPathFile().empty()) ++n;
    }
    return n;
}

// ---- Dispatcher

IViewerMonitor* TBrowserCommands::Monitor(int64_t idx) const {
    // Out-of-range indexes give null, so callers can pass a command's raw argument as the monitor
    // index.
    return idx >= 0 && idx < static_cast<int64_t>(Monitors.size()) ? Monitors[static_cast<size_t>(idx)] : nullptr;
}

template <class F>
void TBrowserCommands::ForVisible(IViewerMonitor& m, F f) {
    // Only the visible panels are visited, and never more than PanelsPerMonitor of them.
    const int32_t n = std::min(m.CountPanels(), PanelsPerMonitor);
    for (int32_t i = 0; i < n; ++i) f(m.Panel(i));
}

void TBrowserCommands::ToSelected(int64_t monitor, int32_t cmd) {
    IViewerMonitor* m = Monitor(monitor);
    if (!m) return;
    // Panels of one series show the same images, whose view they share: a
    // rotation, a flip or an inversion is made once per series, not once per
    // panel that shows it.
    std::vector<int32_t> series;
    ForVisible(*m, [&](IViewerPanel& p) {
        if (!p.Selected()) return;
        // Panels with tag 0 belong to no series, so each of them gets the command.
        if (const int32_t tag = p.Tag(); tag != 0) {
            if (std::find(series.begin(), series.end(), tag) != series.end()) return;
            series.push_back(tag);
        }
        p.Command(cmd, {});
    });
}

void TBrowserCommands::SelectOnlyLast(int64_t monitor) {
    IViewerMonitor* m = Monitor(monitor);
    if (!m) return;
    const int32_t last = m->IdxLastPanel();
    const int32_t n = std::min(m->CountPanels(), PanelsPerMonitor);
    // Only the last clicked panel stays selected; when that index is -1 or not visible, every
    // panel is deselected.
    for (int32_t i = 0; i < n; ++i) m->Panel(i).SetSelected(i == last);
}

int32_t TBrowserCommands::TotPanels() const {
    int32_t n = 0;
    // Paging uses this sum of each monitor's CountPanels as its page size.
    for (IViewerMonitor* m : Monitors) n += m->CountPanels();
    return n;
}

void TBrowserCommands::Dispatch(int32_t code, int64_t arg) {
    // Code 90 returns before FList is dereferenced.
    if (code == 90) {
        if (Actions) Actions->ReopenDicomDir();
        return;
    }
    TListImage& list = *FList;
    IViewerMonitor* first = Monitor(0);
    // The image shown by the last clicked panel of the first window.
    auto lastImage = [&]() -> int32_t {
        if (!first) return -1;
        const int32_t i = first->IdxLastPanel();
        return i >= 0 && i < PanelsPerMonitor ? first->Panel(i).ImageIndex() : -1;
    };
    auto toAllFirst = [&](int32_t cmd, std::span<const uint32_t> values) {
        if (first) ForVisible(*first, [&](IViewerPanel& p) { p.Command(cmd, values); });
    };
    switch (code) {
    case 11:
        if (Actions) Actions->PrevStudy();
        return;
    case 12:
        if (Actions) Actions->NextStudy();
        return;
    case 28:
    case 29: toAllFirst(code, {}); return;
    case 32:
        if (Actions) Actions->ShowComposer();
        return;
    case 60:
        if (!first) return;
        // Arg 1 (F1) targets the panel under the pointer, and arg 2 (F2) targets every visible
        // panel of the first window.
        if (arg == 1) {
            const int32_t i = first->PanelUnderPointer();
            if (i >= 0 && i < std::min(first->CountPanels(), PanelsPerMonitor)) first->Panel(i).Command(60, {});
        } else if (arg == 2) {
            toAllFirst(60, {});
        }
        return;
    case 24:
        if (IViewerMonitor* m = Monitor(arg)) m->ComandSelected();
        return;
    case 31:
        // In either mode: the one panel plays what it shows.
        if (first && first->CountPanels() == 1 && FCtx.AutoCine) first->Panel(0).StartCine(FCtx.AutoCineSpeed);
        return;
    default: break;
    }
    // In tile mode the operations act on the whole list, and true is passed to the list for each
    // of them.
    if (FCtx.TileMode) {
        switch (code) {
        case 1: DisponiTailDir(); break;
        case 2: list.RotateLeft(true); break;
        case 3: list.RotateRight(true); break;
        case 4: list.SelectToggle(); break;
        case 5: list.FlipH(true); break;
        case 6: list.FlipV(true); break;
        case 8:
            // Codes 8 and 7 switch mode only for a valid monitor index, and AggiornaStudio then
            // rebuilds every panel for the new mode.
            if (!Monitor(arg)) return;
            FCtx.TileMode = false;
            AggiornaStudio();
            break;
        case 9: list.Invert(true); break;
        case 10: list.Reset(true); break;
        case 15: Paging(arg); break;
        case 16:
            // The cursor is clamped to 0..count-1, or set to 0 for an empty list; Drop relies on
            // this clamping.
            list.IdxCursor = list.CountImage() > 0
                                 ? static_cast<int32_t>(std::clamp<int64_t>(arg, 0, list.CountImage() - 1))
                                 : 0;
            DisponiTailDir();
            break;
        case 20: list.SelectAll(); break;
        case 21:
        case 22: {
            // Code 22 selects the last clicked image alone, and code 21 selects its whole series
            // when that series index is valid.
            const int32_t img = lastImage();
            if (img < 0 || img >= list.CountImage()) return;
            if (code == 22) {
                list.SelectImage(img);
            } else if (list.GetIdxSerieOfImage(img) >= 0 && list.GetIdxSerieOfImage(img) < list.CountSerieImage()) {
                list.SelectSerie(img);
            }
            break;
        }
        case 23: list.SelectNone(); break;
        case 25: list.SetOverlay(true); break;
        default: break;
        }
        return;
    }
    switch (code) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 9:
    case 10:
    // In series mode, view commands go to the selected panels of monitor arg, once per series.
    case 25: ToSelected(arg, code); break;
    case 7:
        if (!Monitor(arg)) return;
        FCtx.TileMode = true;
        AggiornaStudio();
        break;
    case 20:
        if (IViewerMonitor* m = Monitor(arg)) ForVisible(*m, [](IViewerPanel& p) { p.SetSelected(true); });
        break;
    case 21:
    case 22: SelectOnlyLast(arg); break;
    case 23:
        if (IViewerMonitor* m = Monitor(arg)) ForVisible(*m, [](IViewerPanel& p) { p.SetSelected(false); });
        break;
    case 26:
        if (IViewerMonitor* m = Monitor(arg)) ForVisible(*m, [](IViewerPanel& p) { p.Command(26, {}); });
        break;
    case 30: {
        // Arg is cut to 32 bits and passed as the one value sent to every panel of the first
        // window.
        const uint32_t v[1] = {static_cast<uint32_t>(arg)};
        toAllFirst(30, v);
        break;
    }
    default: break;
    }
}

void TBrowserCommands::RefreshPanel(int64_t monitor, int64_t panel) {
    IViewerMonitor* m = Monitor(monitor);
    if (m && panel >= 0 && panel < std::min(m->CountPanels(), PanelsPerMonitor))
        m->Panel(static_cast<int32_t>(panel)).Refresh();
}

// With 10 images, the cursor at 8 and 4 panels in total, mode 4 gives 12, which is pulled back to
// 9. Mode 5 from 2 gives 0. Mode 1 leaves an empty list's cursor as it is. The panels are redrawn
// after every mode.
void TBrowserCommands::Paging(int64_t how) {
    TListImage& l = *FList;
    const int32_t n = l.CountImage();
    int32_t& c = l.IdxCursor;
    switch (how) {
    case 0: c = 0; break;
    case 1:
        if (c < n - 1) ++c;
        break;
    case 2:
        if (c >= 1) --c;
        break;
    case 3:
        if (n > 0) c = n - 1;
        break;
    case 4:
        c += TotPanels();
        if (c >= n) c = std::max(n - 1, 0);
        break;
    case 5: c = std::max(c - TotPanels(), 0); break;
    default: break;
    }
    DisponiTailDir();
}

void TBrowserCommands::CineStep() {
    TListImage& l = *FList;
    const int32_t n = l.CountImage();
    // Cine runs only in tile mode on a non-empty list.
    if (!FCtx.TileMode || n == 0) return;
    int32_t& c = l.IdxCursor;
    // Clamped so that GetDatiImage always gets an index in range.
    c = std::clamp(c, 0, n - 1);
    TDatiImage& d = *l.GetDatiImage(c);
    // A multi-frame image steps through its frames before the cursor moves. A frame step needs no
    // redraw, because the panel keeps showing the same image.
    if (d.Frames() > 1 && d.View.IdxFrame < d.Frames() - 1) {
        d.SetFrame(d.View.IdxFrame + 1);
        return;
    }
    // After the last image the cursor wraps to 0, and the new image is rewound to its first frame.
    c = c + 1 < n ? c + 1 : 0;
    TDatiImage& next = *l.GetDatiImage(c);
    if (next.View.IdxFrame != 0) next.SetFrame(0);
    DisponiTailDir();
}

void TBrowserCommands::DisponiTailDir() {
    TListImage& l = *FList;
    int32_t a = l.IdxCursor;
    for (IViewerMonitor* m : Monitors) {
        const int32_t visible = m->CountPanels();
        // Each monitor uses PanelsPerMonitor list indexes even when fewer panels are visible. So
        // the first panel of the second monitor shows IdxCursor + PanelsPerMonitor, and indexes
        // past the list show nothing (null).
        for (int32_t i = 0; i < PanelsPerMonitor; ++i, ++a) {
            if (i < visible) m->Panel(i).ShowImage(a >= 0 && a < l.CountImage() ? l.GetDatiImage(a) : nullptr);
        }
    }
}

void TBrowserCommands::PulisciPannelli() {
    // Every panel slot is cleared, including hidden ones.
    for (IViewerMonitor* m : Monitors)
        for (int32_t i = 0; i < PanelsPerMonitor; ++i) m->Panel(i).SetNoCore();
}

void TBrowserCommands::AggiornaStudio() {
    TListImage& l = *FList;
    // Tile mode gives every slot an image core and redraws from the first image.
    if (FCtx.TileMode) {
        for (IViewerMonitor* m : Monitors)
            for (int32_t i = 0; i < PanelsPerMonitor; ++i) m->Panel(i).SetImageCore();
        l.IdxCursor = 0;
        DisponiTailDir();
    } else {
        for (IViewerMonitor* m : Monitors)
            for (int32_t i = 0; i < PanelsPerMonitor; ++i) m->Panel(i).SetSerieCore();
        size_t j = 0;
        int32_t i = 0;
        // Series are dealt out in order across the visible panels of one monitor after another,
        // and the first panel of each monitor is selected. Series beyond the last panel are not
        // shown.
        for (int32_t s = 0; s < l.CountSerieImage() && j < Monitors.size(); ++s) {
            IViewerMonitor& m = *Monitors[j];
            IViewerPanel& p = m.Panel(i);
            p.LoadSerie(l, s);
            p.SetTag(TagImageSerie + s);
            if (i == 0) p.SetSelected(true);
            if (++i >= std::min(m.CountPanels(), PanelsPerMonitor)) {
                i = 0;
                ++j;
            }
        }
    }
    // The first window runs its command for the selected panels after either rebuild.
    if (IViewerMonitor* m = Monitor(0)) m->ComandSelected();
}

void TBrowserCommands::SyncronizeSerieLinking(IViewerPanel& pnl) {
    if (IViewerMonitor* m = Monitor(0))
        ForVisible(*m, [&](IViewerPanel& p) {
            // Every other visible panel of the first window follows the given panel.
            if (&p != &pnl) p.SyncronizeLink(pnl);
        });
}

bool TBrowserCommands::AcceptDrag(int64_t sourceTag, bool sourceIsPanel) const {
    if (ImageSerieOfTag(sourceTag) < 0) return false;
    // Only image-series tags are accepted, and drags that start from a panel are refused in tile
    // mode.
    return !sourceIsPanel || !FCtx.TileMode;
}

bool TBrowserCommands::Drop(int32_t monitor, int32_t target, int64_t sourceTag) {
    TListImage& l = *FList;
    IViewerMonitor* m = Monitor(monitor);
    const int32_t s = ImageSerieOfTag(sourceTag);
    if (!m || target < 0 || target >= std::min(m->CountPanels(), PanelsPerMonitor) || s < 0 ||
        s >= l.CountSerieImage())
        return false;
    if (FCtx.TileMode) {
        // The cursor is set so the series' first image lands in the target panel. If the series
        // starts at image 7 and the target is 2, the cursor becomes 5; a negative result is
        // clamped to 0 by code 16.
        Dispatch(16, int64_t{l.GetIdxImageForSerie(s)} - target);
    } else {
        IViewerPanel& p = m->Panel(target);
        // In series mode, only the target panel is reloaded with the dropped series.
        p.SetSerieCore();
        p.LoadSerie(l, s);
        p.SetTag(TagImageSerie + s);
    }
    return true;
}

} // namespace korva
