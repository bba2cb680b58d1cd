// The local-database mode on an embedded Firebird 3 database with the
// archive's schema: a study listed from its rows and its series folders.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ObjPacs.h"
#include "dicom/Dataset.h"
#include "testsupport/firebird_test.h"
#include "viewer/remote/LocalArchive.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

std::string SchemaText() {
    std::ifstream in(fs::path(KORVA_SOURCE_DIR) / "archive/pacs/tests/archive_schema.sql");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::unique_ptr<TDataset> Image(const std::string& series, int number) {
    auto d = std::make_unique<TDataset>();
    d->UpdateValueAsMultipleString(0x00100010, "Bianchi^Anna", VR_PN);
    d->UpdateValueAsString(0x00100020, "PID9", VR_LO);
    d->UpdateValueAsString(0x0020000D, "1.2.826.0.1.3680043.2.1125.5", VR_UI);
    d->UpdateValueAsString(0x0020000E, series, VR_UI);
    d->UpdateValueAsString(0x00080060, "CT", VR_CS);
    d->UpdateValueAsInteger(0x00200011, 4, VR_IS);
    d->UpdateValueAsString(0x00080018, series + "." + std::to_string(number), VR_UI);
    d->UpdateValueAsString(0x00080016, "1.2.840.10008.5.1.4.1.1.2", VR_UI);
    d->UpdateValueAsInteger(0x00200013, number, VR_IS);
    return d;
}

TEST(LocalArchive, StudyListedFromTheDatabaseAndItsSeriesFolder) {
    KORVA_REQUIRE_FIREBIRD();
    test::FirebirdDb fb("viewer_local_mode");
    fb.db.ExecScript(SchemaText());
    test::ScopedTempDir tree("korva_local_tree");
    TMemorySettings store;
    TKorvaPacsConfig cfg(store);
    cfg.SetCountVolumi(1);
    cfg.GetVolume(0).Indice = 5;
    cfg.GetVolume(0).Volume = "V";
    cfg.GetVolume(0).RootPathDir = "\\Archivio";
    cfg.PathMap().SetRoot("V", tree.path());
    fs::create_directories(tree.path() / "Archivio");

    TPaziente p;
    TStudy study;
    TSerie serie;
    TFbTransactionGuard(fb.db.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        const auto first = Image("1.2.3.9", 1);
        p.ReadFromDicom(*first);
        p.AddToDB(fb.db);
        study.IdPaziente = p.Id;
        study.ReadFromDataset(*first);
        study.Volume = 5;
        study.Insert(fb.db);
        serie.ReadFromDataset(*first);
        serie.IdStudio = study.Id;
        serie.Insert(fb.db);
    });
    const fs::path dir = cfg.LocalPath(cfg.UpdateDirSerie(0, study.Id, serie.Id));
    for (int n : {2, 1, 3}) {
        TInstance inst;
        inst.ReadFromDataset(*Image("1.2.3.9", n));
        std::ofstream(dir / inst.CreaFileName()) << "DICM";
    }
    TStudy::CalcolaStudio(fb.db, study.Id, cfg);

    TListImage list;
    std::vector<int32_t> progress;
    EXPECT_TRUE(LoadStudyFromLocal(list, fb.db, cfg, study.Id, [&](int32_t v) { progress.push_back(v); }));
    EXPECT_EQ(list.Nominativo, "Bianchi Anna");
    ASSERT_EQ(list.CountImage(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const TDatiImage* d = list.GetDatiImage(i);
        EXPECT_EQ(d->Common.InstanceNumber, i + 1);
        EXPECT_EQ(d->Serie.InstanceUID, "1.2.3.9");
        EXPECT_EQ(fs::path(d->GetPathFile()).parent_path(), dir);
        EXPECT_TRUE(fs::exists(d->GetPathFile()));
    }
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 33, 67, 100}));

    TListImage none;
    EXPECT_FALSE(LoadStudyFromLocal(none, fb.db, cfg, study.Id + 100));
    EXPECT_FALSE(LoadStudyFromLocal(none, fb.db, cfg, 0));
    EXPECT_EQ(none.CountImage(), 0);

    const char* args[] = {"korvaViewer", "42"};
    EXPECT_EQ(LocalStudyIdFromArgs(2, args), 42);
    const char* bad[] = {"korvaViewer", "x42"};
    EXPECT_EQ(LocalStudyIdFromArgs(2, bad), 0);
    EXPECT_EQ(LocalStudyIdFromArgs(1, args), 0);
}

} // namespace
} // namespace korva
