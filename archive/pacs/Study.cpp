// Study and series rows, kept in step with the study folders of the volumes.
#include <cmath>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ArchivePacsMessages.h"
#include "archive/pacs/ObjPacs.h"
#include "archive/pacs/Pacs_detail.h"
#include "dicom/Dataset.h"
#include "dicom/Tags.h"
#include "dicom/util/Utils.h"
#include "platform/error.h"

namespace korva {

using pacs_detail::CountN;
using pacs_detail::DateValue;
using pacs_detail::IdValue;
using pacs_detail::Run;
using pacs_detail::TimestampValue;

namespace {

// The list position of a study's volume; a volume that is not configured has
// no folders, and nothing may be done in its name.
int VolumePosition(const TKorvaPacsConfig& cfg, int32_t volume) {
    // A negative position means the volume number is not in the configured list. The error carries
    // the number so the study's volume can be identified.
    const int pos = cfg.FindIndexVolume(volume);
    if (pos < 0) throw EKorva(msg::StudyVolumeNotConfigured + std::to_string(volume));
    return pos;
}

// Reads a nullable integer column and lets each caller pick what NULL means. For example,
// ID_PAZIENTE and SIZE_MB use -1, so a NULL reads back as the same "none" value that Clear sets.
int32_t IntOr(const TFbQuery& q, const char* name, int32_t ifNull) {
    const size_t i = q.FieldIndex(name);
    return q.IsNull(i) ? ifNull : static_cast<int32_t>(q.AsInteger(i));
}

// A NULL date or time reads as 0, the same value the dataset readers fall back to when a tag is
// absent.
TDateTime DateOr0(const TFbQuery& q, const char* name) {
    const size_t i = q.FieldIndex(name);
    return q.IsNull(i) ? 0 : q.AsDateTime(i);
}

// Only the first item of the sequence is read; later items are ignored. It returns an empty string
// when the element is missing, is not a sequence, has no items, or its first item is null.
std::string ItemText(const TDataset& dset, uint32_t seqTag, uint32_t tag) {
    TElement* el = dset.findElement(seqTag);
    if (!el || el->VR() != VR_SQ || el->Count() < 1) return {};
    TDataset* item = el->GetDatasetIdx(0);
    return item ? item->GetValueAsStringsDef(tag, "", 0) : std::string();
}

// Removes a folder tree after its rows are gone; a tree that stays is an error.
void RemoveTree(const TKorvaPacsConfig& cfg, const std::string& text) {
    // The stored path text is turned into a local path first, and that step can throw on its own.
    // The error message quotes the stored text, not the local path.
    const std::filesystem::path local = cfg.LocalPath(text);
    if (!DeleteDirTree(local)) throw EKorva(msg::StudyCannotDeleteFolder + text + "\": " + GetLastErrorText());
}

// Forgets the storage commitments of the instance files of a series folder;
// a failure ends the pass and is not an error (the rows are a cache).
void ForgetCommitments(TDBDati& DB, const std::filesystem::path& serie) {
    // The list is read from the files in the folder, so this must run before the folder is
    // deleted. A failure partway leaves the earlier deletes in place, inside the caller's
    // transaction.
    TListInstance list;
    try {
        list.LoadLista(serie);
        auto q = DB.CreateQuery();
        for (int i = 0; i < list.Count(); ++i)
            Run(*q, "delete from INST_COMMIT where INST_UID=:uid", {{"uid", list.GetInstance(i).InstanceUID}});
    } catch (const std::exception&) {
    }
}

// Deletes a study's row with its series rows, in the caller's transaction;
// the schema need not cascade.
void DeleteStudyRows(TFbQuery& q, int32_t IdStudio) {
    // Series rows go first, so at no point does a series row point at a study row that is already
    // gone.
    Run(q, "delete from serie where ID_STUDIO=:id", {{"id", IdStudio}});
    Run(q, "delete from studi where id=:id", {{"id", IdStudio}});
}

} // namespace

// TStudy

void TStudy::Clear() {
    *this = TStudy();
    // Assigning a fresh object resets every field. The ids and the size are then set to -1 to mean
    // "unset"; Stato keeps its default.
    Id = IdPaziente = Volume = IdPrestazione = IdNearVolume = SizeMB = -1;
}

void TStudy::ReadFromDataset(const TDataset& dset) {
    // The dataset carries no database patient key, so the caller's IdPaziente is kept across
    // Clear.
    const int32_t idPaziente = IdPaziente;
    Clear();
    IdPaziente = idPaziente;
    InstanceUID = dset.GetValueAsStringsDef(tag::StudyInstanceUID, "", 0);
    // The date gives whole days and the time gives a fraction of a day. For example, day 45000
    // plus 0.75 is 18:00 on that day; a missing tag adds 0.
    DataOraStudio = dset.GetValueAsDateTimesDef(tag::StudyDate, 0, 0) + dset.GetValueAsDateTimesDef(tag::StudyTime, 0, 0);
    AccessionNumber = dset.GetValueAsStringsDef(tag::AccessionNumber, "", 0);
    RequestProcedureID = ItemText(dset, tag::RequestAttributesSequence, tag::RequestedProcedureID);
    StudyID = dset.GetValueAsStringsDef(tag::StudyID, "", 0);
    Eta = dset.GetValueAsStringsDef(tag::PatientAge, "", 0);
    Descrizione = dset.GetValueAsStringsDef(tag::StudyDescription, "", 0);
    MedicoRefertante = dset.GetValueAsStringsDef(tag::ReferringPhysicianName, "", 0);
}

void TStudy::ReadFromQuery(const TFbQuery& q) {
    // Each NULL default below matches how the rest of the class reads that field. COUNT and SIZE
    // use -1 for "not computed", while the ids and STATO use 0.
    Id = IntOr(q, "ID", 0);
    InstanceUID = q.AsString("INSTANCE_UID");
    IdPaziente = IntOr(q, "ID_PAZIENTE", -1);  // NULL: no patient
    const TDateTime d = DateOr0(q, "DATA_STUDIO"), t = DateOr0(q, "ORA_STUDIO");
    // Takes the whole days of DATA_STUDIO and the fraction of ORA_STUDIO, so stray parts in either
    // column are dropped. For example, d=45000.3 and t=2.75 give 45000.75.
    DataOraStudio = std::floor(d) + (t - std::floor(t));
    AccessionNumber = q.AsString("ACCESSION_NUMBER");
    RequestProcedureID = q.AsString("RP_ID");
    StudyID = q.AsString("STUDY_ID");
    Eta = q.AsString("ETA");
    Descrizione = q.AsString("DESCRIZIONE");
    Volume = IntOr(q, "VOLUME", 0);
    IdPrestazione = IntOr(q, "ID_PRESTAZIONE", 0);
    Modalities = q.AsString("MODALITIES");
    MedicoRefertante = q.AsString("MEDICO_REFERTANTE");
    Stato = IntOr(q, "STATO", 0);
    LastDatetime = DateOr0(q, "LAST_DATE_TIME");
    IdNearVolume = IntOr(q, "ID_NEAR_VOLUME", 0);
    SizeMB = IntOr(q, "SIZE_MB", -1);
}

// The result comes from LoadFirst. ReadFromQuery fills this object from the first matching row,
// overwriting every field it reads.
bool TStudy::Load(TDBDati& DB, const std::string& StudyInstanceUID) {
    return pacs_detail::LoadFirst(*DB.CreateQuery(), "select * from STUDI where INSTANCE_UID = :uid",
                                  {{"uid", StudyInstanceUID}},
                                  [&](const TFbQuery& q) { ReadFromQuery(q); });
}

bool TStudy::Load(TDBDati& DB, int32_t IdKey) {
    return pacs_detail::LoadFirst(*DB.CreateQuery(), "select * from STUDI where ID = :id",
                                  {{"id", IdKey}},
                                  [&](const TFbQuery& q) { ReadFromQuery(q); });
}

// Reads within the caller's transaction, so it sees rows that transaction has not yet committed.
bool TStudy::Load(TFbTransaction& Tr, const std::string& StudyInstanceUID) {
    return pacs_detail::LoadFirst(*TDBDati::CreateQuery(Tr), "select * from STUDI where INSTANCE_UID = :uid",
                                  {{"uid", StudyInstanceUID}},
                                  [&](const TFbQuery& q) { ReadFromQuery(q); });
}

int32_t TStudy::Insert(TDBDati& DB) {
    // The key comes from the generator before the insert and is kept in Id. A failed insert still
    // uses up that generator value.
    Id = static_cast<int32_t>(DB.NewIdGeneration("GEN_STUDI_ID"));
    // A value of 0 means no date or time, and the time column gets NULL. Otherwise the time column
    // gets only the fraction of the day: 45000.75 gives "18:00:00.000", while the date column gets
    // the floor, 45000.
    const TFbValue ora =
        DataOraStudio == 0 ? TFbValue(nullptr) : TFbValue(FormatDateTime("hh:nn:ss.zzz", DataOraStudio - std::floor(DataOraStudio)));
    auto q = DB.CreateQuery();
    Run(*q,
        "insert into STUDI (ID, INSTANCE_UID, ID_PAZIENTE, DATA_STUDIO, ORA_STUDIO, ACCESSION_NUMBER, RP_ID, STUDY_ID, ETA, "
        "DESCRIZIONE, VOLUME, ID_PRESTAZIONE, MODALITIES, MEDICO_REFERTANTE, STATO, LAST_DATE_TIME, ID_NEAR_VOLUME) values "
        "(:id, :uid, :paz, :data, :ora, :acc, :rp, :sid, :eta, :descr, :vol, :prest, :mod, :medico, :stato, :last, :near)",
        {{"id", Id},
         {"uid", InstanceUID},
         {"paz", IdValue(IdPaziente)},
         {"data", DateValue(std::floor(DataOraStudio))},
         {"ora", ora},
         {"acc", AccessionNumber},
         {"rp", RequestProcedureID},
         {"sid", StudyID},
         {"eta", Eta},
         {"descr", Descrizione},
         {"vol", IdValue(Volume)},
         {"prest", IdValue(IdPrestazione)},
         {"mod", Modalities},
         {"medico", MedicoRefertante},
         {"stato", IdValue(Stato)},
         {"last", TimestampValue(LastDatetime)},
         {"near", IdValue(IdNearVolume)}});
    return Id;
}

// Uses the same date/time split as Insert. It leaves VOLUME, STATO, MODALITIES, SIZE_MB and
// LAST_DATE_TIME as they are.
void TStudy::UpdateModify(TDBDati& DB) {
    const TFbValue ora =
        DataOraStudio == 0 ? TFbValue(nullptr) : TFbValue(FormatDateTime("hh:nn:ss.zzz", DataOraStudio - std::floor(DataOraStudio)));
    auto q = DB.CreateQuery();
    Run(*q,
        "update studi set DESCRIZIONE=:descr, ACCESSION_NUMBER=:acc, MEDICO_REFERTANTE=:medico, ID_PAZIENTE=:paz, "
        "INSTANCE_UID=:uid, DATA_STUDIO=:data, ORA_STUDIO=:ora where ID=:id",
        {{"descr", Descrizione},
         {"acc", AccessionNumber},
         {"medico", MedicoRefertante},
         {"paz", IdValue(IdPaziente)},
         {"uid", InstanceUID},
         {"data", DateValue(std::floor(DataOraStudio))},
         {"ora", ora},
         {"id", Id}});
}

// Writes only the string held in Modalities, usually built with AddModalityInString.
void TStudy::UpdateModalities(TDBDati& DB) {
    auto q = DB.CreateQuery();
    Run(*q, "update studi set MODALITIES=:mod where ID=:id", {{"mod", Modalities}, {"id", Id}});
}

void TStudy::UpdateLastDateTime(TDBDati& DB, TDateTime LastDT) {
    auto q = DB.CreateQuery();
    // Only the row changes; the LastDatetime member is left as it was.
    Run(*q, "update studi set LAST_DATE_TIME=:d where ID=:id", {{"d", TimestampValue(LastDT)}, {"id", Id}});
}

void TStudy::ReopenFromOffline(TDBDati& DB) {
    auto q = DB.CreateQuery();
    // State 0 brings the study back into what countStudi counts (stato<4). Volume and SizeMB are
    // taken from this object, so set them before calling.
    Run(*q,
        "update studi set LAST_DATE_TIME=:LAST_DATE_TIME, STATO=:stato, SIZE_MB=:size_mb, VOLUME=:volume where ID=:id",
        {{"LAST_DATE_TIME", DateValue(Date())}, {"stato", 0}, {"size_mb", IdValue(SizeMB)}, {"volume", IdValue(Volume)}, {"id", Id}});
    LastDatetime = Now();
    Stato = 0;
}

// Splits on backslashes and skips empty pieces. For example, "CT\\MR\" gives ["CT","MR"] and ""
// gives []. The loop runs while pos<=size so the last piece is taken, and it ends once pos passes
// size.
std::vector<std::string> TStudy::ModalitiesToList(const std::string& Modalities) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= Modalities.size()) {
        size_t next = Modalities.find('\\', pos);
        if (next == std::string::npos) next = Modalities.size();
        if (next > pos) out.push_back(Modalities.substr(pos, next - pos));
        pos = next + 1;
    }
    return out;
}

