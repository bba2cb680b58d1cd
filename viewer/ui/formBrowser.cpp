#include "viewer/ui/formBrowser.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QProgressDialog>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "dicom/util/Languange.h"
#include "dicom/util/qt/LanguangeQt.h"
#include "dicom/util/varHashTables.h"
#include "platform/qt/qtext.h"
#include "platform/stream.h"
#include "viewer/ComposerRequests.h"
#include "viewer/remote/ui/WaitRequest.h"
#include "viewer/ui/Kernel.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/NoticeBox.h"
#include "viewer/ui/FormNota.h"
#include "viewer/ui/FormOpenMPR.h"
#include "viewer/ui/FormReport.h"
#include "viewer/ui/korMonitor.h"

namespace korva {

namespace {

// The browser command that hands panels' images to the composer (F1, F2).
constexpr int64_t CmdPrintPanels = 60;

// Study-grid columns: field name and the title used when the language file has none.
struct TColumn {
    const char* field;
    const char* title;
};
constexpr TColumn kStudyColumns[] = {
    {"Paziente", "Paziente"},   {"PatientID", "ID paziente"}, {"DataStudio", "Data"},
    {"OraStudio", "Ora"},       {"Descrizione", "Descrizione"}, {"Modalities", "Modalità"},
    {"nSerie", "Serie"},        {"nInstance", "Immagini"},     {"Eta", "Età"},
    {"AccessionNumber", "Accession"}, {"IsNote", "Note"},      {"IsReferto", "Referto"},
    {"IsPerc", "%"},  // the retrieve state, shown in the remote mode only
};
constexpr TColumn kSerieColumns[] = {
    {"Number", "Serie N."}, {"Modality", "Modalità"}, {"Descrizione", "Descrizione"}, {"countImage", "Immagini"}};

int ColumnOfField(std::string_view field) {
    for (size_t i = 0; i < std::size(kStudyColumns); ++i)
        if (field == kStudyColumns[i].field) return static_cast<int>(i);
    return -1;
}

} // namespace

bool PostPagingKey(int qtKey) {
    const auto c = BrowserKeyCommand(KeyOf(qtKey));
    if (c) PostCmdBrowser(c->Code, c->Arg);
    return c.has_value();
}

namespace {

template <class TGrid = TPagingKeys<QTableWidget>>
TGrid* NewGrid(const char* name, std::span<const TColumn> columns, QWidget* parent) {
    // A list of the browser: the paging keys move in it and page the images too.
    auto* t = new TGrid(0, static_cast<int>(columns.size()), parent);
    t->setObjectName(QString::fromLatin1(name));
    for (size_t i = 0; i < columns.size(); ++i) {
        auto* h = new QTableWidgetItem(ToQString(columns[i].title));
        h->setData(LangFieldRole, QString::fromLatin1(columns[i].field));
        t->setHorizontalHeaderItem(static_cast<int>(i), h);
    }
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    t->setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: #80EEDD; color: black; }"));
    return t;
}

void SetCells(QTableWidget* t, int row, const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c)
        t->setItem(row, static_cast<int>(c), new QTableWidgetItem(ToQString(cells[c])));
}

std::string Text(std::string_view key, std::string fallback) {
    GetLanguageText(key, "STRINGS", fallback);
    return fallback;
}

// Texts of the language file, when it has a section for the window: without
// one the window keeps its own captions.
void ApplyLanguage(QWidget& w, std::string_view section) {
    if (ValueCellChild(LanguageTree(), section)) ApplyLanguageToWidget(w, section);
}

std::string Mark(int32_t v) { return v == 1 ? "\u25CB" : v == 2 ? "\u25CF" : ""; }

} // namespace

void TStudyGrid::scrollTo(const QModelIndex& index, ScrollHint hint) {
    QScrollBar* across = horizontalScrollBar();
    const int x = across->value();
    QTableWidget::scrollTo(index, hint);
    across->setValue(x);
}

