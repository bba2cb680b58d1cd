// Patient, study and series rows on an embedded Firebird 3 database with the
// archive's schema (tests/archive_schema.sql), beside a temporary volume tree;
// isql-fb reads back what the records wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/HL7.h"
#include "archive/pacs/ObjPacs.h"
#include "dicom/Dataset.h"
#include "dicom/Element.h"
#include "platform/error.h"
#include "testsupport/archive_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using korva::test::ScopedTempDir;
namespace fs = std::filesystem;

namespace {

// Volume index that every study in these tests is stored on; the SQL check near the end expects
// volume=7 in the STUDI row.
constexpr int32_t kVolumeIndice = 7;

// Each test gets its own Firebird database, loaded with the archive schema, plus a temporary
// folder tree and a config held in memory settings. Members are built in declaration order, so db
// binds to fb.db only after fb exists, and cfg is given store after store is built.
struct Archive {
    korva::test::FirebirdDb fb;
    TDBDati& db = fb.db;
    ScopedTempDir tree{"korva_pacs_tree"};
    TMemorySettings store;
    TKorvaPacsConfig cfg{store};
    // The config gets two volumes: one with index 3 at position 0, rooted under tree/other, then
    // volume kVolumeIndice mapped onto the tree itself. Studies on volume 7 must therefore be
    // found by index, not by taking the first volume.
    explicit Archive(const std::string& name) : fb(name) {
        db.ExecScript(korva::test::ArchiveSchemaText());
        cfg.SetCountVolumi(1);
        cfg.GetVolume(0).Indice = 3;
        cfg.GetVolume(0).RootPathDir = (tree.path() / "other").string();
        korva::test::AddArchiveVolume(cfg, kVolumeIndice);
        korva::test::MapArchiveVolume(cfg, tree.path());
    }
    // Appends the terminating semicolon and returns the single number the query yields. Tests use
    // it for both count(*) and one-column values such as size_mb or stato.
    long long N(const std::string& select) { return fb.Count(select + ";"); }
    // Runs f inside one transaction of the wrapper, started and committed here.
    template <class F>
    void InTr(F&& f) {
        // The guard is a temporary, so the transaction begins and ends within this one statement.
        TFbTransactionGuard(db.Transaction(), TFbTransactionGuard::OwnOnly).Run(f);
    }
};

// A data set of one image, as a modality would send it.
std::unique_ptr<TDataset> Image(const std::string& series, const std::string& modality, int number, const std::string& name) {
    // Builds the image from the shared test builder. The number is used both as the series number
    // and as the argument to Make, so images 1, 2 and 3 of a series differ.
    auto d = korva::test::ArchiveImage{.patientName = name,
                                       .patientId = "PID123",
                                       .studyUid = "1.2.826.0.1.3680043.2.1125.1",
                                       .seriesUid = series,
                                       .modality = modality,
                                       .seriesNumber = number}
                 .Make(number);
    // Standard DICOM patient and study tags: birth date, sex, study date and time, accession
    // number and description. Study date 20240102 plus time 101530 is the DataOraStudio checked
    // after Load.
    d->UpdateValueAsString(0x00100030, "19700315", VR_DA);
    d->UpdateValueAsString(0x00100040, "M", VR_CS);
    d->UpdateValueAsString(0x00080020, "20240102", VR_DA);
    d->UpdateValueAsString(0x00080030, "101530", VR_TM);
    d->UpdateValueAsString(0x00080050, "ACC9", VR_SH);
    d->UpdateValueAsString(0x00081030, "Torace", VR_LO);
    // Rows, columns and bits allocated: 512, 512 and 16 show up in the file name checked after the
    // files are stored.
    d->UpdateValueAsInteger(0x00280010, 512, VR_US);
    d->UpdateValueAsInteger(0x00280011, 512, VR_US);
    d->UpdateValueAsInteger(0x00280100, 16, VR_US);
    // Request attributes sequence with one item. Its requested procedure ID "RP7" and step ID
    // "SPS"+modality come back as the study's RequestProcedureID and the series' SPS_ID, for
    // example "SPSMR" for the MR series.
    TElement* sq = d->UpdateElement(0x00400275, VR_SQ);
    auto item = std::make_unique<TDataset>();
    item->UpdateValueAsString(0x00401001, "RP7", VR_SH);
    item->UpdateValueAsString(0x00400009, "SPS" + modality, VR_SH);
    std::get<TVR_Dataset>(sq->Values()).push_back(std::move(item));
    return d;
}

// Writes the instance file of a data set into its series folder, named by
// CreaFileName, with the given size in KB.
void StoreFile(Archive& a, const TDataset& d, int32_t idStudio, int32_t idSerie, int32_t sizeKb) {
    // The instance is read from the data set so CreaFileName can build the name from its
    // attributes. SizeKb becomes the last part of that name.
    TInstance inst;
    inst.ReadFromDataset(d);
    inst.SizeKb = sizeKb;
    // The file is written into the series folder of the volume found by index 7. The ofstream only
    // succeeds if that folder exists locally. Each file holds just four bytes, so study sizes
    // computed later, such as 2500 KB, come from SizeKb, not from the file content.
    const int pos = a.cfg.FindIndexVolume(kVolumeIndice);
    const fs::path dir = a.cfg.LocalPath(a.cfg.UpdateDirSerie(pos, idStudio, idSerie));
    std::ofstream(dir / inst.CreaFileName()) << "DICM";
}

} // namespace

