/*
 * Builds a window with a study table, a series table and a black preview label, all filled from a
 * DICOMDIR. OpenDicomDir must run first: it keeps the DICOMDIR browser in FDriver and caches up to
 * 100 study records in FRows, whose indices match the study table's rows. LoadStudio, reached by
 * double-clicking a row, lists that study's series and walks the reader's study, series and image
 * records into the shared GlobalListImage. It then renders the first image as a BMP preview and
 * keeps the study's UID for ShownStudyUID.
 */
#include "viewer/ui/ProvisionalWindow.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPixmap>
#include <QSplitter>
#include <QVBoxLayout>

#include "dicom/util/Languange.h"
#include "platform/qt/qtext.h"
#include "platform/stream.h"
#include "viewer/Kernel.h"

namespace korva {

namespace {

constexpr int kPreviewSize = 640;

// Every table is read-only, selects one whole row at a time and has no row numbers; the last
// column takes the spare width.
QTableWidget* NewTable(const QStringList& headers) {
    auto* t = new QTableWidget(0, static_cast<int>(headers.size()));
    t->setHorizontalHeaderLabels(headers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->verticalHeader()->hide();
    t->horizontalHeader()->setStretchLastSection(true);
    return t;
}

// Each cell gets a new item that the table owns, replacing any item already in that cell.
void SetRow(QTableWidget* t, int row, const std::vector<std::string>& cells) {
    for (size_t c = 0; c < cells.size(); ++c)
        t->setItem(row, static_cast<int>(c), new QTableWidgetItem(ToQString(cells[c])));
}

} // namespace

TProvisionalWindow::TProvisionalWindow() {
    setWindowTitle(QStringLiteral("Viewer - ver. 3.0.2"));
    FStudies = NewTable({"Patient", "Patient ID", "Study date", "Description", "Modalities", "Series"});
    FSeries = NewTable({"Series", "Modality", "Description", "Images"});
    FImage = new QLabel;
    FImage->setAlignment(Qt::AlignCenter);
    FImage->setMinimumSize(kPreviewSize, kPreviewSize);
    FImage->setStyleSheet(QStringLiteral("background: black; color: white"));
    FCaption = new QLabel(QStringLiteral("visualizzatore dicom per utilizzo visivo e non diagnostico"));
    auto* left = new QWidget;
    auto* lv = new QVBoxLayout(left);
    lv->addWidget(FStudies, 3);
    lv->addWidget(FSeries, 2);
    lv->addWidget(FCaption);
    auto* split = new QSplitter;
    split->addWidget(left);
    split->addWidget(FImage);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 2);
    setCentralWidget(split);
    connect(FStudies, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { LoadStudio(row); });
}

std::string TProvisionalWindow::OpenDicomDir(const std::filesystem::path& path) {
    // The old rows and the table are cleared first, so a failed open leaves an empty table rather
    // than stale studies.
    FRows.clear();
    FStudies->setRowCount(0);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::string text = "DICOMDIR not found";
        // When the language file has its own text, it replaces the English fallback.
        GetLanguageText("msgDicomDir", "STRINGS", text);
        return text;
    }
    try {
        FDriver = std::make_unique<TBrowserDicomDir>(path);
        TRecordStudy filter, row;
        int32_t page = 1;
        // An empty filter and a page size of 999999 ask for every study in one page; the loop
        // below keeps only the first 100.
        FDriver->OpenQuery(filter, page, 999999);
        while (FRows.size() < 100 && FDriver->NextStudio(row)) FRows.push_back(row);
        FDriver->CloseQuery();
    } catch (const std::exception& e) {
        // A reader exception becomes the returned message; FRows may hold the studies read before
        // it, but the table stays empty.
        return e.what();
    }
    FStudies->setRowCount(static_cast<int>(FRows.size()));
    for (size_t i = 0; i < FRows.size(); ++i) {
        const auto& r = FRows[i];
        SetRow(FStudies, static_cast<int>(i),
               {r.Cognome + " " + r.Nome, r.PatientId, r.DataStudio, r.Descrizione, r.Modalities, r.nSerie});
    }
    FStudies->resizeColumnsToContents();
    return {};
}

