/*
 * Local-database mode. OpenLocalArchive checks the settings file, and TLocalArchive loads the
 * configuration from it and connects the database. Each constructor failure becomes an EKorva with
 * a text for the user. TBrowserLocal pages through the studies with SQL that LocalStudyWhere
 * builds from the browser's filter, keeping one page of records in memory. LoadStudyFromLocal
 * lists the study's instance files from its volume's series folders. The drivers hold references
 * to the archive's database and configuration, so they must not outlive it.
 */
#include "viewer/remote/LocalArchive.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ObjPacs.h"
#include "dicom/util/Utils.h"
#include "platform/convert.h"
#include "platform/datetime.h"
#include "platform/error.h"
#include "platform/numconv.h"
#include "platform/settings.h"
#include "platform/system.h"
#include "viewer/remote/ViewerRemoteMessages.h"

namespace korva {

int32_t LocalStudyIdFromArgs(int argc, const char* const* argv) {
    // Only argv[1] is read: "42" gives 42, while "abc" or no argument gives 0.
    return argc > 1 ? StrToIntDef(argv[1], 0) : 0;
}

void ConnectLocalArchive(TDBDati& db, TKorvaPacsConfig& cfg) {
    db.SetLockTimeout(cfg.MainPacs().LockTimeout);
    db.Connect("localhost", cfg.DatabaseName(), TAccountDB::UserMedia(), cfg.AccountDB().PasswordMedia(),
               TAccountDB::Role());
}

std::optional<std::string> LoadStudyFromLocal(TListImage& list, TDBDati& db, TKorvaPacsConfig& cfg, int32_t idStudio,
                                              const TProgress& progress) {
    // Non-positive ids never reach the database.
    if (idStudio <= 0) return std::nullopt;
    std::optional<std::string> found;
    TFbTransactionGuard(db.Transaction()).Run([&] {
        TStudy study;
        TPaziente patient;
        // The UID is set only when both the study and its patient load; otherwise the result stays
        // empty and the list is untouched.
        if (study.Load(db, idStudio) && patient.Load(db, study.IdPaziente)) {
            found = study.InstanceUID;
            list.Nominativo = patient.Cognome + " " + patient.Nome;
            if (progress) progress(0);
            auto q = db.CreateQuery();
            q->SetSQL("select * from SERIE where ID_STUDIO=:id");
            q->SetParam("id", idStudio);
            q->Open();
            std::vector<TSerie> series;
            int64_t total = 0, done = 0;
            // All series are read and the query is closed before any folder is scanned, so the
            // instance total is known when progress is reported. Negative counts add 0.
            for (; !q->Eof(); q->Next()) {
                series.emplace_back();
                series.back().LoadFromDB(*q);
                total += std::max<int32_t>(series.back().CountInstance, 0);
            }
            q->Close();
            // A negative index means the study's volume is not in the configuration. The loop
            // below then runs over no series, so the list gets its Nominativo but no images, and
            // the UID is still returned.
            const int idxVolume = cfg.FindIndexVolume(study.Volume);
            TListImage::TInsertBatch batch(list);
            // A study on a volume the configuration lacks has no files here.
            for (const TSerie& s : idxVolume >= 0 ? series : std::vector<TSerie>{}) {
                const std::filesystem::path folder = cfg.LocalPath(cfg.PathDirSerie(idxVolume, idStudio, s.Id));
                TListInstance instances;
                instances.LoadLista(folder);
                for (int i = 0; i < instances.Count(); ++i) {
                    const TInstance& inst = instances.GetInstance(i);
                    list.InsertImage((folder / inst.FileName).string(), study.InstanceUID, s.InstanceUID,
                                     inst.InstanceUID, inst.ClassUID, s.Number, inst.Number, 0, false, "");
                    ++done;
                    // The percentage runs over the instance counts in the database. For example,
                    // series of 40 and 60 instances give a total of 100, so the 25th file reports
                    // 25. A total of 0 reports nothing after the initial 0.
                    if (progress && total > 0)
                        progress(static_cast<int32_t>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total))));
                }
            }
        }
    });
    return found;
}

namespace {

// A non-positive date yields an empty text instead of a formatted one.
std::string DateOrEmpty(TDateTime dt, const char* pattern) { return dt > 0 ? FormatDateTime(pattern, dt) : std::string(); }

} // namespace

std::filesystem::path DefaultArchiveSettingsFile() {
    return UserFolder("XDG_CONFIG_HOME", ".config") / "korva" / "KorvaArchive.reg";
}

