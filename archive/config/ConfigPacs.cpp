/*
 * Applies defaults to the archive configuration, reads it from the settings store, writes it back
 * and checks its values. Each part walks its Fields list from ConfigFields.h with one of three
 * visitors: DefaultV assigns defaults, SaveV writes every value, and LoadV reads values according
 * to their rule. TKorvaPacsConfig owns all the parts and loads them in a fixed order, recording
 * every key it did not read. Save then writes through SavePart, so a stored key that was not read
 * keeps its stored contents. The account part turns built-in hex ciphertexts into the database
 * accounts' passwords using keys from TArchiveSecrets.
 */
#include "archive/config/ConfigPacs.h"

#include "archive/config/ConfigFields.h"

#include <algorithm>
#include <cstring>

#include "archive/config/ArchiveConfigMessages.h"
#include "archive/db/IBDati.h"
#include "dicom/util/Utils.h"
#include "dicom/util/UtilsCipher.h"
#include "platform/asciicase.h"
#include "platform/convert.h"
#include "platform/numconv.h"

namespace korva {

// Three texts, indexed from 0, where 0 means no integration.
const char* const TipiIntegrazione[3] = {"None", "Patient ID --> Req.Proc.ID", "Acc.Number --> Req.Proc.ID"};
// Eight texts indexed from 0, where 0 means not active.
const char* const TipiAutorouter[8] = {"Not active",
                                       "StudyUID",
                                       "Acc.Number/Req.Proc.ID",
                                       "StudyUID/Acc.Number-Req.Proc.ID",
                                       "Req.Proc.ID (univoco)",
                                       "StudyUID/Paz.",
                                       "Acc.Number-Req.Proc.ID/Paz.",
                                       "StudyUID/Acc.Number-Req.Proc.ID/Paz."};
// Indexed by TRobot::TipoRobot, which TRobot::AdjControl keeps in 0..2, one index per entry.
const char* const TipoRobot[3] = {"Primera", "Rimage", "Epson"};
// Indexed by TRobot::TipoMedia, which TRobot::AdjControl keeps in 0..1.
const char* const TipoMedia[2] = {"CD", "DVD"};

// Media type 0 gives 600, type 1 gives 4000, and any other type gives 0.
int32_t MediaMaxSizeMB(int32_t tipoMedia) { return tipoMedia == 0 ? 600 : tipoMedia == 1 ? 4000 : 0; }

namespace {

using namespace cfg;

std::string Trimmed(const std::string& s) { return std::string(numconv::TrimBlanks(s)); }
// Blanks are trimmed before cutting, so leading blanks do not use up any of the 16 places.
std::string Cut16(const std::string& s) { return TruncateStr(Trimmed(s), 16); }
// One trailing path delimiter removed.
std::string NoTrailingDelimiter(std::string s) {
    s = Trimmed(s);
    // "C:\Data\\" becomes "C:\Data\": only one delimiter is dropped.
    if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    return s;
}
void PortRange(int32_t& p) {
    // Out-of-range ports are not clamped: 70000 and -1 both become 0.
    if (p < 0 || p > 65535) p = 0;
}

std::string RectBytes(const TRect& r) {
    int32_t v[4] = {r.Left, r.Top, r.Right, r.Bottom};
    std::string b(16, '\0');
    // Left, Top, Right, Bottom as four 32-bit integers in host order, 16 bytes in all. LoadV::Rect
    // reverses this layout.
    std::memcpy(b.data(), v, 16);  // little-endian platform
    return b;
}

// Applies each value's default unless the rule carries the KeepOnDefault bit. The names are
// ignored.
struct DefaultV {
    template <class T, class D>
    void Set(unsigned rule, T& f, const D& def) {
        if (!(rule & KeepOnDefault)) f = def;
    }
    void Str(const char*, std::string& f, unsigned r, const std::string& d) { Set(r, f, d); }
    void Bytes(const char*, std::string& f, unsigned r) { Set(r, f, std::string()); }
    void Int(const char*, int32_t& f, unsigned r, int32_t d) { Set(r, f, d); }
    void Byte(const char*, uint8_t& f, unsigned r, uint8_t d) { Set(r, f, d); }
    void Bool(const char*, bool& f, unsigned r, bool d) { Set(r, f, d); }
    void Date(const char*, TDateTime& f, unsigned r, TDateTime d) { Set(r, f, d); }
    void Rect(const char*, TRect& f, unsigned r, TRect d) { Set(r, f, d); }
};

// Ignores rules and defaults, so every listed value is written, including Never and WithPage
// values.
struct SaveV {
    // The key being written; the visitor must not outlive it.
    TSettingsKey& k;
    void Str(const char* n, std::string& f, unsigned, const std::string&) { k.WriteString(n, f); }
    void Bytes(const char* n, std::string& f, unsigned) { k.WriteBinary(n, f); }
    void Int(const char* n, int32_t& f, unsigned, int32_t) { k.WriteInteger(n, f); }
    void Byte(const char* n, uint8_t& f, unsigned, uint8_t) { k.WriteInteger(n, f); }
    void Bool(const char* n, bool& f, unsigned, bool) { k.WriteBool(n, f); }
    void Date(const char* n, TDateTime& f, unsigned, TDateTime) { k.WriteDateTime(n, f); }
    void Rect(const char* n, TRect& f, unsigned, TRect) { k.WriteBinary(n, RectBytes(f)); }
};

struct LoadV {
    const TSettingsKey& k;
    bool Wanted(const char* n, unsigned rule) const {
        // The low three bits select the rule. The KeepOnDefault bit (8) is masked off, so
        // IfPresent | KeepOnDefault, which is 9, reads as IfPresent.
        switch (rule & 7u) {
        case Always: return true;
        case IfPresent: return k.ValueExists(n);
        case WithPage: return k.ValueExists("PageIntestazione");
        // Never reads nothing, and neither does any other value.
        default: return false;
        }
    }
    void Str(const char* n, std::string& f, unsigned r, const std::string&) {
        if (Wanted(n, r)) f = k.ReadString(n);
    }
    void Bytes(const char* n, std::string& f, unsigned r) {
        if (Wanted(n, r)) f = k.ReadBinary(n);
    }
    void Int(const char* n, int32_t& f, unsigned r, int32_t) {
        if (Wanted(n, r)) f = k.ReadInteger(n);
    }
    // An 8-bit field takes the stored number clamped to its levels first, never its low byte.
    void Byte(const char* n, uint8_t& f, unsigned r, uint8_t) {
        // For example, a stored 300 becomes 6, where its low byte would be 44, and a stored -5
        // becomes 0.
        if (Wanted(n, r)) f = static_cast<uint8_t>(std::clamp(k.ReadInteger(n), 0, 6));
    }
    void Bool(const char* n, bool& f, unsigned r, bool) {
        if (Wanted(n, r)) f = k.ReadBool(n);
    }
    void Date(const char* n, TDateTime& f, unsigned r, TDateTime) {
        if (Wanted(n, r)) f = k.ReadDateTime(n);
    }
    void Rect(const char* n, TRect& f, unsigned r, TRect) {
        if (!Wanted(n, r)) return;
        // The copy below always takes 16 bytes, so this read must return that many.
        const std::string b = k.ReadBinary(n, 16);
        int32_t v[4];
        std::memcpy(v, b.data(), 16);
        f = TRect{v[0], v[1], v[2], v[3]};
    }
};

// Runs DefaultV over the part's Fields.
template <class P>
void ApplyDefault(P& p) {
    DefaultV v;
    p.Fields(v);
}
template <class P>
void SaveTo(const P& p, TSettingsKey& k) {
    SaveV v{k};
    // The cast is needed only because Fields takes its visitor's fields as non-const references;
    // SaveV only reads them.
    const_cast<P&>(p).Fields(v);
}
template <class P>
void LoadFrom(P& p, const TSettingsKey& k) {
    LoadV v{k};
    // Values a rule skips keep whatever the part held before.
    p.Fields(v);
}
// Loads a part from its key; without the key the part takes its defaults.
template <class P>
bool LoadKey(P& p, const TSettingsKey& root, const std::string& key) {
    // Returns null when the key is absent.
    const TSettingsKey* k = root.OpenKey(key);
    if (!k) {
        // Without the key the part takes its defaults; for parts whose Load already ran Default,
        // this runs it a second time.
        p.Default();
        return false;
    }
    LoadFrom(p, *k);
    return true;
}

// A name of the settings' sub-keys as its number; the platform's conversion error otherwise.
int32_t KeyNumber(const std::string& name) { return StrToInt(name); }

std::string Encipher16(const std::string& text, const std::string& key) {
    // Texts shorter than 16 are padded with spaces to 16 before enciphering.
    std::string s = PadRight(text, 16, U' ');
    EncryptStr(s, key, ' ');
    return StrToHex(s);
}

std::string DecipherHex(const std::string& hex, const std::string& key) {
    std::string b = HexToBytes(hex);
    DecryptStr(b, key);
    // Trimming removes the padding blanks that Encipher16 added.
    return Trimmed(b);
}

} // namespace

// ---------------------------------------------------------------- secrets

TArchiveSecrets::TArchiveSecrets()
    : AccountKey("Korva#Acc0unt!16"),
      ServiceKey("Korva#Serv1ce!16"),
      WebKey("Korva#W3bUser!16"),
      SetupKey("Korva#Setup!2016"),
      AdminPassword("plumbrook"),
      PasswordDicom("B6 03 2A 39 74 C9 99 91 06 7C 12 96 67 AB 1C 70"),
      PasswordHL7("99 1B EB C2 C6 C6 27 87 06 7C 12 96 67 AB 1C 70"),
      PasswordAutorouter("33 20 77 F4 C7 D8 77 71 06 7C 12 96 67 AB 1C 70"),
      PasswordControl("56 B8 9B 5D 7A 92 1F C7 06 7C 12 96 67 AB 1C 70"),
      PasswordMedia("51 68 9E A1 28 34 3F B1 06 7C 12 96 67 AB 1C 70") {}

void TArchiveSecrets::Load(const TSettingsKey& root) {
    *this = TArchiveSecrets();
    // Without a "Secrets" key every secret keeps its built-in value.
    if (const TSettingsKey* k = root.OpenKey("Secrets")) {
        LoadV v{*k};
        SecretFields(*this, v);
    }
}

void TArchiveSecrets::Save(TSettingsKey& root) const {
    SaveV v{root.CreateKey("Secrets")};
    SecretFields(const_cast<TArchiveSecrets&>(*this), v);
}

// ---------------------------------------------------------------- main


TMainPacs::TMainPacs() { Default(); }
void TMainPacs::Default() { ApplyDefault(*this); }

bool TMainPacs::Load(const TSettingsKey& root) {
    Default();
    // Default runs first so that IfPresent values missing from the key end up at their defaults,
    // not at values from an earlier load.
    return LoadKey(*this, root, "Main");
}

void TMainPacs::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("Main")); }

