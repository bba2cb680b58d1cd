#include "viewer/ui/tests/localdb_fixture.h"

#include <fstream>
#include <sstream>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ObjPacs.h"
#include "dicom/Dataset.h"
#include "testsupport/firebird_test.h"
#include "viewer/remote/tests/remote_fixture.h"

namespace korva {

namespace fs = std::filesystem;

namespace {

constexpr char kStudy[] = "1.2.826.0.1.3680043.2.1143.7";
constexpr char kSeries[] = "1.2.826.0.1.3680043.2.1143.7.3";
constexpr char kMrClass[] = "1.2.840.10008.5.1.4.1.1.4";

std::string SchemaText() {
    std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "archive/pacs/tests/archive_schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The database fields of one of MakeDicomObject's images.
std::unique_ptr<TDataset> Image(int number) {
    auto d = std::make_unique<TDataset>();
    d->UpdateValueAsMultipleString(0x00100010, "Rossi^Mario", VR_PN);
    d->UpdateValueAsString(0x00100020, "PID7", VR_LO);
    d->UpdateValueAsString(0x0020000D, kStudy, VR_UI);
    d->UpdateValueAsString(0x0020000E, kSeries, VR_UI);
    d->UpdateValueAsString(0x00080060, "MR", VR_CS);
    d->UpdateValueAsInteger(0x00200011, 3, VR_IS);
    d->UpdateValueAsString(0x00080018, std::string(kSeries) + "." + std::to_string(number), VR_UI);
    d->UpdateValueAsString(0x00080016, kMrClass, VR_UI);
    d->UpdateValueAsInteger(0x00200013, number, VR_IS);
    return d;
}

} // namespace

std::unique_ptr<TLocalArchive> LocalArchiveOnDefaultStore(const TLocalArchive::TConnect& connect) {
    auto store = std::make_unique<TMemorySettings>(KorvaArchiveRootKey);
    {
        TKorvaPacsConfig cfg(*store);
        cfg.Default();
        cfg.Save();
    }
    return std::make_unique<TLocalArchive>(std::move(store), connect);
}

TLocalArchiveFixture MakeLocalArchive(const fs::path& tree, const std::string& dbName,
                                      const std::vector<TLocalStudySpec>& more) {
    test::FirebirdDb fb(dbName);
    fb.db.ExecScript(SchemaText());
    auto store = std::make_unique<TMemorySettings>(KorvaArchiveRootKey);
    {
        TKorvaPacsConfig cfg(*store);
        cfg.Default();
        cfg.SetCountVolumi(1);
        cfg.GetVolume(0).Indice = 5;
        cfg.GetVolume(0).Volume = "V";
        cfg.GetVolume(0).RootPathDir = "\\Archivio";
        cfg.Save();
    }
    TStudy study;
    TSerie serie;
    TFbTransactionGuard(fb.db.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        const auto first = Image(1);
        TPaziente p;
        p.ReadFromDicom(*first);
        p.AddToDB(fb.db);
        study.IdPaziente = p.Id;
        study.ReadFromDataset(*first);
        study.Volume = 5;
        study.Insert(fb.db);
        serie.ReadFromDataset(*first);
        serie.IdStudio = study.Id;
        serie.Insert(fb.db);
        for (const TLocalStudySpec& m : more) {
            TPaziente p;
            p.Clear();
            p.Cognome = m.Cognome;
            p.Nome = m.Nome;
            p.PatientId = m.PatientId;
            p.DataNascita = m.DataNascita;
            p.CalcolaNominativo();
            p.Insert(fb.db);
            TStudy s;
            s.Clear();
            s.IdPaziente = p.Id;
            s.InstanceUID = m.StudyUID;
            s.DataOraStudio = m.DataStudio;
            s.Modalities = m.Modalities;
            s.Volume = 5;
            s.Insert(fb.db);
        }
    });
    const std::string path = fb.path;
    TLocalArchiveFixture out;
    out.studyId = study.Id;
    out.archive = std::make_unique<TLocalArchive>(std::move(store), [path](TDBDati& db, TKorvaPacsConfig&) {
        db.Connect("", path, test::EmbeddedFirebird().user, test::EmbeddedFirebird().password, "");
    });
    TKorvaPacsConfig& cfg = out.archive->Config();
    cfg.PathMap().SetRoot("V", tree);
    fs::create_directories(tree / "Archivio");
    const fs::path dir = cfg.LocalPath(cfg.UpdateDirSerie(0, study.Id, serie.Id));
    for (int n : {2, 1}) {
        TInstance inst;
        inst.ReadFromDataset(*Image(n));
        std::ofstream(dir / inst.CreaFileName(), std::ios::binary)
            << test::MakeDicomObject(tree, std::string(kSeries) + "." + std::to_string(n), kSeries, n);
    }
    TStudy::CalcolaStudio(fb.db, study.Id, cfg);
    return out;
}

} // namespace korva
