// Patient rows: matching incoming patients against stored ones, inserting,
// updating and linking them to requests; patients from DICOM and HL7 PID.
#include <cmath>

#include "archive/db/IBDati.h"
#include "archive/pacs/ArchivePacsMessages.h"
#include "archive/pacs/HL7.h"
#include "archive/pacs/ObjPacs.h"
#include "archive/pacs/Pacs_detail.h"
#include "dicom/Dataset.h"
#include "dicom/Tags.h"
#include "platform/codepage.h"
#include "platform/error.h"

namespace korva {

using pacs_detail::CountN;
using pacs_detail::DateValue;
using pacs_detail::Run;
using codepage::Utf8Length;

namespace pacs_detail {

// Closing first lets one query object run one statement after another. A result where Bof and Eof
// hold together is empty, so true means the query now stands on a first row the caller can read.
bool Run(TFbQuery& q, const std::string& sql, const TParams& params) {
    q.Close();
    q.SetSQL(sql);
    for (const auto& [name, value] : params) q.SetParam(name, value);
    q.Open();
    return !(q.Bof() && q.Eof());
}

// Guards against a NULL first column as well as against no row, and gives 0 in both cases.
int64_t CountN(TDBDati& DB, const std::string& sql, const TParams& params) {
    auto q = DB.CreateQuery();
    if (!Run(*q, sql, params) || q->IsNull(0)) return 0;
    return q->AsInteger(0);
}

// 0 stands for "no date" and is bound as NULL, so a date equal to 0 itself (1899-12-30) is stored
// as NULL. Other dates bind as text like "1980-05-17", which the engine converts.
TFbValue DateValue(TDateTime d) {
    if (d == 0) return nullptr;
    return FormatDateTime("yyyy-mm-dd", d);
}

TFbValue TimeValue(TDateTime t) {
    if (t == 0) return nullptr;
    return FormatDateTime("hh:nn:ss.zzz", t);
}

TFbValue TimestampValue(TDateTime dt) {
    if (dt == 0) return nullptr;
    return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", dt);
}

// Only -1 becomes NULL; 0 is bound as an ordinary id.
TFbValue IdValue(int32_t id) {
    if (id == -1) return nullptr;
    return id;
}

} // namespace pacs_detail

namespace {

// All four values must be equal. A NULL parameter never compares equal in SQL, so a patient with
// no birth date finds no row.
constexpr const char* kMatchSql =
    "select * from pazienti P where P.Cognome=:Cognome AND P.Nome=:Nome AND P.Data_Nascita=:Data_Nascita AND "
    "P.Paziente_ID=:Paziente_ID";

} // namespace

// After Clear, Id is -1 and Sesso is "U". A default-constructed patient has 0 and empty text
// instead.
void TPaziente::Clear() {
    *this = TPaziente();
    Id = -1;
    Sesso = "U";
}

bool TPaziente::Ugual(const TPaziente& a) const {
    return Id == a.Id && Cognome == a.Cognome && Nome == a.Nome && PatientId == a.PatientId && DataNascita == a.DataNascita &&
           Sesso == a.Sesso && Nominativo == a.Nominativo;
}

// Only spaces are trimmed, at both ends: surname "Rossi" with an empty name gives "Rossi", and
// both empty give empty text.
void TPaziente::CalcolaNominativo() {
    const std::string s = Cognome + " " + Nome;
    const size_t b = s.find_first_not_of(' ');
    Nominativo = b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Lengths count UTF-8 characters, not bytes. The first rule that fails sets the message and the
// rest are not checked. An empty Sesso is allowed, and Nominativo may hold up to 255 characters.
bool TPaziente::Check(std::string& errorStr) const {
    errorStr.clear();
    if (Utf8Length(Cognome) > 64) errorStr = msg::PatientSurnameTooLong;
    else if (Utf8Length(Nome) > 64) errorStr = msg::PatientNameTooLong;
    else if (Utf8Length(PatientId) > 64) errorStr = msg::PatientIdTooLong;
    else if (!Sesso.empty() && Sesso != "M" && Sesso != "F" && Sesso != "O" && Sesso != "U") errorStr = msg::PatientSexInvalid;
    else if (Utf8Length(Nominativo) >= 256) errorStr = msg::PatientFullNameTooLong;
    return errorStr.empty();
}

bool TPaziente::Check() const {
    std::string e;
    return Check(e);
}

void TPaziente::CheckRaise() const {
    std::string e;
    if (!Check(e)) throw EKorva(e);
}

// A birth date of 0 or below counts as missing here, although WriteToSegment still writes a
// negative date.
bool TPaziente::TestIsPaziente() const { return !Cognome.empty() && !Nome.empty() && !PatientId.empty() && DataNascita > 0; }

// An incomplete patient is never looked up, so false means either "incomplete" or "no stored
// match".
bool TPaziente::SelectPatient(TFbQuery& qry) const {
    if (!TestIsPaziente()) return false;
    return Run(qry, kMatchSql,
               {{"Cognome", Cognome}, {"Nome", Nome}, {"Data_Nascita", DateValue(DataNascita)}, {"Paziente_ID", PatientId}});
}

// This runs without the TestIsPaziente check and copies the matched row into this patient.
bool TPaziente::FindFromDB(TDBDati& DB) {
    // A patient without a birth date never matches (NULL equals nothing).
    auto q = DB.CreateQuery();
    if (!Run(*q, kMatchSql,
             {{"Cognome", Cognome}, {"Nome", Nome}, {"Data_Nascita", DateValue(DataNascita)}, {"Paziente_ID", PatientId}}))
        return false;
    ReadFromQuery(*q);
    return true;
}

bool TPaziente::Load(TDBDati& DB, int32_t IdKey) {
    return pacs_detail::LoadFirst(*DB.CreateQuery(), "select * from PAZIENTI where ID = :id",
                                  {{"id", IdKey}},
                                  [&](const TFbQuery& q) { ReadFromQuery(q); });
}

void TPaziente::ReadFromQuery(const TFbQuery& q) {
    Id = static_cast<int32_t>(q.AsInteger("ID"));
    Cognome = q.AsString("COGNOME");
    Nome = q.AsString("NOME");
    PatientId = q.AsString("PAZIENTE_ID");
    const size_t d = q.FieldIndex("DATA_NASCITA");
    DataNascita = q.IsNull(d) ? 0 : q.AsDateTime(d);
    Sesso = q.AsString("SESSO");
    Nominativo = q.AsString("NOMINATIVO");
}

int32_t TPaziente::Insert(TDBDati& DB) {
    // Id is set from the generator before the insert runs, so it keeps the new value even if the
    // insert then raises.
    Id = static_cast<int32_t>(DB.NewIdGeneration("GEN_PAZIENTI_ID"));
    auto q = DB.CreateQuery();
    Run(*q,
        "insert into pazienti (ID, COGNOME, NOME, PAZIENTE_ID, DATA_NASCITA, NOMINATIVO, SESSO) values "
        "(:id, :cognome, :nome, :pid, :nascita, :nominativo, :sesso)",
        {{"id", Id},
         {"cognome", Cognome},
         {"nome", Nome},
         {"pid", PatientId},
         {"nascita", DateValue(DataNascita)},
         {"nominativo", Nominativo},
         {"sesso", Sesso}});
    return Id;
}

void TPaziente::Update(TDBDati& DB) {
    auto q = DB.CreateQuery();
    Run(*q,
        "update pazienti set COGNOME=:cognome, NOME=:nome, NOMINATIVO=:nominativo, PAZIENTE_ID=:pid, "
        "DATA_NASCITA=:nascita, SESSO=:sesso where ID=:id",
        {{"cognome", Cognome},
         {"nome", Nome},
         {"nominativo", Nominativo},
         {"pid", PatientId},
         {"nascita", DateValue(DataNascita)},
         {"sesso", Sesso},
         {"id", Id}});
}

// Returns true only when a new row was inserted. On a match, the stored row is overwritten with
// every field of this patient, including Sesso and Nominativo.
bool TPaziente::AddToDB(TDBDati& DB) {
    auto q = DB.CreateQuery();
    if (SelectPatient(*q)) {
        Id = static_cast<int32_t>(q->AsInteger("ID"));
        Update(DB);
        return false;
    }
    Insert(DB);
    return true;
}

bool TPaziente::ModifyToDB(TDBDati& DB, int32_t& IdPatToDelete) {
    IdPatToDelete = 0;
    TPaziente stored;
    stored.Clear();
    // Nothing is written when the stored row already equals this patient in every field.
    if (stored.Load(DB, Id) && stored.Ugual(*this)) return false;
    const int64_t refs = countPrestazioni(DB, Id) + countSudies(DB, Id);
    // With exactly one request or study referring to the row, the row is edited in place. If the
    // new data match another stored patient, this patient takes that row's id instead, and the old
    // id is reported for deletion. With 0 or 2 or more references, AddToDB runs instead, so a
    // shared row is left untouched.
    if (refs == 1) {
        auto q = DB.CreateQuery();
        if (SelectPatient(*q)) {
            const int32_t matched = static_cast<int32_t>(q->AsInteger("ID"));
            // Only another row may be given up; the live one stays.
            if (matched != Id) {
                IdPatToDelete = Id;
                Id = matched;
            }
        }
        // This writes this patient's values into the row now named by Id: its own row, or the
        // matched one.
        Update(DB);
        return false;
    }
    return AddToDB(DB);
}

// A request with this filler number decides the patient: its stored patient must agree on every
// field that is filled in here, or the call raises. Without such a request, a complete patient is
// reused when found and inserted otherwise. An incomplete patient is always inserted as a new row.
int32_t TPaziente::InserimentoDB(TDBDati& DB, const std::string& OFNumber) {
    auto q = DB.CreateQuery();
    if (Run(*q, "select ID, ID_PAZIENTE from PRESTAZIONI where FILLER_NUMBER=:fn", {{"fn", OFNumber}})) {
        const int32_t idPaz = static_cast<int32_t>(q->AsInteger("ID_PAZIENTE"));
        if (!Compare(DB, idPaz)) throw EKorva(msg::RequestTwoPatients);
        Id = idPaz;
    } else if (TestIsPaziente()) {
        if (!FindFromDB(DB)) Insert(DB);
    } else {
        Insert(DB);
    }
    return Id;
}

// Empty fields and a birth date of 0 or below are skipped. Dates are compared by whole days
// through floor, so 1980-05-17 08:00 matches 1980-05-17.
bool TPaziente::Compare(TDBDati& DB, int32_t id) const {
    TPaziente stored;
    if (!stored.Load(DB, id)) return false;
    if (!Cognome.empty() && Cognome != stored.Cognome) return false;
    if (!Nome.empty() && Nome != stored.Nome) return false;
    if (!PatientId.empty() && PatientId != stored.PatientId) return false;
    if (DataNascita > 0 && std::floor(DataNascita) != std::floor(stored.DataNascita)) return false;
    return true;
}

// Only the first PN group and its first two components are used: "Rossi^Mario^^Dr" gives Cognome
// "Rossi" and Nome "Mario".
void TPaziente::ReadFromDicom(const TDataset& dset) {
    Clear();
    Id = -1;
    // The name stays UTF-8 as decoded: no detour through an 8-bit code page.
    const std::string group = TElement::GetGroupPN(dset.GetValueAsStringsDef(tag::PatientName, "", 0), 0);
    Cognome = TElement::GetComponentPN(group, 0);
    Nome = TElement::GetComponentPN(group, 1);
    PatientId = dset.GetValueAsStringsDef(tag::PatientID, "", 0);
    DataNascita = dset.GetValueAsDateTimesDef(tag::PatientBirthDate, 0, 0);
    Sesso = dset.GetValueAsStringsDef(tag::PatientSex, "", 0);
    if (Utf8Length(Sesso) > 1) Sesso.clear();
    CalcolaNominativo();
}

// Reads PID-3, 5, 7 and 8. GetFields lengthens a shorter segment, so reading can grow segPID to
// nine fields.
void TPaziente::ReadFromHL7(THL7Segment& segPID) {
    Clear();
    if (segPID.TypeSegment() != "PID") throw EKorva(msg::Hl7NotPidSegment);
    const THL7Separators& seps = segPID.Separators();
    // A NUL is no character of a name or an identifier, and would cut the
    // value short on its way to the database: the patient is refused.
    auto text = [&](const std::string& s, int field) {
        std::string t = HL7Decode(s, seps);
        if (t.find('\0') != std::string::npos) throw EKorva(msg::Hl7NulInField + std::to_string(field));
        return t;
    };
    try {
        Id = -1;
        THL7Field& name = segPID.GetFields(5);
        // Surname and given name arrive as two components (the standard layout)
        // or as two subcomponents of the first component.
        if (name.GetComponentCount(0) >= 2 && !name.GetComponent(0, 1).empty()) {
            Cognome = text(name.GetSubComponent(0, 0, 0), 5);
            Nome = text(name.GetSubComponent(0, 1, 0), 5);
        } else {
            Cognome = text(name.GetSubComponent(0, 0, 0), 5);
            Nome = text(name.GetSubComponent(0, 0, 1), 5);
        }
        // Text0 takes only the first subcomponent of the first component of the first repetition,
        // so "123^^^HOSP" gives "123".
        PatientId = text(segPID.GetFields(3).Text0(), 3);
        Sesso = text(segPID.GetFields(8).Text0(), 8);
        if (Utf8Length(Sesso) > 1) Sesso.clear();
        // An empty PID-7 gives 0, which means "no birth date".
        DataNascita = HL7ToDate(text(segPID.GetFields(7).Text0(), 7));
        CalcolaNominativo();
    } catch (...) {
        // A patient that could not be read whole is not half read.
        Clear();
        throw;
    }
}

void TPaziente::WriteToSegment(THL7Segment& seg) const {
    const THL7Separators& seps = seg.Separators();
    auto text = [&](const std::string& s) { return HL7Encode(s, seps); };
    // Surname and given name are each encoded on their own and then joined by a bare subcomponent
    // separator. Their own separator characters therefore travel as escape sequences and cannot
    // split them.
    seg.GetFields(5).SetValue(text(Cognome) + seps.SubComponentSep + text(Nome));
    seg.GetFields(3).SetValue(text(PatientId));
    seg.GetFields(8).SetValue(text(Sesso));
    // Dates before 1899-12-30 are negative and are dates all the same.
    seg.GetFields(7).SetValue(DataNascita != 0 ? FormatDateTime("yyyymmdd", DataNascita) : std::string());
}

void TPaziente::Delete(TDBDati& DB, int32_t IdKey) {
    auto q = DB.CreateQuery();
    // Only the patient row is deleted; rows that refer to it are not touched here.
    Run(*q, "delete from pazienti where id=:id", {{"id", IdKey}});
}

int64_t TPaziente::countPrestazioni(TDBDati& DB, int32_t IdPaziente) {
    return CountN(DB, "select count(*) as N from PRESTAZIONI where ID_PAZIENTE=:id", {{"id", IdPaziente}});
}

int64_t TPaziente::countSudies(TDBDati& DB, int32_t IdPaziente) {
    return CountN(DB, "select count(*) as N from STUDI S where S.ID_PAZIENTE=:id", {{"id", IdPaziente}});
}

int64_t TPaziente::countSeries(TDBDati& DB, int32_t IdPaziente) {
    return CountN(DB, "select count(*) as N from STUDI S, SERIE R where S.ID_PAZIENTE=:id and R.ID_STUDIO=S.ID",
                  {{"id", IdPaziente}});
}

int64_t TPaziente::countInstances(TDBDati& DB, int32_t IdPaziente) {
    auto q = DB.CreateQuery();
    // sum() over no series is NULL, which gives -1 here, whereas the count helpers give 0.
    if (!Run(*q, "select sum(R.count_instance) as N from STUDI S, SERIE R where S.ID_PAZIENTE=:id and R.ID_STUDIO=S.ID",
             {{"id", IdPaziente}}) ||
        q->IsNull(0))
        return -1;
    return q->AsInteger(0);
}

} // namespace korva