void TMainPacs::AdjControl() {
    AeTitle = Cut16(AeTitle);
    PortRange(Port);
    PortRange(PortHttp);
    // A timeout outside 0..999000 becomes 0.
    if (Timeout < 0 || Timeout > 999000) Timeout = 0;
    PathDir = Trimmed(PathDir);
    // Drops one trailing backslash, so "C:\Data\" becomes "C:\Data"; a trailing slash stays.
    if (!PathDir.empty() && PathDir.back() == '\\') PathDir.pop_back();
    // LevelLog is unsigned, so only the upper bound needs a check.
    if (LevelLog > 6) LevelLog = 6;
    MaxSpazio = std::clamp(MaxSpazio, 0, 100);
    // A value below 10 is raised to 10.
    SpazioDelete = std::clamp(SpazioDelete, 10, 100);
    if (MaxGiorniArchivio < 0) MaxGiorniArchivio = 0;
    LockTimeout = std::clamp(LockTimeout, 1, 3600);  // never a wait without limit
}

// ---------------------------------------------------------------- account

TAccountDB::TAccountDB(const TArchiveSecrets* secrets) : FSecrets(secrets) { Default(); }

const TArchiveSecrets& TAccountDB::Secrets() const {
    // Used when no secrets object was given; it is built once, on first use, and holds the
    // built-in values.
    static const TArchiveSecrets builtIn;
    return FSecrets ? *FSecrets : builtIn;
}