// Carries one patient and one study from DICOM data sets into rows and files, then takes it
// offline twice: once entirely, once keeping the row.
TEST(ArchiveRecords, StudyFromDatasetsToOffline) {
    KORVA_REQUIRE_FIREBIRD();
    Archive a("pacs_scenario");
    const std::string greek = "Παπαδόπουλος^Νίκος";
    std::vector<std::unique_ptr<TDataset>> images;
    for (int i = 1; i <= 3; ++i) images.push_back(Image("1.2.3.1", "CT", i, greek));
    for (int i = 1; i <= 2; ++i) images.push_back(Image("1.2.3.2", "MR", i, greek));

    TPaziente p;
    TStudy study;
    TSerie s1, s2;
    a.InTr([&] {
        p.ReadFromDicom(*images[0]);
        EXPECT_EQ(p.Cognome, "Παπαδόπουλος");  // no detour through an 8-bit code page
        EXPECT_EQ(p.Nominativo, "Παπαδόπουλος Νίκος");
        EXPECT_TRUE(p.AddToDB(a.db));
        TPaziente again;
        again.ReadFromDicom(*images[3]);
        // images[3] is the first MR image with the same patient data, so AddToDB reports no insert
        // and adopts the stored row's Id.
        EXPECT_FALSE(again.AddToDB(a.db));  // the same patient: matched and updated
        EXPECT_EQ(again.Id, p.Id);

        // Clear comes first so that IdPaziente, set next, survives ReadFromDataset, as the
        // following check confirms.
        study.Clear();
        study.IdPaziente = p.Id;
        study.ReadFromDataset(*images[0]);
        EXPECT_EQ(study.IdPaziente, p.Id);
        EXPECT_EQ(study.RequestProcedureID, "RP7");
        study.Volume = kVolumeIndice;
        study.Insert(a.db);
        // s1 is read from the first CT image and s2 from the first MR image, so each series takes
        // its own UID and modality.
        for (auto [serie, image] : {std::pair{&s1, images[0].get()}, std::pair{&s2, images[3].get()}}) {
            serie->ReadFromDataset(*image);
            serie->IdStudio = study.Id;
            serie->Insert(a.db);
        }
        EXPECT_EQ(s2.SPS_ID, "SPSMR");
    });
    EXPECT_EQ(a.N("select count(*) from PAZIENTI"), 1);

    TStudy loaded;
    // An ASSERT inside the lambda returns only from the lambda, so a failed Load does not stop the
    // checks below.
    a.InTr([&] { ASSERT_TRUE(loaded.Load(a.db, study.Id)); });
    // Before CalcolaStudio has run, the stored size is -1.
    EXPECT_EQ(loaded.SizeMB, -1);
    EXPECT_EQ(loaded.InstanceUID, study.InstanceUID);
    EXPECT_NEAR(loaded.DataOraStudio, EncodeDate(2024, 1, 2) + EncodeTime(10, 15, 30, 0), 1e-6);
    EXPECT_EQ(loaded.Descrizione, "Torace");

    // Files laid out by CreaFileName: 3 and 2 files of 500 KB each.
    for (size_t i = 0; i < images.size(); ++i) StoreFile(a, *images[i], study.Id, i < 3 ? s1.Id : s2.Id, 500);
    const fs::path studyDir = a.cfg.LocalPath(a.cfg.PathDirStudio(1, study.Id));
    // The name is built from the SOP instance UID (series UID plus ".1"), the CT image storage
    // class UID, instance number 1, rows 512, columns 512, bits 16, a 0, and the 500 KB size.
    EXPECT_TRUE(fs::exists(studyDir / "00000001" / "I_1.2.3.1.1_1.2.840.10008.5.1.4.1.1.2_1_512_512_16_0_500"));

    // Renews count_instance on each series and size_mb on the study from the files under the study
    // folder.
    TStudy::CalcolaStudio(a.db, study.Id, a.cfg);
    EXPECT_EQ(a.N("select count_instance from serie where id=" + std::to_string(s1.Id)), 3);
    EXPECT_EQ(a.N("select count_instance from serie where id=" + std::to_string(s2.Id)), 2);
    // 5 files of 500 KB give 2500 KB = 2 × 1024 + 452. The remainder counts as a whole MB, giving
    // 3; the exact 2048 KB in the deletion test gives 2.
    EXPECT_EQ(a.N("select size_mb from studi where id=" + std::to_string(study.Id)), 3);  // 2500 KB: 2 MB and a remainder
    EXPECT_EQ(TStudy::countInstances(a.db, study.Id), 5);
    EXPECT_EQ(TStudy::countSeries(a.db, study.Id), 2);
    EXPECT_EQ(TSerie::countInstances(a.db, s1.Id), 3);
    EXPECT_EQ(TSerie::GetIdStudio(a.db, s2.Id), study.Id);
    EXPECT_EQ(TSerie::GetPathSerie(a.db, s2.Id, a.cfg), a.cfg.PathDirSerie(1, study.Id, s2.Id));
    a.InTr([&] {
        TStudy st;
        ASSERT_TRUE(st.Load(a.db, study.InstanceUID));
        // Modalities from both series, joined by a backslash.
        EXPECT_EQ(st.Modalities, "CT\\MR");
        EXPECT_EQ(st.SizeMB, 3);
        EXPECT_EQ(TPaziente::countInstances(a.db, p.Id), 5);
        EXPECT_EQ(TPaziente::countSeries(a.db, p.Id), 2);
        // The returned path is in the config's form; LocalPath turns it into a path on this
        // machine before the existence check.
        const std::string one = TStudy::PathNameOneInstance(a.db, study.Id, a.cfg);
        EXPECT_TRUE(fs::is_regular_file(a.cfg.LocalPath(one))) << one;
    });

    // A PID segment in the standard layout names the same patient.
    THL7Segment pid;
    // PID-3 component 0 gives PatientId PID123, and the name comes from standard components. With
    // a birth date and sex as well, the patient is complete and can be matched to the row stored
    // from DICOM.
    pid.SetSegment("PID|1||PID123^^^HOSP||Παπαδόπουλος^Νίκος||19700315|M");
    TPaziente fromHl7;
    fromHl7.ReadFromHL7(pid);
    a.InTr([&] {
        EXPECT_TRUE(fromHl7.FindFromDB(a.db));
        EXPECT_EQ(fromHl7.Id, p.Id);
    });

    // Off line: rows first, then the files; a study below state 3 goes entirely.
    EXPECT_TRUE(TStudy::OffLine(a.db, study.Id, a.cfg));
    EXPECT_FALSE(fs::exists(studyDir));
    EXPECT_EQ(a.N("select count(*) from studi"), 0);
    EXPECT_EQ(a.N("select count(*) from serie"), 0);
    // The row is already gone, so a second OffLine finds nothing and returns false.
    EXPECT_FALSE(TStudy::OffLine(a.db, study.Id, a.cfg));

    // State 3: the files go, the row stays with state 4.
    TStudy kept = loaded;
    a.InTr([&] {
        // Insert writes a new row under kept.Id, a row that StoreFile then gives a folder for
        // series 1. No series row is needed for the files.
        kept.Stato = 3;
        kept.Insert(a.db);
    });
    StoreFile(a, *images[0], kept.Id, 1, 10);
    EXPECT_TRUE(TStudy::OffLine(a.db, kept.Id, a.cfg));
    EXPECT_FALSE(fs::exists(a.cfg.LocalPath(a.cfg.PathDirStudio(1, kept.Id))));
    EXPECT_EQ(a.N("select stato from studi where id=" + std::to_string(kept.Id)), 4);
    // A study in state 4 is not counted; after reopening, the count is 1.
    EXPECT_EQ(TStudy::countStudi(a.db), 0);
    a.InTr([&] {
        kept.SizeMB = 5;
        // Reopening sets Stato 0 both in memory and in the row, and keeps SizeMB 5 and volume 7,
        // as the final query checks.
        kept.ReopenFromOffline(a.db);
        kept.UpdateLastDateTime(a.db, EncodeDate(2025, 6, 7) + EncodeTime(8, 9, 10, 0));
    });
    EXPECT_EQ(kept.Stato, 0);
    EXPECT_EQ(a.N("select count(*) from studi where stato=0 and size_mb=5 and volume=7 and last_date_time='2025-06-07 08:09:10' and id=" +
                  std::to_string(kept.Id)),
              1);
    EXPECT_EQ(TStudy::countStudi(a.db), 1);
}

