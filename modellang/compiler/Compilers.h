#pragma once
// The model compiler: a recursive-descent reader of model files (a program
// with its version, types, tables, counters, menu tree and properties; table
// bodies may live in files of their own, NAME.twc beside the model file), of
// property blocks, and of the expressions, statements and visual objects of
// the model language. It builds the model objects as it reads; after a failure
// the program keeps what was built so far.
//
// Every nested construct (property blocks, menus, expressions, statements,
// panels) counts against one nesting limit, so that hostile input cannot
// exhaust the stack; arrays in constants have their own limit of the same size.
#include <filesystem>
#include <string>
#include <string_view>

#include "modellang/compiler/Expressions.h"
#include "modellang/compiler/ModellangCompilerMessages.h"
#include "modellang/compiler/wcVisualObjects.h"
#include "modellang/grammar/ConstGrammar.h"
#include "modellang/model/wcPrograms.h"

namespace korva::modellang {

class TCompiler : public TConstCompiler {
public:
    static constexpr int MaxNameObject = 20;
    // The word that declares a counter in the model section. It is not a
    // keyword, so it stays free as a name elsewhere.
    static constexpr const char* GeneratorWord = "GENERATOR";

    TCompiler() = default;

    // Compiles a model file into prog. A failure is raised again as
    // "Errore in file <path>, linea <n> pos <n>", CR, and its message.
    static void Scan_program_fromfile(const std::filesystem::path& pathName, TwcProgram& prog);

    // The constant grammar into a value of the value tree.
    using TConstCompiler::Scan_const;
    using TConstCompiler::Scan_listElem;
    using TConstCompiler::TryScan_const;
    void Scan_const(TVariable& v);
    bool TryScan_const(TVariable& v) { return TryRead(Is_const(), [&] { Scan_const(v); }); }
    void Scan_listElem(TVariable& v);

    // ---- model language
    void Scan_program(TwcProgram& prog);
    bool Is_version() const { return IsKeyword("VERSION"); }
    void Scan_version(TwcProgram& prog);
    bool TryScan_version(TwcProgram& prog);

    bool Is_sectionModel() const { return Is_type() || Is_tabledef() || Is_table() || Is_generator(); }
    void Scan_sectionModel(TwcProgram& prog);
    bool TryScan_sectionModel(TwcProgram& prog) { return TryRead(Is_sectionModel(), [&] { Scan_sectionModel(prog); }); }

    bool Is_type() const { return IsKeyword("TYPE"); }
    // A program-level type (owner the program) or a table's own (owner the table).
    void Scan_type(TwcObject& owner);
    bool TryScan_type(TwcObject& owner) { return TryRead(Is_type(), [&] { Scan_type(owner); }); }
    bool Is_tipoBase() const;
    void Scan_tipoBase(TwcType& type);
    bool TryScan_tipoBase(TwcType& type) { return TryRead(Is_tipoBase(), [&] { Scan_tipoBase(type); }); }
    void Scan_listEnum(TwcType& type);
    void Scan_valEnum(TwcType& type);

    bool Is_table() const { return IsKeyword("TABLE"); }
    TwcTable* Scan_table(TwcProgram& prog);
    bool TryScan_table(TwcProgram& prog, TwcTable*& table) { return TryRead(Is_table(), [&] { table = Scan_table(prog); }); }
    bool Is_tabledef() const { return IsKeyword("TABLEDEF"); }
    TwcTable* Scan_tabledef(TwcProgram& prog);
    bool TryScan_tabledef(TwcProgram& prog, TwcTable*& table) { return TryRead(Is_tabledef(), [&] { table = Scan_tabledef(prog); }); }
    void Scan_tablebody(TwcTable& table);
    // Reads the body of a table declared by TABLEDEF from NAME.twc in folder.
    void Scan_table_fromfile(TwcTable& table, const std::filesystem::path& folder);

    bool Is_itemtable() const { return Is_type() || Is_field() || Is_relation() || Is_parag() || Is_index(); }
    void Scan_itemtable(TwcTable& table);
    bool TryScan_itemtable(TwcTable& table) { return TryRead(Is_itemtable(), [&] { Scan_itemtable(table); }); }
    bool Is_field() const { return IsKeyword("FIELD"); }
    void Scan_field(TwcTable& table);
    bool TryScan_field(TwcTable& table) { return TryRead(Is_field(), [&] { Scan_field(table); }); }
    bool Is_relation() const { return IsKeyword("RELATION"); }
    void Scan_relation(TwcTable& table);
    bool TryScan_relation(TwcTable& table) { return TryRead(Is_relation(), [&] { Scan_relation(table); }); }
    bool Is_parag() const { return IsKeyword("PARAG"); }
    void Scan_parag(TwcTable& table);
    bool TryScan_parag(TwcTable& table) { return TryRead(Is_parag(), [&] { Scan_parag(table); }); }
    bool Is_index() const { return IsKeyword("INDEX"); }
    void Scan_index(TwcTable& table);
    bool TryScan_index(TwcTable& table) { return TryRead(Is_index(), [&] { Scan_index(table); }); }