void TAccountDB::Default() {
    UserDB = "SYSDBA";
    // The default password comes from the secrets in use, so Load on the container loads the
    // secrets before calling Default.
    Password = Secrets().AdminPassword;
    MaxUser = 5;
}

// Reads its three values directly rather than through a Fields list.
bool TAccountDB::Load(const TSettingsKey& root) {
    const TSettingsKey* k = root.OpenKey("AccountDB");
    if (!k) {
        Default();
        return false;
    }
    UserDB = k->ReadString("UserDB");
    // The stored password is the hex text of the ciphertext made with AccountKey.
    Password = DecipherHex(k->ReadString("Password"), Secrets().AccountKey);
    MaxUser = k->ReadInteger("MaxUser");
    return true;
}

void TAccountDB::Save(TSettingsKey& root) const {
    TSettingsKey& k = root.CreateKey("AccountDB");
    k.WriteString("UserDB", UserDB);
    std::string p = Password;
    // Enciphered as it stands, without Encipher16's padding to 16; Load's trim gives back the same
    // text either way.
    EncryptStr(p, Secrets().AccountKey, ' ');
    k.WriteString("Password", StrToHex(p));
    k.WriteInteger("MaxUser", MaxUser);
}

void TAccountDB::AdjControl() {
    UserDB = Cut16(UserDB);
    Password = Cut16(Password);
    // A count outside 0..999 becomes 0.
    if (MaxUser < 0 || MaxUser > 999) MaxUser = 0;
}

// Hex of the 16-byte padded ciphertext; SetUserDBHex accepts only hex that decodes to exactly 16
// bytes.
std::string TAccountDB::UserDBHex() const { return Encipher16(UserDB, Secrets().AccountKey); }
std::string TAccountDB::PasswordHex() const { return Encipher16(Password, Secrets().AccountKey); }

void TAccountDB::SetUserDBHex(const std::string& hex) {
    if (HexToBytes(hex).size() != 16) throw EKorva(msg::UserDbHexSize);
    UserDB = DecipherHex(hex, Secrets().AccountKey);
}

void TAccountDB::SetPasswordHex(const std::string& hex) {
    if (HexToBytes(hex).size() != 16) throw EKorva(msg::PasswordDbHexSize);
    Password = DecipherHex(hex, Secrets().AccountKey);
}