// Deletes a series and then a whole study, checking which commitments, folders and rows go.
// Studies on an unconfigured volume are refused.
TEST(ArchiveRecords, DeletingStudiesAndSeries) {
    KORVA_REQUIRE_FIREBIRD();
    Archive a("pacs_delete");
    auto image = Image("1.2.9.1", "US", 1, "Rossi^Mario");
    TStudy st;
    TSerie s1, s2;
    a.InTr([&] {
        st.Clear();
        st.ReadFromDataset(*image);
        st.Volume = kVolumeIndice;
        st.Insert(a.db);
        for (TSerie* s : {&s1, &s2}) {
            s->ReadFromDataset(*image);
            s->IdStudio = st.Id;
            s->Insert(a.db);
        }
        // Three commitments: two for the UIDs of images 1 and 2, and "5.5", which matches no file.
        // The check on "1.2.9" shows that lookups match the whole UID, not a prefix.
        TInstance::StoreCommitment(a.db, "", "1.2.9.1.1");
        TInstance::StoreCommitment(a.db, "", "1.2.9.1.2");
        TInstance::StoreCommitment(a.db, "", "5.5");
        EXPECT_TRUE(TInstance::IsStoreCommitment(a.db, "", "1.2.9.1.1"));
        EXPECT_FALSE(TInstance::IsStoreCommitment(a.db, "", "1.2.9"));
    });
    // Image 1 goes into both series and image 2 into s2: 3 × 1024 KB in all.
    StoreFile(a, *image, st.Id, s1.Id, 1024);
    auto second = Image("1.2.9.1", "US", 2, "Rossi^Mario");
    StoreFile(a, *second, st.Id, s2.Id, 1024);
    StoreFile(a, *image, st.Id, s2.Id, 1024);

    // A series: its row, commitments and folder go; the study's totals are renewed.
    EXPECT_TRUE(TSerie::Elimina(a.db, s1.Id, a.cfg));
    EXPECT_FALSE(fs::exists(a.cfg.LocalPath(a.cfg.PathDirSerie(1, st.Id, s1.Id))));
    EXPECT_EQ(a.N("select count(*) from serie"), 1);
    EXPECT_EQ(a.N("select size_mb from studi"), 2);  // exactly 2048 KB
    // The commitment of image 1 is removed although a copy remains in s2; removal follows the
    // files of the deleted series.
    EXPECT_EQ(a.N("select count(*) from inst_commit where inst_uid='1.2.9.1.1'"), 0);
    // Deleting an already-deleted series returns false.
    EXPECT_FALSE(TSerie::Elimina(a.db, s1.Id, a.cfg));

    // A study on a volume that is not configured: raises before touching anything.
    TStudy lost = st;
    a.InTr([&] {
        lost.Volume = 99;
        lost.Insert(a.db);
    });
    // All three calls raise on volume 99. The row stays, and no transaction is left open after the
    // raise.
    EXPECT_EQ(ErrorMessage<EKorva>([&] { TStudy::Elimina(a.db, lost.Id, a.cfg); }), "Volume non configurato: 99");
    EXPECT_THROW(TStudy::OffLine(a.db, lost.Id, a.cfg), EKorva);
    EXPECT_THROW(TStudy::CalcolaStudio(a.db, lost.Id, a.cfg), EKorva);
    EXPECT_EQ(a.N("select count(*) from studi where id=" + std::to_string(lost.Id)), 1);
    EXPECT_FALSE(a.db.InTransaction());

    // The whole study: commitments of its files, its folder and its row.
    EXPECT_TRUE(TStudy::Elimina(a.db, st.Id, a.cfg));
    EXPECT_FALSE(fs::exists(a.cfg.LocalPath(a.cfg.PathDirStudio(1, st.Id))));
    EXPECT_EQ(a.N("select count(*) from studi where id=" + std::to_string(st.Id)), 0);
    EXPECT_EQ(a.N("select count(*) from serie where id_studio=" + std::to_string(st.Id)), 0);
    // Both file commitments are gone; only "5.5" is left.
    EXPECT_EQ(a.N("select count(*) from inst_commit"), 1);  // 5.5 belongs to no file

    // Media lists: only a closed archive list (STATO 5, TIPO 'A') counts.
    a.InTr([&] {
        // Study 10 is on list 1 (closed, type B) and list 2 (type A, state 4), so neither counts;
        // study 11 is on list 3 (state 5, type A).
        a.db.OpenQuery("insert into LISTA_CD (ID, STATO, TIPO) values (1, 5, 'B')");
        a.db.OpenQuery("insert into LISTA_CD (ID, STATO, TIPO) values (2, 4, 'A')");
        a.db.OpenQuery("insert into LISTA_CD (ID, STATO, TIPO) values (3, 5, 'A')");
        a.db.OpenQuery("insert into CD_STUDI (ID_STUDIO, ID_LISTA_CD) values (10, 1)");
        a.db.OpenQuery("insert into CD_STUDI (ID_STUDIO, ID_LISTA_CD) values (10, 2)");
        a.db.OpenQuery("insert into CD_STUDI (ID_STUDIO, ID_LISTA_CD) values (11, 3)");
        EXPECT_FALSE(TStudy::IsArchOnMedia(a.db, 10));
        EXPECT_TRUE(TStudy::IsArchOnMedia(a.db, 11));
    });
}