void TStudyGrid::FitInView() {
    int last = columnCount() - 1;
    while (last >= 0 && isColumnHidden(last)) --last;
    if (last < 0) return;
    for (int c : FNarrowable)
        if (c >= 0 && c < columnCount() && !isColumnHidden(c)) resizeColumnToContents(c);
    int over = columnViewportPosition(last) + horizontalScrollBar()->value() + columnWidth(last) - viewport()->width();
    for (int c : FNarrowable) {
        if (over <= 0) break;
        if (c < 0 || c >= last || isColumnHidden(c)) continue;
        const QTableWidgetItem* head = horizontalHeaderItem(c);
        const int floor = horizontalHeader()->fontMetrics().horizontalAdvance(head ? head->text() : QString()) + 16;
        const int cut = std::min(over, columnWidth(c) - floor);
        if (cut <= 0) continue;
        setColumnWidth(c, columnWidth(c) - cut);
        over -= cut;
    }
}

void TStudyGrid::resizeEvent(QResizeEvent* e) {
    TPagingKeys<QTableWidget>::resizeEvent(e);
    FitInView();
}

void TStudyGrid::ShowFirstColumn() {
    // Scrolled under a pressed button, the release would fall on another
    // cell and the click be lost.
    if (FPressed)
        FFirstColumnOnRelease = true;
    else
        horizontalScrollBar()->setValue(0);
}

void TStudyGrid::mousePressEvent(QMouseEvent* e) {
    FPressed = true;
    TPagingKeys::mousePressEvent(e);
}

void TStudyGrid::mouseReleaseEvent(QMouseEvent* e) {
    TPagingKeys::mouseReleaseEvent(e);
    FPressed = false;
    if (std::exchange(FFirstColumnOnRelease, false)) horizontalScrollBar()->setValue(0);
}

TfrmBrowser::TfrmBrowser(std::vector<TkorMonitor*> monitors, QWidget* parent)
    : QWidget(parent), FMonitors(std::move(monitors)), FCommands(*GlobalListImage, {SeriesLinked, MainConfig.AutoCine, MainConfig.AutoCineSpeed}) {
    setObjectName(QStringLiteral("frmBrowser"));
    setWindowFlag(Qt::Window);
    lblTitolo = new QLabel(QStringLiteral("visualizzatore dicom per utilizzo visivo e non diagnostico"), this);
    lblTitolo->setObjectName(QStringLiteral("lblTitolo"));
    auto* studies = NewGrid<TStudyGrid>("grdStudi", kStudyColumns, this);
    grdStudi = studies;
    grdSerie = NewGrid("grdSerie", kSerieColumns, this);
    grdStudi->setColumnHidden(ColumnOfField("IsPerc"), true);
    studies->SetNarrowable({ColumnOfField("Descrizione"), ColumnOfField("Paziente"), ColumnOfField("AccessionNumber"),
                            ColumnOfField("PatientID"), ColumnOfField("Modalities")});
    // Several studies can be marked for "Download".
    grdStudi->setSelectionMode(QAbstractItemView::ExtendedSelection);
    edtPgStudy = new QLineEdit(QStringLiteral("0 / 0"), this);
    edtPgStudy->setObjectName(QStringLiteral("edtPgStudy"));
    edtPgStudy->setMaximumWidth(90);
    btnUpStudi = new QToolButton(this);
    btnUpStudi->setObjectName(QStringLiteral("btnUpStudi"));
    btnUpStudi->setArrowType(Qt::LeftArrow);
    btnDownStudy = new QToolButton(this);
    btnDownStudy->setObjectName(QStringLiteral("btnDownStudy"));
    btnDownStudy->setArrowType(Qt::RightArrow);
    btnAutoDwn = new QToolButton(this);
    btnAutoDwn->setObjectName(QStringLiteral("btnAutoDwn"));
    btnAutoDwn->setText(QStringLiteral("Auto dwn"));
    btnAutoDwn->hide();  // the remote mode's
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    pnlRicerca = NewSearchPanel();
    auto* pager = new QHBoxLayout;
    pager->addWidget(lblTitolo, 1);
    pager->addWidget(btnUpStudi);
    pager->addWidget(edtPgStudy);
    pager->addWidget(btnDownStudy);
    pager->addWidget(btnAutoDwn);
    auto* v = new QVBoxLayout(this);
    v->addLayout(pager);
    v->addWidget(pnlRicerca);
    v->addWidget(grdStudi, 3);
    v->addWidget(grdSerie, 2);
    v->addWidget(StatusBar);
    resize(900, 600);

    connect(btnUpStudi, &QToolButton::clicked, this, [this] { AggiornaListaStudi(GetCurrentPage() - 1); });
    connect(btnDownStudy, &QToolButton::clicked, this, [this] { AggiornaListaStudi(GetCurrentPage() + 1); });
    connect(btnAutoDwn, &QToolButton::clicked, this, [this] { ShowAutoDwn(); });
    connect(edtPgStudy, &QLineEdit::returnPressed, this, [this] { AggiornaListaStudi(GetCurrentPage()); });
    connect(grdStudi, &QTableWidget::currentCellChanged, this, [this, studies](int row, int, int previousRow, int) {
        if (FFilling || row < 0) return;
        FCurrent = FirstShown() + row;
        AggiornaListaSerie();
        // Another study: the patient's name in view again, whichever column was clicked.
        if (row != previousRow) studies->ShowFirstColumn();
    });
    connect(grdStudi, &QTableWidget::cellClicked, this, [this](int row, int column) { CellClicked(row, column); });
    connect(grdStudi, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { StudyActivated(row); });

    FCommands.Monitors.assign(FMonitors.begin(), FMonitors.end());
    FCommands.Actions = this;
    for (TkorMonitor* m : FMonitors) {
        m->Commands = &FCommands;
        m->OnPreviewDoubleClick = [this](TSeriesPreview& p) {
            if (const int32_t s = ImageSerieOfTag(p.Tag); s >= 0) {
                if (SeriesLinked && s < GlobalListImage->CountSerieImage())
                    PostCmdBrowser(16, GlobalListImage->GetIdxImageForSerie(s));
            } else if (const int32_t o = ObjectSerieOfTag(p.Tag); o >= 0) {
                ShowReport(o);
            }
        };
    }
    frmReport = new TfrmReport(GlobalListImage.get(), this);
    frmReport->setWindowFlag(Qt::Window);
    frmNota = new TfrmNota(this);
    frmReferto = new TfrmReferto(this);
    SetMessageReceiver(this);
    AggiornaLang();
}

