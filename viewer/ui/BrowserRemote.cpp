// TfrmBrowser's remote-archive, local-archive and command-file modes: the
// study list read from the archive a page at a time, the rows' retrieve state,
// and the loads of an archive's study or of a command file's folder.
#include <QAction>
#include <QStyle>

#include <algorithm>
#include <cstdio>

#include "platform/qt/qtext.h"
#include "viewer/ui/Kernel.h"
#include "viewer/remote/ui/FormAutoDwn.h"
#include "viewer/remote/ui/WaitRequest.h"
#include "viewer/ui/Messages.h"
#include "viewer/ui/formBrowser.h"

namespace korva {

namespace {

// The retrieve-state cell: the buffer share, then the state.
std::string RetrieveCellText(const TRetriewRow& s) {
    std::string t = s.IsPerc.empty() ? std::string() : s.IsPerc + "%";
    switch (s.StatoRetriew) {
    case StatoRetrieving: return t + (t.empty() ? "" : " ") + "in download";
    case StatoQueued: return t + (t.empty() ? "" : " ") + "in coda";
    case StatoIncomplete: return t + (t.empty() ? "" : " ") + "incompleto";
    default: return t;
    }
}

} // namespace

bool TfrmBrowser::InitRemoteViewer(int argc, char** argv, IStudyHost& host, const TShowLogin& showLogin) {
    FMode = TBrowserMode::Remote;
    Driver.reset();
    btnDownStudy->show();
    btnAutoDwn->show();
    grdStudi->setColumnHidden(grdStudi->columnCount() - 1, false);
    Titolo = "Browser";
    AggiornaLang();
    FRemote = std::make_unique<TRemoteBrowser>(*this, host, MainConfig);
    // The archive may be slow: its login and lists never hold the windows.
    FRemote->SetRequestRunner(&RunKeepingWindowsLive);
    // The grid's popup: retrieve the row, or drop it from the buffer.
    auto* download = new QAction(QStringLiteral("Download"), grdStudi);
    download->setObjectName(QStringLiteral("Download1"));
    connect(download, &QAction::triggered, this, [this] { FRemote->Download(); });
    auto* drop = new QAction(QStringLiteral("Delete from buffer"), grdStudi);
    drop->setObjectName(QStringLiteral("Deletefrombuffer1"));
    connect(drop, &QAction::triggered, this, [this] { FRemote->DeleteFromBuffer(); });
    grdStudi->addAction(download);
    grdStudi->addAction(drop);
    grdStudi->setContextMenuPolicy(Qt::ActionsContextMenu);
    if (!FRemote->Start(argc, argv, showLogin)) return false;
    Titolo = FRemote->Title();
    AggiornaLang();
    Driver = FRemote->MakeDriver();
    pnlRicerca->show();
    cmbFiltroData->setCurrentIndex(4);
    if (ShowListAtRemoteStart) {
        PostCmdToggleVisible();
        btnCerca->click();
    }
    return true;
}

void TfrmBrowser::ReadStudyPage(int32_t pg) {
    FRows.clear();
    FRemoteRows.clear();
    FPage = std::max(pg, 1);
    FPages = 0;
    if (Driver) {
        TRecordStudy row;
        try {
            FPages = Driver->OpenQuery(GetFiltro(), FPage, StudiesPerPage);
            // Every row the archive sends is shown, also beyond a page: none
            // is dropped unseen.
            while (Driver->NextStudio(row)) {
                row.Eta = EtaText(row.DataNascita, row.DataStudio, row.Eta);
                FRows.push_back(row);
                TRemoteRow r;
                r.Study = row;
                if (FMode == TBrowserMode::Remote)
                    r.State.IsPerc = BufferPercentText(CountBufferFiles(MainConfig.PathBuffer, row.StudyUID), row.nInstance);
                FRemoteRows.push_back(std::move(r));
                ClearRecordStudy(row);
            }
        } catch (const ERemoteSessionEnded&) {
            // The UI was told and ends the loop.
        } catch (const std::exception& e) {
            Problem(e.what());
        }
        Driver->CloseQuery();
    }
    FPages = std::max(FPages, 0);
    FCurrent = FRows.empty() ? -1 : 0;
}

void TfrmBrowser::FitRetrieveColumn() {
    // Its texts change with every retrieve, long after the page was laid
    // out: the column takes the widest it can show ("100%" with the longest
    // state), so that none is ever cut.
    const int column = grdStudi->columnCount() - 1;
    if (grdStudi->isColumnHidden(column)) return;
    int width = 0;
    for (const int32_t state : {StatoNone, StatoRetrieving, StatoQueued, StatoIncomplete})
        width = std::max(width, grdStudi->fontMetrics().horizontalAdvance(ToQString(RetrieveCellText({state, "100"}))));
    // The margins a cell keeps about its text.
    width += 2 * (grdStudi->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grdStudi) + 1);
    grdStudi->setColumnWidth(column, std::max(grdStudi->columnWidth(column), width));
}

