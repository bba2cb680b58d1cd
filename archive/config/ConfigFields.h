/*
 * Describes every stored value of the archive configuration once, as a call on a visitor that
 * carries the value's name, its field, its reading rule and its default. One call per value means
 * the same list drives three jobs: setting defaults, writing and reading. The order of the calls
 * is the order in which values are written. Each part's Fields template is instantiated in
 * ConfigPacs.cpp with the visitor for the job at hand. The secrets use the free SecretFields,
 * because their type has no Fields member.
 */
#pragma once
// The one description of every stored value of the archive configuration:
// its name, field, type, reading rule and default, in the order it is saved.
// Default, Load and Save walk these lists with a visitor that has one member
// per type (Str, Bytes, Int, Byte, Bool, Date, Rect).
#include "archive/config/ConfigPacs.h"
#include "archive/db/fbcomponents.h"
#include "dicom/util/Utils.h"
#include "platform/system.h"

namespace korva {

namespace cfg {
// How a value is read: whenever its key exists (a missing text reads as
// empty, any other missing value fails), only when present, never (written
// only), or only together with "PageIntestazione". KeepOnDefault: Default
// leaves the field alone.
enum Rule : unsigned { Always = 0, IfPresent = 1, Never = 2, WithPage = 3, KeepOnDefault = 8 };

// On the first fixed drive where there are drives; otherwise in the user's
// data folder, an absolute path whatever folder the program starts from.
inline std::string DefaultPathDir() {
    // A zero letter means there is no fixed drive, and the user's data folder is used instead.
    const char drive = FirstFixedDrive();
    // With a drive the text is the letter, a colon and a backslash path below it, the form
    // PathDirVolume and LocalPath expect for drive paths.
    return drive ? std::string(1, drive) + ":\\TELORIX\\KorvaArchive"
                 : (UserFolder("XDG_DATA_HOME", ".local/share") / "korva" / "KorvaArchive").string();
}

} // namespace cfg

// Every secret is IfPresent, so a stored key overrides only the values it holds.
// TArchiveSecrets::Load first resets to the constructor's values, so a missing value keeps its
// built-in value and not the empty default passed here.
template <class V>
inline void SecretFields(TArchiveSecrets& s, V& v) {
    // The empty default handed to every secret; it is only used when a visitor applies defaults.
    const std::string none;
    v.Str("AccountKey", s.AccountKey, cfg::IfPresent, none);
    v.Str("ServiceKey", s.ServiceKey, cfg::IfPresent, none);
    v.Str("WebKey", s.WebKey, cfg::IfPresent, none);
    v.Str("SetupKey", s.SetupKey, cfg::IfPresent, none);
    v.Str("AdminPassword", s.AdminPassword, cfg::IfPresent, none);
    v.Str("PasswordDicom", s.PasswordDicom, cfg::IfPresent, none);
    v.Str("PasswordHL7", s.PasswordHL7, cfg::IfPresent, none);
    v.Str("PasswordAutorouter", s.PasswordAutorouter, cfg::IfPresent, none);
    v.Str("PasswordControl", s.PasswordControl, cfg::IfPresent, none);
    v.Str("PasswordMedia", s.PasswordMedia, cfg::IfPresent, none);
}

// Save writes these values in this order. Default assigns every value except the two marked
// KeepOnDefault.
template <class V>
void TMainPacs::Fields(V& v) {
    v.Str("AeTitle", AeTitle, cfg::Always, "KORSTORE");
    v.Int("Port", Port, cfg::Always, 104);
    v.Int("PortHttp", PortHttp, cfg::Always, 80);
    v.Int("SessionHttpTimeout", SessionHttpTimeout, cfg::IfPresent, 30);
    v.Int("Timeout", Timeout, cfg::Always, 10000);
    v.Bool("Paginazione", Paginazione, cfg::IfPresent, true);
    // The default argument is computed on every walk, for Load and Save too, even though those
    // visitors ignore it.
    v.Str("PathDir", PathDir, cfg::Always, cfg::DefaultPathDir());
    v.Bool("AcceptStoreCompress", AcceptStoreCompress, cfg::IfPresent, false);
    v.Bool("EnableAutotouter", EnableAutotouter, cfg::Always, false);
    v.Int("TimeoutRouter", TimeoutRouter, cfg::IfPresent, 5000);
    v.Int("RitardoInvio", RitardoInvio, cfg::IfPresent, 120);
    v.Bool("ggEnableAutodelete", ggEnableAutodelete, cfg::IfPresent, false);
    v.Int("ggAutodelete", ggAutodelete, cfg::IfPresent, 0);
    v.Bool("deleteError", deleteError, cfg::IfPresent, false);
    v.Bool("AutoDeleteOnLimit", AutoDeleteOnLimit, cfg::IfPresent, false);
    v.Bool("ForceDeleteIfNoArchive", ForceDeleteIfNoArchive, cfg::IfPresent, false);
    v.Bool("ReOnlineIsRearchivia", ReOnlineIsRearchivia, cfg::IfPresent, true);
    v.Bool("sendMailRouter", sendMailRouter, cfg::IfPresent, false);
    v.Int("portMailRouter", portMailRouter, cfg::IfPresent, 110);
    v.Int("tipoMailRounter", tipoMailRounter, cfg::IfPresent, 0);
    v.Str("addressMailRouter", addressMailRouter, cfg::IfPresent, "");
    v.Str("hostMailRouter", hostMailRouter, cfg::IfPresent, "");
    v.Str("userMailRouter", userMailRouter, cfg::IfPresent, "");
    v.Str("pwdMailRouter", pwdMailRouter, cfg::IfPresent, "");
    // Reading clamps the stored number to 0..6, and AdjControl caps the field at 6.
    v.Byte("LevelLog", LevelLog, cfg::Always, 0);
    // Used as a limit on used space: a volume qualifies while its used percent is below MaxSpazio
    // + 1. With 80, a volume 80.5% full still qualifies and one 81% full does not.
    v.Int("MaxSpazio", MaxSpazio, cfg::IfPresent, 80);
    v.Int("SpazioDelete", SpazioDelete, cfg::IfPresent, 10);
    v.Int("MaxGiorniArchivio", MaxGiorniArchivio, cfg::IfPresent, 0);
    v.Str("OrarioDelete", OrarioDelete, cfg::IfPresent, "22:00-06:00");
    // KeepOnDefault: a reset to defaults leaves the language and, below, EnableCommitment as they
    // are.
    v.Str("Lang", Lang, cfg::IfPresent | cfg::KeepOnDefault, "");
    v.Int("BufferCommit_K", BufferCommit_K, cfg::IfPresent, 0);
    v.Bool("EnableCommitment", EnableCommitment, cfg::IfPresent | cfg::KeepOnDefault, false);
    v.Int("RecordCount", RecordCount, cfg::IfPresent, 20);
    // TMainPacs::AdjControl clamps this to 1..3600.
    v.Int("LockTimeout", LockTimeout, cfg::IfPresent, kDefaultLockTimeout);
}

// Most of these use Always, so a key without one of the non-text values fails to load.
template <class V>
void THL7::Fields(V& v) {
    v.Bool("Enable", Enable, cfg::IfPresent, false);
    v.Str("ApplicationName", ApplicationName, cfg::Always, "KORVAHL7");
    // The stored name is "OrderFiller" and not the field's name; renaming either side breaks
    // reading of existing settings.
    v.Str("OrderFiller", OrderFillerApplicationName, cfg::Always, "OFNAME");
    v.Int("Port", Port, cfg::Always, 2350);
    v.Int("Timeout", Timeout, cfg::Always, 10000);
    v.Bool("MPPSServerEnable", MPPSServerEnable, cfg::Always, false);
    v.Str("MPPSServerRisAETitle", MPPSServerRisAETitle, cfg::Always, "");
    v.Str("MPPSServerRisHost", MPPSServerRisHost, cfg::Always, "");
    v.Int("MPPSServerRisPort", MPPSServerRisPort, cfg::Always, 0);
}

// Every value is IfPresent, so a key holding only some values keeps the current values for the
// rest.
template <class V>
void TIntegration::Fields(V& v) {
    v.Bool("Enable", Enable, cfg::IfPresent, false);
    v.Bool("EnablePPS", EnablePPS, cfg::IfPresent, false);
    v.Bool("EnableXML", EnableXML, cfg::IfPresent, false);
    v.Bool("LocalEnableXML", LocalEnableXML, cfg::IfPresent, false);
    v.Str("AETitle", AETitle, cfg::IfPresent, "KORWKL");
    v.Int("Port", Port, cfg::IfPresent, 6104);
    v.Int("PortXML", PortXML, cfg::IfPresent, 6204);
    v.Int("LocalPortXML", LocalPortXML, cfg::IfPresent, 6203);
    v.Bool("IsCompletedOnStore", IsCompletedOnStore, cfg::IfPresent, false);
    v.Bool("IsDeleteOlds", IsDeleteOlds, cfg::IfPresent, false);
    v.Int("DaysOld", DaysOld, cfg::IfPresent, 3);
}

// Indice is not in this list: it is the number of the volume's sub-key, set by TVolume::Load.
template <class V>
void TVolume::Fields(V& v) {
    // PathDirVolume joins these two: Volume "C" with RootPathDir "\Archivio" gives "C:\Archivio",
    // and a Volume starting with two backslashes is joined without the colon.
    v.Str("RootPathDir", RootPathDir, cfg::Always, "");
    v.Str("Volume", Volume, cfg::Always, "");
    v.Bool("Enable", Enable, cfg::Always, true);
}

template <class V>
void TAutorouter::Fields(V& v) {
    v.Bool("Enable", Enable, cfg::IfPresent, false);
    v.Bool("IsAeTitleSorg", IsAeTitleSorg, cfg::IfPresent, false);
    v.Str("PatternAeTitleSorg", PatternAeTitleSorg, cfg::IfPresent, "");
    v.Int("TagCriterio", TagCriterio, cfg::IfPresent, 0);
    v.Str("PatternTag", PatternTag, cfg::IfPresent, "");
    v.Str("Modality", Modality, cfg::IfPresent, "");
    v.Bool("TimeScheduled", TimeScheduled, cfg::IfPresent, false);
    // Dates default to the zero TDateTime.
    v.Date("TimeScheduled1", TimeScheduled1, cfg::IfPresent, 0);
    v.Date("TimeScheduled2", TimeScheduled2, cfg::IfPresent, 0);
    v.Int("WeekScheduled", WeekScheduled, cfg::IfPresent, 127);
    v.Str("AeTitleDest", AeTitleDest, cfg::IfPresent, "");
    v.Int("Tipo", Tipo, cfg::IfPresent, 0);
    v.Date("Ora1", Ora1, cfg::IfPresent, 0);
    v.Date("Ora2", Ora2, cfg::IfPresent, 0);
    v.Int("SyntaxJPeg", SyntaxJPeg, cfg::IfPresent, 0);
    v.Int("Quality", Quality, cfg::IfPresent, 80);
    v.Int("nStudyOlds", nStudyOlds, cfg::IfPresent, 0);
}

// Id is not stored as a value: it is the number of the robot's sub-key under "Robots".
template <class V>
void TRobot::Fields(V& v) {
    v.Str("Nome", Nome, cfg::Always, "");
    v.Int("Slots", Slots, cfg::Always, 2);
    v.Int("TipoRobot", TipoRobot, cfg::IfPresent, 0);
    v.Int("TipoMedia", TipoMedia, cfg::IfPresent, 0);
    v.Str("PathOrder", PathOrder, cfg::Always, "");
    v.Str("Path", Path, cfg::Always, "");
    v.Bool("Enable", Enable, cfg::Always, true);
}

template <class V>
void TMedia::Fields(V& v) {
    v.Bool("EnableArch", EnableArch, cfg::IfPresent, false);
    v.Bool("EnableCdPat", EnableCdPat, cfg::IfPresent, false);
    // Never: written on save but never read. TMedia::Load sets IdRobot to 3 after reading.
    v.Int("IdRobot", IdRobot, cfg::Never, 3);
    v.Str("AeTitle_1", AeTitle_1, cfg::IfPresent, "OUT1");
    v.Str("AeTitle_2", AeTitle_2, cfg::IfPresent, "OUT2");
    v.Int("TempoAvvio", TempoAvvio, cfg::IfPresent, 1);
    v.Int("ggChiusura", ggChiusura, cfg::IfPresent, 7);
    v.Str("OrarioArchWork", OrarioArchWork, cfg::IfPresent, "22:00-06:00");
    v.Bool("IsSwicthDvD", IsSwicthDvD, cfg::IfPresent, false);
    v.Bool("ArchIsFilter", ArchIsFilter, cfg::IfPresent, false);
    v.Date("ArchDataStudio_1", ArchDataStudio_1, cfg::IfPresent, 0);
    v.Date("ArchDataStudio_2", ArchDataStudio_2, cfg::IfPresent, 0);
}

template <class V>
void TKorvaComposer::Fields(V& v) {
    // zero is the default for boxes and the main margins. hundred is the default margin of each of
    // the five numbered images.
    const TRect zero{}, hundred{0, 0, 100, 100};
    v.Bool("OpenFromXMLEnable", OpenFromXMLEnable, cfg::IfPresent, false);
    v.Str("PrintName", PrintName, cfg::Always, "");
    // Raw bytes have no default argument; applying defaults empties them.
    v.Bytes("dev_mode", dev_mode, cfg::Always);
    v.Str("PrintNameB", PrintNameB, cfg::IfPresent, "");
    v.Bytes("dev_modeB", dev_modeB, cfg::IfPresent);
    v.Bool("OnlyFirstOtherOnPrintImage", OnlyFirstOtherOnPrintImage, cfg::IfPresent, false);
    v.Str("PrintNameImage", PrintNameImage, cfg::IfPresent, "");
    v.Int("PageImage", PageImage, cfg::Always, 1);
    v.Rect("MarginiImage", MarginiImage, cfg::Always, zero);
    // WithPage: these three values are read only when "PageIntestazione" is stored, and then read
    // as if Always, so a missing box or path fails the load.
    v.Int("PageIntestazione", PageIntestazione, cfg::WithPage, 0);
    v.Rect("BoxIntestazione", BoxIntestazione, cfg::WithPage, zero);
    v.Str("PathNameIntestazione", PathNameIntestazione, cfg::WithPage, "");
    v.Int("PageReferto", PageReferto, cfg::Always, 2);
    v.Int("MaxPageReferto", MaxPageReferto, cfg::IfPresent, 1);
    v.Rect("BoxReferto", BoxReferto, cfg::Always, zero);
    v.Str("PathNameFormato", PathNameFormato, cfg::Always, "TemplateRefertoEng.rtf");
    v.Int("MaxPageImage", MaxPageImage, cfg::IfPresent, 1);
    v.Str("PathNameIntestImage", PathNameIntestImage, cfg::IfPresent, "");
    v.Rect("BoxIntestImage", BoxIntestImage, cfg::IfPresent, zero);
    v.Bool("EmptyPageAfterIntestazione", EmptyPageAfterIntestazione, cfg::IfPresent, false);
    v.Bool("IsSaveToner", IsSaveToner, cfg::IfPresent, false);
    v.Int("mmSpazioFraImages", mmSpazioFraImages, cfg::IfPresent, 0);
    v.Bool("autoComposizione", autoComposizione, cfg::IfPresent, false);
    v.Bool("bloccaFormato", bloccaFormato, cfg::IfPresent, false);
    v.Bool("autoRefertoJpeg", autoRefertoJpeg, cfg::IfPresent, false);
    v.Str("pathdirAutoreferto", pathdirAutoreferto, cfg::IfPresent, "");
    // Parallel name tables: slot i of each field array pairs with the key ending in i + 1, for
    // example PathNameImage[0] with "PathNameImage1".
    static const char* const pathNames[5] = {"PathNameImage1", "PathNameImage2", "PathNameImage3", "PathNameImage4", "PathNameImage5"};
    static const char* const pages[5] = {"PageImage1", "PageImage2", "PageImage3", "PageImage4", "PageImage5"};
    static const char* const margins[5] = {"MarginiImage1", "MarginiImage2", "MarginiImage3", "MarginiImage4", "MarginiImage5"};
    static const char* const aspects[5] = {"IsAspestRatio1", "IsAspestRatio2", "IsAspestRatio3", "IsAspestRatio4", "IsAspestRatio5"};
    static const char* const positions[5] = {"PositionImage1", "PositionImage2", "PositionImage3", "PositionImage4", "PositionImage5"};
    // Values are written in loop order: the five path names, then the five pages, margins and
    // aspect flags, the two format values, and last the five positions.
    for (int i = 0; i < 5; ++i) v.Str(pathNames[i], PathNameImage[i], cfg::IfPresent, "");
    for (int i = 0; i < 5; ++i) v.Int(pages[i], PageImageN[i], cfg::IfPresent, 0);
    for (int i = 0; i < 5; ++i) v.Rect(margins[i], MarginiImageN[i], cfg::IfPresent, hundred);
    for (int i = 0; i < 5; ++i) v.Bool(aspects[i], IsAspestRatio[i], cfg::IfPresent, false);
    v.Int("FormatoDefaultRows", FormatoDefaultRows, cfg::IfPresent, 3);
    v.Int("FormatoDefaultCols", FormatoDefaultCols, cfg::IfPresent, 2);
    for (int i = 0; i < 5; ++i) v.Int(positions[i], PositionImage[i], cfg::IfPresent, 0);
    v.Int("totPagine", totPagine, cfg::IfPresent, 0);
    v.Int("mmHeightOverlay", mmHeightOverlay, cfg::IfPresent, 5);
    v.Int("coloreOverlay", coloreOverlay, cfg::IfPresent, 65535);
    v.Str("fontOverlay", fontOverlay, cfg::IfPresent, "Arial");
    v.Int("mmHeightRowInfoPrint", mmHeightRowInfoPrint, cfg::IfPresent, 7);
    v.Int("coloreInfoPrint", coloreInfoPrint, cfg::IfPresent, 65535);
    v.Str("fontInfoPrint", fontInfoPrint, cfg::IfPresent, "Arial");
    v.Int("mmHeightMisure", mmHeightMisure, cfg::IfPresent, 4);
    v.Int("coloreMisure", coloreMisure, cfg::IfPresent, 65535);
    v.Int("coloreMisureSel", coloreMisureSel, cfg::IfPresent, 255);
    v.Str("fontMisure", fontMisure, cfg::IfPresent, "Arial");
    v.Bool("defaultOverlay", defaultOverlay, cfg::IfPresent, false);
    v.Bool("defaultInfoStudy", defaultInfoStudy, cfg::IfPresent, false);
    v.Int("defaultViewComposer", defaultViewComposer, cfg::IfPresent, 1);
    v.Int("defaultViewFilm", defaultViewFilm, cfg::IfPresent, 1);
    v.Int("mmHeightLabel", mmHeightLabel, cfg::IfPresent, 7);
    v.Bool("trasparentLabel", trasparentLabel, cfg::IfPresent, false);
    v.Int("bkColorLabel", bkColorLabel, cfg::IfPresent, 16777215);
    v.Int("coloreLabel", coloreLabel, cfg::IfPresent, 0);
    v.Str("fontLabel", fontLabel, cfg::IfPresent, "Arial");
    v.Bool("boldLabel", boldLabel, cfg::IfPresent, false);
    v.Bool("corsiveLabel", corsiveLabel, cfg::IfPresent, false);
    v.Int("n_tentativi", n_tentativi, cfg::IfPresent, 2);
    v.Int("dmmBorderBox", dmmBorderBox, cfg::IfPresent, 0);
    v.Int("colorBorderBox", colorBorderBox, cfg::IfPresent, 16777215);
}

} // namespace korva