bool TStudy::InModality(const std::string& AMod, const std::string& Modalities) {
    // An exact, case-sensitive match against each piece of the list.
    for (const std::string& m : ModalitiesToList(Modalities))
        if (m == AMod) return true;
    return false;
}

bool TStudy::AddModalityInString(std::string& strModalities, const std::string& AMod) {
    // An empty or already-present modality leaves the string as it is and returns false. For
    // example, "CT" plus "MR" gives "CT\MR", and then adding "CT" again returns false.
    if (AMod.empty() || InModality(AMod, strModalities)) return false;
    if (!strModalities.empty()) strModalities += '\\';
    strModalities += AMod;
    return true;
}

void TStudy::UpdateIdPaziente(TDBDati& DB, int32_t IdStudio, int32_t IdPaziente) {
    auto q = DB.CreateQuery();
    // Works by key alone, without loading the study, so any TStudy objects already in memory keep
    // the old patient.
    Run(*q, "update studi set ID_PAZIENTE=:paz where id=:id", {{"paz", IdValue(IdPaziente)}, {"id", IdStudio}});
}

void TStudy::UpdateStato(TDBDati& DB, int32_t IdStudio, int32_t NewStato) {
    auto q = DB.CreateQuery();
    Run(*q, "update studi set stato=:stato where id=:id", {{"stato", NewStato}, {"id", IdStudio}});
}

