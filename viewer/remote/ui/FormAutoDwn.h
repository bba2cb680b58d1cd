#pragma once
// The automatic-download window: the retrieve queue as a list (the studies
// ended lately, the one being retrieved, the queued ones), each with its
// patient text, state and progress. It reads the queue again whenever the
// queue announces a change (1031) or a study's progress moves (1030, 1032),
// and lets the user take a study out of the queue before its retrieval starts.
// GUI thread only.
#include <QDialog>
#include <QPushButton>
#include <QTableWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "viewer/remote/RetrieveQueue.h"

namespace korva {

class TfrmAutoDwn : public QDialog {
public:
    // queue may be null (no session): the list stays empty. It must outlive
    // the window.
    explicit TfrmAutoDwn(TCodaRetriew* queue, QWidget* parent = nullptr);

    // Lists the queue as it is now, keeping the chosen study chosen.
    void Refresh();
    // "Rimuovi": takes the chosen study out of the queue when it is still queued.
    void RemoveCurrent();
    // The listed studies, one per row.
    const std::vector<TCodaEntry>& Entries() const { return FEntries; }

    QTableWidget* grdCoda;
    QPushButton* btnRimuovi;
    QPushButton* btnChiudi;

private:
    void UpdateButtons();

    TCodaRetriew* FQueue;
    std::vector<TCodaEntry> FEntries;
};

// The state column's text.
std::string CodaStateText(TCodaEntry::TState state);

} // namespace korva