    // GENERATOR name [label] ; in the model section.
    bool Is_generator() const;
    void Scan_generator(TwcProgram& prog);
    bool TryScan_generator(TwcProgram& prog) { return TryRead(Is_generator(), [&] { Scan_generator(prog); }); }

    bool Is_sectionMenu() const { return IsKeyword("MENU"); }
    void Scan_sectionMenu(TwcMenu& menu);
    bool TryScan_sectionMenu(TwcMenu& menu) { return TryRead(Is_sectionMenu(), [&] { Scan_sectionMenu(menu); }); }
    void Scan_itemMenu(TwcMenu& menu);

    bool Is_property() const { return IsKeyword("PROPERTY"); }
    void Scan_property(TwcObject& obj);
    bool TryScan_property(TwcObject& obj);
    // { [element {, element}] } into target (an array value).
    void Scan_listProps(TVariable& target);
    void Scan_elemProp(TVariable& target);
    std::string Scan_nameProp();
    void Scan_valueProp(TVariable& value);

    bool Is_nameObject() const { return IsIdentificatore(MaxNameObject); }
    std::string Scan_nameObject();
    bool TryScan_nameObject(std::string& name) { return TryRead(Is_nameObject(), [&] { name = Scan_nameObject(); }); }
    void Scan_identObject(TwcObject& obj);
    void Scan_identObject(std::string& nome, std::string& etichetta);

    // ---- expressions
    bool Is_expression() { return Is_factor(); }
    void Scan_expression(TExpression& e);
    // An lvalue followed by an assignment operator (look-ahead).
    bool Is_assign();
    void Scan_assign(TExpression& e);
    bool TryScan_assign(TExpression& e) { return TryRead(Is_assign(), [&] { Scan_assign(e); }); }
    bool Is_simpleExpression() { return Is_factor(); }
    void Scan_simpleExpression(TExpression& e);
    bool TryScan_simpleExpression(TExpression& e) { return TryRead(Is_simpleExpression(), [&] { Scan_simpleExpression(e); }); }
    bool Is_boolExpression() { return Is_factor(); }
    void Scan_boolExpression(TExpression& e);
    bool TryScan_boolExpression(TExpression& e) { return TryRead(Is_boolExpression(), [&] { Scan_boolExpression(e); }); }
    bool Is_boolTerm() { return Is_factor(); }
    void Scan_boolTerm(TExpression& e);
    bool TryScan_boolTerm(TExpression& e) { return TryRead(Is_boolTerm(), [&] { Scan_boolTerm(e); }); }
    bool Is_boolFactor() { return Is_factor(); }
    void Scan_boolFactor(TExpression& e);
    bool TryScan_boolFactor(TExpression& e) { return TryRead(Is_boolFactor(), [&] { Scan_boolFactor(e); }); }
    bool Is_AritmExpression() { return Is_factor(); }
    void Scan_AritmExpression(TExpression& e);
    bool TryScan_AritmExpression(TExpression& e) { return TryRead(Is_AritmExpression(), [&] { Scan_AritmExpression(e); }); }
    bool Is_term() { return Is_factor(); }
    void Scan_term(TExpression& e);
    bool TryScan_term(TExpression& e) { return TryRead(Is_term(), [&] { Scan_term(e); }); }
    bool Is_factor();
    void Scan_factor(TExpression& e);
    bool TryScan_factor(TExpression& e) { return TryRead(Is_factor(), [&] { Scan_factor(e); }); }
    bool Is_lvalue() const { return IsSymbol('$'); }
    void Scan_lvalue(TExpression& e);
    bool TryScan_lvalue(TExpression& e) { return TryRead(Is_lvalue(), [&] { Scan_lvalue(e); }); }
    bool Is_variabile() const { return Is_lvalue(); }
    void Scan_variabile(TExpression& e) { Scan_lvalue(e); }
    bool TryScan_variabile(TExpression& e) { return TryRead(Is_variabile(), [&] { Scan_variabile(e); }); }
    bool Is_arrayitem() const { return IsSymbol('[') || IsSymbol('('); }
    void Scan_arrayitem(TExpression& e);
    bool TryScan_arrayitem(TExpression& e) { return TryRead(Is_arrayitem(), [&] { Scan_arrayitem(e); }); }
    // A constant as an opConstRef node.
    void Scan_const(TExpression& e);
    bool TryScan_const(TExpression& e) { return TryRead(Is_const(), [&] { Scan_const(e); }); }
    bool TryScan_expression(TExpression& e);

    // Operator tests: the node kind of the current operator token, or opNull.
    TOpTipo Is_opAssign() const;
    TOpTipo Is_opBoolAdd() const;
    TOpTipo Is_opBoolMul() const;
    TOpTipo Is_opRel() const;
    TOpTipo Is_opAdd() const;
    TOpTipo Is_opMul() const;
    bool Is_opUnary() const;