// States 4 and above are left out of the count. OffLine sets state 4 on the studies it keeps.
int64_t TStudy::countStudi(TDBDati& DB) {
    return TFbTransactionGuard(DB.Transaction()).Run(
        [&] { return CountN(DB, "select count(*) as N from STUDI where stato<4", {}); });
}

int64_t TStudy::countSeries(TDBDati& DB, int32_t IdStudy) {
    return TFbTransactionGuard(DB.Transaction()).Run(
        [&] { return CountN(DB, "select count(*) as N from SERIE R where R.ID_STUDIO=:id", {{"id", IdStudy}}); });
}

int64_t TStudy::countInstances(TDBDati& DB, int32_t IdStudy) {
    // SUM over no rows is NULL, so a study with no series gives -1, not 0. So does a study whose
    // series all have a NULL count.
    return TFbTransactionGuard(DB.Transaction()).Run([&]() -> int64_t {
        auto q = DB.CreateQuery();
        if (!Run(*q, "select sum(R.count_instance) as N from SERIE R where R.ID_STUDIO=:id", {{"id", IdStudy}}) || q->IsNull(0))
            return -1;
        return q->AsInteger(0);
    });
}

bool TStudy::IsArchOnMedia(TDBDati& DB, int32_t IdStudio) {
    return TFbTransactionGuard(DB.Transaction()).Run([&] {
        // True when at least one media list with stato 5 and tipo 'A' holds the study.
        return CountN(DB,
                      "select count(*) as N from cd_studi inner join lista_cd on lista_cd.id=cd_studi.id_lista_cd where "
                      "cd_studi.id_studio=:id and lista_cd.stato=5 and lista_cd.tipo='A'",
                      {{"id", IdStudio}}) > 0;
    });
}