// Deciphers with ServiceKey: the built-in ciphertexts in TArchiveSecrets are the source of the
// service accounts' passwords.
std::string TAccountDB::ServicePassword(const std::string& cipherHex) const { return DecipherHex(cipherHex, Secrets().ServiceKey); }
// Index 3 gives "KorvaDicom_3".
std::string TAccountDB::UserDicom(int idxUser) { return "KorvaDicom_" + std::to_string(idxUser); }
// The index is appended to the shared DICOM password, so every DICOM account gets a different
// password.
std::string TAccountDB::PasswordDicom(int idxUser) const { return ServicePassword(Secrets().PasswordDicom) + std::to_string(idxUser); }
std::string TAccountDB::PasswordHL7() const { return ServicePassword(Secrets().PasswordHL7); }
std::string TAccountDB::PasswordAutorouter() const { return ServicePassword(Secrets().PasswordAutorouter); }
std::string TAccountDB::PasswordControl() const { return ServicePassword(Secrets().PasswordControl); }
std::string TAccountDB::PasswordMedia() const { return ServicePassword(Secrets().PasswordMedia); }

void TAccountDB::CreaUtentiDB(TDBDati& db, int nUser) const {
    std::vector<std::pair<std::string, std::string>> accounts;
    // nUser DICOM accounts, numbered 0 to nUser - 1, followed by four service accounts; nUser 2
    // gives six accounts.
    for (int i = 0; i < nUser; ++i) accounts.emplace_back(UserDicom(i), PasswordDicom(i));
    accounts.emplace_back(UserHL7(), PasswordHL7());
    accounts.emplace_back(UserAutorouter(), PasswordAutorouter());
    accounts.emplace_back(UserControl(), PasswordControl());
    accounts.emplace_back(UserMedia(), PasswordMedia());
    for (auto& [user, password] : accounts) {
        db.NewUser(user, password);
        // Each password is wiped once its user exists; the grants below need only the names.
        WipeString(password);
    }
    // The role goes to exactly the accounts made above.
    TFbTransactionGuard(db.Transaction(), TFbTransactionGuard::OwnOnly).Run([&] {
        // The role and each user name pass through CheckSqlIdentifier before they are joined into
        // the statement text.
        for (const auto& a : accounts) db.OpenQuery("GRANT " + CheckSqlIdentifier(Role()) + " TO " + CheckSqlIdentifier(a.first));
    });
}

void TAccountDB::CreaUtenteHTTP(TDBDati& db, const std::string& user, const std::string& password) const {
    auto q = db.CreateQuery();
    q->SetSQL("insert into users (NOME, PWD, ENABLE, REMOTE_ACCESS, WEB_ACCESS) values (:nome,:pwd,:enable,1,1)");
    q->SetParam("nome", user);
    // Without a password the account cannot be used until one is set.
    if (!password.empty()) q->SetParam("pwd", TKorvaPacsConfig::PwdUserWeb(Secrets(), password));
    // enable is 0 exactly when no password was given. Remote and web access are always stored as
    // 1.
    q->SetParam("enable", password.empty() ? 0 : 1);
    q->ExecSQL();
}

// ---------------------------------------------------------------- HL7, integration


THL7::THL7() { Default(); }
void THL7::Default() { ApplyDefault(*this); }

bool THL7::Load(const TSettingsKey& root) {
    // Unlike TMainPacs::Load, no Default runs first when the key exists, so values the key lacks
    // keep what the object held. The container's Load resets every part before loading.
    return LoadKey(*this, root, "HL7");
}

void THL7::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("HL7")); }

void THL7::AdjControl() {
    ApplicationName = Cut16(ApplicationName);
    OrderFillerApplicationName = Cut16(OrderFillerApplicationName);
    MPPSServerRisAETitle = Cut16(MPPSServerRisAETitle);
    PortRange(Port);
    PortRange(MPPSServerRisPort);
    if (Timeout < 0 || Timeout > 999000) Timeout = 0;
}


TIntegration::TIntegration() { Default(); }
void TIntegration::Default() { ApplyDefault(*this); }

bool TIntegration::Load(const TSettingsKey& root) {
    // As with HL7, defaults are applied only when the key is missing.
    return LoadKey(*this, root, "INTEGRATION");
}

void TIntegration::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("INTEGRATION")); }

// ---------------------------------------------------------------- volumes, rules


TVolume::TVolume() { Default(); }

void TVolume::Default() {
    // Indice is not in the Fields list, so it has to be reset here.
    Indice = 0;
    ApplyDefault(*this);
}

bool TVolume::Load(const TSettingsKey& root, int32_t aIndice) {
    // Indice is set only when the key was found; otherwise the volume holds defaults with Indice
    // 0.
    if (!LoadKey(*this, root, "Volumi\\" + std::to_string(aIndice))) return false;
    Indice = aIndice;
    return true;
}

// Written under its own Indice, so two volumes with the same Indice write to one key.
void TVolume::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("Volumi\\" + std::to_string(Indice))); }

void TVolume::AdjControl() {
    if (Indice < 0) Indice = 0;
    RootPathDir = NoTrailingDelimiter(RootPathDir);
}