void TfrmBrowser::ShowReport(int32_t s) {
    frmReport->IdxSerieSR = s;
    if (frmReport->isVisible())
        frmReport->Load();
    else
        frmReport->show();
    frmReport->raise();
}

TfrmBrowser::~TfrmBrowser() {
    SetMessageReceiver(nullptr);
    GlobalListImage->LinkStop();
    FRemote.reset();
    FCommands.PulisciPannelli();
    StopComposer();
}

void TfrmBrowser::Problem(const std::string& text) {
    FProblems.push_back(text);
    StatusBar->showMessage(ToQString(text));
    std::fprintf(stderr, "korvaViewer: %s\n", text.c_str());
}

void TfrmBrowser::ShowComposer() {
    if (!korva::ShowComposer()) {
        ShowNoticeBox(FMonitors.empty() ? static_cast<QWidget*>(this) : FMonitors[0], QMessageBox::Information,
                      MsgComposerNotAvailable, "msgComposer");
    }
}

std::string TfrmBrowser::InitDicomDir(const std::filesystem::path& path) {
    FDicomDir = path;
    btnDownStudy->setEnabled(false);
    std::string message;
    const auto file = FindDicomDirFile(path);
    // The file (with its whole path) and the reader's reason; a file cut
    // short was read up to its end, and says so.
    auto fileName = [&file] {
        std::error_code ec;
        const std::filesystem::path whole = std::filesystem::absolute(*file, ec);
        return (ec ? *file : whole).string();
    };
    auto unreadable = [&fileName](const std::exception& e) {
        const std::string name = fileName();
        if (const auto* cut = dynamic_cast<const EDicomDirBeyondEnd*>(&e))
            return msg::DicomDirCut + name + msg::DicomDirCutReadTo + std::to_string(cut->FileSize()) +
                   msg::DicomDirCutRecordBeyond + std::to_string(cut->Offset()) + msg::DicomDirCutMayBeIncomplete;
        return std::string(MsgDicomDirUnreadable) + ": " + name + ": " + e.what();
    };
    FCmdMode = nullptr;
    if (file) {
        try {
            Driver = std::make_unique<TBrowserDicomDir>(*file);
        } catch (const std::exception& e) {
            Driver.reset();
            message = unreadable(e);
        }
    } else {
        Driver.reset();
        // Which folder was searched: the viewer may have been started elsewhere than the user thinks.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
        message = Text("msgDicomDir", msg::DicomDirNotFound) + " in " + (ec ? path.parent_path() : folder).string();
    }
    Titolo = "DICOMDIR Browser";
    AggiornaLang();
    FRows.clear();
    FWarnedMissing.clear();
    if (Driver) {
        try {
            TRecordStudy filter, row;
            ClearRecordStudy(filter);
            int32_t page = 1;
            Driver->OpenQuery(filter, page, 999999);
            while (Driver->NextStudio(row)) FRows.push_back(row);
        } catch (const std::exception& e) {
            message = unreadable(e);
        }
        Driver->CloseQuery();
        // Records left out of the listing (cut by the end of the file) are told.
        if (auto* dd = dynamic_cast<TBrowserDicomDir*>(Driver.get()); dd && dd->Reader()) {
            for (const std::string& w : dd->Reader()->ReadWarnings()) Problem(w);
            // A record cut by the end of the file was read up to the cut: the
            // records after it are missing from the list, which the user is told.
            if (message.empty() && dd->Reader()->CutRecord() >= 0)
                message = msg::DicomDirCut + fileName() + msg::DicomDirCutReadTo +
                          std::to_string(dd->Reader()->CutFileSize()) + msg::DicomDirCutRecordCut +
                          std::to_string(dd->Reader()->CutRecord()) + msg::DicomDirCutRecordCutMayBeIncomplete;
        }
    }
    for (TRecordStudy& r : FRows) r.Eta = EtaText(r.DataNascita, r.DataStudio, r.Eta);
    FCurrent = FRows.empty() ? -1 : 0;
    AggiornaListaStudi(1);
    if (!message.empty()) Problem(message);
    return message;
}