std::string TStudy::PathNameOneInstance(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs) {
    std::vector<std::pair<int32_t, int32_t>> rows;  // volume, series
    auto q = DB.CreateQuery();
    Run(*q, "select STUDI.VOLUME, SERIE.ID from STUDI inner join SERIE on SERIE.ID_STUDIO=STUDI.ID where STUDI.ID=:id", {{"id", IdStudio}});
    // The rows are gathered before any file system work, so the query cursor is done with. An
    // unconfigured volume then throws rather than being skipped.
    for (; !q->Eof(); q->Next()) rows.emplace_back(IntOr(*q, "VOLUME", 0), IntOr(*q, "ID", 0));
    for (const auto& [volume, serie] : rows) {
        // Returns the first series, in query order, that has an instance file. It returns empty if
        // none does.
        const std::string path = TSerie::PathNameOneInstance(VolumePosition(configPacs, volume), IdStudio, serie, configPacs);
        if (!path.empty()) return path;
    }
    return {};
}

void TStudy::CalcolaStudio(TDBDati& DB, int IdxVolume, int32_t IdStudio, const TKorvaPacsConfig& configPacs) {
    TFbTransactionGuard(DB.Transaction()).Run([&] {
        std::vector<std::pair<int32_t, std::string>> series;
        auto q = DB.CreateQuery();
        // The series are collected first because q is reused below for the updates, which would
        // replace this result set.
        Run(*q, "select ID, MODALITY from serie where serie.id_studio=:id", {{"id", IdStudio}});
        for (; !q->Eof(); q->Next()) series.emplace_back(IntOr(*q, "ID", 0), q->AsString("MODALITY"));
        std::string modalities;
        int64_t totalKb = 0;
        TListInstance list;
        for (const auto& [idSerie, modality] : series) {
            // Modalities follow the series order and drop duplicates. For example, series CT, MR,
            // CT give "CT\MR".
            AddModalityInString(modalities, modality);
            // LoadLista replaces the list's contents, so one list serves every series. An absent
            // folder gives a count of 0.
            list.LoadLista(configPacs.LocalPath(configPacs.PathDirSerie(IdxVolume, IdStudio, idSerie)));
            for (int i = 0; i < list.Count(); ++i) totalKb += list.GetInstance(i).SizeKb;
            // COUNT_INSTANCE is recounted from the files actually in the folder, not from the old
            // cached value.
            Run(*q, "update serie set count_instance=:n where id=:id", {{"n", list.Count()}, {"id", idSerie}});
        }
        // Rounds up to whole MB: 2049 KB gives 2+1=3 MB, 1024 KB gives 1, and 0 KB gives 0.
        const int64_t sizeMb = totalKb / 1024 + (totalKb % 1024 != 0 ? 1 : 0);
        Run(*q, "update studi set size_mb=:size, MODALITIES=:mod where id=:id", {{"size", sizeMb}, {"mod", modalities}, {"id", IdStudio}});
    });
}

