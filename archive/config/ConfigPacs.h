#pragma once
// The archive configuration: one part object per key of the settings store
// under the archive's root key, each able to reset itself to defaults, load,
// save and bring its values into range; plus the media robots and the print
// composer settings, the setup and web passwords, the counters, and the
// database service accounts.
//
// Load reads one snapshot of the store (nothing is written); Save replaces the
// whole stored tree in one step, so a failure leaves the previous settings
// whole. Value names equal field names.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/geometry.h"
#include "platform/lockfile.h"
#include "platform/settings.h"

namespace korva {

class TDBDati;

inline constexpr const char* VersioneProgramma = "3.0.2";
// The root key's full path, as the settings file names it.
inline constexpr const char* KorvaArchiveRootKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\TELORIX\\KorvaArchive";

// Display texts of the integration and routing choices.
extern const char* const TipiIntegrazione[3];
extern const char* const TipiAutorouter[8];

// Keys and built-in secrets: kept in the store's sub-key "Secrets" and
// defaulting to the program's constants, so that an installation can change them.
struct TArchiveSecrets {
    std::string AccountKey, ServiceKey, WebKey, SetupKey;       // 16 characters each
    std::string AdminPassword;                                  // default of the database password
    std::string PasswordDicom, PasswordHL7, PasswordAutorouter, PasswordControl, PasswordMedia;  // 16-byte ciphertexts, hex text
    TArchiveSecrets();
    void Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    bool operator==(const TArchiveSecrets&) const = default;
};

class TMainPacs {
public:
    TMainPacs();
    std::string AeTitle;
    int32_t Port, PortHttp, SessionHttpTimeout, Timeout;
    std::string PathDir;
    bool Paginazione, EnableAutotouter;
    int32_t TimeoutRouter, RitardoInvio;
    bool ggEnableAutodelete;
    int32_t ggAutodelete;
    bool deleteError;
    uint8_t LevelLog;
    bool sendMailRouter;
    std::string hostMailRouter;
    int32_t portMailRouter;
    std::string userMailRouter, addressMailRouter, pwdMailRouter;
    int32_t tipoMailRounter;
    bool AcceptStoreCompress, AutoDeleteOnLimit, ForceDeleteIfNoArchive, ReOnlineIsRearchivia;
    int32_t MaxSpazio, SpazioDelete, MaxGiorniArchivio;
    std::string OrarioDelete;
    bool EnableCommitment = false;
    int32_t BufferCommit_K, RecordCount;
    std::string Lang;
    // Seconds a database transaction waits for a row another workstation
    // holds before it gives up (1..3600).
    int32_t LockTimeout;

    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    bool operator==(const TMainPacs&) const = default;
    template <class V> void Fields(V& v);
};

class TAccountDB {
public:
    explicit TAccountDB(const TArchiveSecrets* secrets = nullptr);
    std::string UserDB, Password;
    int32_t MaxUser;

    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    bool operator==(const TAccountDB& o) const { return UserDB == o.UserDB && Password == o.Password && MaxUser == o.MaxUser; }

    // The 16-character forms enciphered with the account key, as hexadecimal byte text.
    std::string UserDBHex() const;
    std::string PasswordHex() const;
    void SetUserDBHex(const std::string& hex);
    void SetPasswordHex(const std::string& hex);

    // Service accounts of the database server.
    static std::string UserDicom(int idxUser);
    std::string PasswordDicom(int idxUser) const;
    static std::string UserHL7() { return "KorvaHL7"; }
    std::string PasswordHL7() const;
    static std::string UserAutorouter() { return "KorvaRouter"; }
    std::string PasswordAutorouter() const;
    static std::string UserControl() { return "KorvaControl"; }
    std::string PasswordControl() const;
    static std::string UserMedia() { return "KorvaMedia"; }
    std::string PasswordMedia() const;
    static std::string Role() { return "RL_USER"; }
    // Creates the DICOM accounts 0..nUser-1 and the HL7, router, control and
    // media accounts (existing ones stay as they are) and grants the role to
    // each of them in one transaction.
    void CreaUtentiDB(TDBDati& db, int nUser) const;
    // Adds a web user; one with an empty password is added disabled.
    void CreaUtenteHTTP(TDBDati& db, const std::string& user, const std::string& password) const;

