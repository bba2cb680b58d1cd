// The archive configuration over the settings store: defaults, partial keys,
// round trips of every field, atomic saves, a golden settings file, media
// robots and composer rules; the database accounts on an embedded Firebird.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/config/ConfigFields.h"
#include "archive/config/ConfigPacs.h"
#include "archive/db/IBDati.h"
#include "testsupport/firebird_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using korva::test::ScopedTempDir;

namespace {

// Gives every field of a part a value different from its default and from
// every other field's.
struct ScrambleV {
    // n starts at 1000 and each Str, Bytes, Int, Date and Rect call raises it before use, so each
    // of those fields gets its own number: the first string field becomes v1001 with a quote, a
    // backslash and a space after it.
    int n = 1000;
    // The double quote and backslash in every string make a save that does not escape them, or a
    // load that does not unescape them, fail the round trip.
    void Str(const char*, std::string& f, unsigned, const std::string&) { f = "v" + std::to_string(++n) + " \"q\" \\ x"; }
    // The two-argument constructor keeps the leading zero byte, which a plain literal would end
    // at, so binary values with an embedded NUL and a 0xFF byte must survive the store.
    void Bytes(const char*, std::string& f, unsigned) { f = std::string("\0\xFF", 2) + std::to_string(++n); }
    void Int(const char*, int32_t& f, unsigned, int32_t) { f = ++n; }
    // Gives 5, or 4 when the default is already 5, so the field always leaves its default; byte
    // fields do not take distinct values from each other.
    void Byte(const char*, uint8_t& f, unsigned, uint8_t d) { f = static_cast<uint8_t>(d == 5 ? 4 : 5); }
    void Bool(const char*, bool& f, unsigned, bool d) { f = !d; }
    // The quarter day adds a time of day, so a store that kept only the whole date would fail the
    // round trip.
    void Date(const char*, TDateTime& f, unsigned, TDateTime) { f = ++n + 0.25; }
    // A braced list is evaluated left to right, so the first element raises n before the others
    // read it: with n at 1001 the rectangle is {1002, -1002, 1003, 1004}.
    void Rect(const char*, TRect& f, unsigned, TRect) { f = {++n, -n, n + 1, n + 2}; }
};

// Hands the visitor to the part's Fields, which calls back the visitor method matching each
// field's type.
template <class P>
void Scramble(P& p, ScrambleV& v) {
    p.Fields(v);
}

// Binary mode keeps CR LF and every byte as stored, so the golden comparison is byte-exact.
std::string ReadAll(const std::filesystem::path& p) {
    std::stringstream ss;
    ss << std::ifstream(p, std::ios::binary).rdbuf();
    return ss.str();
}

} // namespace

TEST(TKorvaPacsConfig, DefaultsWithoutRootKey) {
    // ScopedEnv sets the variable only for this test's scope, which fixes the default home folder
    // at /data/korva/KorvaArchive.
    korva::test::ScopedEnv data("XDG_DATA_HOME", "/data");
    TMemorySettings store(KorvaArchiveRootKey);
    TKorvaPacsConfig c(store);
    // With no root key Load returns false and leaves every value equal to a freshly built
    // configuration.
    EXPECT_FALSE(c.Load());
    TKorvaPacsConfig fresh(store);
    EXPECT_TRUE(c == fresh);
    ASSERT_EQ(c.CountVolumi(), 1u);
    // Assigning the lambda's volume to a temporary builds the expected default in one expression:
    // index 1, volume C, root \Archivio.
    EXPECT_EQ(c.GetVolume(0), (TVolume{} = [] {
                  TVolume v;
                  v.Indice = 1;
                  v.Volume = "C";
                  v.RootPathDir = "\\Archivio";
                  return v;
              }()));
    EXPECT_EQ(c.MainPacs().AeTitle, "KORSTORE");
    EXPECT_EQ(c.MainPacs().PathDir, "/data/korva/KorvaArchive");  // no drive letters here
    EXPECT_EQ(c.AccountDB().Password, "plumbrook");
    // The robot's path is PathDir with backslash parts appended; robot index 1 carries the name
    // Robot2.
    EXPECT_EQ(c.Media().GetRobot(1).Path, "/data/korva/KorvaArchive\\Robots\\Robot2");
    EXPECT_EQ(TKorvaPacsConfig::LoadPwdSetup(store, c.Secrets()), "");
    EXPECT_STREQ(VersioneProgramma, "3.0.2");
}

