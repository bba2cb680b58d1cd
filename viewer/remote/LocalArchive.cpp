#include "viewer/remote/LocalArchive.h"

#include <cmath>
#include <filesystem>

#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "archive/pacs/ObjPacs.h"
#include "platform/convert.h"

namespace korva {

int32_t LocalStudyIdFromArgs(int argc, const char* const* argv) {
    return argc > 1 ? StrToIntDef(argv[1], 0) : 0;
}

void ConnectLocalArchive(TDBDati& db, TKorvaPacsConfig& cfg) {
    db.Connect("localhost", cfg.DatabaseName(), TAccountDB::UserMedia(), cfg.AccountDB().PasswordMedia(),
               TAccountDB::Role());
}

bool LoadStudyFromLocal(TListImage& list, TDBDati& db, TKorvaPacsConfig& cfg, int32_t idStudio,
                        const std::function<void(int32_t)>& progress) {
    if (idStudio <= 0) return false;
    const bool own = !db.InTransaction();
    if (own) db.StartTransaction();
    bool found = false;
    try {
        TStudy study;
        TPaziente patient;
        if (study.Load(db, idStudio) && patient.Load(db, study.IdPaziente)) {
            found = true;
            list.Nominativo = patient.Cognome + " " + patient.Nome;
            if (progress) progress(0);
            auto q = db.CreateQuery();
            q->SetSQL("select * from SERIE where ID_STUDIO=:id");
            q->SetParam("id", idStudio);
            q->Open();
            std::vector<TSerie> series;
            int64_t total = 0, done = 0;
            for (; !q->Eof(); q->Next()) {
                series.emplace_back();
                series.back().LoadFromDB(*q);
                total += std::max<int32_t>(series.back().CountInstance, 0);
            }
            q->Close();
            const int idxVolume = cfg.FindIndexVolume(study.Volume);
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
                    if (progress && total > 0)
                        progress(static_cast<int32_t>(std::lround(static_cast<double>(done) * 100.0 / static_cast<double>(total))));
                }
            }
        }
        if (own) db.Commit();
    } catch (...) {
        if (own && db.InTransaction()) db.Rollback();
        throw;
    }
    return found;
}

} // namespace korva
