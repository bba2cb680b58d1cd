/*
 * Shows a retrieve queue as a read-only, single-selection table with "Rimuovi" and "Chiudi"
 * buttons. FEntries holds the last snapshot taken from the queue, and table row i always shows
 * FEntries[i], so every row check is bounded by its size. Refresh rebuilds the rows from a new
 * snapshot and keeps the selection on the same study. UpdateButtons enables removal only for a
 * selected Queued entry. RemoveCurrent asks the queue to drop that study by Id and then refreshes.
 */
#include "viewer/remote/ui/FormAutoDwn.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "platform/qt/qtext.h"

namespace korva {

namespace {
// The order must match the header labels and the cells array in Refresh; colCount sizes both.
enum TColumn { colPaziente, colModalita, colData, colStato, colPerc, colCount };
} // namespace

// A value outside the four cases falls out of the switch and gives empty text.
std::string CodaStateText(TCodaEntry::TState state) {
    switch (state) {
    case TCodaEntry::Queued: return "in coda";
    case TCodaEntry::Retrieving: return "in download";
    case TCodaEntry::Done: return "completato";
    case TCodaEntry::Incomplete: return "incompleto";
    }
    return {};
}

TfrmAutoDwn::TfrmAutoDwn(TCodaRetriew* queue, QWidget* parent) : QDialog(parent), FQueue(queue) {
    setObjectName("frmAutoDwn");
    setWindowTitle("Download automatico");
    grdCoda = new QTableWidget(0, colCount, this);
    grdCoda->setObjectName("grdCoda");
    grdCoda->setHorizontalHeaderLabels({"Paziente", "Modalità", "Data", "Stato", "%"});
    grdCoda->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdCoda->setSelectionMode(QAbstractItemView::SingleSelection);
    grdCoda->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grdCoda->verticalHeader()->hide();
    grdCoda->horizontalHeader()->setStretchLastSection(true);
    btnRimuovi = new QPushButton("Rimuovi", this);
    btnRimuovi->setObjectName("btnRimuovi");
    btnChiudi = new QPushButton("Chiudi", this);
    btnChiudi->setObjectName("btnChiudi");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnRimuovi);
    buttons->addStretch();
    buttons->addWidget(btnChiudi);
    auto* v = new QVBoxLayout(this);
    v->addWidget(grdCoda);
    v->addLayout(buttons);
    resize(640, 360);
    connect(btnRimuovi, &QPushButton::clicked, this, [this] { RemoveCurrent(); });
    connect(btnChiudi, &QPushButton::clicked, this, &QDialog::reject);
    // This keeps the remove button in step with user selection; Refresh blocks this signal, so it
    // calls UpdateButtons itself.
    connect(grdCoda, &QTableWidget::currentCellChanged, this, [this] { UpdateButtons(); });
    Refresh();
}

void TfrmAutoDwn::Refresh() {
    // The selection is remembered by study Id, not by row, because the new snapshot may reorder or
    // drop entries; had stops an Id of 0 from matching when nothing was chosen.
    const int was = grdCoda->currentRow();
    const bool had = was >= 0 && was < static_cast<int>(FEntries.size());
    const int32_t chosen = had ? FEntries[static_cast<size_t>(was)].Info.Id : 0;
    FEntries = FQueue ? FQueue->Snapshot() : std::vector<TCodaEntry>{};
    // The blocker stays in force to the end of Refresh, so resizing, item updates and
    // setCurrentCell emit no currentCellChanged.
    QSignalBlocker block(grdCoda);
    // Shrinking drops trailing rows; surviving rows keep their items, which the loop below reuses.
    grdCoda->setRowCount(static_cast<int>(FEntries.size()));
    int current = -1;
    for (size_t i = 0; i < FEntries.size(); ++i) {
        const TCodaEntry& e = FEntries[i];
        const int row = static_cast<int>(i);
        // Queued entries show no percent; others show, for example, Percent 40 as "40%".
        const QString cells[colCount] = {
            ToQString(e.Info.Paziente), ToQString(e.Info.Modalities), ToQString(e.Info.DataStudy),
            ToQString(CodaStateText(e.State)),
            e.State == TCodaEntry::Queued ? QString() : QString::number(e.Percent) + "%"};
        for (int c = 0; c < colCount; ++c) {
            if (QTableWidgetItem* item = grdCoda->item(row, c))
                item->setText(cells[c]);
            else
                grdCoda->setItem(row, c, new QTableWidgetItem(cells[c]));
        }
        // Example: the chosen Id 7 was on row 2 and is now at index 0, so row 0 becomes current;
        // if Id 7 is gone, current stays -1.
        if (had && e.Info.Id == chosen) current = row;
    }
    if (current >= 0)
        grdCoda->setCurrentCell(current, 0);
    else
        grdCoda->setCurrentCell(-1, -1);
    UpdateButtons();
}

void TfrmAutoDwn::UpdateButtons() {
    const int row = grdCoda->currentRow();
    btnRimuovi->setEnabled(row >= 0 && row < static_cast<int>(FEntries.size()) &&
                           FEntries[static_cast<size_t>(row)].State == TCodaEntry::Queued);
}

void TfrmAutoDwn::RemoveCurrent() {
    const int row = grdCoda->currentRow();
    // The check uses the last snapshot, not the live queue, so the queue may still refuse.
    if (!FQueue || row < 0 || row >= static_cast<int>(FEntries.size()) ||
        FEntries[static_cast<size_t>(row)].State != TCodaEntry::Queued)
        return;
    // Refused when its retrieval has started meanwhile; the list shows that.
    FQueue->Remove(FEntries[static_cast<size_t>(row)].Info.Id);
    // The refresh shows the outcome whether the queue removed the study or not.
    Refresh();
}

} // namespace korva