// The default home folder is absolute, in the user's data folder, whatever
// folder the program starts from; the database and the default volume lie
// under it as paths of this machine.
TEST(TKorvaPacsConfig, DefaultFoldersAreAbsolute) {
    // Each case gives XDG_DATA_HOME, HOME and the expected home folder; a null xdg leaves the
    // variable unset.
    const struct {
        const char* xdg;
        const char* home;
        const char* pathDir;
    } cases[] = {
        {"/data", "/home/u", "/data/korva/KorvaArchive"},
        {nullptr, "/home/u", "/home/u/.local/share/korva/KorvaArchive"},
        {"relative/data", "/home/u", "/home/u/.local/share/korva/KorvaArchive"},  // a relative value is ignored
        {"", "/home/u/", "/home/u/.local/share/korva/KorvaArchive"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.xdg ? k.xdg : "(unset)");
        korva::test::ScopedEnv data("XDG_DATA_HOME", k.xdg), home("HOME", k.home);
        TMemorySettings store(KorvaArchiveRootKey);
        TKorvaPacsConfig c(store);
        // lexically_normal folds the double slash that the trailing slash of /home/u/ gives, so
        // only the folder itself is compared.
        EXPECT_EQ(std::filesystem::path(c.MainPacs().PathDir).lexically_normal(), std::filesystem::path(k.pathDir));
        EXPECT_EQ(std::filesystem::path(c.DatabaseName()).lexically_normal(), std::filesystem::path(k.pathDir) / "KORARCHIVE.FDB");
        // The default volume C with root \Archivio lands under ARCH in the home folder, with its
        // backslashes turned into this machine's separators.
        EXPECT_EQ(c.LocalPath(c.PathDirStudio(0, 256)).lexically_normal(),
                  std::filesystem::path(k.pathDir) / "ARCH/C/Archivio/00/000001");
    }
}

TEST(TKorvaPacsConfig, SaveLoadEveryField) {
    TMemorySettings store(KorvaArchiveRootKey);
    TKorvaPacsConfig c(store);
    ScrambleV v;
    Scramble(c.MainPacs(), v);
    // LevelLog is set by hand because a scrambled value in the thousands would be clamped on load
    // (300 loads as 6 in the partial-keys test) and the round trip would fail.
    c.MainPacs().LevelLog = 4;
    Scramble(c.HL7(), v);
    Scramble(c.Integration(), v);
    Scramble(c.Media(), v);
    c.Media().IdRobot = 3;  // never read back: Load sets 3
    c.Media().EnableCdPat = true;
    // Four robots whose ids, set below as i * 3 + 1, are 1, 4, 7 and 10: the gaps check that
    // robots come back by id, not by position.
    c.Media().SetCountRobots(4);
    for (size_t i = 0; i < 4; ++i) {
        Scramble(c.Media().GetRobot(i), v);
        c.Media().GetRobot(i).Id = static_cast<int32_t>(i * 3 + 1);
    }
    Scramble(c.Composer(), v);
    c.AccountDB().UserDB = "ARCHIVIO";
    c.AccountDB().Password = "s3cret pw";
    c.AccountDB().MaxUser = 17;
    c.SetCountVolumi(3);
    for (size_t i = 0; i < 3; ++i) Scramble(c.GetVolume(i), v);
    c.SetCountAutorouters(12);  // more than ten: "10" lists before "2"
    // Twelve autorouters are stored under keys 0 to 11.
    for (size_t i = 0; i < 12; ++i) Scramble(c.GetAutorouter(i), v);
    c.Save();

    TKorvaPacsConfig back(store);
    EXPECT_TRUE(back.Load());
    EXPECT_TRUE(back == c);
    // Names the twelfth autorouter directly: key 11 sorts as text before 2, so a load that kept
    // the text order would put a different entry here.
    EXPECT_EQ(back.GetAutorouter(11).AeTitleDest, c.GetAutorouter(11).AeTitleDest);

    // The stored password is enciphered; a second save gives the same tree.
    const TSettingsKey stored = store.Read();
    // The password on disk differs from the clear text.
    EXPECT_NE(stored.OpenKey("AccountDB")->ReadString("Password"), "s3cret pw");
    back.Save();
    // A second save of the same values gives an identical tree, so enciphering the password yields
    // the same bytes each time.
    EXPECT_TRUE(store.Read() == stored);
}