namespace {

// The join and conditions of a study filter, with the values to bind.
struct TStudyWhere {
    // "where 1 = 1" lets every condition be appended with " and ", without tracking which one
    // comes first.
    std::string Sql = " from STUDI S join PAZIENTI P on P.ID = S.ID_PAZIENTE where 1 = 1";
    std::vector<std::pair<std::string, TFbValue>> Params;

    // Each call adds one condition and one parameter. A condition with two parameters adds the
    // second to Params directly.
    void Add(const std::string& condition, const std::string& name, std::string value) {
        Sql += " and " + condition;
        Params.emplace_back(name, std::move(value));
    }
    // A prefix of the column, ignoring case, "*" and "?" as wildcards.
    void Prefix(const char* column, const std::string& name, const std::string& text) {
        if (text.empty()) return;
        // Both sides are upper-cased, and the trailing "%" turns LikePattern's text into a prefix
        // match, so "ros" matches "ROSSI". The cast gives the parameter a type the database can
        // compare.
        Add(std::string("upper(") + column + ") like upper(cast(:" + name + " as varchar(1024))) escape '@'", name,
            TDBDati::LikePattern(text) + "%");
    }
    // A day typed as "dd/mm[/yyyy]".
    void Day(const char* column, const std::string& name, std::string_view typed) {
        typed = numconv::TrimBlanks(typed);
        if (typed.empty()) return;
        // Blank input adds nothing. A typed "05/03/2021" is bound as "2021-03-05" and compared as
        // a date.
        Add(std::string(column) + " = cast(:" + name + " as date)", name, FormatDateTime("yyyy-mm-dd", ParseDate(typed)));
    }
    // Called after each SetSQL, because both statements of OpenQuery use the same parameters.
    void Bind(TFbQuery& q) const {
        for (const auto& [name, value] : Params) q.SetParam(name, value);
    }
};

TStudyWhere LocalStudyWhere(const TRecordStudy& f, const TToday& today) {
    TStudyWhere w;
    w.Prefix("P.COGNOME", "cognome", f.Cognome);
    w.Prefix("P.NOME", "nome", f.Nome);
    w.Prefix("P.PAZIENTE_ID", "paziente", f.PatientId);
    w.Day("P.DATA_NASCITA", "nascita", f.DataNascita);
    w.Day("S.DATA_STUDIO", "data", f.DataStudio);
    w.Prefix("S.ACCESSION_NUMBER", "accession", f.AccessionNumber);
    // One code of the "\"-separated list, whole.
    if (!f.Modalities.empty())
        w.Add("upper('\\' || S.MODALITIES || '\\') like upper(cast(:modality as varchar(1024))) escape '@'",
              "modality", "%\\" + TDBDati::LikePattern(f.Modalities) + "\\%");
    w.Prefix("S.MEDICO_REFERTANTE", "medico", f.MedicoRefertante);
    if (f.filtro_n_giorni >= 0) {
        // floor drops the time of day. With n = 7 and today the 10th, studies from the 3rd to the
        // 10th inclusive are kept; n = 0 keeps today's only.
        const TDateTime now = std::floor(today ? today() : Date());
        w.Add("S.DATA_STUDIO between cast(:dal as date) and cast(:al as date)", "dal",
              FormatDateTime("yyyy-mm-dd", now - f.filtro_n_giorni));
        w.Params.emplace_back("al", FormatDateTime("yyyy-mm-dd", now));
    }
    if (!f.StudyUID.empty()) w.Add("S.INSTANCE_UID = :uid", "uid", f.StudyUID);
    w.Prefix("S.DESCRIZIONE", "descrizione", f.Descrizione);
    return w;
}

} // namespace

