// The model compiler's readers of expressions, statements and visual objects.
#include "modellang/compiler/Compilers.h"

#include "modellang/compiler/Compilers_detail.h"

#include "platform/error.h"

namespace korva::modellang {


// ---------------------------------------------------------------- operators

TOpTipo TCompiler::Is_opAssign() const {
    // A lone '=' is a single-symbol token. Longer operators arrive as one sequence token and are
    // matched exactly against the table, so ">>=" gives opAssignShr.
    if (IsSymbol('=')) return opAssignCopy;
    if (!IsSequenceSymbol()) return opNull;
    static const std::pair<const char*, TOpTipo> ops[] = {
        {"=&", opAssignRef},     {"+=", opAssignPiu},     {"-=", opAssignMeno},   {"*=", opAssignMult},
        {"/=", opAssignDiv},     {"%=", opAssignMod},     {"&=", opAssignBitAnd}, {"|=", opAssignBitOr},
        {"^=", opAssignBitXor}, {">>=", opAssignShr}, {"<<=", opAssignShl}};
    for (const auto& [s, op] : ops)
        if (IsSequenceSymbol(s)) return op;
    return opNull;
}

TOpTipo TCompiler::Is_opBoolAdd() const {
    // OR and XOR share one level, so "a OR b XOR c" groups as (a OR b) XOR c.
    if (IsSequenceSymbol("||") || IsKeyword("OR")) return opBoolOr;
    if (IsKeyword("XOR")) return opBoolXor;
    return opNull;
}

TOpTipo TCompiler::Is_opBoolMul() const { return IsSequenceSymbol("&&") || IsKeyword("AND") ? opBoolAnd : opNull; }

// All relational operators share one level and chain to the left: "a < b == c" reads as (a < b) ==
// c.
TOpTipo TCompiler::Is_opRel() const {
    if (IsSymbol('<')) return opRelMinore;
    if (IsSymbol('>')) return opRelMaggiore;
    if (!IsSequenceSymbol()) return opNull;
    static const std::pair<const char*, TOpTipo> ops[] = {
        {"<=", opRelMinoreUguale}, {">=", opRelMaggioreUguale},  {"==", opRelUguale},
        {"!=", opRelDiverso},      {"===", opRelUgualeStretto}, {"!==", opRelDiversoStretto}};
    for (const auto& [s, op] : ops)
        if (IsSequenceSymbol(s)) return op;
    return opNull;
}

TOpTipo TCompiler::Is_opAdd() const {
    if (IsSymbol('+')) return opPiu;
    if (IsSymbol('-')) return opMeno;
    if (IsSymbol('|')) return opBitOr;
    if (IsSymbol('^')) return opBitXor;
    // '.' concatenation binds like '+' and '-'.
    if (IsSymbol('.')) return opConcatenamento;
    return opNull;
}

// Shifts and DIV/MOD sit at the multiplicative level, so "1 + 2 << 3" reads as 1 + (2 << 3).
TOpTipo TCompiler::Is_opMul() const {
    if (IsSymbol('*')) return opMult;
    if (IsSymbol('/')) return opDiv;
    if (IsSymbol('&')) return opBitAnd;
    if (IsKeyword("DIV")) return opIntDiv;
    if (IsSymbol('%') || IsKeyword("MOD")) return opMod;
    if (IsSequenceSymbol(">>") || IsKeyword("SHR")) return opShr;
    if (IsSequenceSymbol("<<") || IsKeyword("SHL")) return opShl;
    return opNull;
}

// Only detects a unary operator; Scan_factor picks the node kind.
bool TCompiler::Is_opUnary() const {
    return IsSymbol('+') || IsSymbol('-') || IsSymbol('!') || IsSymbol('~') || IsKeyword("NOT") || IsKeyword("NOTBIT");
}

// ---------------------------------------------------------------- expressions

template <class F>
void TCompiler::Binary(TExpression& e, TOpTipo kind, F&& readRight) {
    // Turns e into a binary node in place. The operator token is consumed, operand 1 is taken from
    // e before SetTipo changes its kind, then readRight fills operand 2. Called in a loop, this
    // builds left-leaning trees: "a - b - c" gives (a - b) - c.
    NextToken();
    e.CopyToOperando(1);
    e.SetTipo(kind);
    readRight(e.Operando2());
}

void TCompiler::Scan_expression(TExpression& e) {
    Nesting n(*this);
    // Expressions not starting with an lvalue go straight to the conditional chain.
    if (!Is_lvalue()) {
        Scan_conditional(e, false);
        return;
    }
    // The lvalue is read once; what follows decides between an assignment
    // and an expression that starts with it.
    Scan_lvalue(e);
    // The right side of an assignment is a whole expression, so "a = b = c" nests to the right.
    if (TOpTipo op = Is_opAssign(); op != opNull) {
        Scan_assignRest(e, op);
        return;
    }
    // first=true tells the lower levels that e already holds the leftmost factor, the lvalue just
    // read.
    Scan_conditional(e, true);
}

bool TCompiler::TryScan_expression(TExpression& e) {
    if (!Is_expression()) return false;
    Scan_expression(e);
    return true;
}

void TCompiler::Scan_assignRest(TExpression& e, TOpTipo op) {
    Binary(e, op, [this](TExpression& right) { Scan_expression(right); });
}

// Lookahead only: the cursor is saved, the lvalue is parsed into a throwaway node, an assignment
// operator is checked, and the cursor is restored, so no tokens are consumed.
bool TCompiler::Is_assign() {
    if (!Is_lvalue()) return false;
    const TParserCursor c = GetCursor();
    TExpression scratch;
    Scan_lvalue(scratch);
    const bool ok = Is_opAssign() != opNull;
    SetCursor(c);
    return ok;
}

void TCompiler::Scan_assign(TExpression& e) {
    Nesting n(*this);
    Scan_lvalue(e);
    TOpTipo op = Is_opAssign();
    // An lvalue not followed by an assignment operator is reported as ErrFactor.
    if (op == opNull) Error(msg::ErrFactor);
    Scan_assignRest(e, op);
}

void TCompiler::Scan_conditional(TExpression& e, bool first) {
    Scan_orLevel(e, first);
    if (!IsSymbol('?')) return;
    // The condition becomes operand 1 and the yes branch operand 2. After ':' the no branch goes
    // to operand 3. Both branches are full expressions, so nested conditionals group to the right.
    Binary(e, opIfThen, [this](TExpression& yes) { Scan_expression(yes); });
    ScanSymbol(':');
    Scan_expression(e.Operando3());
}

void TCompiler::Scan_orLevel(TExpression& e, bool first) {
    Scan_andLevel(e, first);
    for (TOpTipo op; (op = Is_opBoolAdd()) != opNull;)
        Binary(e, op, [this](TExpression& r) { Scan_andLevel(r, false); });
}

void TCompiler::Scan_andLevel(TExpression& e, bool first) {
    Scan_relLevel(e, first);
    for (TOpTipo op; (op = Is_opBoolMul()) != opNull;)
        Binary(e, op, [this](TExpression& r) { Scan_relLevel(r, false); });
}

void TCompiler::Scan_relLevel(TExpression& e, bool first) {
    Scan_sumLevel(e, first);
    for (TOpTipo op; (op = Is_opRel()) != opNull;)
        Binary(e, op, [this](TExpression& r) { Scan_sumLevel(r, false); });
}

void TCompiler::Scan_sumLevel(TExpression& e, bool first) {
    Scan_termLevel(e, first);
    for (TOpTipo op; (op = Is_opAdd()) != opNull;)
        Binary(e, op, [this](TExpression& r) { Scan_termLevel(r, false); });
}

void TCompiler::Scan_termLevel(TExpression& e, bool first) {
    // With first true the factor is not read again, because Scan_expression already put it in e.
    // Every right operand passes false.
    if (!first) Scan_factor(e);
    for (TOpTipo op; (op = Is_opMul()) != opNull;)
        Binary(e, op, [this](TExpression& r) { Scan_factor(r); });
}

// These entry points start parsing at a given precedence level with no factor pre-read.
void TCompiler::Scan_simpleExpression(TExpression& e) {
    Nesting n(*this);
    Scan_conditional(e, false);
}
void TCompiler::Scan_boolExpression(TExpression& e) { Scan_orLevel(e, false); }
void TCompiler::Scan_boolTerm(TExpression& e) { Scan_andLevel(e, false); }
void TCompiler::Scan_boolFactor(TExpression& e) { Scan_relLevel(e, false); }
void TCompiler::Scan_AritmExpression(TExpression& e) { Scan_sumLevel(e, false); }
void TCompiler::Scan_term(TExpression& e) { Scan_termLevel(e, false); }

bool TCompiler::Is_factor() { return Is_lvalue() || Is_const() || Is_opUnary() || IsSymbol('('); }

void TCompiler::Scan_factor(TExpression& e) {
    Nesting n(*this);
    if (Is_lvalue()) {
        Scan_lvalue(e);
    } else if (Is_const()) {
        Scan_const(e);
    } else if (TryScanSymbol('+')) {
        Scan_factor(e);
    } else if (Is_opUnary()) {
        // '-' negates. '!' and NOT give boolean not. The remaining unary operators, '~' and
        // NOTBIT, give bitwise not.
        const TOpTipo kind = IsSymbol('-') ? opNegate : (IsSymbol('!') || IsKeyword("NOT")) ? opBoolNot : opBitNot;
        NextToken();
        e.SetTipo(kind);
        Scan_factor(e.Operando1());
    } else if (TryScanSymbol('(')) {
        // A type keyword after '(' makes a cast. INTEGER and BOOL have their own kinds, and any
        // other type keyword casts to float. The operand is one factor, so "(INTEGER) a + b" casts
        // only a.
        if (Is_typeId()) {
            const std::string k = ScanKeyword();
            ScanSymbol(')');
            e.SetTipo(k == "INTEGER" ? opCastInteger : k == "BOOL" ? opCastBool : opCastFloat);
            Scan_factor(e.Operando1());
        } else {
            Scan_expression(e);
            ScanSymbol(')');
        }
    } else {
        Error(msg::ErrFactor);
    }
}

void TCompiler::Scan_const(TExpression& e) {
    e.SetTipo(opConstRef);
    Scan_const(e.Costante());
}

void TCompiler::Scan_lvalue(TExpression& e) {
    ScanSymbol('$');
    // "$(expr)" names the variable by an expression; otherwise an identifier follows the '$'.
    if (TryScanSymbol('(')) {
        e.SetTipo(opVarExpRef);
        Scan_expression(e.Operando1());
        ScanSymbol(')');
    } else {
        e.SetKey(ScanIdentificatore(0));
        e.SetTipo(opVariabileRef);
    }
    while (Is_arrayitem()) Scan_arrayitem(e);
}

void TCompiler::Scan_arrayitem(TExpression& e) {
    char close;
    TOpTipo kind;
    if (IsSymbol('[')) {
        close = ']';
        kind = opItemArrayRef;
    } else if (IsSymbol('(')) {
        close = ')';
        kind = opItemListRef;
    } else {
        Error(msg::ErrArrayItem);
    }
    // Binary consumes the opening bracket that selected kind, and the index goes to operand 2.
    Binary(e, kind, [this](TExpression& index) { Scan_expression(index); });
    ScanSymbol(close);
}

// ---------------------------------------------------------------- statements

bool TCompiler::Is_statement() {
    return Is_stNull() || Is_stCompound() || Is_stIf() || Is_stWhile() || Is_stRepeat() || Is_stDoWhile() ||
           Is_stFor() || Is_stExpression();
}

void TCompiler::Scan_statement(TInstruction& st) {
    Nesting n(*this);
    if (Is_stNull())
        Scan_stNull(st);
    else if (Is_stCompound())
        Scan_stCompound(st);
    else if (Is_stIf())
        Scan_stIf(st);
    else if (Is_stWhile())
        Scan_stWhile(st);
    else if (Is_stRepeat())
        Scan_stRepeat(st);
    else if (Is_stDoWhile())
        Scan_stDoWhile(st);
    else if (Is_stFor())
        Scan_stFor(st);
    else if (Is_stExpression())
        Scan_stExpression(st);
    else
        Error(msg::ErrStatement);
}

bool TCompiler::TryScan_statement(TInstruction& st) {
    if (!Is_statement()) return false;
    Scan_statement(st);
    return true;
}

void TCompiler::Scan_stNull(TInstruction& st) {
    ScanSymbol(';');
    st.SetTipo(tiNull);
}

void TCompiler::Scan_stCompound(TInstruction& st) {
    ScanSymbol('{');
    st.SetTipo(tiComposite);
    // One statement is read before '}' is first tested.
    do {
        st.SetCount(st.Count() + 1);
        Scan_statement(st.Item(st.Count() - 1));
    } while (!IsSymbol('}'));
    ScanSymbol('}');
}

void TCompiler::Scan_stIf(TInstruction& st) {
    ScanKeyword("IF");
    st.SetTipo(tiIf);
    ScanSymbol('(');
    Scan_expression(st.Expr());
    ScanSymbol(')');
    Scan_statement(st.Istruzione());
    if (TryScanKeyword("ELSE")) {
        // The else branch is stored as item 1 after the count is set to 2.
        st.SetCount(2);
        Scan_statement(st.Item(1));
    }
}

void TCompiler::Scan_stWhile(TInstruction& st) {
    ScanKeyword("WHILE");
    st.SetTipo(tiWhile);
    ScanSymbol('(');
    Scan_expression(st.Expr());
    ScanSymbol(')');
    Scan_statement(st.Istruzione());
}

void TCompiler::Scan_stRepeat(TInstruction& st) {
    ScanKeyword("REPEAT");
    st.SetTipo(tiRepeat);
    // The REPEAT body must be a braced block, and "UNTIL (expr);" follows it.
    Scan_stCompound(st.Istruzione());
    ScanKeyword("UNTIL");
    ScanSymbol('(');
    Scan_expression(st.Expr());
    ScanSymbol(')');
    ScanSymbol(';');
}

void TCompiler::Scan_stDoWhile(TInstruction& st) {
    ScanKeyword("DO");
    st.SetTipo(tiDoWhile);
    Scan_stCompound(st.Istruzione());
    ScanKeyword("WHILE");
    ScanSymbol('(');
    Scan_expression(st.Expr());
    ScanSymbol(')');
    ScanSymbol(';');
}

void TCompiler::Scan_stFor(TInstruction& st) {
    ScanKeyword("FOR");
    st.SetTipo(tiFor);
    ScanSymbol('(');
    // All three FOR clauses go through Scan_expression, so none may be left empty.
    Scan_expression(st.Expr());
    ScanSymbol(';');
    Scan_expression(st.Expr1());
    ScanSymbol(';');
    Scan_expression(st.Expr2());
    ScanSymbol(')');
    Scan_statement(st.Istruzione());
}

void TCompiler::Scan_stExpression(TInstruction& st) {
    st.SetTipo(tiExpr);
    Scan_expression(st.Expr());
    ScanSymbol(';');
}

// ---------------------------------------------------------------- visual objects

TvcObject* TCompiler::Scan_VisualObj(TwcObject& owner) {
    if (Is_simpleVisualObj()) return Scan_simpleVisualObj(owner);
    if (Is_compoundVisualObj()) return Scan_compoundVisualObj(owner);
    Error(msg::ErrVisual);
}

bool TCompiler::TryScan_VisualObj(TwcObject& owner, TvcObject*& obj) {
    if (!Is_VisualObj()) return false;
    obj = Scan_VisualObj(owner);
    return true;
}

TvcObject* TCompiler::Scan_simpleVisualObj(TwcObject& owner) {
    if (!Is_simpleVisualObj()) Error(msg::ErrSimpleVisual);
    // The kind token is consumed, and the object is created as owner's child before its name,
    // bounds and properties are read.
    NextToken();
    TvcObject* obj = owner.MakeChild<TvcObject>();
    obj->SetTipo(tobEdit);
    Scan_identObject(*obj);
    if (Is_headerBounds()) Scan_headerBounds(*obj);
    TryScan_property(*obj);
    ScanSymbol(';');
    return obj;
}

TvcObject* TCompiler::Scan_compoundVisualObj(TwcObject& owner) {
    Nesting n(*this);
    if (!Is_compoundVisualObj()) Error(msg::ErrCompoundVisual);
    NextToken();
    TvcObject* obj = owner.MakeChild<TvcObject>();
    obj->SetTipo(tobPanel);
    Scan_identObject(*obj);
    if (TryScanSymbol('[')) {
        // The optional "[n]" column count must be 1..100, which fits the uint8_t field.
        int32_t cols = ScanInteger();
        if (cols < 1 || cols > 100) Error(msg::ErrColumns);
        obj->Cols = static_cast<uint8_t>(cols);
        ScanSymbol(']');
    }
    if (Is_headerBounds()) Scan_headerBounds(*obj);
    TryScan_property(*obj);
    ScanSymbol('{');
    Scan_listVisualObjs(*obj);
    ScanSymbol('}');
    ScanSymbol(';');
    return obj;
}

void TCompiler::Scan_listVisualObjs(TvcObject& panel) {
    while (Is_VisualObj()) panel.List().AddObject(Scan_VisualObj(panel));
}

void TCompiler::Scan_headerBounds(TvcObject& obj) {
    // All four bounds are reset first, so omitted trailing values stay default: "(10, 20)" sets
    // only X and Y, and "()" sets none.
    obj.X = obj.Y = obj.Width = obj.Heigth = TCoord{};
    ScanSymbol('(');
    if (Is_coord()) {
        TCoord* coords[] = {&obj.X, &obj.Y, &obj.Width, &obj.Heigth};
        *coords[0] = Scan_coord();
        // After the first coordinate, up to three more are read, each after a comma, in X, Y,
        // Width, Heigth order.
        for (int i = 1; i < 4 && TryScanSymbol(','); ++i) *coords[i] = Scan_coord();
    }
    ScanSymbol(')');
}

TCoord TCompiler::Scan_coord() {
    TCoord c;
    c.Value = Scan_const_integer();
    // The unit suffix is PX, '%' or BOX; with no suffix the value is in pixels.
    if (TryScanKeyword("PX"))
        c.tipo = cotPixels;
    else if (TryScanSymbol('%'))
        c.tipo = cotPercentual;
    else if (TryScanKeyword("BOX"))
        c.tipo = cotCell;
    else
        c.tipo = cotPixels;
    return c;
}

} // namespace korva::modellang
