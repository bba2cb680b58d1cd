// Expressions, statements and visual objects: the tree each construct gives,
// the errors, and trees that are deep or long.
#include <gtest/gtest.h>

#include <functional>

#include "modellang/compiler/Compilers.h"
#include "platform/asciicase.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::modellang;

namespace {

// Kind(operands...) with constants as their source text and variables as $name.
std::string Tree(const TExpression& e) {
    // Constants and variable references are the leaves, printed as their source text or as $name.
    // Any other node prints its operator name and then its operands. For example, "1 + 2 * 3"
    // gives Piu(1,Mult(2,3)). The function recurses once per level, so it is only used on shallow
    // trees.
    switch (e.Tipo()) {
    case opConstRef: return e.Costante().ToStringSource();
    case opVariabileRef: return "$" + e.Key();
    default: break;
    }
    // A node without operands prints its name alone, as "Null" does after Clear.
    std::string s = OpTipoName(e.Tipo());
    std::string args;
    // Operand slots run from 1 to 3, and null slots are skipped without a marker. A lone operand
    // therefore prints the same whichever slot it occupies.
    for (int k = 1; k <= 3; ++k)
        if (const TExpression* o = e.GetOperando(k)) args += (args.empty() ? "" : ",") + Tree(*o);
    return args.empty() ? s : s + "(" + args + ")";
}

// Compile errors leave ExprOf as exceptions. The error tests catch them through test::ErrorMessage
// and compare only the text.
std::string ExprOf(std::string_view source) {
    TExpression e;
    e.Compile(source);
    return Tree(e);
}

std::string StmtTree(TInstruction& st) {
    // The array is indexed by Tipo(), so its order has to follow the numeric values of the
    // statement kinds, starting with the Null kind at 0.
    static const char* const kinds[] = {"Null", "Expr", "Comp", "If", "While", "Repeat", "DoWhile", "For"};
    std::string s = kinds[st.Tipo()];
    std::string args;
    auto add = [&args](const std::string& a) { args += (args.empty() ? "" : ";") + a; };
    // The statement's own expression comes first, then the two extra expressions of For, then the
    // sub-statements. Repeat therefore prints its until-condition before its body: "repeat { $i; }
    // until ($i);" gives Repeat[$i;Comp[Expr[$i]]].
    if (st.HasExpr()) add(Tree(st.Expr()));
    if (st.Tipo() == tiFor) {
        add(Tree(st.Expr1()));
        add(Tree(st.Expr2()));
    }
    // An if with an else has two items, the then-branch and the else-branch, so "IF (1) ; ELSE ;"
    // gives If[1;Null;Null].
    for (int i = 0; i < st.Count(); ++i) add(StmtTree(st.Item(i)));
    return args.empty() ? s : s + "[" + args + "]";
}

std::string StmtOf(std::string_view source) {
    TInstruction st;
    st.Compile(source);
    return StmtTree(st);
}

TEST(Expressions, PrecedenceAndKinds) {
    struct Case {
        const char* source;
        const char* tree;
    };
    // Several cases pin down rules, not just shapes. A sign on a literal folds into the constant
    // ("-5"), but on a variable it gives Negate. A unary plus and parentheses leave no node.
    // Keywords match in any case. "div" is IntDiv while "/" is Div. The unkeyed element of
    // array(1, x = 2) gets the key "0".
    const Case cases[] = {
        {"1 + 2 * 3", "Piu(1,Mult(2,3))"},
        {"1 - 2 - 3", "Meno(Meno(1,2),3)"},
        {"$a = $b = 1", "AssignCopy($a,AssignCopy($b,1))"},
        {"$x >>= 2", "AssignShr($x,2)"},
        {"$x >> 2", "Shr($x,2)"},
        {"$x SHL 2 shr 1", "Shr(Shl($x,2),1)"},
        {"$a === $b", "RelUgualeStretto($a,$b)"},
        {"$a !== $b", "RelDiversoStretto($a,$b)"},
        {"$a =& $b", "AssignRef($a,$b)"},
        {"$a += 1", "AssignPiu($a,1)"},
        {"$a |= $b ^= 1", "AssignBitOr($a,AssignBitXor($b,1))"},
        {"-5", "-5"},
        {"- 5", "-5"},
        {"-$x", "Negate($x)"},
        {"+$x", "$x"},
        {"!$x", "BoolNot($x)"},
        {"not ~$x", "BoolNot(BitNot($x))"},
        {"NOTBIT 1", "BitNot(1)"},
        {"(FLOAT) $x", "CastFloat($x)"},
        {"(integer) (bool) 1", "CastInteger(CastBool(1))"},
        {"(1 + 2)", "Piu(1,2)"},
        {"(1 + 2) * 3", "Mult(Piu(1,2),3)"},
        {"$t[1](2)", "ItemListRef(ItemArrayRef($t,1),2)"},
        {"$($n . \"x\")[0]", "ItemArrayRef(VarExpRef(Concatenamento($n,\"x\")),0)"},
        {"\"a\" . \"b\"", "Concatenamento(\"a\",\"b\")"},
        {"$a || $b && $c", "BoolOr($a,BoolAnd($b,$c))"},
        {"$a or $b xor $c AND $d", "BoolXor(BoolOr($a,$b),BoolAnd($c,$d))"},
        {"$a < 1 == $b >= 2", "RelMaggioreUguale(RelUguale(RelMinore($a,1),$b),2)"},
        {"$a ? 1 : $b ? 2 : 3", "IfThen($a,1,IfThen($b,2,3))"},
        {"$a + 1 ? $x = 1 : 0", "IfThen(Piu($a,1),AssignCopy($x,1),0)"},
        {"7 div 2 mod 3 % 4 / 5 & 6", "BitAnd(Div(Mod(Mod(IntDiv(7,2),3),4),5),6)"},
        {"1 | 2 ^ 3 - 4", "Meno(BitXor(BitOr(1,2),3),4)"},
        {"$a <= $b != $c > 1", "RelMaggiore(RelDiverso(RelMinoreUguale($a,$b),$c),1)"},
        {"array(1, x = 2)", "array(\"0\"=1,\"x\"=2)"},
        {"TRUE && NULL", "BoolAnd(TRUE,NULL)"},
        {"2.5 * $a[$b[$c = 1]]", "Mult(2.5,ItemArrayRef($a,ItemArrayRef($b,AssignCopy($c,1))))"},
    };
    // Streaming c.source names the failing case, since the loop shares one test.
    for (const Case& c : cases) EXPECT_EQ(ExprOf(c.source), c.tree) << c.source;
}

TEST(Expressions, Errors) {
    struct Case {
        const char* source;
        const char* error;
    };
    // The empty source and a dangling operator both report the missing factor. "$if" fails on the
    // identifier because IF is a keyword and cannot name a variable.
    const Case cases[] = {
        {"", "Atteso fattore ma non trovato"},
        {"1 + ;", "Atteso fattore ma non trovato"},
        {"(1 + 2", "Simbolo \")\" non presente"},
        {"$a ? 1", "Simbolo \":\" non presente"},
        {"$if", "Atteso identificatore ma non trovato"},
        {"$a[1", "Simbolo \"]\" non presente"},
        {"(FLOAT $x", "Simbolo \")\" non presente"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::ErrorMessage<EKorva>([&] { ExprOf(c.source); }), c.error) << c.source;

    TCompiler c;
    // "$a" followed by "+" is not an assignment, so Is_assign answers false. Calling Scan_assign
    // anyway does not fall back to a plain expression: it fails with the factor message.
    c.Init("$a + 1");
    TExpression e;
    EXPECT_FALSE(c.Is_assign());
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { c.Scan_assign(e); }), "Atteso fattore ma non trovato");
    TCompiler d;
    // An indexed lvalue followed by a compound operator counts as an assignment. The operator "*="
    // becomes AssignMult.
    d.Init("$a[1] *= 2");
    EXPECT_TRUE(d.Is_assign());
    TExpression f;
    d.Scan_assign(f);
    EXPECT_EQ(Tree(f), "AssignMult(ItemArrayRef($a,1),2)");
    TCompiler g;
    g.Init("1");
    // Scan_arrayitem needs "[" or "(" at the cursor, so a bare constant fails at once.
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { g.Scan_arrayitem(f); }), "Array item non trovato: atteso \"[\" o \"(\"");
}