    // ---- statements
    bool Is_statement();
    void Scan_statement(TInstruction& st);
    bool TryScan_statement(TInstruction& st);
    bool Is_stNull() const { return IsSymbol(';'); }
    void Scan_stNull(TInstruction& st);
    bool TryScan_stNull(TInstruction& st) { return TryRead(Is_stNull(), [&] { Scan_stNull(st); }); }
    bool Is_stCompound() const { return IsSymbol('{'); }
    void Scan_stCompound(TInstruction& st);
    bool TryScan_stCompound(TInstruction& st) { return TryRead(Is_stCompound(), [&] { Scan_stCompound(st); }); }
    bool Is_stIf() const { return IsKeyword("IF"); }
    void Scan_stIf(TInstruction& st);
    bool TryScan_stIf(TInstruction& st) { return TryRead(Is_stIf(), [&] { Scan_stIf(st); }); }
    bool Is_stWhile() const { return IsKeyword("WHILE"); }
    void Scan_stWhile(TInstruction& st);
    bool TryScan_stWhile(TInstruction& st) { return TryRead(Is_stWhile(), [&] { Scan_stWhile(st); }); }
    bool Is_stRepeat() const { return IsKeyword("REPEAT"); }
    void Scan_stRepeat(TInstruction& st);
    bool TryScan_stRepeat(TInstruction& st) { return TryRead(Is_stRepeat(), [&] { Scan_stRepeat(st); }); }
    bool Is_stDoWhile() const { return IsKeyword("DO"); }
    void Scan_stDoWhile(TInstruction& st);
    bool TryScan_stDoWhile(TInstruction& st) { return TryRead(Is_stDoWhile(), [&] { Scan_stDoWhile(st); }); }
    bool Is_stFor() const { return IsKeyword("FOR"); }
    void Scan_stFor(TInstruction& st);
    bool TryScan_stFor(TInstruction& st) { return TryRead(Is_stFor(), [&] { Scan_stFor(st); }); }
    bool Is_stExpression() { return Is_expression(); }
    void Scan_stExpression(TInstruction& st);
    bool TryScan_stExpression(TInstruction& st) { return TryRead(Is_stExpression(), [&] { Scan_stExpression(st); }); }

    // ---- visual objects (created as children of owner)
    bool Is_VisualObj() const { return Is_simpleVisualObj() || Is_compoundVisualObj(); }
    TvcObject* Scan_VisualObj(TwcObject& owner);
    bool TryScan_VisualObj(TwcObject& owner, TvcObject*& obj);
    bool Is_simpleVisualObj() const { return IsKeyword("EDIT"); }
    TvcObject* Scan_simpleVisualObj(TwcObject& owner);
    bool TryScan_simpleVisualObj(TwcObject& owner, TvcObject*& obj) { return TryRead(Is_simpleVisualObj(), [&] { obj = Scan_simpleVisualObj(owner); }); }
    bool Is_compoundVisualObj() const { return IsKeyword("PANEL"); }
    TvcObject* Scan_compoundVisualObj(TwcObject& owner);
    bool TryScan_compoundVisualObj(TwcObject& owner, TvcObject*& obj) { return TryRead(Is_compoundVisualObj(), [&] { obj = Scan_compoundVisualObj(owner); }); }
    // Any number of visual objects, created under the panel and listed in it.
    void Scan_listVisualObjs(TvcObject& panel);
    bool Is_headerBounds() const { return IsSymbol('('); }
    void Scan_headerBounds(TvcObject& obj);
    bool TryScan_headerBounds(TvcObject& obj) { return TryRead(Is_headerBounds(), [&] { Scan_headerBounds(obj); }); }
    bool Is_coord() { return Is_const_integer(); }
    TCoord Scan_coord();
    bool TryScan_coord(TCoord& c) { return TryRead(Is_coord(), [&] { c = Scan_coord(); }); }

private:
    struct Nesting;
    // The table named nome, with its [MULTIREL (a, b)] clause.
    TwcTable* Scan_newTable(TwcProgram& prog, const std::string& nome);
    TwcTable* Scan_tabledef(TwcProgram& prog, TParserCursor& nameAt);
    // The levels of the conditional expression; with first set, the node
    // already holds the level's first operand (an lvalue read once).
    void Scan_conditional(TExpression& e, bool first);
    void Scan_orLevel(TExpression& e, bool first);
    void Scan_andLevel(TExpression& e, bool first);
    void Scan_relLevel(TExpression& e, bool first);
    void Scan_sumLevel(TExpression& e, bool first);
    void Scan_termLevel(TExpression& e, bool first);
    // The operator token for `kind` has been read: push e down, read the right side.
    template <class F>
    void Binary(TExpression& e, TOpTipo kind, F&& readRight);
    void Scan_assignRest(TExpression& e, TOpTipo op);
    void ScanOperatorToken();
    void Scan_coords(TvcObject& obj);
    // The error about a name read earlier, placed at that name.
    [[noreturn]] void ErrorName(const TParserCursor& at, const char* pattern, std::string_view name);

    int FNesting = 0;
    // Where the last name read by Scan_nameObject began.
    TParserCursor FNameAt;
};

// Reads a property list in braces into the object's property tree.
void CompileProperty(TwcObject& obj, std::string_view source);

} // namespace korva::modellang