// Finds the study's volume and recomputes on it. A missing study does nothing, and an unconfigured
// volume throws.
void TStudy::CalcolaStudio(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs) {
    TFbTransactionGuard(DB.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        TStudy s;
        if (s.Load(DB, IdStudio)) CalcolaStudio(DB, VolumePosition(configPacs, s.Volume), IdStudio, configPacs);
    });
}

bool TStudy::OffLine(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs) {
    std::string folder;
    // The folder path is worked out inside the guard while the study row can still be read. It is
    // needed after the rows may be gone.
    const bool found = TFbTransactionGuard(DB.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        TStudy s;
        if (!s.Load(DB, IdStudio)) return false;
        folder = configPacs.PathDirStudio(VolumePosition(configPacs, s.Volume), IdStudio);
        // Below state 3 the rows are deleted. From state 3 on, the row stays with state 4, so it
        // drops out of countStudi.
        if (s.Stato < 3) {
            auto q = DB.CreateQuery();
            DeleteStudyRows(*q, IdStudio);
        } else {
            UpdateStato(DB, IdStudio, 4);
        }
        return true;
    });
    // The folder is removed only after the guarded block returns. If that removal fails, the
    // database change stays and the error is raised.
    if (found) RemoveTree(configPacs, folder);
    return found;
}

// The same outcome as OffLine below state 3, but for any state, and storage commitments are also
// cleared.
bool TStudy::Elimina(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs) {
    std::string folder;
    const bool found = TFbTransactionGuard(DB.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        TStudy s;
        if (!s.Load(DB, IdStudio)) return false;
        const int pos = VolumePosition(configPacs, s.Volume);
        folder = configPacs.PathDirStudio(pos, IdStudio);
        std::vector<int32_t> series;
        auto q = DB.CreateQuery();
        Run(*q, "select ID from serie where ID_STUDIO=:id", {{"id", IdStudio}});
        for (; !q->Eof(); q->Next()) series.push_back(IntOr(*q, "ID", 0));
        // The commitments are found by instance UID from the files. They must go before RemoveTree
        // deletes those files.
        for (const int32_t idSerie : series)
            ForgetCommitments(DB, configPacs.LocalPath(configPacs.PathDirSerie(pos, IdStudio, idSerie)));
        DeleteStudyRows(*q, IdStudio);
        return true;
    });
    if (found) RemoveTree(configPacs, folder);
    return found;
}