// A file that cannot be removed: immutable for root, a read-only folder for others.
bool Protect(const fs::path& file, bool on) {
    // Root ignores permission bits, so the file is made immutable instead. A failing chattr, for
    // example on a filesystem without the attribute, makes the caller skip the test.
    if (geteuid() == 0) return korva::test::RunExitCode({"chattr", on ? "+i" : "-i", file.string()}) == 0;
    // Without write permission on its folder, a file cannot be unlinked. Turning protection off
    // gives the owner all rights back.
    fs::permissions(file.parent_path(), on ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
}

TEST(ArchiveRecords, RowsGoBeforeTheFiles) {
    KORVA_REQUIRE_FIREBIRD();
    Archive a("pacs_order");
    auto image = Image("1.2.5.1", "CT", 1, "Rossi^Mario");
    TStudy st;
    a.InTr([&] {
        st.Clear();
        st.ReadFromDataset(*image);
        st.Volume = kVolumeIndice;
        st.Insert(a.db);
    });
    StoreFile(a, *image, st.Id, 1, 1);
    const fs::path dir = a.cfg.LocalPath(a.cfg.PathDirSerie(1, st.Id, 1));
    // The series folder holds one file, so the first directory entry is that file.
    const fs::path file = dir / fs::directory_iterator(dir)->path().filename();
    if (!Protect(file, true)) GTEST_SKIP() << "cannot make a file that resists removal here";
    const std::string msg = ErrorMessage<EKorva>([&] { TStudy::OffLine(a.db, st.Id, a.cfg); });
    // Protection is lifted before any check, so the temporary tree can still be removed if an
    // expectation fails.
    Protect(file, false);
    // The row is gone and committed; the folder left behind is reported.
    EXPECT_EQ(msg.rfind("Non posso cancellare la directory \"" + a.cfg.PathDirStudio(1, st.Id) + "\"", 0), 0u) << msg;
    EXPECT_EQ(a.N("select count(*) from studi"), 0);
    EXPECT_FALSE(a.db.InTransaction());
    EXPECT_TRUE(fs::exists(file));
}

TEST(ArchiveRecords, PatientRules) {
    KORVA_REQUIRE_FIREBIRD();
    Archive a("pacs_patients");
    auto complete = [](const std::string& cognome) {
        TPaziente p;
        p.Clear();
        p.Cognome = cognome;
        p.Nome = "Mario";
        p.PatientId = "P1";
        p.DataNascita = EncodeDate(1960, 5, 6);
        p.Sesso = "M";
        p.CalcolaNominativo();
        return p;
    };
    a.InTr([&] {
        TPaziente p = complete("Rossi");
        EXPECT_TRUE(p.AddToDB(a.db));
        TPaziente q = complete("Rossi");
        EXPECT_FALSE(q.AddToDB(a.db));
        EXPECT_EQ(q.Id, p.Id);
        TPaziente noDate = complete("Bianchi");
        // Birth date 0 makes the patient incomplete: each AddToDB inserts, and FindFromDB never
        // matches. With the two Rossi calls, that leaves 3 rows.
        noDate.DataNascita = 0;
        EXPECT_TRUE(noDate.AddToDB(a.db));
        EXPECT_TRUE(noDate.AddToDB(a.db));  // incomplete: never matched
        EXPECT_FALSE(noDate.FindFromDB(a.db));
        // Rossi has no instances yet, and the count comes back as -1.
        EXPECT_EQ(TPaziente::countInstances(a.db, p.Id), -1);
    });
    EXPECT_EQ(a.N("select count(*) from pazienti"), 3);

    int32_t rossi = 0, verdi = 0;
    a.InTr([&] {
        TPaziente r = complete("Rossi");
        ASSERT_TRUE(r.FindFromDB(a.db));
        rossi = r.Id;
        TPaziente v = complete("Verdi");
        v.Insert(a.db);
        verdi = v.Id;
        // Unchanged: nothing written.
        int32_t toDelete = -5;
        EXPECT_FALSE(r.ModifyToDB(a.db, toDelete));
        EXPECT_EQ(toDelete, 0);
        // One reference: a study of Rossi.
        a.db.OpenQuery("insert into STUDI (ID, ID_PAZIENTE) values (100, " + std::to_string(rossi) + ")");
        // Changed so that it matches only its own row (sex): the live row is updated, never marked.
        r.Sesso = "O";
        EXPECT_FALSE(r.ModifyToDB(a.db, toDelete));
        EXPECT_EQ(toDelete, 0);
        EXPECT_EQ(r.Id, rossi);
        // Changed into Verdi: Rossi is given up for the stored Verdi.
        TPaziente moved = r;
        moved.Cognome = "Verdi";
        moved.Sesso = "M";
        moved.CalcolaNominativo();
        EXPECT_FALSE(moved.ModifyToDB(a.db, toDelete));
        EXPECT_EQ(toDelete, rossi);
        EXPECT_EQ(moved.Id, verdi);
        // Two references: the stored row stays, the change goes to a new patient.
        a.db.OpenQuery("insert into PRESTAZIONI (ID, ID_PAZIENTE, FILLER_NUMBER) values (1, " + std::to_string(rossi) + ", 'OF1')");
        TPaziente changed = r;
        changed.Nome = "Marco";
        changed.CalcolaNominativo();
        EXPECT_TRUE(changed.ModifyToDB(a.db, toDelete));
        EXPECT_NE(changed.Id, rossi);
        TPaziente stored;
        ASSERT_TRUE(stored.Load(a.db, rossi));
        EXPECT_EQ(stored.Nome, "Mario");
        EXPECT_EQ(stored.Sesso, "O");

        // Requests.
        TPaziente other = complete("Neri");
        // Request OF1 belongs to Rossi through PRESTAZIONI.FILLER_NUMBER; a different patient
        // claiming it is refused.
        EXPECT_EQ(ErrorMessage<EKorva>([&] { other.InserimentoDB(a.db, "OF1"); }), "Stessa richiesta assegnata a pazienti diversi");
        TPaziente same = complete("Rossi");
        same.Nome = "";
        // With an empty first name, the patient still resolves to Rossi through the request.
        EXPECT_EQ(same.InserimentoDB(a.db, "OF1"), rossi);
        TPaziente fresh = complete("Gialli");
        const int32_t id = fresh.InserimentoDB(a.db, "OF2");
        EXPECT_EQ(TPaziente().InserimentoDB(a.db, "OF2") > 0, true);
        TPaziente again = complete("Gialli");
        // OF3 is a new request, but the complete Gialli is found and its existing Id returned.
        EXPECT_EQ(again.InserimentoDB(a.db, "OF3"), id);  // complete: found, not inserted

        // An unknown patient is NULL, never -1.
        TStudy::UpdateIdPaziente(a.db, 100, -1);
        TStudy st;
        ASSERT_TRUE(st.Load(a.db, 100));
        EXPECT_EQ(st.IdPaziente, -1);
        st.IdPaziente = -1;
        st.UpdateModify(a.db);
    });
    EXPECT_EQ(a.N("select count(*) from studi where id_paziente is null"), 1);
    EXPECT_EQ(a.N("select count(*) from studi where id_paziente = -1"), 0);
}

// Needs no database: checks field limits and sex values in memory, and reads a patient from DICOM.
TEST(ArchiveRecords, PatientCheck) {
    TPaziente p;
    p.Clear();
    const struct {
        std::string cognome, nome, id, sesso, error;
    } cases[] = {
        {"Rossi", "Mario", "P", "", ""},
        {"Rossi", "Mario", "P", "X", "207:Sesso non valido"},
        {std::string(64, 'a'), "Mario", "P", "U", ""},
        {std::string(65, 'a'), "Mario", "P", "U", "207:Lunghezza cognome maggiore di 64 caratteri"},
        {"Rossi", std::string(65, 'b'), "P", "U", "207:Lunghezza nome maggiore di 64 caratteri"},
        {"Rossi", "Mario", std::string(65, 'c'), "U", "207:Lunghezza id paziente maggiore di 64 caratteri"},
    };
    for (const auto& k : cases) {
        // The comma operator assigns the four fields one after another.
        p.Cognome = k.cognome, p.Nome = k.nome, p.PatientId = k.id, p.Sesso = k.sesso;
        p.CalcolaNominativo();
        std::string err;
        // Check returns true exactly when it leaves err empty. An empty sex passes, "X" fails, 64
        // characters pass and 65 fail, each error prefixed with 207.
        EXPECT_EQ(p.Check(err), k.error.empty());
        EXPECT_EQ(err, k.error);
    }
    // Lengths count characters: 64 Greek letters are 128 bytes and pass.
    std::string greek;
    // 64 letters, each 2 bytes in UTF-8: 128 bytes, yet within the 64-character limit.
    for (int i = 0; i < 64; ++i) greek += "Ω";
    p.Cognome = greek, p.Nome = "", p.PatientId = "P", p.Sesso = "F";
    p.CalcolaNominativo();
    EXPECT_TRUE(p.Check());
    // Nominativo is set directly, without recalculating, so its 255-character limit is tested on
    // its own.
    p.Nominativo = std::string(255, 'n');
    EXPECT_NO_THROW(p.CheckRaise());
    p.Nominativo += 'n';
    EXPECT_EQ(ErrorMessage<EKorva>([&] { p.CheckRaise(); }), "207:Lunghezza nominativo maggiore di 255 caratteri");

    auto d = Image("1.2", "CT", 1, "Rossi^Mario");
    // "MALE" is longer than any accepted code, so ReadFromDicom leaves Sesso empty. The birth date
    // comes from the tag set in Image.
    d->UpdateValueAsString(0x00100040, "MALE", VR_CS);
    p.ReadFromDicom(*d);
    EXPECT_EQ(p.Sesso, "");
    EXPECT_EQ(p.Id, -1);
    EXPECT_EQ(p.DataNascita, EncodeDate(1970, 3, 15));
}

TEST(ArchiveRecords, Modalities) {
    std::string m = "CT\\MR";
    // Adding a modality already present, or an empty one, returns false and leaves the string
    // unchanged. A new one is appended after a backslash, and an empty string receives it with no
    // leading separator.
    EXPECT_FALSE(TStudy::AddModalityInString(m, "MR"));
    EXPECT_FALSE(TStudy::AddModalityInString(m, ""));
    EXPECT_EQ(m, "CT\\MR");
    EXPECT_TRUE(TStudy::AddModalityInString(m, "US"));
    EXPECT_EQ(m, "CT\\MR\\US");
    std::string e;
    EXPECT_TRUE(TStudy::AddModalityInString(e, "CT"));
    EXPECT_EQ(e, "CT");
    EXPECT_EQ(TStudy::ModalitiesToList("CT\\\\MR\\"), (std::vector<std::string>{"CT", "MR"}));
    EXPECT_TRUE(TStudy::InModality("MR", "CT\\\\MR"));
    // Matching is by whole token, so "M" is not found in CT\MR.
    EXPECT_FALSE(TStudy::InModality("M", "CT\\MR"));
}