void TfrmBrowser::AggiornaLang() {
    ApplyLanguage(*this, "TfrmBrowser");
    const std::pair<const char*, const char*> dateItems[] = {
        {"FiltroOggi", "Oggi"}, {"Filtro3gg", "Ultimi tre giorni"}, {"FiltroSettimana", "Ultima settimana"}, {"FiltroMese", "Ultimo mese"}};
    for (int i = 0; i < 4; ++i)
        cmbFiltroData->setItemText(i + 1, ToQString(Text(dateItems[i].first, dateItems[i].second)));
    for (TkorMonitor* m : FMonitors) {
        ApplyLanguage(*m, "TkorMonitor");
        m->setWindowTitle(QStringLiteral("Viewer - ver. ") + QString::fromLatin1(VersioneProgramma));
    }
    setWindowTitle(ToQString(Titolo));
    for (size_t c = 0; c < std::size(kStudyColumns); ++c)
        grdStudi->horizontalHeaderItem(static_cast<int>(c))
            ->setText(ToQString(Text(std::string("st") + kStudyColumns[c].field, kStudyColumns[c].title)));
}

int32_t TfrmBrowser::GetCurrentPage() const {
    const QString t = edtPgStudy->text();
    const qsizetype slash = t.indexOf('/');
    bool ok = false;
    const int v = (slash >= 0 ? t.left(slash) : t).trimmed().toInt(&ok);
    return ok ? v : 1;
}

void TfrmBrowser::AggiornaListaStudi(int32_t pg) {
    // One request of the archive at a time: a page asked for while another
    // is on its way is not asked.
    if (RequestWaiting()) return;
    if (Paged()) {
        ReadStudyPage(pg);
        pg = FPage;
    }
    ShowStudyPage(pg);
}

