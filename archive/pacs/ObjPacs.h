#pragma once
// The archive's records: instance files of a series folder, patients, studies
// and series, kept in step with the database (TDBDati) and the volume tree of
// the configuration (TKorvaPacsConfig).
//
// Every value reaches SQL as a bound parameter. Folders are named by path
// texts (see TArchivePathMap) and turned into local paths only where a file is
// touched. SOP Instance UIDs are checked (digits and dots, 1 to 64 characters)
// before they become part of a file name or a search pattern.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace korva {

class TDataset;
class TDBDati;
class TFbQuery;
class TFbTransaction;
class TKorvaPacsConfig;
class THL7Segment;

// True for a UID that may name a file: 1 to 64 characters, digits and dots only.
bool IsSafeUid(std::string_view uid);

class TInstance {
public:
    std::string InstanceUID, ClassUID;
    int32_t Number = 0, Rows = 0, Cols = 0, Allocate = 0, Frames = 0, SizeKb = 0;
    std::string FileName;

    void Clear() { *this = TInstance(); }
    void CopyFrom(const TInstance& a) { *this = a; }
    // "I_" uid "_" class "_" number "_" rows "_" cols "_" bits "_" frames "_" KB;
    // a negative number is written as empty text. Raises for a UID that is not
    // safe in a file name.
    std::string CreaFileName();
    void LoadFromFileName(std::string AFileName);
    void ReadFromDataset(const TDataset& dset);
    // The bare name of the first file (by name) in the folder that belongs to
    // that instance; empty when none or when the UID is not a safe UID.
    static std::string FindInstance(const std::filesystem::path& dir, const std::string& InstanceUID);
    static void StoreCommitment(TDBDati& DB, const std::string& classUID, const std::string& instUID);
    static bool IsStoreCommitment(TDBDati& DB, const std::string& classUID, const std::string& instUID);
};

class TListInstance {
public:
    int Count() const { return static_cast<int>(FLista.size()); }
    void SetCount(int n);
    TInstance& GetInstance(int i) { return *FLista.at(static_cast<size_t>(i)); }
    void Clear() { FLista.clear(); }
    // One item per instance file ("I_*") of the series folder, sorted by name;
    // a missing folder gives an empty list.
    void LoadLista(const std::filesystem::path& PathSerie);
    static int CountInstances(const std::filesystem::path& PathSerie);
    int FindInstanceIndex(const std::string& InstanceUID) const;
    TInstance* FindInstance(const std::string& InstanceUID);
    // By Number, then by InstanceUID.
    void OrdinaByInstance();

private:
    std::vector<std::unique_ptr<TInstance>> FLista;
};

class TPaziente {
public:
    int32_t Id = 0;
    std::string Cognome, Nome, PatientId;
    TDateTime DataNascita = 0;
    std::string Sesso, Nominativo;

    void Clear();
    void CopyFrom(const TPaziente& a) { *this = a; }
    bool Ugual(const TPaziente& a) const;
    void CalcolaNominativo();
    bool Check(std::string& errorStr) const;
    bool Check() const;
    void CheckRaise() const;
    bool TestIsPaziente() const;

    // Matches a stored patient on a query the caller owns; the query then stands on it.
    bool SelectPatient(TFbQuery& qry) const;
    bool FindFromDB(TDBDati& DB);
    bool Load(TDBDati& DB, int32_t IdKey);
    void ReadFromQuery(const TFbQuery& q);
    int32_t Insert(TDBDati& DB);
    void Update(TDBDati& DB);
    bool AddToDB(TDBDati& DB);
    // IdPatToDelete names a stored patient left without references, 0 for none.
    bool ModifyToDB(TDBDati& DB, int32_t& IdPatToDelete);
    int32_t InserimentoDB(TDBDati& DB, const std::string& OFNumber);
    bool Compare(TDBDati& DB, int32_t id) const;

    void ReadFromDicom(const TDataset& dset);
    void ReadFromHL7(THL7Segment& segPID);
    void WriteToSegment(THL7Segment& seg) const;

    static void Delete(TDBDati& DB, int32_t IdKey);
    static int64_t countPrestazioni(TDBDati& DB, int32_t IdPaziente);
    static int64_t countSudies(TDBDati& DB, int32_t IdPaziente);
    static int64_t countSeries(TDBDati& DB, int32_t IdPaziente);
    static int64_t countInstances(TDBDati& DB, int32_t IdPaziente);
};