bool TProvisionalWindow::LoadStudio(int row) {
    // Refuses when no DICOMDIR is open, when the reader is missing, or when row is outside FRows,
    // e.g. row -1, or row 100 with 100 studies.
    if (!FDriver || !FDriver->Reader() || row < 0 || row >= static_cast<int>(FRows.size())) return false;
    FStudies->selectRow(row);
    const TRecordStudy& study = FRows[static_cast<size_t>(row)];
    // Clearing the shared list drops the previously loaded study, even when this load then fails.
    TListImage& list = *GlobalListImage;
    list.Clear();
    list.Nominativo = study.Cognome + " " + study.Nome;
    TArrayRecordSerie series;
    FSeries->setRowCount(0);
    try {
        FDriver->GetSerie(study.StudyUID, study.Index, series);
        FSeries->setRowCount(static_cast<int>(series.size()));
        for (size_t i = 0; i < series.size(); ++i)
            SetRow(FSeries, static_cast<int>(i),
                   {series[i].Number, series[i].modality, series[i].descrizione, series[i].countImage});
        FSeries->resizeColumnsToContents();
        // The study's images, as the browser will insert them.
        auto st = FDriver->Reader()->NewCursor(static_cast<uint32_t>(study.Index));
        // Walks the reader's tree from the study's record: each series child, then each image
        // child of that series. The series UID and number are read once per series.
        for (auto se = st->NewSubCursor(); !se->Eof(); se->Next()) {
            TDataset& s = se->Node();
            const std::string serieUid = s.GetValueAsStringsDef(0x0020000Eu, "", 0);
            const int32_t serieNumber = s.GetValueAsIntegersDef(0x00200011u, 0, 0);
            for (auto im = se->NewSubCursor(); !im->Eof(); im->Next()) {
                TDataset& n = im->Node();
                const auto file = ResolveReferencedFile(FDriver->PathDir(),
                                                        n.GetValueAsMultipleStringDef(TagReferencedFileID, ""));
                if (!file) continue;  // no file of the medium: nothing to show
                list.InsertImage(file->string(), study.StudyUID, serieUid,
                                 n.GetValueAsStringsDef(TagReferencedSOPInstanceUIDInFile, "", 0),
                                 n.GetValueAsStringsDef(TagReferencedSOPClassUIDInFile, "", 0), serieNumber,
                                 n.GetValueAsIntegersDef(0x00200013u, 0, 0), n.GetValueAsIntegersDef(0x00200012u, 0, 0),
                                 false, "");
            }
        }
        FDriver->CloseQuery();
    } catch (const std::exception& e) {
        FImage->setText(ToQString(e.what()));
        return false;
    }
    list.prepareSerie();
    if (list.CountImage() == 0) {
        FImage->setText(QStringLiteral("No image in this study"));
        return false;
    }
    TMemoryStream bmp;
    const bool drawn = list.GetPreview(0, kPreviewSize, bmp);
    // The stream is rewound so that ReadBuffer copies all Size() bytes from its start.
    bmp.SetPosition(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(bmp.Size()));
    bmp.ReadBuffer(bytes.data(), bytes.size());
    QImage img;
    // A failed render, or bytes Qt cannot decode as BMP, leaves the label showing a text instead
    // of a picture.
    if (!drawn || !img.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP")) {
        FImage->setText(QStringLiteral("The first image cannot be shown"));
        return false;
    }
    FImage->setPixmap(QPixmap::fromImage(img));
    // Set only after a picture is shown, so ShownStudyUID keeps the previous study on every
    // failure path.
    FShownStudy = study.StudyUID;
    return true;
}

} // namespace korva