void TfrmBrowser::ShowStudyPage(int32_t pg) {
    const int32_t pages = Paged() ? FPages : StudyPageCount(StudyCount());
    FPage = Paged() ? pg : std::clamp(pg, 1, pages);
    const int32_t first = FirstShown();
    const int32_t n = Paged() ? StudyCount() : std::clamp(StudyCount() - first, 0, StudiesPerPage);
    FFilling = true;
    grdStudi->clearContents();
    grdStudi->setRowCount(n);
    for (int32_t i = 0; i < n; ++i) {
        const TRecordStudy& r = FRows[static_cast<size_t>(first + i)];
        SetCells(grdStudi, i,
                 {PazienteText(r.Cognome + " " + r.Nome, r.DataNascita, r.Sesso), r.PatientId, r.DataStudio,
                  r.OraStudio, r.Descrizione, r.Modalities, r.nSerie, r.nInstance, r.Eta, r.AccessionNumber,
                  Mark(r.IsNote), Mark(r.IsReferto)});
        if (FMode == TBrowserMode::Remote) RefreshRow(first + i);
    }
    grdStudi->resizeColumnsToContents();
    FitRetrieveColumn();
    // The retrieve state stays in view at any width the window has.
    static_cast<TStudyGrid*>(grdStudi)->FitInView();
    FFilling = false;
    if (Paged())
        edtPgStudy->setText(QStringLiteral("%1 / %2").arg(FPage).arg(pages));
    else
        edtPgStudy->setText(QStringLiteral("%1 / %2").arg(StudyCount() ? FPage : 0).arg(StudyCount() ? pages : 0));
    btnUpStudi->setEnabled(FPage > 1);
    btnDownStudy->setEnabled(FPage < pages);
    if (n > 0) {
        if (FCurrent < first || FCurrent >= first + n) FCurrent = first;
        grdStudi->setCurrentCell(FCurrent - first, 0);
    }
    AggiornaListaSerie();
}

void TfrmBrowser::SetCurrentStudy(int32_t index) {
    if (index < 0 || index >= StudyCount()) return;
    FCurrent = index;
    ShowStudyPage(Paged() ? FPage : index / StudiesPerPage + 1);
}

void TfrmBrowser::AggiornaListaSerie() {
    grdSerie->setRowCount(0);
    if (!Driver || FCurrent < 0 || FCurrent >= StudyCount() || Study(FCurrent).StudyUID.empty()) return;
    TArrayRecordSerie series;
    try {
        Driver->GetSerie(Study(FCurrent).StudyUID, Study(FCurrent).Index, series);
    } catch (const std::exception& e) {
        Problem(e.what());
    }
    grdSerie->setRowCount(static_cast<int>(series.size()));
    for (size_t i = 0; i < series.size(); ++i)
        SetCells(grdSerie, static_cast<int>(i),
                 {series[i].Number, series[i].modality, series[i].descrizione, series[i].countImage});
    grdSerie->resizeColumnsToContents();
}

void TfrmBrowser::CellClicked(int row, int column) {
    const int32_t index = FirstShown() + row;
    if (index < 0 || index >= StudyCount()) return;
    FCurrent = index;
    AggiornaListaSerie();
    const TRecordStudy& r = Study(index);
    if (column == ColumnOfField("IsNote")) {
        FillNotaForm(*frmNota, r);
        frmNota->show();
    } else if (column == ColumnOfField("IsReferto")) {
        FillRefertoForm(*frmReferto, r);
        frmReferto->show();
    }
}

void TfrmBrowser::StudyActivated(int row) {
    const int32_t index = FirstShown() + row;
    if (index < 0 || index >= StudyCount()) return;
    FCurrent = index;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    LoadStudio();
    hide();
    QApplication::restoreOverrideCursor();
}

void TfrmBrowser::PrevStudy() {
    if (FCurrent < 1) return;
    SetCurrentStudy(FCurrent - 1);
    LoadStudio();
}

void TfrmBrowser::NextStudy() {
    if (FCurrent < 0 || FCurrent + 1 >= StudyCount()) return;
    SetCurrentStudy(FCurrent + 1);
    LoadStudio();
}

void TfrmBrowser::ClearForLoad() {
    FCommands.PulisciPannelli();
    frmReport->close();
    // An MPR child never outlives the study it was started for.
    if (frmOpenMPR) {
        try {
            frmOpenMPR->CloseMPR();
        } catch (const std::exception&) {
        }
    }
    ClearShownStudy();
}