TEST(Expressions, CopiesAreDeepAndLeaveTheSourceAlone) {
    TExpression e;
    e.Compile("$a[1] = -$b . \"x\" ? array(1) : 2");
    const std::string before = Tree(e);
    TExpression copy;
    copy.Operando3().Compile("99");  // freed by the copy: the source has no third operand
    // The target already holds a third operand. The check after the copy shows that CopyTo removes
    // it instead of leaving it beside the copied operands.
    e.CopyTo(copy);
    EXPECT_EQ(Tree(copy), before);
    EXPECT_EQ(copy.GetOperando(3), nullptr);
    // The copy shares nothing with its source.
    copy.Operando2().Operando2().Costante().AssignInteger(5);
    EXPECT_EQ(Tree(e), before);
    // Copying a tree into one of its own operands.
    e.CopyTo(e.Operando1());
    EXPECT_EQ(Tree(*e.GetOperando(1)), before);

    TExpression p;
    p.Compile("1 + 2");
    // CopyToOperando(1) moves the node's content down into operand 1 and leaves the node itself as
    // a Null with that single operand.
    p.CopyToOperando(1);
    EXPECT_EQ(p.Tipo(), opNull);
    EXPECT_EQ(Tree(*p.GetOperando(1)), "Piu(1,2)");
    // Clear drops the operands as well, so Tree prints just the name.
    p.Clear();
    EXPECT_EQ(Tree(p), "Null");
}