class TStudy {
public:
    int32_t Id = 0;
    std::string InstanceUID;
    int32_t IdPaziente = 0;
    TDateTime DataOraStudio = 0;
    std::string AccessionNumber, RequestProcedureID, StudyID, Eta, Descrizione;
    int32_t Volume = 0, IdPrestazione = 0;
    std::string Modalities, MedicoRefertante;
    int32_t Stato = 0;
    TDateTime LastDatetime = 0;
    int32_t IdNearVolume = 0, SizeMB = 0;

    void Clear();
    void ReadFromDataset(const TDataset& dset);
    void ReadFromQuery(const TFbQuery& q);
    bool Load(TDBDati& DB, const std::string& StudyInstanceUID);
    bool Load(TDBDati& DB, int32_t IdKey);
    bool Load(TFbTransaction& Tr, const std::string& StudyInstanceUID);
    int32_t Insert(TDBDati& DB);
    void UpdateModify(TDBDati& DB);
    void UpdateModalities(TDBDati& DB);
    void UpdateLastDateTime(TDBDati& DB, TDateTime LastDT);
    void ReopenFromOffline(TDBDati& DB);
    bool AddModality(const std::string& AMod) { return AddModalityInString(Modalities, AMod); }

    static std::vector<std::string> ModalitiesToList(const std::string& Modalities);
    static bool InModality(const std::string& AMod, const std::string& Modalities);
    static bool AddModalityInString(std::string& strModalities, const std::string& AMod);
    // -1 writes NULL (no patient).
    static void UpdateIdPaziente(TDBDati& DB, int32_t IdStudio, int32_t IdPaziente);
    static void UpdateStato(TDBDati& DB, int32_t IdStudio, int32_t NewStato);
    static int64_t countStudi(TDBDati& DB);
    static int64_t countSeries(TDBDati& DB, int32_t IdStudy);
    static int64_t countInstances(TDBDati& DB, int32_t IdStudy);
    static bool IsArchOnMedia(TDBDati& DB, int32_t IdStudio);
    static std::string PathNameOneInstance(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs);
    // Instance counts, size and modalities of the study from its files.
    static void CalcolaStudio(TDBDati& DB, int IdxVolume, int32_t IdStudio, const TKorvaPacsConfig& configPacs);
    static void CalcolaStudio(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs);
    // The rows change and commit first, the files go after: a failure leaves
    // files without rows (recoverable), never rows without files.
    static bool OffLine(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs);
    static bool Elimina(TDBDati& DB, int32_t IdStudio, const TKorvaPacsConfig& configPacs);
};

class TSerie {
public:
    int32_t Id = 0, IdStudio = 0;
    std::string InstanceUID, Modality;
    int32_t Number = 0;
    std::string Descrizione, SPS_ID, PPS_ID;
    int32_t IdMacchina = 0, CountInstance = 0;

    void Clear();
    void ReadFromDataset(const TDataset& dset);
    void LoadFromDB(const TFbQuery& q);
    bool Load(TDBDati& DB, int32_t AIdStudio, const std::string& ASerieInstanceUID);
    bool Load(TDBDati& DB, int32_t IdKey);
    bool Load(TFbTransaction& Tr, int32_t AIdStudio, const std::string& ASerieInstanceUID);
    int32_t Insert(TDBDati& DB);
    void UpdateCountInstance(TDBDati& DB);

    static int32_t GetIdStudio(TDBDati& DB, int32_t IdSerie);
    static std::string GetPathSerie(TDBDati& DB, int32_t IdSerie, const TKorvaPacsConfig& configPacs);
    static std::string PathNameOneInstance(int IdxVolume, int32_t IdStudy, int32_t IdSerie, const TKorvaPacsConfig& configPacs);
    static bool Elimina(TDBDati& DB, int32_t IdSerie, const TKorvaPacsConfig& configPacs);
    // COUNT_INSTANCE of the series; -1 when unknown or when there is no such series.
    static int64_t countInstances(TDBDati& DB, int32_t IdSerie);
};

} // namespace korva
