/*
 * Reads the model language by recursive descent and builds the model objects while reading.
 * Scan_program_fromfile gives each file a fresh compiler and re-raises any EKorva with the file
 * path, line and position in front. Scan_program reads the program header, version, model section,
 * menu tree and properties, in that order. TABLEDEF tables are only created in the model section.
 * Their bodies are read afterwards from NAME.twc beside the model file, each by a separate
 * compiler, and any failure is reported at the table's name in the model file. Scan_nameObject
 * records in FNameAt where each name began, so later duplicate and not-found errors point back at
 * that name.
 */
#include "modellang/compiler/Compilers.h"

#include "modellang/compiler/Compilers_detail.h"

#include <system_error>

#include "platform/asciicase.h"
#include "platform/error.h"

namespace korva::modellang {

namespace {


// A file beside the model file; a medium written elsewhere may differ in case.
std::filesystem::path FindTableFile(const std::filesystem::path& folder, const std::string& name) {
    // The exact path is tried first; for example, table ORDERS gives ORDERS.twc. Only if that file
    // is missing is the folder scanned, with an ASCII case-insensitive comparison of file names.
    const std::string file = name + ".twc";
    std::filesystem::path exact = folder / file;
    std::error_code ec;
    if (std::filesystem::exists(exact, ec)) return exact;
    // An empty folder means the model file had no directory part, so the scan uses the current
    // directory.
    const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (SameTextAscii(entry.path().filename().string(), file)) return entry.path();
    }
    // When nothing matches, the exact path is still returned, so the caller always gets a path to
    // open.
    return exact;
}

// The place, then the error after ": " (a bare CR would send a terminal's
// cursor back over the place).
std::string InFileMessage(const std::string& path, int32_t line, int32_t pos, const char* what) {
    return FormatMsgN(msg::ErrInFile, {path, std::to_string(line), std::to_string(pos)}) + ": " + what;
}

} // namespace


// The error is raised at the cursor given, not at the current token, which may already be past the
// name.
void TCompiler::ErrorName(const TParserCursor& at, const char* pattern, std::string_view name) { ErrorAt(at, FormatMsg(pattern, name)); }

// ---------------------------------------------------------------- constants

void TCompiler::Scan_const(TVariable& v) {
    // Wraps v in a builder so the inherited constant grammar writes straight into the value tree.
    auto b = TVariable::NewBuilder(v);
    TConstCompiler::Scan_const(*b);
}

void TCompiler::Scan_listElem(TVariable& v) {
    auto b = TVariable::NewBuilder(v);
    TConstCompiler::Scan_listElem(*b);
}

// ---------------------------------------------------------------- names

std::string TCompiler::Scan_nameObject() {
    // When the current token is an identifier longer than MaxNameObject (20), ErrNameLength is
    // raised before the token is consumed.
    if (IsIdentificatore(0) && TokenAnsiString().size() > static_cast<size_t>(MaxNameObject))
        Error(FormatMsg(msg::ErrNameLength, std::to_string(MaxNameObject)));
    // Saved before the name is consumed, so that later errors about this name can be placed at its
    // start.
    FNameAt = GetCursor();
    std::string word, ch;
    // The message carries the word and the character that IdentRunsOutsideAscii filled in.
    if (IdentRunsOutsideAscii(word, ch)) Error(FormatMsgN(msg::ErrNameCharacter, {word, ch}));
    // Names are upper-cased in ASCII, so "Orders" and "ORDERS" are the same name in every later
    // lookup.
    return UpperAscii(ScanIdentificatore(MaxNameObject));
}

void TCompiler::Scan_identObject(std::string& nome, std::string& etichetta) {
    nome = Scan_nameObject();
    // Cleared first so that a label left in a reused string is not taken for this object's label.
    etichetta.clear();
    TryScanString(etichetta);
}

void TCompiler::Scan_identObject(TwcObject& obj) {
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    obj.SetNome(nome);
    // An empty label leaves the object's label untouched.
    if (!etichetta.empty()) obj.SetEtichetta(etichetta);
}

// ---------------------------------------------------------------- program

