#pragma once
// Test-only: an archive to test against. The archive's schema on an embedded
// database (firebird_test.h), the volume "V" mapped onto a temporary tree, the
// data set of one image as a modality sends it, and one patient, study and
// series seeded from such an image. The program links archive_pacs,
// archive_config, archive_db and dicom.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ObjPacs.h"
#include "dicom/Dataset.h"
#include "dicom/Tags.h"
#include "testsupport/firebird_test.h"

namespace korva::test {

// The archive's tables, generators and procedures, as a script for ExecScript.
inline std::string ArchiveSchemaText() {
    std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "archive/pacs/tests/archive_schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Adds the volume "V" with that index, its folders under "\Archivio"; the
// list stays in index order.
inline void AddArchiveVolume(TKorvaPacsConfig& cfg, int32_t indice) {
    const int32_t fresh = cfg.NewIndiceVolume();
    cfg.SetCountVolumi(cfg.CountVolumi() + 1);
    TVolume& v = cfg.GetVolume(static_cast<size_t>(cfg.FindIndexVolume(fresh)));
    v.Indice = indice;
    v.Volume = "V";
    v.RootPathDir = "\\Archivio";
    v.Enable = true;
    cfg.OrdinaVolumiByIndice();
}

// Maps the volume "V" onto tree and makes its "\Archivio" there.
inline void MapArchiveVolume(TKorvaPacsConfig& cfg, const fs::path& tree) {
    cfg.PathMap().SetRoot("V", tree);
    fs::create_directories(tree / "Archivio");
}

// The attributes the archive's rows and file names take from one image.
struct ArchiveImage {
    std::string patientName = "Rossi^Mario";
    std::string patientId = "PID1";
    std::string studyUid = "1.2.826.0.1.3680043.2.1125.1";
    std::string seriesUid = "1.2.3.1";
    std::string modality = "CT";
    std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
    int seriesNumber = 1;

    // Image `number` of the series; its SOP instance UID is the series UID
    // followed by "." and the number.
    std::unique_ptr<TDataset> Make(int number) const {
        auto d = std::make_unique<TDataset>();
        d->UpdateValueAsMultipleString(tag::PatientName, patientName, VR_PN);
        d->UpdateValueAsString(tag::PatientID, patientId, VR_LO);
        d->UpdateValueAsString(tag::StudyInstanceUID, studyUid, VR_UI);
        d->UpdateValueAsString(tag::SeriesInstanceUID, seriesUid, VR_UI);
        d->UpdateValueAsString(tag::Modality, modality, VR_CS);
        d->UpdateValueAsInteger(tag::SeriesNumber, seriesNumber, VR_IS);
        d->UpdateValueAsString(tag::SOPInstanceUID, seriesUid + "." + std::to_string(number), VR_UI);
        d->UpdateValueAsString(tag::SOPClassUID, sopClass, VR_UI);
        d->UpdateValueAsInteger(tag::InstanceNumber, number, VR_IS);
        return d;
    }
};

// The rows SeedStudy wrote, with their ids.
struct SeededStudy {
    TPaziente patient;
    TStudy study;
    TSerie serie;
};

// The patient, study (on that volume) and series of an image, in the
// database's transaction: joined when the caller holds it, else committed.
inline SeededStudy SeedStudy(TDBDati& db, const TDataset& image, int32_t volume) {
    SeededStudy s;
    TFbTransactionGuard tx(db.Transaction());
    s.patient.ReadFromDicom(image);
    s.patient.AddToDB(db);
    s.study.IdPaziente = s.patient.Id;
    s.study.ReadFromDataset(image);
    s.study.Volume = volume;
    s.study.Insert(db);
    s.serie.ReadFromDataset(image);
    s.serie.IdStudio = s.study.Id;
    s.serie.Insert(db);
    tx.Commit();
    return s;
}

} // namespace korva::test
