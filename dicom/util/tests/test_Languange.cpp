/*
 * Tests the toolkit-free language code on TLangNode trees. The tests cover applying a window's
 * section, where missing keys blank, and applying a named or absent section. They also cover the
 * non-blanking caption and hint appliers and the preset rule of GetLanguageText. Further tests
 * check the fallback from a requested language to English and then to built-in defaults. The last
 * tests check that a FIFO is refused and which language names are accepted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dicom/util/Languange.h"
#include "platform/error.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"

using namespace korva;
using namespace korva::varHashTables;
namespace fs = std::filesystem;

namespace {

class LangDir : public test::ScopedTempDir {
public:
    LangDir() : ScopedTempDir("korva_lang") {}
};

// Returns the preset when GetLanguageText leaves its output alone, which the tests below show
// happens only for a missing section.
std::string Text(std::string_view section, std::string_view key, std::string preset = "preset") {
    GetLanguageText(key, section, preset);
    return preset;
}

// A small window: a form with a label, a button, a panel holding a check box
// and a grid, a page control with one sheet, a main menu and an action.
struct Window {
    TLangNode form{"frmTest", TLangKind::Form};
    TLangNode* lblName;
    TLangNode* btnOk;
    TLangNode* chkAll;
    TLangNode* grdStudi;
    TLangNode* tabInfo;
    TLangNode* mnuFile;
    TLangNode* mnuOpen;
    TLangNode* actPrint;
    TLangNode* edtFind;

    // Every listed node starts with caption "old <name>" and hint "old hint", so each check can
    // tell a set text, a blanked one and a kept one apart. pnlTop and pgcMain are not in the list
    // and serve only as containers.
    Window() {
        lblName = &form.AddControl("lblName", TLangKind::Label);
        btnOk = &form.AddControl("btnOk", TLangKind::Button);
        TLangNode& pnl = form.AddControl("pnlTop", TLangKind::Panel);
        chkAll = &pnl.AddControl("chkAll", TLangKind::CheckBox);
        grdStudi = &pnl.AddControl("grdStudi", TLangKind::DataGrid);
        grdStudi->AddColumn("Paziente", "old");
        grdStudi->AddColumn("DataStudio", "old");
        edtFind = &pnl.AddControl("edtFind", TLangKind::Other);
        TLangNode& pages = form.AddControl("pgcMain", TLangKind::Other);
        tabInfo = &pages.AddControl("tabInfo", TLangKind::TabSheet);
        mnuFile = &form.AddOwned("mnuFile", TLangKind::MenuItem);
        mnuOpen = &form.AddOwned("mnuOpen", TLangKind::MenuItem);
        actPrint = &form.AddOwned("actPrint", TLangKind::Action);
        for (TLangNode* n : {&form, lblName, btnOk, chkAll, grdStudi, tabInfo, mnuFile, mnuOpen, actPrint, edtFind}) {
            n->SetCaptionText("old " + n->Name());
            n->SetHintText("old hint");
        }
        edtFind->SetCaptionText("typed text");
    }
};

// frmTest deliberately lacks lblName, mnuOpen, grdStudi_DataStudio and most _Hint keys, so those
// must blank. The STRINGS section serves plain text lookups.
constexpr std::string_view kItaliano =
    "[frmTest]\r\n"
    "frmTest=Prova\r\n"
    "btnOk=Conferma\r\n"
    "btnOk_Hint=Chiude la finestra\r\n"
    "chkAll=Tutti\r\n"
    "grdStudi_Paziente=Paziente\r\n"
    "tabInfo=Informazioni\r\n"
    "mnuFile=&File\r\n"
    "actPrint=Stampa\r\n"
    "edtFind=ignored\r\n"
    ".\r\n"
    "[STRINGS]\r\n"
    "msgDicomDir=DICOMDIR non trovato\r\n"
    ".\r\n";

} // namespace

TEST(Language, AppliesWindowSectionWithBlanks) {
    LangDir dir;
    dir.Write("Italiano.lang", kItaliano);
    LoadLanguageFile("Italiano", dir.path());
    Window w;
    ApplyLanguageToForm(w.form);
    EXPECT_EQ(w.form.Caption(), "Prova");
    EXPECT_EQ(w.btnOk->Caption(), "Conferma");
    EXPECT_EQ(w.btnOk->Hint(), "Chiude la finestra");
    EXPECT_EQ(w.chkAll->Caption(), "Tutti");
    EXPECT_EQ(w.tabInfo->Caption(), "Informazioni");
    EXPECT_EQ(w.mnuFile->Caption(), "&File");
    EXPECT_EQ(w.actPrint->Caption(), "Stampa");
    // Keys missing from the section blank what they would set.
    EXPECT_EQ(w.lblName->Caption(), "");
    EXPECT_EQ(w.mnuOpen->Caption(), "");
    EXPECT_EQ(w.chkAll->Hint(), "");
    EXPECT_EQ(w.form.Hint(), "");
    // A column takes its title from grid name + "_" + field name.
    EXPECT_EQ(w.grdStudi->Columns()[0].title, "Paziente");
    // grdStudi_DataStudio is missing from the section, so the second column's title is blanked.
    EXPECT_EQ(w.grdStudi->Columns()[1].title, "");
    // Components of no captioned kind keep their text; menu items carry no hint.
    EXPECT_EQ(w.edtFind->Caption(), "typed text");
    EXPECT_EQ(w.edtFind->Hint(), "");
    // Menu items take no hint, so their old hint survives even with blanking on.
    EXPECT_EQ(w.mnuFile->Hint(), "old hint");
    EXPECT_EQ(Text("STRINGS", "msgDicomDir"), "DICOMDIR non trovato");
}

TEST(Language, NamedSectionAndWindowWithoutSection) {
    LangDir dir;
    dir.Write("Italiano.lang", kItaliano);
    LoadLanguageFile("Italiano", dir.path());
    Window other;
    ApplyLanguageToForm(other.form, "frmTest");
    EXPECT_EQ(other.btnOk->Caption(), "Conferma");

    Window none;
    // A section absent from the file still blanks every caption and hint, unlike GetLanguageText,
    // which keeps its preset for a missing section.
    ApplyLanguageToForm(none.form, "frmMissing");
    for (TLangNode* n : {&none.form, none.lblName, none.btnOk, none.chkAll, none.tabInfo, none.mnuFile, none.actPrint}) {
        EXPECT_EQ(n->Caption(), "") << n->Name();
    }
    EXPECT_EQ(none.btnOk->Hint(), "");
    EXPECT_EQ(none.grdStudi->Columns()[0].title, "");
}

TEST(Language, CaptionsWithoutBlankKeepMissingKeys) {
    LangDir dir;
    dir.Write("Italiano.lang", kItaliano);
    LoadLanguageFile("Italiano", dir.path());
    Window w;
    const TValueCell* section = ValueCellChild(LanguageTree(), "frmTest");
    // Passing false to these appliers keeps the old caption and hint wherever a key is missing,
    // instead of blanking them.
    ApplyLanguageCaptions(w.form, section, false);
    ApplyLanguageHints(w.form, section, false);
    EXPECT_EQ(w.btnOk->Caption(), "Conferma");
    EXPECT_EQ(w.lblName->Caption(), "old lblName");
    EXPECT_EQ(w.mnuOpen->Caption(), "old mnuOpen");
    EXPECT_EQ(w.btnOk->Hint(), "Chiude la finestra");
    EXPECT_EQ(w.lblName->Hint(), "old hint");
    EXPECT_EQ(w.grdStudi->Columns()[1].title, "old");
}

TEST(Language, GetLanguageTextKeepsPresetOnlyWithoutSection) {
    LangDir dir;
    dir.Write("Italiano.lang", kItaliano);
    LoadLanguageFile("Italiano", dir.path());
    // A missing key in an existing section yields "". A missing section, or one named in another
    // case, leaves "preset".
    EXPECT_EQ(Text("STRINGS", "missingKey"), "");
    EXPECT_EQ(Text("NOSECTION", "msgDicomDir"), "preset");
    EXPECT_EQ(Text("strings", "msgDicomDir"), "preset");  // keys are case-sensitive
}

TEST(Language, FallsBackToEnglishThenToDefaults) {
    LangDir dir;
    dir.Write("English.lang", "[STRINGS]\nmsg=English text\n.\n");
    dir.Write("Italiano.lang", "[STRINGS]\nmsg=Testo\n.\n");
    dir.Write("evil.lang", "[STRINGS]\nmsg=outside\n.\n");
    fs::create_directories(dir.path() / "sub");
    std::ofstream(dir.path() / "sub" / "x.lang") << "[STRINGS]\nmsg=sub\n.\n";
    // Counts calls to check that defaults are filled only when no English file can be used either.
    int defaultsCalled = 0;
    const TFillLanguageDefaults defaults = [&](TValueCell* tree) {
        ++defaultsCalled;
        ValueCellSetChildString(ValueCellAddArray(tree, "STRINGS"), "msg", "built-in");
    };
    struct Case {
        const char* language;
        const char* text;
    };
    // File names are matched without regard to case. An unknown, empty or path-like name, one
    // containing a separator or "..", is not opened and falls back to English.
    const Case cases[] = {
        {"Italiano", "Testo"},
        {"ITALIANO", "Testo"},  // names found without regard to case
        {"Deutsch", "English text"},
        {"", "English text"},
        {"sub/x", "English text"},          // a path is no language name
        {"../korva_lang_x/evil", "English text"},
        {"..", "English text"},
        {"sub\\x", "English text"},
    };
    for (const auto& c : cases) {
        LoadLanguageFile(c.language, dir.path(), defaults);
        EXPECT_EQ(Text("STRINGS", "msg"), c.text) << c.language;
    }
    EXPECT_EQ(defaultsCalled, 0);
    // With English.lang gone, the unknown language Deutsch has no file to fall back to, so the
    // defaults callback runs once.
    fs::remove(dir.path() / "English.lang");
    LoadLanguageFile("Deutsch", dir.path(), defaults);
    EXPECT_EQ(defaultsCalled, 1);
    EXPECT_EQ(Text("STRINGS", "msg"), "built-in");
}

// A language "file" that is a FIFO is refused as unreadable instead of blocking start-up.
TEST(Language, FifoIsRefused) {
    LangDir dir;
    // A named pipe with a language file's name; opening it for reading could block, so the loader
    // must refuse it with EFOpenError.
    ASSERT_EQ(mkfifo((dir.path() / "Deutsch.lang").c_str(), 0600), 0);
    EXPECT_THROW(LoadLanguageFile("Deutsch", dir.path(), nullptr), EFOpenError);
}

TEST(Language, NamesAndFolders) {
    EXPECT_TRUE(IsPlainLanguageName("English"));
    EXPECT_TRUE(IsPlainLanguageName("Portugu\xC3\xAAs (BR)"));
    // Rejects empty names, "..", either path separator and a leading "..". The string_view of
    // length 3 keeps its embedded NUL and must be rejected too. Non-ASCII UTF-8, spaces and
    // parentheses are allowed.
    for (const char* bad : {"", "..", "a/b", "a\\b", "..x"}) EXPECT_FALSE(IsPlainLanguageName(bad)) << bad;
    EXPECT_FALSE(IsPlainLanguageName(std::string_view("a\0b", 3)));
    EXPECT_EQ(DefaultLanguageFolder(), ProgramDir() / "Lang");
}