void TCompiler::Scan_program_fromfile(const std::filesystem::path& pathName, TwcProgram& prog) {
    // c lives outside the try so that the catch can still read its path and its last position.
    TCompiler c;
    try {
        c.InitFromFile(pathName);
        c.Scan_program(prog);
    } catch (const EKorva& e) {
        // If the failure came before the compiler knew its path, the absolute form of the argument
        // is used instead.
        const std::string path = c.PathName().empty() ? std::filesystem::absolute(pathName).string() : c.PathName();
        throw EKorva(InFileMessage(path, c.SourceLine(), c.SourcePos(), e.what()));
    }
}

void TCompiler::Scan_program(TwcProgram& prog) {
    // Every part between the braces is optional, but the parts must come in the order version,
    // model section, menu, properties.
    ScanKeyword("PROGRAM");
    Scan_identObject(prog);
    ScanSymbol('{');
    TryScan_version(prog);
    if (Is_sectionModel()) Scan_sectionModel(prog);
    if (Is_sectionMenu()) Scan_sectionMenu(prog.RootMenu());
    TryScan_property(prog);
    ScanSymbol('}');
    // Names the schema derives must fit the database and not collide.
    prog.CheckDbNames();
}

void TCompiler::Scan_version(TwcProgram& prog) {
    // Read as 64-bit so that no number wraps into the 16-bit range.
    auto number = [this]() {
        if (!IsInteger()) Error(msg::ErrInteger);
        uint16_t n = TwcProgram::CheckVersionNumber(TokenInt());
        NextToken();
        return n;
    };
    ScanKeyword("VERSION");
    prog.SetVersion(number());
    // SUBVERSION is allowed only after VERSION, and RELEASE only after SUBVERSION, as in VERSION 2
    // SUBVERSION 1 RELEASE 5;.
    if (TryScanKeyword("SUBVERSION")) {
        prog.SetSubVersion(number());
        if (TryScanKeyword("RELEASE")) prog.SetRelease(number());
    }
    ScanSymbol(';');
}

bool TCompiler::TryScan_version(TwcProgram& prog) {
    if (!Is_version()) return false;
    Scan_version(prog);
    return true;
}

void TCompiler::Scan_sectionModel(TwcProgram& prog) {
    // Each TABLEDEF table is paired with the cursor of its name, so that a later failure in its
    // file can be placed there.
    std::vector<std::pair<TwcTable*, TParserCursor>> fromFile;
    do {
        if (Is_type()) {
            Scan_type(prog);
        } else if (Is_tabledef()) {
            TParserCursor at;
            TwcTable* t = Scan_tabledef(prog, at);
            fromFile.emplace_back(t, at);
        } else if (Is_table()) {
            Scan_table(prog);
        } else if (Is_generator()) {
            Scan_generator(prog);
        } else {
            Error(FormatMsg(msg::ErrKeywordN, "TABLE"));
        }
    } while (Is_sectionModel());
    // Table files are read only after the whole section, so every table of the section exists by
    // then. With no path known, the folder is empty and FindTableFile searches the current
    // directory.
    const std::filesystem::path folder =
        PathName().empty() ? std::filesystem::path() : std::filesystem::path(PathName()).parent_path();
    // A table file's error is placed at the table's name in its tabledef.
    for (const auto& [t, at] : fromFile) {
        try {
            Scan_table_fromfile(*t, folder);
        } catch (const EKorva& e) {
            ErrorAt(at, e.what());
        }
    }
}

// ---------------------------------------------------------------- types

bool TCompiler::Is_tipoBase() const {
    // ENUM and SET count as base types as well; they are followed by a list of values in
    // parentheses.
    for (const char* k : {"BOOLEAN", "INTEGER", "FLOAT", "DATE", "TIME", "BINARY", "DECIMAL", "STRING", "ENUM", "SET"})
        if (IsKeyword(k)) return true;
    return false;
}