int32_t TBrowserLocal::OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage) {
    // The previous page is dropped even if the query below fails.
    FPage.clear();
    FNext = 0;
    const int64_t perPage = std::max<int32_t>(nStudyForPage, 1);
    const TStudyWhere where = LocalStudyWhere(filtro, FToday);
    int32_t pages = 1;
    TFbTransactionGuard(FDb.Transaction()).Run([&] {
        auto q = FDb.CreateQuery();
        q->SetSQL("select count(*)" + where.Sql);
        where.Bind(*q);
        q->Open();
        const int64_t count = q->Eof() ? 0 : q->AsInteger(size_t{0});
        q->Close();
        // The page count is the rounded-up quotient, never below 1. For example, 45 studies at 20
        // per page give 3 pages, and a requested page 5 is clamped to 3.
        pages = static_cast<int32_t>(std::max<int64_t>(1, (count + perPage - 1) / perPage));
        page = std::clamp(page, 1, pages);
        // ROWS counts from 1, so page 3 at 20 per page asks for rows 41 to 60 and gets the last 5,
        // newest id first.
        q->SetSQL("select S.ID" + where.Sql + " order by S.ID desc rows :a to :b");
        where.Bind(*q);
        q->SetParam("a", static_cast<int64_t>(page - 1) * perPage + 1);
        q->SetParam("b", static_cast<int64_t>(page) * perPage);
        q->Open();
        std::vector<int32_t> ids;
        for (; !q->Eof(); q->Next()) ids.push_back(static_cast<int32_t>(q->AsInteger(size_t{0})));
        q->Close();
        // The ids are collected and the query closed before each study and patient is loaded by
        // id.
        for (int32_t id : ids) {
            TStudy s;
            TPaziente p;
            // A study whose patient row is gone cannot be shown by name: not listed.
            if (!s.Load(FDb, id) || !p.Load(FDb, s.IdPaziente)) continue;
            TRecordStudy r;
            ClearRecordStudy(r);
            r.Index = s.Id;
            r.StudyUID = s.InstanceUID;
            r.PatientId = p.PatientId;
            r.Cognome = p.Cognome;
            r.Nome = p.Nome;
            r.Sesso = p.Sesso;
            r.DataNascita = DateOrEmpty(p.DataNascita, "dd/mm/yyyy");
            r.DataStudio = DateOrEmpty(s.DataOraStudio, "dd/mm/yyyy");
            r.OraStudio = DateOrEmpty(s.DataOraStudio, "hh:nn:ss");
            r.Eta = s.Eta;
            r.StudyId = s.StudyID;
            r.AccessionNumber = s.AccessionNumber;
            r.Modalities = s.Modalities;
            r.Descrizione = s.Descrizione;
            r.RequestProcId = s.RequestProcedureID;
            r.MedicoRefertante = s.MedicoRefertante;
            FPage.push_back(std::move(r));
        }
    });
    return pages;
}

bool TBrowserLocal::NextStudio(TRecordStudy& studio) {
    // FNext is reset only by OpenQuery; after CloseQuery the empty page makes this return false.
    if (FNext >= FPage.size()) return false;
    studio = FPage[FNext++];
    return true;
}

TLocalArchive::TLocalArchive(std::unique_ptr<TSettingsStore> store, const TConnect& connect)
    : FStore(std::move(store)), FCfg(std::make_unique<TKorvaPacsConfig>(*FStore)), FDb(std::make_unique<TDBDati>()) {
    bool loaded = false;
    try {
        loaded = FCfg->Load();
    } catch (const std::exception& e) {
        throw EKorva(msg::LocalConfigUnreadable + std::string(e.what()));
    }
    // A configuration that loads without error but reports false is treated as incomplete, and the
    // message names the settings key path.
    if (!loaded) throw EKorva(msg::LocalConfigIncomplete + FStore->KeyPath(""));
    std::string name;
    try {
        // The name is read before connecting so that a connection error can name the database.
        name = FCfg->DatabaseName();
        connect(*FDb, *FCfg);
    } catch (const std::exception& e) {
        // Without a name, the home folder's path text is the thing to check.
        throw EKorva(msg::LocalDatabasePrefix + (name.empty() ? FCfg->MainPacs().PathDir : name) +
                     msg::LocalDatabaseCannotOpen + e.what());
    }
}

TLocalArchive::~TLocalArchive() = default;

std::unique_ptr<TBrowserDriver> TLocalArchive::MakeDriver() {
    // The driver refers to this archive's database and configuration, and takes a copy of Today as
    // it is now.
    return std::make_unique<TBrowserLocal>(*FDb, *FCfg, Today);
}

std::optional<std::string> TBrowserLocal::LoadStudy(TListImage& list, const TRecordStudy& study,
                                                    const TProgress& progress) {
    auto uid = LoadStudyFromLocal(list, FDb, FCfg, study.Index, progress);
    // A missing study raises here instead of returning an empty result.
    if (!uid) throw EKorva(msg::LocalStudyPrefix + std::to_string(study.Index) + msg::LocalStudyNotInArchive);
    return uid;
}

std::unique_ptr<TLocalArchive> OpenLocalArchive(const std::filesystem::path& settingsFile) {
    std::error_code ec;
    // An error while checking the file counts as missing, so nothing is opened.
    if (!std::filesystem::is_regular_file(settingsFile, ec))
        throw EKorva(msg::LocalConfigFilePrefix + settingsFile.string() + msg::LocalConfigFileMissing);
    return std::make_unique<TLocalArchive>(std::make_unique<TFileSettings>(settingsFile, KorvaArchiveRootKey));
}

} // namespace korva