TEST(Expressions, LongAndDeepInputStaysBounded) {
    // A chain of n operators is n levels deep: reading it is linear, and
    // freeing and copying it do not recurse.
    const int n = 200000;
    std::string chain = "1";
    for (int i = 0; i < n; ++i) chain += "+1";
    TExpression e;
    e.Compile(chain);
    TExpression copy;
    e.CopyTo(copy);
    int depth = 0;
    // The walk follows operand 1 in a loop instead of calling Tree, which would recurse 200000
    // levels. Addition is left-associative, so each Piu's first operand is the next Piu. "1+1+1"
    // has two of them and gives depth 2, so depth equals the count of operators.
    for (const TExpression* x = &copy; x->GetOperando(1); x = x->GetOperando(1)) ++depth;
    EXPECT_EQ(depth, n);

    // Nesting by parentheses, unary operators, indexes or statements gets a
    // message instead of exhausting the stack.
    auto nested = [](const std::string& open, int count, const std::string& mid) {
        std::string s;
        for (int i = 0; i < count; ++i) s += open;
        return s + mid;
    };
    const std::string depthError = "Annidamento oltre il limite di 256";
    // Each of these inputs is 100000 levels deep against a limit of 256, so the message must come
    // long before the stack runs out. The checks cover parentheses, unary minus, indexes, chained
    // assignment, if and braces.
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { ExprOf(nested("(", 100000, "1")); }), depthError);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { ExprOf(nested("-", 100000, "$x")); }), depthError);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { ExprOf(nested("$a[", 100000, "1")); }), depthError);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { ExprOf(nested("$a=", 100000, "1")); }), depthError);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { StmtOf(nested("if(1)", 100000, ";")); }), depthError);
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { StmtOf(nested("{", 100000, ";")); }), depthError);
    // Sixty levels stay under the limit, and parentheses leave no node, so the result is just the
    // constant.
    EXPECT_EQ(ExprOf(nested("(", 60, "1") + std::string(60, ')')), "1");

    // An lvalue is read once however deeply indexes nest: 60 levels would take
    // 2^60 readings if each level looked ahead by reading its lvalue again.
    std::string indexes = nested("$a[", 60, "$b = 1") + std::string(60, ']') + " + 1";
    // Only the first 21 characters are checked, up to the "I" that starts the next ItemArrayRef.
    // They show that " + 1" applies to the whole indexed lvalue: Piu is the outer node and the
    // array reference is its first operand.
    EXPECT_EQ(ExprOf(indexes).substr(0, 21), "Piu(ItemArrayRef($a,I");
}