void TCompiler::Scan_tipoBase(TwcType& type) {
    const std::string k = ScanKeyword();
    // Reads the (n) that follows DECIMAL and STRING.
    auto length = [this]() {
        ScanSymbol('(');
        int32_t n = ScanInteger();
        ScanSymbol(')');
        return n;
    };
    if (k == "BOOLEAN") {
        type.SetTipo(tpBoolean);
    } else if (k == "INTEGER") {
        type.SetTipo(tpInteger);
    } else if (k == "FLOAT") {
        type.SetTipo(tpFloat);
    } else if (k == "DATE") {
        type.SetTipo(tpDate);
    } else if (k == "TIME") {
        type.SetTipo(tpTime);
    } else if (k == "BINARY") {
        type.SetTipo(tpBinary);
    } else if (k == "DECIMAL") {
        type.SetType(tpDecimal, length());
    } else if (k == "STRING") {
        type.SetType(tpString, length());
    } else if (k == "ENUM" || k == "SET") {
        TwcEnumType t = k == "ENUM" ? tpEnum : tpSet;
        // A fresh value table even when the type already had this kind.
        type.SetTipo(tpInteger);
        type.SetTipo(t);
        Scan_listEnum(type);
    } else {
        Error(msg::ErrTypeDecl);
    }
}

void TCompiler::Scan_listEnum(TwcType& type) {
    ScanSymbol('(');
    Scan_valEnum(type);
    while (TryScanSymbol(',')) Scan_valEnum(type);
    ScanSymbol(')');
}

void TCompiler::Scan_valEnum(TwcType& type) {
    // Each value has the form integer = text [code]. For example, 1 = "Red" "R" gives AddValue(1,
    // "R", "Red"), while 2 = "Blue" gives AddValue(2, "Blue", "Blue").
    int32_t id = ScanInteger();
    ScanSymbol('=');
    // integer = text [code]: two strings standing apart are the text and the
    // code, not one joined text.
    std::string valore, sigla;
    bool hasSigla = false;
    if (!TryScanStringPair(valore, sigla, hasSigla)) Error(msg::ErrString);
    if (!hasSigla) sigla = valore;
    type.AddValue(id, sigla, valore);
}

void TCompiler::Scan_type(TwcObject& owner) {
    ScanKeyword("TYPE");
    // The owner decides where the type goes: into a table, into the program, or, for any other
    // owner, as a new child with no duplicate check.
    auto* table = dynamic_cast<TwcTable*>(&owner);
    auto* prog = dynamic_cast<TwcProgram*>(&owner);
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    if (table ? table->FindType(nome) != nullptr : prog && prog->FindType(nome) != nullptr)
        ErrorName(FNameAt, msg::ErrTypeExists, nome);
    // The type is attached before its definition is read, so after a failure it stays in its owner
    // half-built.
    TwcType* type = table ? table->AddType() : prog ? prog->AddType() : owner.MakeChild<TwcType>();
    type->SetNome(nome);
    if (!etichetta.empty()) type->SetEtichetta(etichetta);
    ScanSymbol('=');
    if (Is_tipoBase()) {
        Scan_tipoBase(*type);
    } else if (IsIdentificatore(0)) {
        const std::string ref = Scan_nameObject();
        // In a table, TYPE CODE = CODE first finds the new type itself, because FindDefType
        // searches the table's own types. The next line then turns to the program's CODE instead.
        const TwcType* from = table ? table->FindDefType(ref) : prog ? prog->FindType(ref) : nullptr;
        // A table's type may take the name of the program's type it copies.
        if (from == type && table && table->Program()) from = table->Program()->FindType(ref);
        if (!from || from == type) ErrorName(FNameAt, msg::ErrTypeNotFound, ref);
        type->CopyFrom(*from);
    } else {
        Error(msg::ErrTypeDecl);
    }
    TryScan_property(*type);
    ScanSymbol(';');
}

// ---------------------------------------------------------------- tables

TwcTable* TCompiler::Scan_newTable(TwcProgram& prog, const std::string& nome) {
    // The duplicate check runs before any MULTIREL names are read, while FNameAt still marks the
    // table's name.
    if (prog.FindTable(nome)) ErrorName(FNameAt, msg::ErrTableExists, nome);
    if (!TryScanKeyword("MULTIREL")) return prog.AddTable(nome);
    ScanSymbol('(');
    std::string t1 = Scan_nameObject();
    ScanSymbol(',');
    std::string t2 = Scan_nameObject();
    ScanSymbol(')');
    return prog.AddTableMultiRel(nome, t1, t2);
}

TwcTable* TCompiler::Scan_table(TwcProgram& prog) {
    ScanKeyword("TABLE");
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    TwcTable* table = Scan_newTable(prog, nome);
    if (!etichetta.empty()) table->SetEtichetta(etichetta);
    Scan_tablebody(*table);
    return table;
}