TAutorouter::TAutorouter() { Default(); }
void TAutorouter::Default() { ApplyDefault(*this); }
void TAutorouter::Load(const TSettingsKey& key) { LoadFrom(*this, key); }
// The caller chooses the key. The container saves each rule under its position in the list.
void TAutorouter::Save(TSettingsKey& key) const { SaveTo(*this, key); }

// ---------------------------------------------------------------- media, robots


TRobot::TRobot() { Default(); }

void TRobot::Default() {
    // Id is not in the Fields list, so it has to be reset here.
    Id = 0;
    ApplyDefault(*this);
}

bool TRobot::Load(const TSettingsKey& root, int32_t aId) {
    // Reads "Robots\<id>" from the root and keeps the id only when that key exists.
    if (!LoadKey(*this, root, "Robots\\" + std::to_string(aId))) return false;
    Id = aId;
    return true;
}

void TRobot::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("Robots\\" + std::to_string(Id))); }

void TRobot::AdjControl() {
    if (Id < 0) Id = 0;
    // Unlike Cut16, the name is not trimmed first.
    Nome = TruncateStr(Nome, 16);
    // Slots is clamped to 0..64, and a type out of its table's range falls back to 0.
    Slots = std::clamp(Slots, 0, 64);
    if (TipoRobot < 0 || TipoRobot > 2) TipoRobot = 0;
    if (TipoMedia < 0 || TipoMedia > 1) TipoMedia = 0;
    PathOrder = NoTrailingDelimiter(PathOrder);
    Path = NoTrailingDelimiter(Path);
}