    const TArchiveSecrets& Secrets() const;
    void SetSecrets(const TArchiveSecrets* s) { FSecrets = s; }

private:
    std::string ServicePassword(const std::string& cipherHex) const;
    const TArchiveSecrets* FSecrets;
};

class THL7 {
public:
    THL7();
    bool Enable;
    std::string ApplicationName, OrderFillerApplicationName;
    int32_t Port, Timeout;
    bool MPPSServerEnable;
    std::string MPPSServerRisAETitle, MPPSServerRisHost;
    int32_t MPPSServerRisPort;

    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    bool operator==(const THL7&) const = default;
    template <class V> void Fields(V& v);
};

class TIntegration {
public:
    TIntegration();
    bool Enable;
    int32_t Port;
    std::string AETitle;
    bool EnableXML;
    int32_t PortXML;
    bool LocalEnableXML;
    int32_t LocalPortXML;
    bool IsCompletedOnStore, IsDeleteOlds;
    int32_t DaysOld;
    bool EnablePPS;

    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl() {}
    bool operator==(const TIntegration&) const = default;
    template <class V> void Fields(V& v);
};

class TVolume {
public:
    TVolume();
    int32_t Indice;
    std::string Volume, RootPathDir;
    bool Enable;

    void Default();
    bool Load(const TSettingsKey& root, int32_t aIndice);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    bool operator==(const TVolume&) const = default;
    template <class V> void Fields(V& v);
};

class TAutorouter {
public:
    TAutorouter();
    bool Enable, IsAeTitleSorg;
    std::string PatternAeTitleSorg;
    int32_t TagCriterio;
    std::string PatternTag, Modality;
    bool TimeScheduled;
    TDateTime TimeScheduled1, TimeScheduled2;
    int32_t WeekScheduled;
    std::string AeTitleDest;
    int32_t Tipo;
    TDateTime Ora1, Ora2;
    int32_t nStudyOlds, SyntaxJPeg, Quality;

    void Default();
    // On a key the container has opened.
    void Load(const TSettingsKey& key);
    void Save(TSettingsKey& key) const;
    void AdjControl() {}
    bool operator==(const TAutorouter&) const = default;
    template <class V> void Fields(V& v);
};

// Robot and media types.
extern const char* const TipoRobot[3];
extern const char* const TipoMedia[2];
int32_t MediaMaxSizeMB(int32_t tipoMedia);

class TRobot {
public:
    TRobot();
    int32_t Id;
    bool Enable;
    std::string Nome;
    int32_t Slots, TipoRobot, TipoMedia;
    std::string PathOrder, Path;

    void Default();
    bool Load(const TSettingsKey& root, int32_t aId);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    int32_t GetMaxSizeMB() const { return MediaMaxSizeMB(TipoMedia); }
    std::string PathRobot() const;
    std::string PathSlot(int slot) const;
    bool operator==(const TRobot&) const = default;
    template <class V> void Fields(V& v);
};

class TMedia {
public:
    explicit TMedia(const TMainPacs* main = nullptr);
    TMedia(const TMedia&) = delete;
    TMedia& operator=(const TMedia&) = delete;
    std::string AeTitle_1, AeTitle_2;
    int32_t TempoAvvio;
    bool EnableArch, EnableCdPat;
    std::string OrarioArchWork;
    int32_t ggChiusura, IdRobot;
    bool IsSwicthDvD, ArchIsFilter;
    TDateTime ArchDataStudio_1, ArchDataStudio_2;

