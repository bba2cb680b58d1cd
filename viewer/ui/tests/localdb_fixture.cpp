/*
 * Builds the local archives of the tests. LocalArchiveOnDefaultStore saves a default configuration
 * into an in-memory settings store and opens an archive on it with the caller's connect function.
 * MakeLocalArchive creates an embedded Firebird database from the archive schema, configures a
 * single volume 5, seeds one study from kImage, and adds the further patients and studies of more
 * in one committed transaction. It then opens an archive whose connect reaches that database by
 * path, maps volume 5 onto tree, writes two DICOM files into the seeded series folder and
 * recalculates the study.
 */
#include "viewer/ui/tests/localdb_fixture.h"

#include <fstream>

#include "testsupport/archive_test.h"
#include "viewer/remote/tests/remote_fixture.h"

namespace korva {

namespace fs = std::filesystem;

namespace {

// Series UID shared by kImage and by the written images, whose UIDs are kSeries + "." + n.
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.7.3";

// The database fields of one of MakeDicomObject's images.
const test::ArchiveImage kImage{.patientName = "Rossi^Mario",
                                .patientId = "PID7",
                                .studyUid = "1.2.826.0.1.3680043.2.1143.7",
                                .seriesUid = kSeries,
                                .modality = "MR",
                                .sopClass = "1.2.840.10008.5.1.4.1.1.4",
                                .seriesNumber = 3};

} // namespace

std::unique_ptr<TLocalArchive> LocalArchiveOnDefaultStore(const TLocalArchive::TConnect& connect) {
    auto store = std::make_unique<TMemorySettings>(KorvaArchiveRootKey);
    {
        TKorvaPacsConfig cfg(*store);
        cfg.Default();
        // Saved before the archive takes the store, so the archive reads this configuration from
        // it.
        cfg.Save();
    }
    return std::make_unique<TLocalArchive>(std::move(store), connect);
}

TLocalArchiveFixture MakeLocalArchive(const fs::path& tree, const std::string& dbName,
                                      const std::vector<TLocalStudySpec>& more) {
    test::FirebirdDb fb(dbName);
    fb.db.ExecScript(test::ArchiveSchemaText());
    auto store = std::make_unique<TMemorySettings>(KorvaArchiveRootKey);
    {
        TKorvaPacsConfig cfg(*store);
        cfg.Default();
        // The volume count is zeroed so that the only volume is the 5 added next, which matches
        // the Volume = 5 given to every inserted study.
        cfg.SetCountVolumi(0);
        test::AddArchiveVolume(cfg, 5);
        cfg.Save();
    }
    // Seeds the patient, study and series from image 1 on volume 5.
    const test::SeededStudy seeded = test::SeedStudy(fb.db, *kImage.Make(1), 5);
    const TStudy& study = seeded.study;
    {
        TFbTransactionGuard tx(fb.db.Transaction());
        for (const TLocalStudySpec& m : more) {
            TPaziente p;
            p.Clear();
            p.Cognome = m.Cognome;
            p.Nome = m.Nome;
            p.PatientId = m.PatientId;
            p.DataNascita = m.DataNascita;
            // Fills the patient's combined name from Cognome and Nome before the insert.
            p.CalcolaNominativo();
            p.Insert(fb.db);
            TStudy s;
            s.Clear();
            // p.Id is read after p.Insert, which is where the new patient row gets it.
            s.IdPaziente = p.Id;
            s.InstanceUID = m.StudyUID;
            s.DataOraStudio = m.DataStudio;
            s.Modalities = m.Modalities;
            s.Volume = 5;
            s.Insert(fb.db);
        }
        tx.Commit();
    }
    const std::string path = fb.path;
    TLocalArchiveFixture out;
    out.studyId = study.Id;
    // path is captured by value because the lambda is kept by the archive and outlives fb and this
    // function.
    out.archive = std::make_unique<TLocalArchive>(std::move(store), [path](TDBDati& db, TKorvaPacsConfig&) {
        db.Connect("", path, test::EmbeddedFirebird().user, test::EmbeddedFirebird().password, "");
    });
    TKorvaPacsConfig& cfg = out.archive->Config();
    // Volume 5 is mapped onto tree only after the archive exists, so LocalPath below resolves
    // under tree.
    test::MapArchiveVolume(cfg, tree);
    const fs::path dir = cfg.LocalPath(cfg.UpdateDirSerie(0, study.Id, seeded.serie.Id));
    for (int n : {2, 1}) {
        TInstance inst;
        inst.ReadFromDataset(*kImage.Make(n));
        // The file name comes from the instance read out of image n's dataset, so it matches what
        // the archive expects for that instance.
        std::ofstream(dir / inst.CreaFileName(), std::ios::binary)
            << test::MakeDicomObject(tree, std::string(kSeries) + "." + std::to_string(n), kSeries, n);
    }
    // Run after the files are written, so the study's stored summary reflects the series folder's
    // contents.
    TStudy::CalcolaStudio(fb.db, study.Id, cfg);
    return out;
}

} // namespace korva