TwcTable* TCompiler::Scan_tabledef(TwcProgram& prog) {
    TParserCursor at;
    return Scan_tabledef(prog, at);
}

TwcTable* TCompiler::Scan_tabledef(TwcProgram& prog, TParserCursor& nameAt) {
    ScanKeyword("TABLEDEF");
    std::string nome = Scan_nameObject();
    // The place is copied at once, because the MULTIREL names read by Scan_newTable overwrite
    // FNameAt.
    nameAt = FNameAt;
    TwcTable* table = Scan_newTable(prog, nome);
    ScanSymbol(';');
    return table;
}

void TCompiler::Scan_tablebody(TwcTable& table) {
    ScanSymbol('{');
    while (Is_itemtable()) Scan_itemtable(table);
    TryScan_property(table);
    ScanSymbol('}');
}

void TCompiler::Scan_table_fromfile(TwcTable& table, const std::filesystem::path& folder) {
    // A separate compiler reads the file, so cursors and error places inside it refer to the table
    // file. The header there is TABLE name [label], followed by (t1, t2) for a MULTIREL table, and
    // then the body.
    TCompiler c;
    try {
        c.InitFromFile(FindTableFile(folder, table.Nome()));
        c.ScanKeyword("TABLE");
        std::string nome, etichetta;
        c.Scan_identObject(nome, etichetta);
        // The name in the file must equal the TABLEDEF name. The match is exact after
        // upper-casing, even though the file itself was found without regard to case.
        if (nome != table.Nome()) c.ErrorAt(c.FNameAt, FormatMsgN(msg::ErrTableFileName, {nome, table.Nome()}));
        if (!etichetta.empty()) table.SetEtichetta(etichetta);
        // A MULTIREL table's file repeats both linked tables, and each is checked against the
        // tables given in its TABLEDEF.
        if (auto* m = dynamic_cast<TwcTableMultiRel*>(&table)) {
            c.ScanSymbol('(');
            std::string t1 = c.Scan_nameObject();
            if (t1 != m->Table1()->Nome()) c.ErrorAt(c.FNameAt, FormatMsgN(msg::ErrLinkedTable, {t1, m->Table1()->Nome()}));
            c.ScanSymbol(',');
            std::string t2 = c.Scan_nameObject();
            if (t2 != m->Table2()->Nome()) c.ErrorAt(c.FNameAt, FormatMsgN(msg::ErrLinkedTable, {t2, m->Table2()->Nome()}));
            c.ScanSymbol(')');
        }
        c.Scan_tablebody(table);
    } catch (const EKorva& e) {
        const std::string path =
            c.PathName().empty() ? (folder / (table.Nome() + ".twc")).string() : c.PathName();
        // Raised from the outer compiler, so Scan_sectionModel catches it and places it at the
        // TABLEDEF name. The message then holds both places.
        Error(InFileMessage(path, c.SourceLine(), c.SourcePos(), e.what()));
    }
}

void TCompiler::Scan_itemtable(TwcTable& table) {
    if (Is_type())
        Scan_type(table);
    else if (Is_field())
        Scan_field(table);
    else if (Is_relation())
        Scan_relation(table);
    else if (Is_parag())
        Scan_parag(table);
    else if (Is_index())
        Scan_index(table);
    else
        Error(msg::ErrItemTable);
}