    void SetMain(const TMainPacs* main) { FMain = main; }
    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl();
    size_t CountRobots() const { return FRobots.size(); }
    void SetCountRobots(size_t n);
    TRobot& GetRobot(size_t i) { return *FRobots.at(i); }
    const TRobot& GetRobot(size_t i) const { return *FRobots.at(i); }
    TRobot* FindRobot(int32_t id);
    bool operator==(const TMedia& o) const;
    template <class V> void Fields(V& v);

private:
    const TMainPacs* FMain;
    std::vector<std::unique_ptr<TRobot>> FRobots;
};

class TKorvaComposer {
public:
    TKorvaComposer();
    bool OpenFromXMLEnable;
    std::string PrintName, dev_mode, PrintNameB, dev_modeB;
    bool autoComposizione, bloccaFormato, autoRefertoJpeg;
    int32_t n_tentativi;
    std::string pathdirAutoreferto;
    bool IsSaveToner;
    int32_t mmSpazioFraImages, PageImage, MaxPageImage;
    bool OnlyFirstOtherOnPrintImage;
    std::string PrintNameImage, PathNameIntestImage;
    TRect MarginiImage, BoxIntestImage;
    int32_t PageIntestazione;
    TRect BoxIntestazione;
    bool EmptyPageAfterIntestazione;
    std::string PathNameIntestazione;
    int32_t PageReferto, MaxPageReferto;
    TRect BoxReferto;
    std::string PathNameFormato;
    std::string PathNameImage[5];
    int32_t PageImageN[5];
    TRect MarginiImageN[5];
    bool IsAspestRatio[5];
    int32_t PositionImage[5];
    int32_t totPagine, FormatoDefaultRows, FormatoDefaultCols;
    int32_t mmHeightOverlay, coloreOverlay;
    std::string fontOverlay;
    int32_t mmHeightRowInfoPrint, coloreInfoPrint;
    std::string fontInfoPrint;
    int32_t mmHeightMisure, coloreMisure, coloreMisureSel;
    std::string fontMisure;
    int32_t dmmBorderBox, colorBorderBox, mmHeightLabel;
    bool trasparentLabel;
    int32_t bkColorLabel, coloreLabel;
    std::string fontLabel;
    bool boldLabel, corsiveLabel, defaultOverlay, defaultInfoStudy;
    int32_t defaultViewComposer, defaultViewFilm;

    void Default();
    bool Load(const TSettingsKey& root);
    void Save(TSettingsKey& root) const;
    void AdjControl() {}
    bool operator==(const TKorvaComposer&) const = default;
    template <class V> void Fields(V& v);
};

// Where the archive's path texts lie on this machine. The archive builds its
// paths as text with "\\" separators and drive ("C:") or share ("\\\\srv\\sh")
// roots, as its settings and database store them; this map turns such a text
// into a local path: a configured root replaces the drive or share, and the
// separators become "/". A text with neither root is a local path already.
class TArchivePathMap {
public:
    // root: "C", "C:" or "\\\\server\\share" (letters and share names ignore case).
    void SetRoot(const std::string& root, const std::filesystem::path& local);
    void Clear() { FRoots.clear(); }
    // Raises for a drive or share with no configured root and for a text with
    // a ".." component (no archive path climbs out of its root). With
    // unmappedBase, a drive or share with no configured root lies in a folder
    // of its own under it: "C:" in unmappedBase/C, "\\\\srv\\sh" in unmappedBase/srv/sh.
    std::filesystem::path ToLocal(const std::string& text, const std::filesystem::path* unmappedBase = nullptr) const;
    // True when the text has no drive or share root, or a configured one.
    bool HasRoot(const std::string& text) const;

private:
    // Length of the configured root the text begins with (0: none) and its folder.
    size_t MatchRoot(const std::string& text, std::filesystem::path& base) const;
    std::vector<std::pair<std::string, std::filesystem::path>> FRoots;  // upper-cased root, local folder
};

class TKorvaPacsConfig {
public:
    explicit TKorvaPacsConfig(TSettingsStore& store);
    TKorvaPacsConfig(const TKorvaPacsConfig&) = delete;
    TKorvaPacsConfig& operator=(const TKorvaPacsConfig&) = delete;

    TMainPacs& MainPacs() { return FMainPacs; }
    THL7& HL7() { return FHL7; }
    TIntegration& Integration() { return FIntegration; }
    TAccountDB& AccountDB() { return FAccountDB; }
    TMedia& Media() { return FMedia; }
    TKorvaComposer& Composer() { return FComposer; }
    TArchiveSecrets& Secrets() { return FSecrets; }

    // Also forgets which keys the last Load did not read.
    void Default();
    // True only when the keys of all six parts exist. The parts load in the
    // order main, account, HL7, media, composer, integration and stop at the
    // first whose key is missing; the parts after it keep their defaults, and
    // SectionsNotRead names the keys that were not read. A value that cannot
    // be read raises its error; then the part that holds it and everything
    // after it, "Volumi" and "Autorouter" included, count as not read.
    bool Load();
    // Writes every part, the volumes and the rules, except into a key that
    // the last Load did not read and that is stored: that key keeps its stored
    // values (the part holds defaults there, not the site's settings), so a
    // change made there to such a part is not saved; Load again once the
    // missing key exists or the unreadable value is mended.
    void Save();
    // The keys the last Load did not read ("Composer", "INTEGRATION", ...), in
    // load order: the missing one (or the one whose value could not be read)
    // and those after it.
    const std::vector<std::string>& SectionsNotRead() const { return FNotRead; }
    void AdjControl();
    void Elimina() {}

