#pragma once
// The browser's local-database mode: one study of the local archive, read
// from its database and its volume folders into the study list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/study/ListImages.h"
#include "platform/datetime.h"
#include "viewer/DicomDir.h"

namespace korva {

class TDBDati;
class TKorvaPacsConfig;
class TSettingsStore;

// The study id of the first argument; 0 when missing or no integer.
int32_t LocalStudyIdFromArgs(int argc, const char* const* argv);

// Connects to the archive database of the configuration on the local server,
// with the role RL_USER and the media account.
void ConnectLocalArchive(TDBDati& db, TKorvaPacsConfig& cfg);

// Fills the list with the study's instance files (local links): Nominativo
// from its patient, every instance of every series found in the series
// folder. The study's UID; none when the study or its patient is not in the
// database. Runs in the database's transaction: joined when the caller holds
// it, else its own, committed.
std::optional<std::string> LoadStudyFromLocal(TListImage& list, TDBDati& db, TKorvaPacsConfig& cfg, int32_t idStudio,
                                              const TProgress& progress = {});

// The archive configuration's settings file when korvaViewer.conf names none:
// "KorvaArchive.reg" in $XDG_CONFIG_HOME/korva (else ~/.config/korva).
std::filesystem::path DefaultArchiveSettingsFile();

// Today's date for the study-date filter of the last days.
using TToday = std::function<TDateTime()>;

// The local archive's studies for the browser, a page at a time, newest
// first; a row's Index is its study id. Each page is read in a transaction of
// its own, so the listing holds no transaction open between pages.
//
// The filter's texts match as prefixes, ignoring case, with "*" and "?" as
// wildcards (Cognome and Nome on the patient's surname and given name);
// Modalities matches one of the study's codes; DataNascita and DataStudio are
// days typed as "dd/mm[/yyyy]" (EKorva "Formato data non corretto" otherwise);
// filtro_n_giorni n >= 0 keeps the studies from today - n days to today;
// StudyUID matches exactly. Every value is bound as a parameter.
class TBrowserLocal : public TBrowserDriver {
public:
    TBrowserLocal(TDBDati& db, TKorvaPacsConfig& cfg, TToday today = {})
        : FDb(db), FCfg(cfg), FToday(std::move(today)) {}
    int32_t OpenQuery(const TRecordStudy& filtro, int32_t& page, int32_t nStudyForPage) override;
    bool NextStudio(TRecordStudy& studio) override;
    void CloseQuery() override { FPage.clear(); }
    // The study whose id is the row's Index (LoadStudyFromLocal); one the
    // archive lacks raises EKorva "The study <id> is not in the archive".
    std::optional<std::string> LoadStudy(TListImage& list, const TRecordStudy& study,
                                         const TProgress& progress) override;

private:
    TDBDati& FDb;
    TKorvaPacsConfig& FCfg;
    TToday FToday;
    std::vector<TRecordStudy> FPage;
    size_t FNext = 0;
};

// The local-database mode's archive: its configuration read from the settings
// store and its database opened. The constructor raises EKorva with a text for
// the user when either cannot be opened.
class TLocalArchive {
public:
    using TConnect = std::function<void(TDBDati&, TKorvaPacsConfig&)>;
    TLocalArchive(std::unique_ptr<TSettingsStore> store, const TConnect& connect = ConnectLocalArchive);
    ~TLocalArchive();
    TLocalArchive(const TLocalArchive&) = delete;
    TLocalArchive& operator=(const TLocalArchive&) = delete;

    TKorvaPacsConfig& Config() { return *FCfg; }
    // Today for the drivers made after it is set (the system date when empty).
    TToday Today;
    std::unique_ptr<TBrowserDriver> MakeDriver();

private:
    std::unique_ptr<TSettingsStore> FStore;
    std::unique_ptr<TKorvaPacsConfig> FCfg;
    std::unique_ptr<TDBDati> FDb;
};

// The local archive of the settings file.
std::unique_ptr<TLocalArchive> OpenLocalArchive(const std::filesystem::path& settingsFile);

} // namespace korva