// TSerie

void TSerie::Clear() {
    *this = TSerie();
    // The ids and COUNT_INSTANCE use -1 for "unset"; the caller sets IdStudio before Insert.
    Id = IdStudio = IdMacchina = CountInstance = -1;
}

void TSerie::ReadFromDataset(const TDataset& dset) {
    Clear();
    InstanceUID = dset.GetValueAsStringsDef(tag::SeriesInstanceUID, "", 0);
    Modality = dset.GetValueAsStringsDef(tag::Modality, "", 0);
    Number = dset.GetValueAsIntegersDef(tag::SeriesNumber, 0, 0);
    Descrizione = dset.GetValueAsStringsDef(tag::SeriesDescription, "", 0);
    PPS_ID = dset.GetValueAsStringsDef(tag::PerformedProcedureStepID, "", 0);
    // The scheduled step is read only from the first item of the request attributes sequence.
    SPS_ID = ItemText(dset, tag::RequestAttributesSequence, tag::ScheduledProcedureStepID);
}

void TSerie::LoadFromDB(const TFbQuery& q) {
    Id = IntOr(q, "ID", 0);
    IdStudio = IntOr(q, "ID_STUDIO", 0);
    InstanceUID = q.AsString("INSTANCE_UID");
    Modality = q.AsString("MODALITY");
    Number = IntOr(q, "NUMBER", 0);
    Descrizione = q.AsString("DESCRIZIONE");
    SPS_ID = q.AsString("SPS_ID");
    PPS_ID = q.AsString("PPS_ID");
    IdMacchina = IntOr(q, "ID_MACCHINA", 0);
    // -1 means "not counted" and matches UpdateCountInstance, which writes a negative count as
    // NULL.
    CountInstance = IntOr(q, "COUNT_INSTANCE", -1);
}

// A series UID is looked up within one study, so the same UID under another study is not matched.
bool TSerie::Load(TDBDati& DB, int32_t AIdStudio, const std::string& ASerieInstanceUID) {
    return pacs_detail::LoadFirst(*DB.CreateQuery(), "select * from SERIE where ID_STUDIO=:idstudio AND INSTANCE_UID = :uid",
                                  {{"idstudio", AIdStudio}, {"uid", ASerieInstanceUID}},
                                  [&](const TFbQuery& q) { LoadFromDB(q); });
}

bool TSerie::Load(TDBDati& DB, int32_t IdKey) {
    return pacs_detail::LoadFirst(*DB.CreateQuery(), "select * from SERIE where ID=:id",
                                  {{"id", IdKey}},
                                  [&](const TFbQuery& q) { LoadFromDB(q); });
}

bool TSerie::Load(TFbTransaction& Tr, int32_t AIdStudio, const std::string& ASerieInstanceUID) {
    return pacs_detail::LoadFirst(*TDBDati::CreateQuery(Tr), "select * from SERIE where INSTANCE_UID=:uid and ID_STUDIO=:idstudio",
                                  {{"uid", ASerieInstanceUID}, {"idstudio", AIdStudio}},
                                  [&](const TFbQuery& q) { LoadFromDB(q); });
}

int32_t TSerie::Insert(TDBDati& DB) {
    Id = static_cast<int32_t>(DB.NewIdGeneration("GEN_SERIE_ID"));
    auto q = DB.CreateQuery();
    // COUNT_INSTANCE is not in this insert. It stays as the column default until CalcolaStudio or
    // UpdateCountInstance sets it.
    Run(*q,
        "insert into SERIE (ID, ID_STUDIO, INSTANCE_UID, MODALITY, NUMBER, DESCRIZIONE, SPS_ID, PPS_ID, ID_MACCHINA) values "
        "(:id, :studio, :uid, :modality, :number, :descr, :sps, :pps, :macchina)",
        {{"id", Id},
         {"studio", IdValue(IdStudio)},
         {"uid", InstanceUID},
         {"modality", Modality},
         {"number", Number},
         {"descr", Descrizione},
         {"sps", SPS_ID},
         {"pps", PPS_ID},
         {"macchina", IdValue(IdMacchina)}});
    return Id;
}

