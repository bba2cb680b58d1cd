/*
 * Renders a program model as indented text, two spaces per level. DumpProgram writes the program
 * line with its version, then properties, types, counters, tables, virtual tables and, when the
 * root menu has items, the menu tree. DumpTable lists a table's types, paragraphs, fields,
 * relations, indexes, groups and the relations pointing at it, in that order. TypeText gives a
 * type's kind name, with the length for decimals and strings and id=code:text entries for
 * enumerations and sets.
 */
#include "modellang/model/wcDump.h"

namespace korva::modellang {

namespace {

// TypeText indexes this array by Tipo(), so the entries must follow the kinds' numeric order.
const char* const KindNames[] = {"BOOLEAN", "INTEGER", "FLOAT", "DECIMAL", "DATE",
                                  "TIME",    "STRING",  "ENUM",  "SET",     "BINARY"};

// Indents two spaces per depth, so depth 2 gives four spaces, and ends every line with a newline.
void Line(std::string& out, int depth, const std::string& text) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out.push_back('\n');
}

// Renders the name followed by the quoted label, as in T "Label".
std::string Ident(const TwcObject& o) { return o.Nome() + " \"" + o.Etichetta() + "\""; }

// Joins member names with ", ", giving an empty text for an empty list.
std::string Names(const TwcList& l) {
    std::string s;
    for (int i = 0; i < l.Count(); ++i) {
        if (i) s += ", ";
        s += l.GetItem(i)->Nome();
    }
    return s;
}

// Properties are written only when present, as one line of source text.
void Props(std::string& out, int depth, const TwcObject& o) {
    if (o.HasPropers()) Line(out, depth, "PROPERTY " + o.Propers().ToStringSource());
}

void DumpType(std::string& out, int depth, const char* what, const TwcType& t) {
    Line(out, depth, std::string(what) + " " + Ident(t) + " " + TypeText(t));
    Props(out, depth + 1, t);
}

// Walks the menu tree recursively, each child one level deeper. The kind text is taken by indexing
// with TipoMenu(), and the object parameter and external name are appended only when set.
void DumpMenu(std::string& out, int depth, const TwcMenu& m) {
    static const char* const kinds[] = {"NULL", "LOGOUT", "EXIT", "MENU", "TABLE", "FRAME", "FORM"};
    for (int i = 0; i < m.CountMenu(); ++i) {
        const TwcMenu& s = *m.GetMenu(i);
        std::string text = "ITEM " + Ident(s) + " " + kinds[s.TipoMenu()];
        if (s.ObjParam()) text += " " + s.ObjParam()->Nome();
        if (!s.NameExt().empty()) text += " " + s.NameExt();
        Line(out, depth, text + " level " + std::to_string(s.Level()));
        Props(out, depth + 1, s);
        DumpMenu(out, depth + 1, s);
    }
}

void DumpTable(std::string& out, int depth, const TwcTable& t) {
    std::string head = "TABLE " + Ident(t);
    // Link tables add both joined tables to the header line, plus a WITH DUPLICATES flag.
    if (auto* m = dynamic_cast<const TwcTableMultiRel*>(&t))
        head += " MULTIREL(" + m->Table1()->Nome() + ", " + m->Table2()->Nome() + ")" +
                (m->GetWithDuplicate() ? " WITH DUPLICATES" : "");
    Line(out, depth, head);
    Props(out, depth + 1, t);
    for (int i = 0; i < t.CountTypes(); ++i) DumpType(out, depth + 1, "TYPE", *static_cast<TwcType*>(t.Types().GetItem(i)));
    for (int i = 0; i < t.CountParags(); ++i) {
        const auto& p = *static_cast<TwcList*>(t.Parags().GetItem(i));
        Line(out, depth + 1, "PARAG " + Ident(p) + ": " + Names(p));
    }
    for (int i = 0; i < t.CountFields(); ++i) {
        const TwcField& f = *t.GetField(i);
        Line(out, depth + 1, "FIELD " + Ident(f) + " " + TypeText(f.wcType()) + (f.Required() ? " REQUIRED" : ""));
        Props(out, depth + 2, f);
    }
    for (int i = 0; i < t.CountRelations(); ++i) {
        // Indexed by RelType(); an unresolved target prints as "?".
        static const char* const kinds[] = {">", ">>", ">>>"};
        const TwcRelazione& r = *t.GetRelation(i);
        Line(out, depth + 1,
             "RELATION " + Ident(r) + " " + kinds[r.RelType()] + " " + (r.FkTable() ? r.FkTable()->Nome() : "?") +
                 (r.IsNotNull() ? " NOT NULL" : "") + " column " + r.FieldName());
        Props(out, depth + 2, r);
    }
    for (int i = 0; i < t.CountIndici(); ++i) {
        const TwcIndex& x = *t.GetIndice(i);
        Line(out, depth + 1,
             "INDEX " + Ident(x) + " (" + Names(x.Fields()) + ")" + (x.IsUnico() ? " UNIQUE" : "") +
                 (x.IsAsc() ? " ASC" : " DESC"));
    }
    for (int i = 0; i < t.CountGroups(); ++i) {
        const auto& g = *static_cast<TwcList*>(t.Groups().GetItem(i));
        Line(out, depth + 1, "GROUP " + Ident(g) + ": " + Names(g));
    }
    // Each incoming relation is shown as owner table dot relation name.
    for (int i = 0; i < t.CountTablesRel(); ++i) {
        const auto& r = *static_cast<TwcRelazione*>(t.TablesRel().GetItem(i));
        Line(out, depth + 1, "REFERENCED BY " + (r.OwnerTable() ? r.OwnerTable()->Nome() : "?") + "." + r.Nome());
    }
}

} // namespace

// A string of length 30 gives its kind name followed by (30); an enumeration with value 2, code B
// and text Bianco adds (2=B:Bianco).
std::string TypeText(const TwcType& t) {
    std::string s = KindNames[t.Tipo()];
    if (t.Tipo() == tpDecimal || t.Tipo() == tpString) s += "(" + std::to_string(t.Len()) + ")";
    if (t.Tipo() == tpEnum || t.Tipo() == tpSet) {
        s += "(";
        for (int i = 0; i < t.CountValues(); ++i) {
            const TRecEnum& v = t.Value(i);
            if (i) s += ",";
            s += std::to_string(v.ID) + "=" + v.Sigla + ":" + v.Valore;
        }
        s += ")";
    }
    return s;
}

std::string DumpProgram(const TwcProgram& prog) {
    std::string out;
    Line(out, 0, "PROGRAM " + Ident(prog) + " VERSION " + prog.VersionStr());
    Props(out, 1, prog);
    for (int i = 0; i < prog.CountTypes(); ++i)
        DumpType(out, 1, "TYPE", *static_cast<TwcType*>(prog.Types().GetItem(i)));
    for (int i = 0; i < prog.CountContatori(); ++i) Line(out, 1, "COUNTER " + Ident(*prog.GetContatore(i)));
    for (int i = 0; i < prog.CountTables(); ++i) DumpTable(out, 1, *prog.GetTable(i));
    for (int i = 0; i < prog.CountVirtualTables(); ++i)
        DumpTable(out, 1, *static_cast<TwcTable*>(prog.VirtualTables().GetItem(i)));
    // The MENU heading appears only when the root has items, which are written at depth 2.
    if (prog.RootMenu().CountMenu() > 0) {
        Line(out, 1, "MENU");
        DumpMenu(out, 2, prog.RootMenu());
    }
    return out;
}

} // namespace korva::modellang