TEST(TKorvaPacsConfig, PartialKeysVolumesAndRules) {
    TMemorySettings store(KorvaArchiveRootKey);
    store.Update([](TSettingsKey& r) {
        TSettingsKey& m = r.CreateKey("Main");
        m.WriteString("AeTitle", "OTHER");
        // Each of these integers is written as 1; EnableAutotouter is the value name the
        // configuration reads.
        for (const char* n : {"Port", "PortHttp", "Timeout", "EnableAutotouter"}) m.WriteInteger(n, 1);
        m.WriteString("PathDir", "x");
        m.WriteInteger("LevelLog", 300);  // clamped, not cut to its low byte
        r.CreateKey("HL7").WriteString("ApplicationName", "NOTREAD");
        // Keys 3 and 1 are written in that order; after the load the volumes come in numeric
        // order, so index 0 has Indice 1 and index 1 has Volume 3.
        for (const char* idx : {"3", "1"}) r.CreateKey(std::string("Volumi\\") + idx).WriteString("Volume", idx);
        // Only AeTitleDest is stored; the autorouter's other fields keep their defaults, such as
        // WeekScheduled 127.
        r.CreateKey("Autorouter\\0").WriteString("AeTitleDest", "DEST");
    });
    TKorvaPacsConfig c(store);
    // Volume keys lack their always values: the load stops with the read error.
    EXPECT_EQ(ErrorMessage([&] { c.Load(); }),
              "Missing value 'Enable' in section [HKEY_LOCAL_MACHINE\\SOFTWARE\\TELORIX\\KorvaArchive\\Volumi\\1]");
    store.Update([](TSettingsKey& r) {
        for (const char* idx : {"3", "1"}) r.OpenKey(std::string("Volumi\\") + idx)->WriteBool("Enable", true);
    });
    EXPECT_FALSE(c.Load());  // AccountDB missing
    EXPECT_EQ(c.MainPacs().AeTitle, "OTHER");
    // The stored 300 is brought into range and loads as 6.
    EXPECT_EQ(c.MainPacs().LevelLog, 6);
    EXPECT_EQ(c.HL7().ApplicationName, "KORVAHL7");  // after the missing key: defaults
    ASSERT_EQ(c.CountVolumi(), 2u);
    EXPECT_EQ(c.GetVolume(0).Indice, 1);
    EXPECT_EQ(c.GetVolume(1).Volume, "3");
    // With indices 1 and 3 taken, the next new volume index is 2.
    EXPECT_EQ(c.NewIndiceVolume(), 2);
    ASSERT_EQ(c.CountAutorouters(), 1u);
    EXPECT_EQ(c.GetAutorouter(0).AeTitleDest, "DEST");
    EXPECT_EQ(c.GetAutorouter(0).WeekScheduled, 127);

    store.Update([](TSettingsKey& r) {
        r.DeleteKey("Volumi");
        // An existing but empty Volumi key loads as no volumes at all, not as the single default
        // volume.
        r.CreateKey("Volumi");
    });
    c.Load();
    EXPECT_EQ(c.CountVolumi(), 0u);
    // A volume key whose name is not a number makes Load throw EConvertError.
    store.Update([](TSettingsKey& r) { r.CreateKey("Volumi\\first"); });
    EXPECT_THROW(c.Load(), EConvertError);
}