void TfrmBrowser::RefreshRow(int32_t row) {
    if (row < 0 || row >= static_cast<int32_t>(FRemoteRows.size())) return;
    const int32_t gridRow = row - FirstShown();
    if (gridRow < 0 || gridRow >= grdStudi->rowCount()) return;
    const int column = grdStudi->columnCount() - 1;
    const QString text = ToQString(RetrieveCellText(FRemoteRows[static_cast<size_t>(row)].State));
    if (QTableWidgetItem* item = grdStudi->item(gridRow, column))
        item->setText(text);
    else
        grdStudi->setItem(gridRow, column, new QTableWidgetItem(text));
}

std::vector<int32_t> TfrmBrowser::BookmarkedRows() {
    std::vector<int32_t> rows;
    const int32_t first = FirstShown();
    for (const QModelIndex& i : grdStudi->selectionModel()->selectedRows()) rows.push_back(first + i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmBrowser::ClearBookmarks() { grdStudi->clearSelection(); }

void TfrmBrowser::ShowAutoDwn() {
    if (frmAutoDwn) return;
    TfrmAutoDwn w(FRemote ? FRemote->Queue() : nullptr, this);
    frmAutoDwn = &w;
    w.exec();
    frmAutoDwn = nullptr;
}

void TfrmBrowser::RefreshAutoDwn() {
    if (frmAutoDwn) frmAutoDwn->Refresh();
}

void TfrmBrowser::InitLocalViewer(std::unique_ptr<TLocalArchive> archive, int32_t studyId) {
    FMode = TBrowserMode::LocalDb;
    Driver.reset();
    Titolo = "Browser";
    AggiornaLang();
    FLocal = std::move(archive);
    Driver = FLocal->MakeDriver();
    pnlRicerca->show();
    btnCerca->click();
    if (studyId > 0) {
        ClearForLoad();
        TRecordStudy row;
        row.Index = studyId;
        LoadRow(row);
    }
}

void TfrmBrowser::InitViewer(const std::filesystem::path& cmdFile) {
    FMode = TBrowserMode::CommandFile;
    Driver.reset();
    btnDownStudy->hide();
    auto mode = std::make_unique<TCommandFileMode>(cmdFile);
    FCmdMode = mode.get();
    Driver = std::move(mode);
    Titolo = "Browser";
    AggiornaLang();
    tmrCmdViewer = new QTimer(this);
    tmrCmdViewer->setObjectName(QStringLiteral("tmrCmdViewer"));
    tmrCmdViewer->setInterval(1000);
    connect(tmrCmdViewer, &QTimer::timeout, this, [this] {
        std::error_code ec;
        if (FCmdMode && std::filesystem::exists(FCmdMode->CmdFile(), ec)) LoadStudio();
    });
    tmrCmdViewer->start();
}

} // namespace korva