TEST(Statements, Kinds) {
    struct Case {
        const char* source;
        const char* tree;
    };
    const Case cases[] = {
        {";", "Null"},
        {"$a = 1;", "Expr[AssignCopy($a,1)]"},
        {"{ ; $a; }", "Comp[Null;Expr[$a]]"},
        {"IF (1) ; ELSE ;", "If[1;Null;Null]"},
        {"if ($a) if ($b) $c; else $d;", "If[$a;If[$b;Expr[$c];Expr[$d]]]"},
        {"while ($i < 3) $i += 1;", "While[RelMinore($i,3);Expr[AssignPiu($i,1)]]"},
        {"repeat { $i; } until ($i);", "Repeat[$i;Comp[Expr[$i]]]"},
        {"do { ; } while (0);", "DoWhile[0;Comp[Null]]"},
        {"for ($i = 0; $i < 2; $i += 1) ;", "For[AssignCopy($i,0);RelMinore($i,2);AssignPiu($i,1);Null]"},
    };
    for (const Case& c : cases) EXPECT_EQ(StmtOf(c.source), c.tree) << c.source;
    TInstruction st;
    st.Compile("{ ; ; }");
    // Each item of a compound statement has the compound as its owner.
    EXPECT_EQ(st.Item(1).Owner(), &st);
    // Raising the count adds Null statements at the end, as item 4 shows. Lowering it to 1 keeps
    // only the first item.
    st.SetCount(5);
    EXPECT_EQ(st.Count(), 5);
    EXPECT_EQ(st.Item(4).Tipo(), tiNull);
    st.SetCount(1);
    EXPECT_EQ(st.Count(), 1);
    st.Clear();
    EXPECT_EQ(st.Count(), 0);
    // After Clear the statement has no items, yet Istruzione() still gives a statement owned by
    // st.
    EXPECT_EQ(st.Istruzione().Owner(), &st);
}

TEST(Statements, Errors) {
    struct Case {
        const char* source;
        const char* error;
    };
    // A compound needs at least one statement, so "{ }" fails like an empty source. A for loop's
    // empty condition fails on the factor. The body of repeat must be in braces, and do must be
    // closed by WHILE.
    const Case cases[] = {
        {"{ }", "Attesa istruzione ma non trovata"},
        {"", "Attesa istruzione ma non trovata"},
        {"}", "Attesa istruzione ma non trovata"},
        {"{ ;", "Attesa istruzione ma non trovata"},
        {"$a = 1", "Simbolo \";\" non presente"},
        {"for ($i; ; $i) ;", "Atteso fattore ma non trovato"},
        {"repeat ; until (1);", "Simbolo \"{\" non presente"},
        {"do { ; } until (1);", "Attesa keyword WHILE e non trovata"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::ErrorMessage<EKorva>([&] { StmtOf(c.source); }), c.error) << c.source;
}

std::string CoordText(const TCoord& c) {
    // The units are indexed by TCoord::tipo, in the order of TCoorType: cotNull, cotPixels,
    // cotPercentual, cotCell.
    static const char* const units[] = {"null", "px", "%", "box"};
    return std::to_string(c.Value) + units[c.tipo];
}

std::string Bounds(const TvcObject& o) {
    // Heigth is the field's name as declared in TvcObject.
    return CoordText(o.X) + " " + CoordText(o.Y) + " " + CoordText(o.Width) + " " + CoordText(o.Heigth);
}

TEST(VisualObjects, PanelsAndEdits) {
    TwcTable owner(nullptr);
    TCompiler c;
    c.Init("PANEL p \"Pannello\" [3] (10, 20 PX, 50 %, 2 BOX) property { x = 1 } {"
           "  edit nome (-5, +6);"
           "  panel inner { edit a ( ); }; "
           "} ;");
    TvcObject* p = c.Scan_VisualObj(owner);
    EXPECT_EQ(p->Tipo(), tobPanel);
    // Names are stored upper-case: "p" reads back as "P", and the owner finds the object under
    // "P".
    EXPECT_EQ(p->Nome(), "P");
    EXPECT_EQ(p->Etichetta(), "Pannello");
    EXPECT_EQ(p->Cols, 3);
    // A coordinate without a unit counts as pixels, so "10" becomes 10px. "50 %" and "2 BOX" take
    // the other two units.
    EXPECT_EQ(Bounds(*p), "10px 20px 50% 2box");
    EXPECT_EQ(p->Propers().PathValueAsIntegerDef("x", 0), 1);
    ASSERT_EQ(p->List().Count(), 2);
    auto* edit = static_cast<TvcObject*>(p->List().GetItem(0));
    EXPECT_EQ(edit->Tipo(), tobEdit);
    EXPECT_EQ(edit->Owner(), p);
    // Signs are accepted on coordinates, so "+6" becomes 6px. Coordinates that are not written
    // stay 0 with the null unit.
    EXPECT_EQ(Bounds(*edit), "-5px 6px 0null 0null");
    auto* inner = static_cast<TvcObject*>(p->List().GetItem(1));
    // A panel written without "[n]" keeps the default of one column.
    EXPECT_EQ(inner->Cols, 1);
    ASSERT_EQ(inner->List().Count(), 1);
    // Empty parentheses "( )" leave all four coordinates null.
    EXPECT_EQ(Bounds(*static_cast<TvcObject*>(inner->List().GetItem(0))), "0null 0null 0null 0null");
    EXPECT_EQ(owner.FindChildObj("P"), p);

    struct Case {
        const char* source;
        const char* error;
    };
    // Both 0 and 101 columns are refused, while 3 is accepted above. A trailing comma in the
    // bounds fails on the integer, and a fifth coordinate fails on the closing parenthesis. BOX is
    // a unit keyword, not a kind of object.
    const Case cases[] = {
        {"PANEL p [0] { } ;", "Numero di colonne fuori range"},
        {"PANEL p [101] { } ;", "Numero di colonne fuori range"},
        {"PANEL p (1,) { } ;", "Atteso intero ma non valido"},
        {"EDIT e (1, 2, 3, 4, 5);", "Simbolo \")\" non presente"},
        {"BOX x;", "Atteso VisualObj ma non trovato"},
    };
    // Each case gets its own owner and compiler, so an object left half-read by one case cannot
    // reach the next.
    for (const Case& k : cases) {
        TwcTable o(nullptr);
        TCompiler d;
        d.Init(k.source);
        EXPECT_EQ(test::ErrorMessage<EKorva>([&] { d.Scan_VisualObj(o); }), k.error) << k.source;
    }
    TwcTable o(nullptr);
    TCompiler e;
    e.Init("EDIT x;");
    // The compound reader refuses an edit, and the simple reader refuses a panel.
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { e.Scan_compoundVisualObj(o); }), "Atteso compoundVisualObj ma non trovato");
    EXPECT_EQ(test::ErrorMessage<EKorva>([&] { TCompiler f; f.Init("PANEL x {};"); f.Scan_simpleVisualObj(o); }),
              "Atteso simpleVisualObj ma non trovato");
}

} // namespace