// The load stops at the first missing key and leaves the parts after it at
// their defaults; a save then keeps what those parts' keys store, writes the
// missing key, and the next load reads the site's settings whole.
namespace {

// A site's settings: every part away from its defaults.
void SaveSiteSettings(TSettingsStore& store) {
    TKorvaPacsConfig site(store);
    ScrambleV v;
    Scramble(site.MainPacs(), v);
    Scramble(site.HL7(), v);
    Scramble(site.Media(), v);
    Scramble(site.Composer(), v);
    Scramble(site.Integration(), v);
    // Known values for Port and AETitle let the callers tell whether INTEGRATION was read or left
    // at its defaults.
    site.Integration().Port = 7777;
    site.Integration().AETitle = "SITEWKL";
    site.Media().SetCountRobots(1);
    site.SetCountVolumi(2);
    site.SetCountAutorouters(2);
    // A second autorouter with a distinct destination makes the Autorouter key differ from its
    // default.
    site.GetAutorouter(1).AeTitleDest = "SITEDEST";
    site.Save();
}

} // namespace

TEST(TKorvaPacsConfig, SectionsNotReadKeepTheirStoredValues) {
    ScopedTempDir dir("config_partial");
    TFileSettings store(dir.path() / "KorvaArchive.reg", KorvaArchiveRootKey);
    SaveSiteSettings(store);
    // A value this build does not know stays too.
    store.Update([](TSettingsKey& r) { r.OpenKey("INTEGRATION")->WriteString("Later", "kept"); });
    // A snapshot of the complete site settings, restored before each case.
    const TSettingsKey full = store.Read();
    // notRead lists the unread parts in load order: losing Composer leaves two unread, losing
    // AccountDB leaves six.
    const struct {
        const char* missing;
        std::vector<std::string> notRead;
    } cases[] = {
        {"Composer", {"Composer", "INTEGRATION"}},
        {"AccountDB", {"AccountDB", "HL7", "Media", "Robots", "Composer", "INTEGRATION"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        store.Update([&](TSettingsKey& r) {
            r = full;
            r.DeleteKey(c.missing);
        });
        TKorvaPacsConfig cfg(store);
        EXPECT_FALSE(cfg.Load());
        EXPECT_EQ(cfg.SectionsNotRead(), c.notRead);
        EXPECT_EQ(cfg.Integration().Port, 6104);  // not read: the default
        cfg.MainPacs().AeTitle = "CHANGED";       // a part that was read saves as ever
        cfg.Save();
        const TSettingsKey saved = store.Read();
        for (const std::string& key : c.notRead) {
            // The deleted key has nothing to compare with; the save writes it anew from the loaded
            // values.
            if (key == c.missing) continue;
            EXPECT_TRUE(*saved.OpenKey(key) == *full.OpenKey(key)) << key;
        }
        EXPECT_EQ(saved.OpenKey("INTEGRATION")->ReadString("Later"), "kept");

        TKorvaPacsConfig again(store);
        EXPECT_TRUE(again.Load());
        EXPECT_TRUE(again.SectionsNotRead().empty());
        EXPECT_EQ(again.Integration().Port, 7777);
        EXPECT_EQ(again.Integration().AETitle, "SITEWKL");
        EXPECT_EQ(again.MainPacs().AeTitle, "CHANGED");
        // Composer is back at its defaults only when its key was the one deleted; in the other
        // case the save kept the site's Composer values.
        EXPECT_EQ(again.Composer() == TKorvaComposer(), std::string(c.missing) == "Composer");
    }
}

// A value that cannot be read stops the load with its error: the part that
// holds it and everything after it were not read, and a save keeps them as
// stored (the rules and volumes among them).
TEST(TKorvaPacsConfig, UnreadableValueKeepsWhatWasNotRead) {
    ScopedTempDir dir("config_unreadable");
    TFileSettings store(dir.path() / "KorvaArchive.reg", KorvaArchiveRootKey);
    SaveSiteSettings(store);
    // An integer value stored as text is a type error, which stops the load inside Composer.
    store.Update([](TSettingsKey& r) { r.OpenKey("Composer")->WriteString("PageImage", "1"); });
    const TSettingsKey stored = store.Read();
    TKorvaPacsConfig c(store);
    EXPECT_THROW(c.Load(), ESettingsError);
    // Unlike a missing key, the read error also leaves Volumi and Autorouter unread.
    EXPECT_EQ(c.SectionsNotRead(), (std::vector<std::string>{"Composer", "INTEGRATION", "Volumi", "Autorouter"}));
    c.MainPacs().AeTitle = "CHANGED";
    c.Save();
    const TSettingsKey saved = store.Read();
    for (const char* key : {"Composer", "INTEGRATION", "Volumi", "Autorouter"})
        EXPECT_TRUE(*saved.OpenKey(key) == *stored.OpenKey(key)) << key;
    EXPECT_EQ(saved.OpenKey("Main")->ReadString("AeTitle"), "CHANGED");
}

TEST(TKorvaPacsConfig, AdjControlAndPasswords) {
    TMemorySettings store(KorvaArchiveRootKey);
    TKorvaPacsConfig c(store);
    auto& m = c.MainPacs();
    m.Port = 123456;
    m.PortHttp = 70000;  // beyond the port range
    m.Timeout = -1;
    m.PathDir = "  D:\\Data\\ ";
    m.AeTitle = " ABCDEFGHIJKLMNOPQRS ";
    m.MaxSpazio = 101;
    m.SpazioDelete = 5;
    m.LockTimeout = 0;  // a wait without limit is no setting
    c.HL7().MPPSServerRisPort = 65535;
    c.HL7().Port = -2;
    c.AccountDB().MaxUser = 1000;
    c.GetVolume(0).RootPathDir = "\\Arch\\";
    // Expected results: both ports above 65535 go to 0, Timeout -1 to 0, PathDir trimmed and
    // without its last backslash, AeTitle trimmed and cut to 16 characters, MaxSpazio 101 to 100,
    // SpazioDelete 5 to 10, LockTimeout 0 to 1, 65535 kept as a valid port, HL7 port -2 to 0,
    // MaxUser 1000 to 0, volume root without its last backslash.
    c.AdjControl();
    EXPECT_EQ(m.Port, 0);
    EXPECT_EQ(m.PortHttp, 0);
    EXPECT_EQ(m.Timeout, 0);
    EXPECT_EQ(m.PathDir, "D:\\Data");
    EXPECT_EQ(m.AeTitle, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(m.MaxSpazio, 100);
    EXPECT_EQ(m.SpazioDelete, 10);
    EXPECT_EQ(m.LockTimeout, 1);
    EXPECT_EQ(c.HL7().MPPSServerRisPort, 65535);
    EXPECT_EQ(c.HL7().Port, 0);
    EXPECT_EQ(c.AccountDB().MaxUser, 0);
    EXPECT_EQ(c.GetVolume(0).RootPathDir, "\\Arch");

    TKorvaPacsConfig::SavePwdSetup(store, c.Secrets(), " setup ");
    EXPECT_EQ(TKorvaPacsConfig::LoadPwdSetup(store, c.Secrets()), "setup");
    // A 19-character setup password is stored cut to its first 16 characters.
    TKorvaPacsConfig::SavePwdSetup(store, c.Secrets(), "0123456789abcdefXYZ");
    EXPECT_EQ(TKorvaPacsConfig::LoadPwdSetup(store, c.Secrets()), "0123456789abcdef");

    TAccountDB& a = c.AccountDB();
    // UserDBHex and SetUserDBHex round trip the user name, turning changed back into SYSDBA.
    const std::string hex = a.UserDBHex();
    a.UserDB = "changed";
    a.SetUserDBHex(hex);
    EXPECT_EQ(a.UserDB, "SYSDBA");
    // Three characters short and one byte too many are both refused, and UserDB keeps its value.
    for (const std::string& bad : {hex.substr(3), hex + " 00"})
        EXPECT_EQ(ErrorMessage([&] { a.SetUserDBHex(bad); }), "User DB deve essere composta di 16 byte esadecimali");
    EXPECT_EQ(a.UserDB, "SYSDBA");
    // 00 is a single byte, far short of 16.
    EXPECT_EQ(ErrorMessage([&] { a.SetPasswordHex("00"); }), "Password DB deve essere composta di 16 byte esadecimali");

    // Service passwords come from their ciphertexts; keys and ciphertexts are settings.
    EXPECT_EQ(a.PasswordDicom(3), "Dcm#Korva3");
    EXPECT_EQ(a.PasswordMedia(), "Med#Korva");
    EXPECT_EQ(TAccountDB::UserDicom(0), "KorvaDicom_0");
    // New secrets written straight into the store; AccountDB has no key there, so after Load its
    // password default is the secrets' admin password.
    store.Update([&](TSettingsKey& r) {
        TArchiveSecrets s;
        s.AdminPassword = "other";
        s.Save(r);
    });
    c.Load();
    EXPECT_EQ(c.AccountDB().Password, "other");  // the default now comes from the settings

    // Counters.
    EXPECT_EQ(c.GetDataLastSendMail(), 0);
    c.SetDataLastSendMail(20240105);
    // GetIdStudy returns the stored id and fills its out parameter with the date stored beside it.
    c.SetIdStudy(45000.5, 77);
    TDateTime when = 0;
    EXPECT_EQ(c.GetIdStudy(when), 77);
    EXPECT_EQ(when, 45000.5);
    EXPECT_EQ(c.GetDataLastSendMail(), 20240105);
}

TEST(TMedia, RobotsLoadAndSave) {
    TMemorySettings store(KorvaArchiveRootKey);
    store.Update([](TSettingsKey& r) {
        TSettingsKey& m = r.CreateKey("Media");
        // The stored IdRobot 9 and EnableCdPat false do not survive: the load gives 3 and true.
        m.WriteInteger("IdRobot", 9);
        m.WriteBool("EnableCdPat", false);
        for (const char* id : {"1", "4"}) {
            TSettingsKey& k = r.CreateKey(std::string("Robots\\") + id);
            k.WriteBool("Enable", false);
            k.WriteString("Nome", std::string("R") + id);
            k.WriteInteger("Slots", 8);
            k.WriteString("PathOrder", "o");
            k.WriteString("Path", "p");
        }
        // A robot key under Media is not the robots' own key and is neither counted nor removed by
        // a save.
        r.CreateKey("Media\\Robots\\5");
    });
    TMainPacs main;
    TMedia media(&main);
    EXPECT_TRUE(media.Load(store.Read()));
    EXPECT_EQ(media.IdRobot, 3);
    EXPECT_TRUE(media.EnableCdPat);
    ASSERT_EQ(media.CountRobots(), 2u);  // every stored robot, by number
    ASSERT_NE(media.FindRobot(4), nullptr);
    EXPECT_EQ(media.FindRobot(4)->Nome, "R4");
    // FindRobot looks robots up by their number and gives null for one not stored.
    EXPECT_EQ(media.FindRobot(2), nullptr);

    // Save empties the robots' own key: a removed robot does not come back.
    media.SetCountRobots(1);
    // Save writes the one remaining robot after emptying the Robots key.
    store.Update([&](TSettingsKey& r) { media.Save(r); });
    EXPECT_EQ(store.Read().OpenKey("Robots")->SubKeyNames(), std::vector<std::string>{"1"});
    EXPECT_TRUE(store.Read().KeyExists("Media\\Robots\\5"));  // not the robots' key: left alone

    TRobot r;
    r.Path = "C:\\Robots\\Robot1\\";
    // The trailing backslash of Path is not doubled before SLOT_2.
    EXPECT_EQ(r.PathSlot(2), "C:\\Robots\\Robot1\\SLOT_2");
    r.TipoMedia = 5;
    // Media type 5 gives a 0 MB limit and type 1 gives 4000.
    EXPECT_EQ(r.GetMaxSizeMB(), 0);
    r.TipoMedia = 1;
    EXPECT_EQ(r.GetMaxSizeMB(), 4000);
    r.Slots = 100;
    r.TipoRobot = 3;
    r.Nome = " a name longer than sixteen";
    // Slots 100 goes down to 64, TipoRobot 3 to 0, and Nome is cut to 16 characters with its
    // leading space kept.
    r.AdjControl();
    EXPECT_EQ(r.Slots, 64);
    EXPECT_EQ(r.TipoRobot, 0);
    EXPECT_EQ(r.Nome, " a name longer t");
    // AdjControl drops the trailing backslash that PathSlot tolerated.
    EXPECT_EQ(r.Path, "C:\\Robots\\Robot1");
}

TEST(TKorvaComposer, ReadingRules) {
    TSettingsKey root;
    TSettingsKey& k = root.CreateKey("Composer");
    k.WriteString("PrintName", "P");
    k.WriteBinary("dev_mode", "");
    k.WriteInteger("PageImage", 4);
    // Sixteen bytes of 0x01 read as four 32-bit values of 0x01010101.
    k.WriteBinary("MarginiImage", std::string(16, '\x01'));
    k.WriteInteger("PageReferto", 3);
    k.WriteBinary("BoxReferto", std::string(16, '\0'));
    k.WriteString("PathNameFormato", "T.rtf");
    // BoxIntestazione is read only when PageIntestazione is stored, as the second load shows.
    k.WriteBinary("BoxIntestazione", std::string(16, '\x02'));  // ignored without PageIntestazione
    TKorvaComposer c;
    EXPECT_TRUE(c.Load(root));
    TKorvaComposer d;
    EXPECT_EQ(c.PageImage, 4);
    EXPECT_EQ(c.MarginiImage, (TRect{0x01010101, 0x01010101, 0x01010101, 0x01010101}));
    EXPECT_EQ(c.BoxIntestazione, d.BoxIntestazione);
    EXPECT_EQ(c.dev_mode, "");
    // Values not stored at all, such as MarginiImageN and fontLabel, keep their defaults, while a
    // missing PageImage fails the load.
    EXPECT_EQ(c.MarginiImageN[2], (TRect{0, 0, 100, 100}));
    EXPECT_EQ(c.fontLabel, "Arial");
    k.WriteInteger("PageIntestazione", 1);
    EXPECT_TRUE(c.Load(root));
    EXPECT_EQ(c.BoxIntestazione.Left, 0x02020202);
    EXPECT_EQ(c.PathNameIntestazione, "");

    TSettingsKey saved;
    c.Save(saved);
    // dev_mode is saved as binary even when empty.
    EXPECT_EQ(saved.OpenKey("Composer")->Find("dev_mode")->Type, TSettingType::Binary);
    // The save writes 78 values, far more than the test stored.
    EXPECT_EQ(saved.OpenKey("Composer")->ValueNames().size(), 78u);
    k.DeleteValue("PageImage");
    EXPECT_EQ(ErrorMessage([&] { c.Load(root); }), "Missing value 'PageImage' in section [Composer]");
    k.WriteString("PageImage", "1");
    EXPECT_EQ(ErrorMessage([&] { c.Load(root); }),
              "Invalid data type for 'PageImage' in section [Composer]: stored as text, read as an integer");
    k.WriteInteger("PageImage", 1);
    // Five bytes where 16 are read is a type error naming both sizes.
    k.WriteBinary("BoxReferto", "short");
    EXPECT_EQ(ErrorMessage([&] { c.Load(root); }),
              "Invalid data type for 'BoxReferto' in section [Composer]: stored as 5 bytes, read as 16 bytes");
}

TEST(TKorvaPacsConfig, FileStoreGoldenAndFailedSave) {
    korva::test::ScopedEnv data("XDG_DATA_HOME", "/data");
    ScopedTempDir dir("config_file");
    TFileSettings store(dir.path() / "KorvaArchive.reg", KorvaArchiveRootKey);
    TKorvaPacsConfig c(store);
    c.Save();
    const std::string text = ReadAll(store.File());
    const std::string golden = ReadAll(std::filesystem::path(KORVA_SOURCE_DIR) / "archive/config/tests/golden_default.reg");
    EXPECT_EQ(text, golden);
    // The default database password does not appear in clear text in the file.
    EXPECT_EQ(text.find("plumbrook"), std::string::npos);

    // A save that fails before the file is replaced leaves the previous file.
    c.MainPacs().AeTitle = "CHANGED";
    c.SetCountAutorouters(3);
    // The hook throws after the new content is written but before it replaces the file.
    store.BeforeReplace = [] { throw ESettingsError("disk full"); };
    EXPECT_THROW(c.Save(), ESettingsError);
    // The failed save left the file byte for byte as before.
    EXPECT_EQ(ReadAll(store.File()), text);
    store.BeforeReplace = nullptr;
    TKorvaPacsConfig back(store);
    EXPECT_TRUE(back.Load());
    EXPECT_EQ(back.MainPacs().AeTitle, "KORSTORE");
    // The reload sees the previous values, not the changes of the failed save.
    EXPECT_EQ(back.CountAutorouters(), 0u);
}

TEST(TAccountDB, DatabaseAccounts) {
    KORVA_REQUIRE_FIREBIRD();
    korva::test::FirebirdDb t("accounts");
    TDBDati& db = t.db;
    db.ExecScript(
        "create role RL_USER;"
        "create table users (NOME varchar(40), PWD varchar(60), ENABLE smallint, REMOTE_ACCESS smallint, WEB_ACCESS smallint);");
    TAccountDB a;
    a.CreaUtentiDB(db, 2);
    // Calling CreaUtentiDB twice with the same count must not fail.
    a.CreaUtentiDB(db, 2);  // existing accounts stay; grants again are harmless
    a.CreaUtenteHTTP(db, "web1", "pw");
    a.CreaUtenteHTTP(db, "web2", "");
    db.Commit();
    db.Disconnect();
    auto count = [&](const std::string& sql) { return t.Count(sql); };
    // RDB$PRIVILEGE M is role membership: six KORVA accounts, each a member of RL_USER, and
    // KORVADICOM_2 holds none.
    EXPECT_EQ(count("select count(*) from sec$users where sec$user_name starting with 'KORVA';"), 6);
    EXPECT_EQ(count("select count(*) from RDB$USER_PRIVILEGES where RDB$RELATION_NAME = 'RL_USER' and RDB$PRIVILEGE = 'M';"), 6);
    EXPECT_EQ(count("select count(*) from RDB$USER_PRIVILEGES where RDB$USER = 'KORVADICOM_2';"), 0);
    // web1 is enabled and its stored PWD equals PwdUserWeb of its password under the same secrets.
    EXPECT_EQ(count("select count(*) from users where NOME = 'web1' and ENABLE = 1 and PWD = '" +
                    TKorvaPacsConfig::PwdUserWeb(a.Secrets(), "pw") + "';"),
              1);
    // web2, with an empty password, is stored disabled with a null PWD.
    EXPECT_EQ(count("select count(*) from users where NOME = 'web2' and ENABLE = 0 and PWD is null;"), 1);
}