void TfrmBrowser::ClearShownStudy() {
    const std::string left = FShownStudy;
    GlobalListImage->Clear();
    FShownStudy.clear();
    FCountedProgress = -1;
    if (FRemote) FRemote->StudyLoaded(left);
}

void TfrmBrowser::LoadStudio() {
    if (RequestWaiting()) return;
    // A command file clears the study shown only once it names a folder
    // that is there; one that does not is told on the viewer window.
    if (FMode == TBrowserMode::CommandFile && FCmdMode) {
        try {
            if (!FCmdMode->Prepare()) return;
        } catch (const std::exception& e) {
            Problem(e.what());
            if (!FMonitors.empty()) ShowNoticeBox(FMonitors[0], QMessageBox::Warning, e.what(), "msgCmdFolder");
            return;
        }
    }
    ClearForLoad();
    // The command file names its folder itself: that mode lists no studies.
    const bool chosen = FCurrent >= 0 && FCurrent < StudyCount();
    // The buffer's clean-up spares the study from the start of its load on.
    if (FRemote) FRemote->StudyOpening(chosen ? Study(FCurrent).StudyUID : std::string());
    if (Driver && (chosen || FMode == TBrowserMode::CommandFile)) LoadRow(chosen ? Study(FCurrent) : TRecordStudy{});
}

void TfrmBrowser::LoadRow(const TRecordStudy& chosen) {
    const TRecordStudy row = chosen;  // the list may be read again while the progress window runs
    std::optional<std::string> uid;
    {
        QProgressDialog progress(QStringLiteral("Loading in progress"), QString(), 0, 100, this);
        progress.setObjectName(QStringLiteral("frmProgress"));
        progress.setWindowModality(Qt::NonModal);
        progress.setMinimumDuration(0);
        try {
            uid = Driver->LoadStudy(*GlobalListImage, row, [&progress](int32_t p) { progress.setValue(p); });
            if (!uid) return;
        } catch (const ERemoteSessionEnded&) {
            // The UI was told and ends the loop.
            GlobalListImage->Clear();
            return;
        } catch (const std::exception& e) {
            Problem(e.what());
            uid = row.StudyUID;
        }
    }
    WarnMissingFiles(row.Index);
    StartLoadedStudy(*uid);
}

void TfrmBrowser::WarnMissingFiles(int32_t study) {
    const int32_t missing = CountMissingFiles(*GlobalListImage);
    if (missing <= 0) return;
    const std::string text = MsgFileMancanti + std::to_string(missing);
    Problem(text);
    // Where the user looks: once per study, on the viewer window.
    if (!FMonitors.empty() && FWarnedMissing.insert(study).second)
        ShowNoticeBox(FMonitors[0], QMessageBox::Warning, text, "msgFileMancanti");
}

void TfrmBrowser::StartLoadedStudy(const std::string& studyUID) {
    TListImage& list = *GlobalListImage;
    list.prepareSerie();
    FShownStudy = list.CountImage() + list.CountObject() > 0 ? studyUID : std::string();
    if (FRemote) FRemote->StudyShown(FShownStudy);
    bool loading = true;
    if (FMode != TBrowserMode::DicomDir) {
        list.LinkStart(true, LoaderThreadCount);
    } else {
        // A medium's study is read in the background as the settings ask.
        switch (MainConfig.LoadCDWithThread) {
        case 1: list.LinkStart(true, LoaderThreadCount); break;
        case 2: {
            const bool yes = QMessageBox::question(this, QStringLiteral("korvaViewer"),
                                                   ToQString(Text("msqRequestedThreadLoadCD",
                                                                  "Caricare le immagini in background?"))) ==
                             QMessageBox::Yes;
            MainConfig.LoadCDWithThread = yes ? 1 : 0;
            if (yes) list.LinkStart(true, LoaderThreadCount);
            loading = yes;
            break;
        }
        default: loading = false; break;
        }
    }
    AggiornaPreview();
    // A new study starts from its first image in sight: an enlarged panel
    // would hide the ones before its own.
    for (TkorMonitor* m : FMonitors)
        if (m->IdxWidePanel() >= 0) m->Set_Wide_Panel(-1);
    FCommands.AggiornaStudio();
    // Without a loader the images are read as they are shown: what waits for
    // the loading's end (AUTOCINE) may start at once.
    if (!loading) PostCmdBrowser(CmdLoadingFinished, 0);
}