std::string TRobot::PathRobot() const {
    std::string p = Path;
    // Drops one trailing delimiter without trimming.
    if (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    return p;
}

// Path "D:\R" and slot 2 give "D:\R\SLOT_2".
std::string TRobot::PathSlot(int slot) const { return PathRobot() + "\\SLOT_" + std::to_string(slot); }


TMedia::TMedia(const TMainPacs* main) : FMain(main) { Default(); }

void TMedia::Default() {
    ApplyDefault(*this);
    // The main part gives the folder below which the default robots' paths are built; without it
    // "C:" is used.
    const std::string base = FMain ? FMain->PathDir : std::string("C:");
    struct {
        int32_t id;
        const char* nome;
        int32_t media;
    } const robots[] = {{1, "Primera CD", 0}, {2, "Primera DVD", 1}, {3, "Primera DVD", 1}};
    FRobots.clear();
    for (const auto& r : robots) {
        auto robot = std::make_unique<TRobot>();
        robot->Id = r.id;
        robot->Nome = r.nome;
        robot->TipoMedia = r.media;
        robot->Slots = 1;
        robot->PathOrder = "C:\\PTBurnJobs";
        // With base "C:\X", robot 2 gets "C:\X\Robots\Robot2".
        robot->Path = base + "\\Robots\\Robot" + std::to_string(r.id);
        FRobots.push_back(std::move(robot));
    }
}

bool TMedia::Load(const TSettingsKey& root) {
    // Default runs first, so the default robots stay when no "Robots" key is stored.
    Default();
    const TSettingsKey* k = root.OpenKey("Media");
    if (k) LoadFrom(*this, *k);
    // These two values are set after reading, so stored values never count.
    IdRobot = 3;
    EnableCdPat = true;
    // Every stored robot comes back, in the order of its number.
    if (const TSettingsKey* robots = root.OpenKey("Robots")) {
        std::vector<int32_t> ids;
        // A sub-key name that is not a number raises the conversion error and stops the load.
        for (const std::string& name : robots->SubKeyNames()) ids.push_back(KeyNumber(name));
        std::sort(ids.begin(), ids.end());
        // The defaults are replaced whenever the key exists, so an empty "Robots" key leaves no
        // robots.
        FRobots.clear();
        for (int32_t id : ids) {
            auto robot = std::make_unique<TRobot>();
            robot->Load(root, id);
            FRobots.push_back(std::move(robot));
        }
    }
    // The result reports only the "Media" key; robots are read either way.
    return k != nullptr;
}

void TMedia::Save(TSettingsKey& root) const {
    SaveTo(*this, root.CreateKey("Media"));
    // The robots' own key is emptied, so removed robots do not come back.
    root.DeleteKey("Robots");
    root.CreateKey("Robots");
    // Each robot writes "Robots\<Id>"; two robots with one Id write to the same key.
    for (const auto& r : FRobots) r->Save(root);
}

void TMedia::AdjControl() {
    if (IdRobot < 0) IdRobot = 0;
    // A negative start time becomes 10, not 0.
    if (TempoAvvio < 0) TempoAvvio = 10;
    AeTitle_1 = Cut16(AeTitle_1);
    AeTitle_2 = Cut16(AeTitle_2);
    // Days of closing is at least 1.
    if (ggChiusura <= 0) ggChiusura = 1;
}

void TMedia::SetCountRobots(size_t n) {
    // Shrinking drops robots from the end; new robots take defaults with Id 0.
    if (FRobots.size() > n) FRobots.resize(n);
    while (FRobots.size() < n) FRobots.push_back(std::make_unique<TRobot>());
}

TRobot* TMedia::FindRobot(int32_t id) {
    // Searches from the end, so among robots with the same Id the last one is returned.
    for (size_t i = FRobots.size(); i-- > 0;)
        if (FRobots[i]->Id == id) return FRobots[i].get();
    return nullptr;
}

bool TMedia::operator==(const TMedia& o) const {
    auto values = [](const TMedia& m) {
        return std::tie(m.AeTitle_1, m.AeTitle_2, m.TempoAvvio, m.EnableArch, m.EnableCdPat, m.OrarioArchWork, m.ggChiusura,
                        m.IdRobot, m.IsSwicthDvD, m.ArchIsFilter, m.ArchDataStudio_1, m.ArchDataStudio_2);
    };
    // Robots are compared position by position, so the same robots in another order compare
    // unequal.
    if (values(*this) != values(o) || FRobots.size() != o.FRobots.size()) return false;
    for (size_t i = 0; i < FRobots.size(); ++i)
        if (!(*FRobots[i] == *o.FRobots[i])) return false;
    return true;
}

// ---------------------------------------------------------------- composer


TKorvaComposer::TKorvaComposer() { Default(); }
void TKorvaComposer::Default() { ApplyDefault(*this); }

bool TKorvaComposer::Load(const TSettingsKey& root) {
    Default();
    return LoadKey(*this, root, "Composer");
}

void TKorvaComposer::Save(TSettingsKey& root) const { SaveTo(*this, root.CreateKey("Composer")); }

// ---------------------------------------------------------------- container

TKorvaPacsConfig::TKorvaPacsConfig(TSettingsStore& store) : FStore(store), FAccountDB(&FSecrets), FMedia(&FMainPacs) {
    // The constructor gives FAccountDB and FMedia pointers to FSecrets and FMainPacs, which their
    // defaults read.
    Default();
}

void TKorvaPacsConfig::Default() {
    // Defaults make no claim about what was read; Load fills this list again.
    FNotRead.clear();
    FMainPacs.Default();
    FHL7.Default();
    FIntegration.Default();
    FAccountDB.Default();
    // FMedia.Default reads FMainPacs.PathDir, so the main part resets first and the default
    // robots' paths sit below the default PathDir.
    FMedia.Default();
    FComposer.Default();
    FAutorouters.clear();
    FVolumi.clear();
    auto v = std::make_unique<TVolume>();
    v->Indice = 1;
    v->Volume = "C";
    // One default volume: Indice 1, giving "C:\Archivio" from PathDirVolume.
    v->RootPathDir = "\\Archivio";
    v->Enable = true;
    FVolumi.push_back(std::move(v));
}

bool TKorvaPacsConfig::Load() {
    // The store is read once, and every part loads from this same snapshot.
    const TSettingsKey root = FStore.Read();
    // Secrets load before Default so that FAccountDB.Default takes its password from the loaded
    // secrets.
    FSecrets.Load(root);
    Default();
    // The parts load in this order and stop at the first whose key is missing:
    // that key and the keys of every part after it were not read. A value
    // that cannot be read stops the load as well: then the part that raised
    // it and everything after it, volumes and rules too, were not read.
    static const std::vector<std::string> kKeys = {"Main", "AccountDB", "HL7", "Media", "Robots",
                                                   "Composer", "INTEGRATION", "Volumi", "Autorouter"};
    size_t reached = 0;  // the keys before kKeys[reached] were read
    try {
        bool all = true;
        // Once a part fails, later loads are skipped and their keys are recorded as not read.
        // reached counts every key passed, read or not.
        const auto part = [&](std::vector<std::string> keys, const std::function<bool()>& load) {
            if (all) all = load();
            if (!all) FNotRead.insert(FNotRead.end(), keys.begin(), keys.end());
            reached += keys.size();
        };
        part({"Main"}, [&] { return FMainPacs.Load(root); });
        part({"AccountDB"}, [&] { return FAccountDB.Load(root); });
        part({"HL7"}, [&] { return FHL7.Load(root); });
        // The media part reads the robots whether its own key is there or not:
        // they were not read only when the load stopped before it.
        const bool robotsRead = all;
        part({"Media", "Robots"}, [&] { return FMedia.Load(root); });
        // When only the "Media" key was missing, "Robots" was still read, so it comes off the
        // list: the list keeps "Media" alone.
        if (robotsRead && !all) FNotRead.pop_back();
        part({"Composer"}, [&] { return FComposer.Load(root); });
        part({"INTEGRATION"}, [&] { return FIntegration.Load(root); });
        // Volumes and rules load whatever happened to the parts above; their keys reach FNotRead
        // only when an error is thrown.
        LoadVolumesAndRules(root);
        return all;
    } catch (...) {
        // For example, an error inside the composer's load leaves reached at 5, so "Composer",
        // "INTEGRATION", "Volumi" and "Autorouter" are added.
        for (size_t i = reached; i < kKeys.size(); ++i)
            if (!NotRead(kKeys[i])) FNotRead.push_back(kKeys[i]);
        throw;
    }
}

void TKorvaPacsConfig::LoadVolumesAndRules(const TSettingsKey& root) {
    if (const TSettingsKey* vk = root.OpenKey("Volumi")) {
        const std::vector<std::string> names = vk->SubKeyNames();
        std::vector<int32_t> indices;
        // A name that is not a number raises the conversion error; the handler in Load then marks
        // "Volumi" and "Autorouter" as not read.
        for (const std::string& n : names) indices.push_back(KeyNumber(n));
        // The default volume is dropped only when a "Volumi" key exists.
        FVolumi.clear();
        for (int32_t idx : indices) {
            auto v = std::make_unique<TVolume>();
            v->Load(root, idx);
            FVolumi.push_back(std::move(v));
        }
        // The store lists names in its own order, so volumes are sorted by Indice afterwards.
        OrdinaVolumiByIndice();
    }
    if (const TSettingsKey* ak = root.OpenKey("Autorouter")) {
        // Rules were saved as 0, 1, 2 ...: they come back in that numeric order
        // (the store lists "10" before "2"); other names follow as listed.
        std::vector<std::string> names = ak->SubKeyNames();
        // Numeric names come first, in ascending order; other names compare equal, so the stable
        // sort keeps their listed order. "10", "2", "x" become "2", "10", "x".
        std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            int32_t x = 0, y = 0;
            const bool nx = TryStrToInt(a, x), ny = TryStrToInt(b, y);
            if (nx != ny) return nx;
            return nx && x < y;
        });
        for (const std::string& n : names) {
            auto r = std::make_unique<TAutorouter>();
            r->Load(*ak->OpenKey(n));
            FAutorouters.push_back(std::move(r));
        }
    }
}