void TSerie::UpdateCountInstance(TDBDati& DB) {
    auto q = DB.CreateQuery();
    Run(*q, "update serie set COUNT_INSTANCE=:n where id=:id",
        {{"n", CountInstance < 0 ? TFbValue(nullptr) : TFbValue(CountInstance)}, {"id", Id}});
}

namespace {
// Study and volume of a series; false when there is no such series.
bool SerieStudy(TDBDati& DB, int32_t IdSerie, int32_t& idStudio, int32_t& volume) {
    auto q = DB.CreateQuery();
    // The inner join means a series whose study row is missing is reported as absent.
    if (!Run(*q, "select SERIE.ID_STUDIO, STUDI.VOLUME from SERIE inner join STUDI on STUDI.ID=SERIE.ID_STUDIO where SERIE.ID=:id",
             {{"id", IdSerie}}))
        return false;
    idStudio = IntOr(*q, "ID_STUDIO", 0);
    volume = IntOr(*q, "VOLUME", 0);
    return true;
}
} // namespace

int32_t TSerie::GetIdStudio(TDBDati& DB, int32_t IdSerie) {
    return TFbTransactionGuard(DB.Transaction()).Run([&] {
        int32_t idStudio = 0, volume = 0;
        // A missing series gives 0.
        return SerieStudy(DB, IdSerie, idStudio, volume) ? idStudio : 0;
    });
}

std::string TSerie::GetPathSerie(TDBDati& DB, int32_t IdSerie, const TKorvaPacsConfig& configPacs) {
    return TFbTransactionGuard(DB.Transaction()).Run([&] {
        int32_t idStudio = 0, volume = 0;
        // A missing series gives an empty path. An unconfigured volume throws instead.
        if (!SerieStudy(DB, IdSerie, idStudio, volume)) return std::string();
        return configPacs.PathDirSerie(VolumePosition(configPacs, volume), idStudio, IdSerie);
    });
}

std::string TSerie::PathNameOneInstance(int IdxVolume, int32_t IdStudy, int32_t IdSerie, const TKorvaPacsConfig& configPacs) {
    const std::string folder = configPacs.PathDirSerie(IdxVolume, IdStudy, IdSerie);
    const std::vector<std::string> names = pacs_detail::ListInstanceFiles(configPacs.LocalPath(folder), true);
    // The result stays in stored form, with backslash separators rather than a local path. It
    // names the first file that ListInstanceFiles returns.
    return names.empty() ? std::string() : folder + "\\" + names.front();
}

bool TSerie::Elimina(TDBDati& DB, int32_t IdSerie, const TKorvaPacsConfig& configPacs) {
    std::string folder;
    const bool found = TFbTransactionGuard(DB.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        int32_t idStudio = 0, volume = 0;
        if (!SerieStudy(DB, IdSerie, idStudio, volume)) return false;
        const int pos = VolumePosition(configPacs, volume);
        folder = configPacs.PathDirSerie(pos, idStudio, IdSerie);
        // Commitments are dropped while the series files still exist, because their UIDs come from
        // those files.
        ForgetCommitments(DB, configPacs.LocalPath(folder));
        auto q = DB.CreateQuery();
        Run(*q, "delete from serie where id=:id", {{"id", IdSerie}});
        // The row is deleted before the recount, so this series' modality, size and files no
        // longer count toward the study.
        TStudy::CalcolaStudio(DB, pos, idStudio, configPacs);
        return true;
    });
    // The folder is removed after the guarded block. A removal failure throws, but the row is
    // already gone.
    if (found) RemoveTree(configPacs, folder);
    return found;
}

int64_t TSerie::countInstances(TDBDati& DB, int32_t IdSerie) {
    return TFbTransactionGuard(DB.Transaction()).Run([&]() -> int64_t {
        auto q = DB.CreateQuery();
        // Reads the cached column only, without counting files. It gives -1 for a missing series
        // or a NULL count.
        if (!Run(*q, "select COUNT_INSTANCE from SERIE where ID=:id", {{"id", IdSerie}}) || q->IsNull(0)) return -1;
        return q->AsInteger(0);
    });
}

} // namespace korva