void TfrmBrowser::AggiornaPreview() {
    if (FMonitors.empty()) return;
    TkorMonitor& m = *FMonitors[0];
    TListImage& list = *GlobalListImage;
    m.ClearPreviews(list.Nominativo);
    ++FPreviewGeneration;
    for (int32_t s = 0; s < list.GetCountSeriePreview(); ++s) {
        if (s < list.CountSerieImage()) {
            m.AddPreview(TagImageSerie + s);
            DrawSeriesPreview(s);
        } else {
            TSeriesPreview* p = m.AddPreview(TagObjectSerie + s);
            QImage img(TkorMonitor::PreviewSize, TkorMonitor::PreviewSize, QImage::Format_RGB32);
            img.fill(QColor(0xF2, 0xEF, 0xE6));
            QPainter painter(&img);
            painter.setPen(QColor(0x30, 0x30, 0x30));
            painter.drawRect(22, 18, 52, 64);
            for (int y = 30; y < 76; y += 8) painter.drawLine(30, y, 66, y);
            QFont f(QStringLiteral("Liberation Sans"));
            f.setPointSize(7);
            painter.setFont(f);
            const int32_t first = list.GetIdxPreviewForSerie(s);
            const TDatiObject* o = first >= 0 && first < list.CountObject() ? list.GetDatiObject(first) : nullptr;
            painter.setPen(Qt::black);
            painter.drawText(QRect(2, 1, 92, 12), Qt::AlignLeft,
                             QStringLiteral("%1-SR-%2").arg(o ? o->SerieNumber : 0).arg(list.GetCountImagesForSerie(s)));
            painter.end();
            p->setPixmap(QPixmap::fromImage(img));
        }
    }
}

void TfrmBrowser::DrawSeriesPreview(int32_t s) {
    if (FMonitors.empty()) return;
    TListImage& list = *GlobalListImage;
    TSeriesPreview* pv = FMonitors[0]->Preview(s);
    if (!pv || s < 0 || s >= list.CountSerieImage()) return;
    // The image nearest the series' middle that can be shown: one that cannot
    // be read is passed over, one not read yet is waited for (its refresh
    // follows, as this preview's).
    // Straight from the map: no picture file and no image-format plugins on
    // the way to the first study's screen.
    TMappa map;
    bool loaded = false, waiting = false;
    for (int32_t k = 0, p = 0; !loaded && !waiting && (p = list.GetIdxPreviewCandidate(s, k)) >= 0; ++k) {
        TDatiImage& d = *list.GetDatiImage(p);
        d.SetPreviewGeneration(FPreviewGeneration);
        loaded = list.GetPreview(p, TkorMonitor::PreviewSize, map);
        waiting = !loaded && !d.IsLink();
    }
    QImage img = map.AsQImage().copy();
    if (img.isNull()) {
        img = QImage(TkorMonitor::PreviewSize, TkorMonitor::PreviewSize, QImage::Format_RGB32);
        img.fill(Qt::black);
    }
    // The label is read from the records of an image of the series, which a
    // loader may still be writing: only of a linked one (its refresh
    // follows), one that knows the modality when any does.
    const TDatiImage* named = nullptr;
    for (int32_t k = 0, p = 0; (p = list.GetIdxPreviewCandidate(s, k)) >= 0; ++k) {
        const TDatiImage& d = *list.GetDatiImage(p);
        if (!d.IsLink()) continue;
        if (!named || named->Serie.Modality.empty()) named = &d;
        if (!named->Serie.Modality.empty()) break;
    }
    QPainter painter(&img);
    QFont f(QStringLiteral("Liberation Sans"));
    f.setPointSize(7);
    painter.setFont(f);
    if (named) {
        const QString label = QStringLiteral("%1-%2-%3")
                                  .arg(named->Serie.Number)
                                  .arg(ToQString(named->Serie.Modality))
                                  .arg(list.GetCountImagesForSerie(s));
        // Light text: the corner of a medical image is black.
        painter.setPen(QColor(0xFF, 0xE0, 0x60));
        painter.drawText(QRect(2, 1, 92, 12), Qt::AlignLeft, label);
        pv->setAccessibleName(label);
    }
    if (!loaded) {
        f.setPointSize(8);
        painter.setFont(f);
        painter.setPen(Qt::white);
        painter.drawText(img.rect(), Qt::AlignCenter, waiting ? QStringLiteral("On loading...") : QStringLiteral("Non leggibile"));
    }
    painter.end();
    pv->setPixmap(QPixmap::fromImage(img));
}