// Keys are compared without regard to ASCII case.
bool TKorvaPacsConfig::NotRead(const std::string& key) const {
    return std::any_of(FNotRead.begin(), FNotRead.end(), [&](const std::string& k) { return SameTextAscii(k, key); });
}

// A key counts as kept only when it was not read and is stored: a key the store lacks is written
// from this object.
bool TKorvaPacsConfig::Kept(const TSettingsKey& root, const std::string& key) const {
    return NotRead(key) && root.KeyExists(key);
}

void TKorvaPacsConfig::SavePart(TSettingsKey& root, const std::function<void(TSettingsKey&)>& save) const {
    // A key the last Load did not read keeps what is stored in it: this object
    // holds defaults there, not the site's values. A key not stored is written.
    const auto kept = [&](const std::string& key) { return Kept(root, key); };
    TSettingsKey part;
    // The part is first written into a scratch key to learn which top-level keys it writes.
    save(part);
    const std::vector<std::string> keys = part.SubKeyNames();
    if (std::none_of(keys.begin(), keys.end(), kept)) {
        save(root);
        return;
    }
    for (const std::string& key : keys)
        if (!kept(key)) root.CreateKey(key) = *part.OpenKey(key);
}

void TKorvaPacsConfig::Save() {
    // Every part, rule and volume is written inside one store update.
    FStore.Update([&](TSettingsKey& root) {
        SavePart(root, [&](TSettingsKey& r) { FMainPacs.Save(r); });
        SavePart(root, [&](TSettingsKey& r) { FAccountDB.Save(r); });
        SavePart(root, [&](TSettingsKey& r) { FHL7.Save(r); });
        SavePart(root, [&](TSettingsKey& r) { FMedia.Save(r); });
        SavePart(root, [&](TSettingsKey& r) { FComposer.Save(r); });
        SavePart(root, [&](TSettingsKey& r) { FIntegration.Save(r); });
        if (!Kept(root, "Autorouter")) {
            root.DeleteKey("Autorouter");
            root.CreateKey("Autorouter");
            // Rules are renumbered 0, 1, 2 ... by position, which matches the numeric order in
            // which they are loaded back.
            for (size_t i = 0; i < FAutorouters.size(); ++i)
                FAutorouters[i]->Save(root.CreateKey("Autorouter\\" + std::to_string(i)));
        }
        if (!Kept(root, "Volumi")) {
            root.DeleteKey("Volumi");
            root.CreateKey("Volumi");
            // Volumes are written under their own Indice, not their position.
            for (const auto& v : FVolumi) v->Save(root);
        }
    });
}

void TKorvaPacsConfig::AdjControl() {
    // The composer and the routing rules have no checks here.
    FMainPacs.AdjControl();
    FHL7.AdjControl();
    FIntegration.AdjControl();
    FAccountDB.AdjControl();
    FMedia.AdjControl();
    for (auto& v : FVolumi) v->AdjControl();
}