void TCompiler::Scan_field(TwcTable& table) {
    ScanKeyword("FIELD");
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    const TParserCursor nameAt = FNameAt;
    if (table.FindField(nome)) ErrorName(nameAt, msg::ErrFieldExists, nome);
    // The field starts with no type, and its own wcType is then filled in place from a base type
    // or a copy of a named type.
    TwcField* field = table.AddField(nome, static_cast<const TwcType*>(nullptr));
    if (!etichetta.empty()) field->SetEtichetta(etichetta);
    if (TryScanSymbol('*')) field->SetRequired(true);
    ScanSymbol(':');
    if (Is_tipoBase()) {
        Scan_tipoBase(field->wcType());
    } else if (IsIdentificatore(0)) {
        const std::string ref = Scan_nameObject();
        const TwcType* from = table.FindDefType(ref);
        if (!from) ErrorName(FNameAt, msg::ErrTypeNotFound, ref);
        field->wcType().CopyFrom(*from);
    } else {
        Error(msg::ErrTypeDecl);
    }
    if (TryScanKeyword("INDEX")) {
        // '!' makes the index unique, and the order is ascending unless DESC follows.
        bool unico = TryScanSymbol('!');
        bool asc = true;
        if (TryScanKeyword("DESC"))
            asc = false;
        else
            TryScanKeyword("ASC");
        if (table.FindIndice(nome)) ErrorName(nameAt, msg::ErrIndexExists, nome);
        // The index takes the field's name, which is why its uniqueness is checked among indexes.
        table.AddIndiceOnField(nome, asc, unico);
    }
    // The type's properties are copied first, so the field's own PROPERTY block is read on top of
    // them.
    if (field->wcType().HasPropers()) field->Propers().Assign(field->wcType().Propers());
    TryScan_property(*field);
    ScanSymbol(';');
}

void TCompiler::Scan_relation(TwcTable& table) {
    ScanKeyword("RELATION");
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    if (table.FindRelation(nome)) ErrorName(FNameAt, msg::ErrRelationExists, nome);
    TwcEnumRel kind;
    // The longest arrow is tried first, so that ">>>" is not read as ">" followed by ">>".
    if (TryScanSequenceSymbol(">>>"))
        kind = reOwnerChild;
    else if (TryScanSequenceSymbol(">>"))
        kind = reVincolante;
    else if (TryScanSymbol('>'))
        kind = reSemplice;
    else
        Error(msg::ErrRelationKind);
    // A '*' before the target marks the relation as not null.
    bool notNull = TryScanSymbol('*');
    std::string target = Scan_nameObject();
    const TParserCursor targetAt = FNameAt;
    TwcRelazione* r = nullptr;
    try {
        r = table.AddRelation(nome, target, kind, notNull);
    } catch (const EKorva& e) {
        ErrorAt(targetAt, e.what());  // at the name, not at what follows it
    }
    if (!etichetta.empty()) r->SetEtichetta(etichetta);
    TryScan_property(*r);
    ScanSymbol(';');
}

void TCompiler::Scan_parag(TwcTable& table) {
    ScanKeyword("PARAG");
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    if (table.FindParag(nome)) ErrorName(FNameAt, msg::ErrParagExists, nome);
    TwcList* p = table.AddParag(nome);
    if (!etichetta.empty()) p->SetEtichetta(etichetta);
    ScanSymbol(';');
}

void TCompiler::Scan_index(TwcTable& table) {
    ScanKeyword("INDEX");
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    if (table.FindIndice(nome)) ErrorName(FNameAt, msg::ErrIndexExists, nome);
    TwcIndex* idx = table.AddIndice(nome);
    if (!etichetta.empty()) idx->SetEtichetta(etichetta);
    ScanSymbol('(');
    // At least one field or relation name is required, and the names are added in the order
    // written.
    do idx->AddFieldOrRelaz(Scan_nameObject());
    while (TryScanSymbol(','));
    ScanSymbol(')');
    // The same '!' and ASC or DESC suffix as the index clause of a field.
    if (TryScanSymbol('!')) idx->SetIsUnico(true);
    if (TryScanKeyword("DESC"))
        idx->SetIsAsc(false);
    else
        TryScanKeyword("ASC");
    ScanSymbol(';');
}

bool TCompiler::Is_generator() const {
    // The word is compared as an identifier without regard to ASCII case, since it is not a
    // keyword.
    return Token() == tkIdent && SameTextAscii(TokenAnsiString(), GeneratorWord);
}

void TCompiler::Scan_generator(TwcProgram& prog) {
    if (!Is_generator()) Error(FormatMsg(msg::ErrKeywordN, GeneratorWord));
    NextToken();
    std::string nome, etichetta;
    Scan_identObject(nome, etichetta);
    if (prog.FindContatore(nome)) ErrorName(FNameAt, msg::ErrCounterExists, nome);
    TwcContatore* c = prog.AddContatore(nome);
    if (!etichetta.empty()) c->SetEtichetta(etichetta);
    ScanSymbol(';');
}

// ---------------------------------------------------------------- menus