// Each TryScan_ reader reads its production when its test holds and, when it
// does not, answers false with the cursor where it was; a table over the
// readers of expressions, statements, visual objects and the model.
TEST(Expressions, TryScanReaders) {
    struct Case {
        const char* text;
        std::function<bool(TCompiler&)> read;
        bool holds;
        const char* rest;  // what the reader leaves (its first token)
    };
    TExpression e;
    TInstruction st;
    TwcProgram prog;
    prog.SetNome("P");
    TwcTable* table = prog.AddTable("T");
    // The object reference is filled by the visual-object cases. The headerBounds case uses the
    // panel left by the case just before it, so the order of the table matters.
    TvcObject* obj = nullptr;
    TCoord coord{};
    std::string name;
    TwcTable* made = nullptr;
    const Case cases[] = {
        {"$a = 1 ;", [&](TCompiler& c) { return c.TryScan_assign(e); }, true, ";"},
        {"1 + 2 ;", [&](TCompiler& c) { return c.TryScan_simpleExpression(e); }, true, ";"},
        {"1 < 2 ;", [&](TCompiler& c) { return c.TryScan_boolExpression(e); }, true, ";"},
        {"1 and 2 ;", [&](TCompiler& c) { return c.TryScan_boolTerm(e); }, true, ";"},
        {"1 < 2 ;", [&](TCompiler& c) { return c.TryScan_boolFactor(e); }, true, ";"},
        {"1 + 2 ;", [&](TCompiler& c) { return c.TryScan_AritmExpression(e); }, true, ";"},
        {"2 * 3 ;", [&](TCompiler& c) { return c.TryScan_term(e); }, true, ";"},
        {"-4 ;", [&](TCompiler& c) { return c.TryScan_factor(e); }, true, ";"},
        {"; 1", [&](TCompiler& c) { return c.TryScan_factor(e); }, false, ";"},
        {"$x ;", [&](TCompiler& c) { return c.TryScan_lvalue(e); }, true, ";"},
        {"x ;", [&](TCompiler& c) { return c.TryScan_variabile(e); }, false, "x"},
        {"\"s\" ;", [&](TCompiler& c) { return c.TryScan_const(e); }, true, ";"},
        {"; ;", [&](TCompiler& c) { return c.TryScan_stNull(st); }, true, ";"},
        {"{ ; } x", [&](TCompiler& c) { return c.TryScan_stCompound(st); }, true, "x"},
        {"if (1) ; x", [&](TCompiler& c) { return c.TryScan_stIf(st); }, true, "x"},
        {"while (1) ; x", [&](TCompiler& c) { return c.TryScan_stWhile(st); }, true, "x"},
        {"repeat { ; } until (1) ; x", [&](TCompiler& c) { return c.TryScan_stRepeat(st); }, true, "x"},
        {"do { ; } while (1) ; x", [&](TCompiler& c) { return c.TryScan_stDoWhile(st); }, true, "x"},
        {"for (1; 1; 1) ; x", [&](TCompiler& c) { return c.TryScan_stFor(st); }, true, "x"},
        {"$a ; x", [&](TCompiler& c) { return c.TryScan_stExpression(st); }, true, "x"},
        {"while (1) ;", [&](TCompiler& c) { return c.TryScan_stIf(st); }, false, "while"},
        {"edit e ; x", [&](TCompiler& c) { return c.TryScan_simpleVisualObj(prog, obj); }, true, "x"},
        {"panel p { } ; x", [&](TCompiler& c) { return c.TryScan_compoundVisualObj(prog, obj); }, true, "x"},
        {"panel p { } ;", [&](TCompiler& c) { return c.TryScan_simpleVisualObj(prog, obj); }, false, "panel"},
        {"(1, 2) x", [&](TCompiler& c) { return obj && c.TryScan_headerBounds(*obj); }, true, "x"},  // the panel above
        {"3 px x", [&](TCompiler& c) { return c.TryScan_coord(coord); }, true, "x"},
        {"nome x", [&](TCompiler& c) { return c.TryScan_nameObject(name); }, true, "x"},
        {"type u = integer; x", [&](TCompiler& c) { return c.TryScan_type(prog); }, true, "x"},
        {"field f : integer; x", [&](TCompiler& c) { return c.TryScan_field(*table); }, true, "x"},
        {"relation r > t; x", [&](TCompiler& c) { return c.TryScan_relation(*table); }, true, "x"},
        {"parag g; x", [&](TCompiler& c) { return c.TryScan_parag(*table); }, true, "x"},
        {"index i (f); x", [&](TCompiler& c) { return c.TryScan_index(*table); }, true, "x"},
        {"field g : float; x", [&](TCompiler& c) { return c.TryScan_itemtable(*table); }, true, "x"},
        {"table a { } x", [&](TCompiler& c) { return c.TryScan_table(prog, made); }, true, "x"},
        {"tabledef b; x", [&](TCompiler& c) { return c.TryScan_tabledef(prog, made); }, true, "x"},
        {"field h : date; x", [&](TCompiler& c) { return c.TryScan_relation(*table); }, false, "field"},
        {"menu { m : null; } x", [&](TCompiler& c) { return c.TryScan_sectionMenu(prog.RootMenu()); }, true, "x"},
        {"generator g; x", [&](TCompiler& c) { return c.TryScan_generator(prog); }, true, "x"},
        {"-2.5 x", [&](TCompiler& c) {
             // "-2.5" has a float token after the sign, so the number comes back as the double
             // alternative.
             std::variant<int32_t, double> n;
             return c.TryScan_const_number(n) && std::get<double>(n) == -2.5;
         }, true, "x"},
        {"null x", [&](TCompiler& c) { return c.TryScan_const_null(); }, true, "x"},
        {"true x", [&](TCompiler& c) {
             TConstScalar v;
             // TRUE is stored as the bool alternative of TConstScalar.
             return c.TryScan_const_scalare(v) && std::get<bool>(v);
         }, true, "x"},
        {"x", [&](TCompiler& c) {
             TConstScalar v;
             // A plain identifier is not a scalar constant, so the reader answers false and leaves
             // "x" as the current token.
             return c.TryScan_const_scalare(v);
         }, false, "x"},
        {"array(1, 2) x", [&](TCompiler& c) {
             TVariable v;
             // array(1, 2) gives two elements, under the keys "0" and "1".
             return c.TryScan_const(v) && v.Count() == 2;
         }, true, "x"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        TCompiler c;
        c.Init(k.text);
        // A fresh compiler per case means each reader starts at the beginning of its own text. In
        // the false cases the rest is the first token, which shows the cursor did not move.
        EXPECT_EQ(k.read(c), k.holds);
        // Both sides are upper-cased so that the comparison does not depend on the case in which
        // TokenString returns keywords and names.
        EXPECT_EQ(UpperAscii(c.TokenString()), UpperAscii(k.rest));
    }
}