void TKorvaPacsConfig::SetCountVolumi(size_t n) {
    // Volumes are kept sorted by Indice, so shrinking drops those with the highest Indice.
    if (FVolumi.size() > n) FVolumi.resize(n);
    while (FVolumi.size() < n) {
        auto v = std::make_unique<TVolume>();
        // With Indice values 1 and 3 in use, the new volume gets 2.
        v->Indice = NewIndiceVolume();
        FVolumi.push_back(std::move(v));
    }
    OrdinaVolumiByIndice();
}

void TKorvaPacsConfig::EliminaVolume(size_t i) {
    // Takes a position, not an Indice; a position out of range does nothing.
    if (i < FVolumi.size()) FVolumi.erase(FVolumi.begin() + static_cast<std::ptrdiff_t>(i));
}

int TKorvaPacsConfig::FindIndexVolume(int32_t indice) const {
    for (size_t i = 0; i < FVolumi.size(); ++i)
        if (FVolumi[i]->Indice == indice) return static_cast<int>(i);
    // -1 when no volume has this Indice.
    return -1;
}

int32_t TKorvaPacsConfig::NewIndiceVolume() const {
    // The smallest positive Indice not in use, counting from 1.
    int32_t n = 1;
    while (FindIndexVolume(n) >= 0) ++n;
    return n;
}

void TKorvaPacsConfig::OrdinaVolumiByIndice() {
    std::stable_sort(FVolumi.begin(), FVolumi.end(), [](const auto& a, const auto& b) { return a->Indice < b->Indice; });
}

void TKorvaPacsConfig::SetCountAutorouters(size_t n) {
    // New rules take their defaults.
    if (FAutorouters.size() > n) FAutorouters.resize(n);
    while (FAutorouters.size() < n) FAutorouters.push_back(std::make_unique<TAutorouter>());
}

// These values sit under "MCL" and are read straight from the store, outside Load and Save;
// missing values read as 0.
int32_t TKorvaPacsConfig::GetDataLastSendMail() const {
    const TSettingsKey root = FStore.Read();
    const TSettingsKey* k = root.OpenKey("MCL");
    return k && k->ValueExists("DateMCL") ? k->ReadInteger("DateMCL") : 0;
}

void TKorvaPacsConfig::SetDataLastSendMail(int32_t data) {
    FStore.Update([&](TSettingsKey& root) { root.CreateKey("MCL").WriteInteger("DateMCL", data); });
}

int32_t TKorvaPacsConfig::GetIdStudy(TDateTime& dataOra) const {
    const TSettingsKey root = FStore.Read();
    const TSettingsKey* k = root.OpenKey("MCL");
    // Each value reads as 0 when missing.
    dataOra = k && k->ValueExists("DataOraUpdate") ? k->ReadDateTime("DataOraUpdate") : 0;
    return k && k->ValueExists("LastId") ? k->ReadInteger("LastId") : 0;
}

void TKorvaPacsConfig::SetIdStudy(TDateTime dataOra, int32_t lastIdStudio) {
    FStore.Update([&](TSettingsKey& root) {
        TSettingsKey& k = root.CreateKey("MCL");
        k.WriteDateTime("DataOraUpdate", dataOra);
        k.WriteInteger("LastId", lastIdStudio);
    });
}

std::string TKorvaPacsConfig::LoadPwdSetup(const TSettingsStore& store, const TArchiveSecrets& secrets) {
    // Static: works on any store and secrets it is given. The setup password is held at the
    // store's root.
    return DecipherHex(store.Read().ReadString("pwdSetup"), secrets.SetupKey);
}

void TKorvaPacsConfig::SavePwdSetup(TSettingsStore& store, const TArchiveSecrets& secrets, const std::string& password) {
    // Padded to 16 before enciphering, so the stored hex always encodes 16 bytes.
    const std::string hex = Encipher16(password, secrets.SetupKey);
    store.Update([&](TSettingsKey& root) { root.WriteString("pwdSetup", hex); });
}

std::string TKorvaPacsConfig::PwdUserWeb(const TArchiveSecrets& secrets, const std::string& pwd) {
    // This is the form CreaUtenteHTTP stores for a web user's password.
    return Encipher16(pwd, secrets.WebKey);
}

bool TKorvaPacsConfig::operator==(const TKorvaPacsConfig& o) const {
    // Compares the parts, then volumes and rules by position. FNotRead and the store are not
    // compared.
    if (!(FMainPacs == o.FMainPacs && FHL7 == o.FHL7 && FIntegration == o.FIntegration && FAccountDB == o.FAccountDB &&
          FMedia == o.FMedia && FComposer == o.FComposer && FSecrets == o.FSecrets))
        return false;
    if (FVolumi.size() != o.FVolumi.size() || FAutorouters.size() != o.FAutorouters.size()) return false;
    for (size_t i = 0; i < FVolumi.size(); ++i)
        if (!(*FVolumi[i] == *o.FVolumi[i])) return false;
    for (size_t i = 0; i < FAutorouters.size(); ++i)
        if (!(*FAutorouters[i] == *o.FAutorouters[i])) return false;
    return true;
}

} // namespace korva