void TCompiler::Scan_sectionMenu(TwcMenu& menu) {
    // n counts this menu level against the nesting limit, and a submenu adds one level each time
    // Scan_itemMenu recurses back here.
    Nesting n(*this);
    ScanKeyword("MENU");
    ScanSymbol('{');
    // At least one item is required, so MENU {} fails while reading the first item's name.
    do Scan_itemMenu(menu);
    while (!IsSymbol('}'));
    ScanSymbol('}');
}

void TCompiler::Scan_itemMenu(TwcMenu& menu) {
    // The item is attached with an empty name and label, and Scan_identObject then fills them in.
    TwcMenu* item = menu.AddMenu("", "");
    Scan_identObject(*item);
    ScanSymbol(':');
    if (TryScanKeyword("NULL")) {
        item->SetTipoMenu(tmNone);
    } else if (TryScanKeyword("LOGOUT")) {
        item->SetTipoMenu(tmLogout);
    } else if (TryScanKeyword("EXIT")) {
        item->SetTipoMenu(tmExit);
    } else if (TryScanKeyword("TABLE")) {
        std::string nome = Scan_nameObject();
        // Tables are looked up from the menu's root object. When that root is not a TwcProgram,
        // every TABLE item fails as not found.
        auto* root = dynamic_cast<TwcProgram*>(item->GetRootObj());
        TwcTable* t = root ? root->FindTable(nome) : nullptr;
        if (!t) ErrorName(FNameAt, msg::ErrTableNotFound, nome);
        item->SetTipoMenu(tmTable);
        item->SetObjParam(t);
    } else if (TryScanKeyword("FRAME")) {
        item->SetTipoMenu(tmFrame);
        // FRAME and FORM store an external name that is not checked against the model.
        item->SetNameExt(ScanIdentificatore(0));
    } else if (TryScanKeyword("FORM")) {
        item->SetTipoMenu(tmForm);
        item->SetNameExt(ScanIdentificatore(0));
    } else if (Is_sectionMenu()) {
        Scan_sectionMenu(*item);
    } else {
        Error(msg::ErrMenuItem);
    }
    TryScan_property(*item);
    ScanSymbol(';');
}

// ---------------------------------------------------------------- properties

void TCompiler::Scan_property(TwcObject& obj) {
    ScanKeyword("PROPERTY");
    Scan_listProps(obj.Propers());
}

bool TCompiler::TryScan_property(TwcObject& obj) {
    if (!Is_property()) return false;
    Scan_property(obj);
    return true;
}

void TCompiler::Scan_listProps(TVariable& target) {
    Nesting n(*this);
    // target is made an array so that elements can be added by key; an existing array keeps its
    // elements.
    if (!target.IsArray()) target.AssignArray();
    ScanSymbol('{');
    // An empty {} is allowed and leaves the array as it was.
    if (!IsSymbol('}')) {
        Scan_elemProp(target);
        while (TryScanSymbol(',')) Scan_elemProp(target);
    }
    ScanSymbol('}');
}

void TCompiler::Scan_elemProp(TVariable& target) {
    std::string key = Scan_nameProp();
    // A fresh value replaces one of the same key in its position.
    auto value = std::make_unique<TVariable>();
    // A key with no '=' is stored with an empty new value.
    if (TryScanSymbol('=')) Scan_valueProp(*value);
    target.AddElement(key, std::move(value));
}

std::string TCompiler::Scan_nameProp() {
    // Unlike object names, property names are neither upper-cased nor limited in length.
    if (Token() != tkIdent) Error(msg::ErrPropName);
    std::string name = TokenAnsiString();
    NextToken();
    return name;
}

void TCompiler::Scan_valueProp(TVariable& value) {
    // A nested { } becomes an array value read by Scan_listProps, which counts it against the
    // nesting limit.
    if (IsSymbol('{')) {
        value.AssignArray();
        Scan_listProps(value);
        return;
    }
    auto b = TVariable::NewBuilder(value);
    Scan_const_scalare(*b);
}

void CompileProperty(TwcObject& obj, std::string_view source) {
    // Compiles source text on its own with a fresh compiler; the text must be a braced list, and
    // its elements go into obj's properties.
    TCompiler c;
    c.Init(source);
    c.Scan_listProps(obj.Propers());
}

} // namespace korva::modellang
