// The local-database mode on an embedded Firebird 3 database with the
// archive's schema: a study listed from its rows and its series folders.
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/archive_test.h"
#include "viewer/remote/LocalArchive.h"

namespace korva {
namespace {

namespace fs = std::filesystem;

// Make(n) gives this image's dataset for instance n, as the instance-number checks below expect.
const test::ArchiveImage kImage{.patientName = "Bianchi^Anna",
                                .patientId = "PID9",
                                .studyUid = "1.2.826.0.1.3680043.2.1125.5",
                                .seriesUid = "1.2.3.9",
                                .seriesNumber = 4};

// The archive's settings file lies in the user's configuration folder, an
// absolute path whatever folder the viewer starts from.
TEST(LocalArchive, DefaultSettingsFileIsAbsolute) {
    const struct {
        const char* xdg;
        const char* file;
    } cases[] = {{"/cfg", "/cfg/korva/KorvaArchive.reg"},
                 {nullptr, "/home/u/.config/korva/KorvaArchive.reg"},
                 {"relative", "/home/u/.config/korva/KorvaArchive.reg"}};
    for (const auto& k : cases) {
        // A null value unsets the variable; both are restored at the end of each pass.
        test::ScopedEnv xdg("XDG_CONFIG_HOME", k.xdg), home("HOME", "/home/u");
        EXPECT_EQ(DefaultArchiveSettingsFile(), fs::path(k.file)) << (k.xdg ? k.xdg : "(unset)");
    }
}

TEST(LocalArchive, StudyListedFromTheDatabaseAndItsSeriesFolder) {
    KORVA_REQUIRE_FIREBIRD();
    test::FirebirdDb fb("viewer_local_mode");
    fb.db.ExecScript(test::ArchiveSchemaText());
    test::ScopedTempDir tree("korva_local_tree");
    TMemorySettings store;
    TKorvaPacsConfig cfg(store);
    // Volumes are reset, then volume 5 is added and mapped to the temporary tree, so LocalPath
    // resolves the study's series folder inside it.
    cfg.SetCountVolumi(0);
    test::AddArchiveVolume(cfg, 5);
    test::MapArchiveVolume(cfg, tree.path());

    const test::SeededStudy seeded = test::SeedStudy(fb.db, *kImage.Make(1), 5);
    const TStudy& study = seeded.study;
    const fs::path dir = cfg.LocalPath(cfg.UpdateDirSerie(0, study.Id, seeded.serie.Id));
    // Files are written out of order, holding only a four-byte marker; the list below must still
    // come back ordered by instance number, 1 to 3.
    for (int n : {2, 1, 3}) {
        TInstance inst;
        inst.ReadFromDataset(*kImage.Make(n));
        std::ofstream(dir / inst.CreaFileName()) << "DICM";
    }
    TStudy::CalcolaStudio(fb.db, study.Id, cfg);

    TListImage list;
    std::vector<int32_t> progress;
    EXPECT_TRUE(LoadStudyFromLocal(list, fb.db, cfg, study.Id, [&](int32_t v) { progress.push_back(v); }));
    // The caret of "Bianchi^Anna" becomes a space.
    EXPECT_EQ(list.Nominativo, "Bianchi Anna");
    ASSERT_EQ(list.CountImage(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const TDatiImage* d = list.GetDatiImage(i);
        EXPECT_EQ(d->Common.InstanceNumber, i + 1);
        EXPECT_EQ(d->Serie.InstanceUID, "1.2.3.9");
        EXPECT_EQ(fs::path(d->GetPathFile()).parent_path(), dir);
        EXPECT_TRUE(fs::exists(d->GetPathFile()));
    }
    // One report before the first image, then one after each of three: 1/3 rounds to 33, 2/3 to
    // 67.
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 33, 67, 100}));
    EXPECT_FALSE(fb.db.InTransaction());  // its own transaction, ended

    // Inside the caller's transaction it joins, and leaves the end to the caller.
    fb.db.StartTransaction();
    TListImage joined;
    EXPECT_TRUE(LoadStudyFromLocal(joined, fb.db, cfg, study.Id));
    EXPECT_EQ(joined.CountImage(), 3);
    EXPECT_TRUE(fb.db.InTransaction());
    fb.db.Rollback();

    TListImage none;
    // An unknown id or 0 gives false and leaves the list empty.
    EXPECT_FALSE(LoadStudyFromLocal(none, fb.db, cfg, study.Id + 100));
    EXPECT_FALSE(LoadStudyFromLocal(none, fb.db, cfg, 0));
    EXPECT_EQ(none.CountImage(), 0);

    // The study id is argv[1] as a number; a non-numeric argument or no argument gives 0.
    const char* args[] = {"korvaViewer", "42"};
    EXPECT_EQ(LocalStudyIdFromArgs(2, args), 42);
    const char* bad[] = {"korvaViewer", "x42"};
    EXPECT_EQ(LocalStudyIdFromArgs(2, bad), 0);
    EXPECT_EQ(LocalStudyIdFromArgs(1, args), 0);
}

} // namespace
} // namespace korva