    size_t CountVolumi() const { return FVolumi.size(); }
    void SetCountVolumi(size_t n);
    TVolume& GetVolume(size_t i) { return *FVolumi.at(i); }
    void EliminaVolume(size_t i);
    int FindIndexVolume(int32_t indice) const;
    int32_t NewIndiceVolume() const;
    void OrdinaVolumiByIndice();

    // Home folder and volume tree, as path texts; they create nothing.
    // idxVolume is a list position; one outside the list raises.
    // DatabaseName alone is a path of this machine (through PathMap), with
    // its separators: the database engine opens it as it stands.
    std::string DatabaseName() const;
    std::string PathDirArch() const;
    std::string PathDirLog() const;
    std::string PathDirMPPS() const;
    std::string PathDirOrderAutorouter() const;
    std::string PathDirOrderCd() const;
    std::string PathDirWorks() const;
    std::string PathDirVolume(int idxVolume) const;
    std::string PathDirStudio(int idxVolume, int32_t IdStudio) const;
    std::string PathDirSerie(int idxVolume, int32_t IdStudio, int32_t IdSerie) const;
    // The same paths, creating the missing study and series levels (the volume
    // root must exist).
    std::string UpdateDirStudio(int idxVolume, int32_t IdStudio) const;
    std::string UpdateDirSerie(int idxVolume, int32_t IdStudio, int32_t IdSerie) const;
    // Exclusive lock on the study's lock file, waiting until granted; across
    // processes and across threads with their own lock objects.
    TLockFile LockStudio(int idxVolume, int32_t IdStudio) const;
    static void UnlockStudio(TLockFile& lock);
    // Free bytes for this user and total bytes of the volume's file system.
    void Dimensione(int idxVolume, uint64_t& Libera, uint64_t& Totale) const;
    bool IsSpaceDisponibile(int idxVolume) const;
    // List position of the enabled volume with the largest free share under the
    // limit; -1 when none. A volume reporting a total of 0 is never chosen.
    int SchedulaVolume() const;
    using TMeasureVolume = std::function<void(int idxVolume, uint64_t& Libera, uint64_t& Totale)>;
    int SchedulaVolume(const TMeasureVolume& measure) const;

    // Drive and share roots of this machine.
    TArchivePathMap& PathMap() { return FPathMap; }
    const TArchivePathMap& PathMap() const { return FPathMap; }
    // A drive or share without a configured root lies under the home folder's
    // archive folder (PathDirArch), so that a configuration as it stands works.
    std::filesystem::path LocalPath(const std::string& text) const;

    size_t CountAutorouters() const { return FAutorouters.size(); }
    void SetCountAutorouters(size_t n);
    TAutorouter& GetAutorouter(size_t i) { return *FAutorouters.at(i); }

    int32_t GetDataLastSendMail() const;
    void SetDataLastSendMail(int32_t data);
    int32_t GetIdStudy(TDateTime& dataOra) const;
    void SetIdStudy(TDateTime dataOra, int32_t lastIdStudio);

    static std::string LoadPwdSetup(const TSettingsStore& store, const TArchiveSecrets& secrets);
    static void SavePwdSetup(TSettingsStore& store, const TArchiveSecrets& secrets, const std::string& password);
    static std::string PwdUserWeb(const TArchiveSecrets& secrets, const std::string& pwd);

    // Everything the configuration holds, for comparisons.
    bool operator==(const TKorvaPacsConfig& o) const;

private:
    TSettingsStore& FStore;
    TArchiveSecrets FSecrets;
    TMainPacs FMainPacs;
    THL7 FHL7;
    TIntegration FIntegration;
    TAccountDB FAccountDB;
    std::vector<std::unique_ptr<TVolume>> FVolumi;
    TMedia FMedia;
    TKorvaComposer FComposer;
    std::vector<std::unique_ptr<TAutorouter>> FAutorouters;
    TArchivePathMap FPathMap;
    std::vector<std::string> FNotRead;

    bool NotRead(const std::string& key) const;
    // Whether a save keeps the stored key as it is: the last Load did not read it.
    bool Kept(const TSettingsKey& root, const std::string& key) const;
    void LoadVolumesAndRules(const TSettingsKey& root);
    // Saves one part through save(key) into root, keeping the stored keys it
    // would write that the last Load did not read.
    void SavePart(TSettingsKey& root, const std::function<void(TSettingsKey&)>& save) const;
};

} // namespace korva
