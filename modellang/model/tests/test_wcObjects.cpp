// Model objects: the tree's shape, name lookups, types and their values, link
// tables, and the names the schema derives from the model.
#include <gtest/gtest.h>

#include "modellang/model/wcPrograms.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::modellang;

namespace {

// Returns the EKorva message thrown by f, or "(no error)" when f completes.
template <class F>
std::string ErrorOf(F&& f) {
    return test::ErrorMessage<EKorva>(std::forward<F>(f), "(no error)");
}

// AddTable upper-cases the name and derives a label with only the first letter capitalised;
// SetIdent sets both at once.
TEST(ModelObjects, NamesAndLabels) {
    TwcProgram p;
    TwcTable* t = p.AddTable("data_nascita");
    EXPECT_EQ(t->Nome(), "DATA_NASCITA");
    EXPECT_EQ(t->Etichetta(), "Data_nascita");
    t->SetIdent("other", "Label");
    EXPECT_EQ(t->Nome(), "OTHER");
    EXPECT_EQ(t->Etichetta(), "Label");
    // The label stays once set; a name beginning with no letter keeps its first character.
    TwcTable* u = p.AddTable("_x");
    EXPECT_EQ(u->Etichetta(), "_x");
    // Lookups follow the rename.
    EXPECT_EQ(p.FindTable("other"), t);
    EXPECT_EQ(p.FindTable("DATA_NASCITA"), nullptr);
}

// A new table starts with one optional integer field ID, held in an unnamed first paragraph.
TEST(ModelObjects, TableShape) {
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    ASSERT_EQ(t->CountFields(), 1);
    EXPECT_EQ(t->GetField(0)->Nome(), "ID");
    EXPECT_EQ(t->GetField(0)->wcType().Tipo(), tpInteger);
    EXPECT_FALSE(t->GetField(0)->Required());
    ASSERT_EQ(t->CountParags(), 1);
    auto* first = static_cast<TwcList*>(t->Parags().GetItem(0));
    EXPECT_EQ(first->Nome(), "");
    EXPECT_EQ(first->GetItem(0), t->GetField(0));

    // AddField appends to the last paragraph: A lands in the first at index 1, and B after
    // AddParag in G at 0.
    TwcField* a = t->AddField("A", tpString, 30, true);
    TwcList* g = t->AddParag("G");
    TwcField* b = t->AddField("B", tpDecimal, 4, false);
    EXPECT_EQ(t->CountParags(), 2);
    EXPECT_EQ(first->FindIndex(a), 1);
    EXPECT_EQ(g->FindIndex(b), 0);
    EXPECT_EQ(a->wcType().Len(), 30);
    EXPECT_TRUE(a->Required());
    EXPECT_EQ(b->wcType().Len(), 4);

    TwcTable* u = p.AddTable("U");
    // The relation's column is ID_ plus the upper-cased name, its target resolves in any case, and
    // the target lists it among its TablesRel; the relation itself joins paragraph G after B.
    TwcRelazione* r = t->AddRelation("owner", "u", reOwnerChild, true);
    EXPECT_EQ(r->FieldName(), "ID_OWNER");
    EXPECT_EQ(r->OwnerTable(), t);
    EXPECT_EQ(r->FkTable(), u);
    EXPECT_EQ(g->FindIndex(r), 1);
    EXPECT_EQ(u->TablesRel().GetItem(0), r);

    // The result agrees with G expanding to B and OWNER, B dropped by the second list, then A.
    TwcList* grp = t->AddGroup("GR", {"G", "A"}, {"B"});
    EXPECT_EQ(grp->ListNames(), (std::vector<std::string>{"OWNER", "A"}));
}

// Each failing add throws before anything is attached: child, field, index and type counts stay as
// before, and the first paragraph still holds only ID.
TEST(ModelObjects, FailedStepsLeaveNoHalfMadeMember) {
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    const int childs = t->CountChilds();
    EXPECT_EQ(ErrorOf([&] { t->AddField("S", tpString, 0, false); }), modellang::msg::ErrLenString);
    EXPECT_EQ(ErrorOf([&] { t->AddField("S", "NOPE"); }), "Type \"NOPE\" non esistente");
    EXPECT_EQ(ErrorOf([&] { t->AddIndiceOnField("MISSING", true, false); }), "Field o Rel \"MISSING\" non esistente");
    EXPECT_EQ(ErrorOf([&] { t->AddType("X", tpDecimal, 14); }), modellang::msg::ErrLenDecimal);
    EXPECT_EQ(t->CountChilds(), childs);
    EXPECT_EQ(t->CountFields(), 1);
    EXPECT_EQ(t->CountIndici(), 0);
    EXPECT_EQ(t->CountTypes(), 0);
    EXPECT_EQ(t->FindChildObj("S"), nullptr);
    EXPECT_EQ(static_cast<TwcList*>(t->Parags().GetItem(0))->Count(), 1);
}

TEST(ModelObjects, RelationTargetsAreTablesOnly) {
    // A type created before a table of the same name must not hide the table.
    TwcProgram p;
    p.AddType("CLIENTE", tpInteger, 0);
    TwcTable* cliente = p.AddTable("CLIENTE");
    TwcTable* t = p.AddTable("T");
    // Relation targets are looked up among tables only, so the table wins over the earlier type of
    // the same name.
    EXPECT_EQ(t->AddRelation("C", "cliente", reSemplice, false)->FkTable(), cliente);
    // A name that only a type carries is not a table; an unknown one is missing.
    p.AddType("SOLO", tpInteger, 0);
    EXPECT_EQ(ErrorOf([&] { t->AddRelation("S", "SOLO", reSemplice, false); }), "\"SOLO\" non è una tabella");
    EXPECT_EQ(ErrorOf([&] { t->AddRelation("N", "NOPE", reSemplice, false); }), "Tabella \"NOPE\" non esistente");
    // Neither failed relation was added.
    EXPECT_EQ(t->CountRelations(), 1);
    // A virtual table may be a target.
    TwcTable* v = p.AddVirtualTable("V");
    EXPECT_EQ(t->AddRelation("V", "V", reSemplice, false)->FkTable(), v);
    EXPECT_TRUE(v->IsVirtualTable());
    EXPECT_FALSE(t->IsVirtualTable());
}

// AddFieldOrRelaz resolves names in any case to a field or relation, skipping the paragraph that
// shares the field's name; a type name is rejected. A new index is ascending and not unique.
TEST(ModelObjects, IndexMembersAreFieldsOrRelations) {
    TwcProgram p;
    p.AddTable("U");
    TwcTable* t = p.AddTable("T");
    t->AddParag("NOME");  // a paragraph created before the field of the same name
    t->AddField("NOME", tpString, 10, false);
    t->AddRelation("U", "U", reSemplice, false);
    TwcIndex* i = t->AddIndice("I");
    i->AddFieldOrRelaz("nome");
    i->AddFieldOrRelaz("u");
    EXPECT_EQ(i->CountFields(), 2);
    EXPECT_EQ(i->GetField(0), t->FindField("NOME"));
    EXPECT_EQ(i->GetField(1), t->FindRelation("U"));
    t->AddType("TT", tpInteger, 0);
    EXPECT_EQ(ErrorOf([&] { i->AddFieldOrRelaz("TT"); }), "\"TT\" non è un field o relazione");
    EXPECT_TRUE(i->IsAsc());
    EXPECT_FALSE(i->IsUnico());
}

// Among members sharing a name, lookups return the first created. Renaming it to X shadows the
// second X; renaming it away makes the second visible again, and the old name A finds nothing.
TEST(ModelObjects, FirstCreatedWinsAcrossRenames) {
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    TwcField* first = t->AddField("A", tpInteger, 0, false);
    TwcField* second = t->AddField("X", tpInteger, 0, false);
    first->SetNome("X");
    EXPECT_EQ(t->FindField("X"), first);
    EXPECT_EQ(t->FindChildObj("x"), first);
    first->SetNome("B");
    EXPECT_EQ(t->FindField("X"), second);
    EXPECT_EQ(t->FindField("A"), nullptr);
}

// Deleting a field also drops it from every index and group, leaving only ID in the field list; a
// second delete of the same object returns false.
TEST(ModelObjects, DestroyedObjectsLeaveTheirLists) {
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    TwcField* f = t->AddField("F", tpInteger, 0, false);
    TwcIndex* i = t->AddIndiceOnField("F", false, true);
    TwcList* g = t->AddGroup("G", {"F"}, {});
    ASSERT_EQ(i->CountFields(), 1);
    EXPECT_TRUE(t->DeleteChild(f));
    EXPECT_EQ(i->CountFields(), 0);
    EXPECT_EQ(g->Count(), 0);
    EXPECT_EQ(t->FindField("F"), nullptr);
    EXPECT_EQ(t->CountFields(), 1);
    EXPECT_FALSE(t->DeleteChild(f));
    // A list destroyed before its members leaves them consistent too.
    TwcField* h = t->AddField("H", tpInteger, 0, false);
    TwcList* g2 = t->AddGroup("G2", {"H"}, {});
    EXPECT_TRUE(t->DeleteChild(g2));
    EXPECT_TRUE(t->DeleteChild(h));
}

// Decimals take lengths 1..13 with default 2, strings 1..4096 with default 64, and integer, enum
// and boolean refuse any length, with default 0.
TEST(ModelObjects, TypeKindAndLength) {
    struct Case {
        TwcEnumType tipo;
        int32_t defLen;
        int32_t len;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {tpDecimal, 2, 13, nullptr},          {tpDecimal, 2, 14, modellang::msg::ErrLenDecimal},
        {tpDecimal, 2, 0, modellang::msg::ErrLenDecimal}, {tpString, 64, 4096, nullptr},
        {tpString, 64, 0, modellang::msg::ErrLenString}, {tpString, 64, 4097, modellang::msg::ErrLenString},
        {tpInteger, 0, 1, modellang::msg::ErrLenNone},   {tpEnum, 0, 1, modellang::msg::ErrLenNone},
        {tpBoolean, 0, 1, modellang::msg::ErrLenNone},
    };
    for (const Case& c : cases) {
        TwcType t(nullptr);
        t.SetTipo(c.tipo);
        EXPECT_EQ(t.Len(), c.defLen) << int(c.tipo);
        std::string err = ErrorOf([&] { t.SetLen(c.len); });
        EXPECT_EQ(err, c.error ? c.error : "(no error)") << int(c.tipo) << " " << c.len;
    }
    // The defaults of a new type, checked with no parent.
    TwcType t(nullptr);
    EXPECT_EQ(t.Tipo(), tpInteger);
    EXPECT_EQ(t.ValueFormat(), dfLocal);
    EXPECT_EQ(t.SeparatorInSet(), "-");
    EXPECT_EQ(t.ValueTrue(), "Si");
    EXPECT_EQ(t.DataFormat(), "dd/mm/yyyy");
    EXPECT_EQ(t.DecimalSep(), ',');
}

// Enumeration ids run 0..31 and Len counts the values. Indexes follow insertion order, so id 2 is
// at index 0; code lookup is case-sensitive and gives -1 when the code is absent; an unknown id or
// index gives an empty text.
TEST(ModelObjects, EnumerationValues) {
    TwcType t(nullptr);
    t.SetTipo(tpEnum);
    t.AddValue(2, "B", "Bianco");
    t.AddValue(0, "N", "");
    EXPECT_EQ(t.Len(), 2);
    EXPECT_EQ(t.GetValoreById(0), "N");  // the code stands in for a missing text
    EXPECT_EQ(t.GetIdx(2), 0);
    EXPECT_EQ(t.GetId(1), 0);
    EXPECT_EQ(t.GetIdFromSigla("B"), 2);
    EXPECT_EQ(t.GetIdFromSigla("b"), -1);
    EXPECT_EQ(t.GetSiglaById(5), "");
    EXPECT_EQ(t.GetValoreByIdx(7), "");
    EXPECT_EQ(ErrorOf([&] { t.AddValue(32, "X", ""); }), modellang::msg::ErrIdRange);
    EXPECT_EQ(ErrorOf([&] { t.AddValue(-1, "X", ""); }), modellang::msg::ErrIdRange);
    EXPECT_EQ(ErrorOf([&] { t.AddValue(2, "X", ""); }), modellang::msg::ErrIdDup);
    for (int id = 0; id < 32; ++id)
        if (id != 0 && id != 2) t.AddValue(id, "S" + std::to_string(id), "");
    // With all 32 ids used, the count limit is reported for id 3 before any duplicate check.
    EXPECT_EQ(ErrorOf([&] { t.AddValue(3, "X", ""); }), modellang::msg::ErrValuesLimit);
    EXPECT_EQ(t.Len(), 32);

    // The copy's lookups refer to its own values: they outlive the original.
    auto copy = std::make_unique<TwcType>(nullptr);
    {
        TwcType original(nullptr);
        original.SetTipo(tpSet);
        original.AddValue(4, "Q", "Quattro");
        original.Propers().AddElement("k")->AssignInteger(1);
        original.SetSeparatorInSet("+");
        original.SetValueFormat(dfSystem);
        // CopyFrom takes the kind, values, set separator and properties, but not the value format.
        copy->CopyFrom(original);
    }
    EXPECT_EQ(copy->Tipo(), tpSet);
    EXPECT_EQ(copy->Len(), 1);
    EXPECT_EQ(copy->GetValoreById(4), "Quattro");
    EXPECT_EQ(copy->ValueById(4), &copy->Value(0));
    EXPECT_EQ(copy->SeparatorInSet(), "+");
    EXPECT_EQ(copy->ValueFormat(), dfLocal);  // not copied
    EXPECT_EQ(copy->Propers().PathValueAsIntegerDef("k", 0), 1);
    std::vector<std::pair<std::string, int32_t>> values;
    copy->GetValues(values);
    EXPECT_EQ(values, (std::vector<std::pair<std::string, int32_t>>{{"Quattro", 4}}));
}

// AddTableMultiRel resolves both tables in any case and builds two not-null owner-child relations
// plus a unique IDX_PK over both.
TEST(ModelObjects, LinkTables) {
    TwcProgram p;
    TwcTable* a = p.AddTable("A");
    TwcTable* b = p.AddTable("B");
    TwcTableMultiRel* m = p.AddTableMultiRel("AB", "a", "b");
    EXPECT_EQ(m->Table1(), a);
    EXPECT_EQ(m->Table2(), b);
    ASSERT_EQ(m->CountRelations(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(m->GetRelation(i)->RelType(), reOwnerChild);
        EXPECT_TRUE(m->GetRelation(i)->IsNotNull());
    }
    EXPECT_EQ(m->GetRelation(0)->FieldName(), "ID_A");
    TwcIndex* pk = m->FindIndice("IDX_PK");
    ASSERT_NE(pk, nullptr);
    EXPECT_TRUE(pk->IsUnico());
    EXPECT_EQ(pk->CountFields(), 2);
    EXPECT_FALSE(m->GetWithDuplicate());
    // Allowing duplicates turns the primary index non-unique.
    m->SetWithDuplicate(true);
    EXPECT_FALSE(pk->IsUnico());
    EXPECT_EQ(a->TablesRel().GetItem(0), m->GetRelation(0));

    EXPECT_EQ(ErrorOf([&] { p.AddTableMultiRel("X", "A", "NOPE"); }),
              "Tabella \"NOPE\" inesistente per multirelazione X");
    // A link between a table and itself would give two relations of one name.
    EXPECT_EQ(ErrorOf([&] { p.AddTableMultiRel("AA", "A", "A"); }), "Multirelazione tra la tabella A e se stessa");
    // Failed link tables are not added: A, B and AB are the only tables.
    EXPECT_EQ(p.CountTables(), 3);
    // The constructor alone rejects a missing first or second table.
    EXPECT_EQ(ErrorOf([&] { TwcTableMultiRel(nullptr, nullptr, b); }), modellang::msg::ErrMultiRel1);
    EXPECT_EQ(ErrorOf([&] { TwcTableMultiRel(nullptr, a, nullptr); }), modellang::msg::ErrMultiRel2);
}

// CheckVersionNumber returns a value within 0..65535 for SetVersion and throws on 65536;
// VersionStr joins version, subversion and release with dots.
TEST(ModelObjects, ProgramVersionAndMenus) {
    TwcProgram p;
    EXPECT_EQ(p.VersionStr(), "0.0.0");
    p.SetVersion(TwcProgram::CheckVersionNumber(65535));
    p.SetSubVersion(2);
    p.SetRelease(3);
    EXPECT_EQ(p.VersionStr(), "65535.2.3");
    EXPECT_EQ(ErrorOf([] { TwcProgram::CheckVersionNumber(65536); }), "Numero di versione 65536 fuori range (0..65535)");

    // Each nested AddMenu sits one level deeper than its parent; an empty label is derived from
    // the name, and FindMenu matches in any case.
    EXPECT_EQ(p.RootMenu().Level(), 0);
    TwcMenu* m = p.RootMenu().AddMenu("FILE", "");
    TwcMenu* s = m->AddMenu("open", "Apri");
    EXPECT_EQ(m->Level(), 1);
    EXPECT_EQ(s->Level(), 2);
    EXPECT_EQ(m->Etichetta(), "File");
    EXPECT_EQ(s->Etichetta(), "Apri");
    EXPECT_EQ(m->FindMenu("OPEN"), s);
    EXPECT_EQ(m->TipoMenu(), tmNone);
}

// ProperRecursiveValue checks the object and then its parent, so the field sees the table's
// view/width but not the program's top.
TEST(ModelObjects, PropertiesAndRecursiveLookup) {
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    TwcField* f = t->AddField("F", tpInteger, 0, false);
    p.Propers().AddElement("top")->AssignInteger(1);
    t->Propers().ElementArray("view")->AddElement("width")->AssignInteger(7);
    EXPECT_EQ(f->ProperRecursiveValue("view/width")->AsInteger(), 7);
    EXPECT_EQ(f->ProperRecursiveValue("top"), nullptr);  // two levels up
    // ProperValue gives back the default's variant alternative when the path is absent.
    EXPECT_EQ(std::get<int32_t>(t->ProperValue("view/width", 0)), 7);
    EXPECT_EQ(std::get<std::string>(t->ProperValue("none", std::string("d"))), "d");

    // Props holds Key=Value lines whose keys match in any case; a value that is not an integer
    // gives the default to PropAsInteger.
    t->Props() = {"Width=12", "Name=abc", "Bad=x"};
    EXPECT_TRUE(t->IsProp("width"));
    EXPECT_EQ(t->PropAsInteger("WIDTH", 0), 12);
    EXPECT_EQ(t->PropAsInteger("bad", 5), 5);
    EXPECT_EQ(t->PropAsString("name", ""), "abc");
    EXPECT_EQ(t->PropAsString("missing", "def"), "def");
    EXPECT_EQ(t->GetRootObj(), &p);
}

// The ID_ check runs when a field is added, so nothing is added; name length and duplicates are
// checked only by CheckDbNames.
TEST(ModelObjects, DatabaseNamesAreCheckedAtLoad) {
    // Relation columns are "ID_" + name: a field may not look like one.
    TwcProgram p;
    TwcTable* t = p.AddTable("T");
    EXPECT_EQ(ErrorOf([&] { t->AddField("id_cliente", tpInteger, 0, false); }),
              "Field ID_CLIENTE: il prefisso ID_ è riservato alle relazioni");
    EXPECT_EQ(t->CountFields(), 1);

    struct Case {
        std::function<void(TwcProgram&)> build;
        const char* error;
    };
    const Case cases[] = {
        {[](TwcProgram& q) { q.AddTable("T")->AddIndiceOnField("ID", true, false); }, "(no error)"},
        // IDX_ + 20 + _ + 20 characters is past Firebird's 31.
        {[](TwcProgram& q) {
             TwcTable* x = q.AddTable("TABELLA_DEI_CLIENTI1");
             x->AddField("CAMPO_CON_NOME_LUNGO", tpInteger, 0, false);
             x->AddIndiceOnField("CAMPO_CON_NOME_LUNGO", true, false);
         },
         "Nome IDX_TABELLA_DEI_CLIENTI1_CAMPO_CON_NOME_LUNGO oltre il limite di 31 caratteri"},
        // A_B's relation C and A's relation B_C both make the constraint A_B_C.
        {[](TwcProgram& q) {
             q.AddTable("U");
             q.AddTable("A_B")->AddRelation("C", "U", reSemplice, false);
             q.AddTable("A")->AddRelation("B_C", "U", reSemplice, false);
         },
         "Nome A_B_C generato due volte nel database"},
        {[](TwcProgram& q) {
             q.AddContatore("X");
             q.AddContatore("X");
         },
         "Nome CON_X generato due volte nel database"},
    };
    // Each case builds its own program, so one case's names never meet another's.
    for (const Case& c : cases) {
        TwcProgram q;
        c.build(q);
        EXPECT_EQ(ErrorOf([&] { q.CheckDbNames(); }), c.error);
    }
    // QuotedDbName wraps the name in double quotes and doubles any quote inside it.
    EXPECT_EQ(QuotedDbName("a\"b"), "\"a\"\"b\"");
}

} // namespace