void TfrmBrowser::ChiudiStudio() {
    FCommands.PulisciPannelli();
    ClearShownStudy();
    AggiornaPreview();
    FCommands.AggiornaStudio();
}

void TfrmBrowser::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (grdStudi->hasFocus() && grdStudi->currentRow() >= 0) {
            StudyActivated(grdStudi->currentRow());
            return;
        }
    }
    if (PostPagingKey(e->key())) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool TfrmBrowser::event(QEvent* e) {
    const int n = static_cast<int>(e->type()) - static_cast<int>(QEvent::User);
    if (n < 0 || n > 63) return QWidget::event(e);
    auto* m = dynamic_cast<TMessageEvent*>(e);
    if (!m) return QWidget::event(e);
    switch (m->Msg) {
    case MsgToggleVisible:
        show();
        raise();
        activateWindow();
        break;
    case MsgBrowserCommand:
        if (m->WParam == CmdPrintPanels) {
            // Said in the viewer window: the composer may be closed, and a
            // key pressed again would put the same images on a film twice.
            TakeComposerPlaces();
            FCommands.Dispatch(CmdPrintPanels, m->LParam);
            const std::vector<TFilmPlace> places = TakeComposerPlaces();
            if (!places.empty() && !FMonitors.empty()) FMonitors[0]->ShowNotice(ComposerAddedText(places));
            break;
        }
        if (m->WParam >= INT32_MIN && m->WParam <= INT32_MAX) FCommands.Dispatch(static_cast<int32_t>(m->WParam), m->LParam);
        // Loading the shown study fetched its objects: its row shows the buffer's share again.
        if (m->WParam == CmdLoadingFinished && FRemote) FRemote->StudyLoaded(FShownStudy);
        break;
    case MsgRefreshPanel: FCommands.RefreshPanel(m->WParam, m->LParam); break;
    case MsgRefreshPreview:
        if (m->WParam == FPreviewGeneration && m->LParam >= 0 && m->LParam < INT32_MAX)
            DrawSeriesPreview(static_cast<int32_t>(m->LParam));
        break;
    case MsgLoadingProgress:
        if (!FMonitors.empty()) FMonitors[0]->SetLoading(m->WParam);
        // The shown study's row follows its objects as they arrive (once per
        // step of the progress: a large study posts one per object).
        if (FRemote && m->WParam > 0 && m->WParam != FCountedProgress) {
            FCountedProgress = m->WParam;
            FRemote->StudyLoaded(FShownStudy);
        }
        break;
    case MsgReportRefresh: frmReport->ObjectRead(m->WParam); break;
    case MsgRefreshRetriew:
    case MsgRefreshDwn:
    case MsgSessioneScaduta:
        if (FRemote) {
            try {
                FRemote->OnMessage(m->Msg, m->WParam, m->LParam);
            } catch (const ERemoteSessionEnded&) {
                // The UI was told and ends the loop.
            }
        }
        // A study's progress moved: the queue window shows it too.
        if (m->Msg != MsgSessioneScaduta) RefreshAutoDwn();
        break;
    case MsgRefreshAutoDwn: RefreshAutoDwn(); break;
    case MsgLoadCurrentStudy:
        if (FCurrent >= 0) StudyActivated(FCurrent - FirstShown());
        break;
    default: break;
    }
    return true;
}

} // namespace korva
