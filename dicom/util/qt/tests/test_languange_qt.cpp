/*
 * Applies a small Italian language file to a real QMainWindow and checks each mapping of the Qt
 * adapter. Labels, buttons, group boxes, check boxes, tab pages, menus, actions, toolbars and grid
 * headers are covered. The test also checks that keys missing from the section blank their text,
 * and that unnamed widgets and a nested dialog are left alone. Once the dialog's own section is
 * applied, the test checks that the dialog changes while the main window stays as it was.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "dicom/util/qt/LanguangeQt.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Widgets can only be created once a QApplication exists, so one is set up for the whole test
// binary before any test runs.
[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QApplication>);

// Gives each widget a name and, for classes that have setText, a starting text. The "old tip" tool
// tip lets a check tell a hint that was set or blanked from one that was never touched. The
// requires-expression skips setText for classes such as QGroupBox or QTabWidget that lack it.
template <class T>
T* Make(QWidget* parent, const char* name, const char* text = nullptr) {
    auto* w = new T(parent);
    w->setObjectName(QLatin1String(name));
    if constexpr (requires { w->setText(QString()); })
        if (text) w->setText(QLatin1String(text));
    w->setToolTip(QStringLiteral("old tip"));
    return w;
}

} // namespace

TEST(LanguageQt, AppliesFileToWidgetTree) {
    const test::ScopedTempDir dir("korva_qtlang");
    dir.Write("Italiano.lang",
              "[frmTest]\r\n"
              "frmTest=Finestra di prova\r\n"
              "lblName=Nome\r\n"
              "btnOk=Conferma\r\n"
              "btnOk_Hint=Chiude la finestra\r\n"
              "grpOpzioni=Opzioni\r\n"
              "chkAll=Tutti\r\n"
              "tabInfo=Informazioni\r\n"
              "mnuFile=&File\r\n"
              "mnuOpen=Apri...\r\n"
              "actPrint=Stampa\r\n"
              "tbMain=Strumenti\r\n"
              "grdStudi_Paziente=Paziente\r\n"
              "grdStudi_DataStudio=Data studio\r\n"
              "edtFind=not a caption\r\n"
              "edtFind_Hint=Cerca un paziente\r\n"
              ".\r\n"
              "[dlgOther]\r\n"
              "btnOther=Altro\r\n"
              ".\r\n");
    LoadLanguageFile("Italiano", dir.path());

    QMainWindow window;
    window.setObjectName("frmTest");
    window.setWindowTitle("old title");
    auto* central = new QWidget(&window);  // unnamed: walked through, left alone
    central->setToolTip("central tip");
    window.setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    auto* lblName = Make<QLabel>(central, "lblName", "old");
    auto* lblMissing = Make<QLabel>(central, "lblMissing", "old");
    auto* btnOk = Make<QPushButton>(central, "btnOk", "old");
    auto* grp = Make<QGroupBox>(central, "grpOpzioni");
    auto* chkAll = Make<QCheckBox>(grp, "chkAll", "old");
    auto* edtFind = Make<QLineEdit>(central, "edtFind", "typed");
    auto* tabs = Make<QTabWidget>(central, "pgcMain");
    // Created without a parent; addTab reparents it under the tab widget's internal stacked
    // widget, the position TabWidgetOfPage looks for.
    auto* tabInfo = new QWidget;
    tabInfo->setObjectName("tabInfo");
    tabs->addTab(tabInfo, "old tab");
    auto* grid = Make<QTableWidget>(central, "grdStudi");
    grid->setColumnCount(3);
    // The third field has no grdStudi_ key in the file, so its title must blank while its
    // LangFieldRole data stays.
    const char* fields[] = {"Paziente", "DataStudio", "Modalita"};
    for (int i = 0; i < 3; ++i) {
        auto* item = new QTableWidgetItem("old");
        item->setData(LangFieldRole, QLatin1String(fields[i]));
        grid->setHorizontalHeaderItem(i, item);
    }
    for (QWidget* w : std::initializer_list<QWidget*>{lblName, lblMissing, btnOk, grp, edtFind, tabs, grid}) layout->addWidget(w);

    // The menu's parent is the menu bar, which is no window, so OwningWindow reaches the main
    // window. mnuExit has no key and must come out blank.
    QMenu* mnuFile = window.menuBar()->addMenu("old menu");
    mnuFile->setObjectName("mnuFile");
    QAction* mnuOpen = mnuFile->addAction("old item");
    mnuOpen->setObjectName("mnuOpen");
    QAction* mnuExit = mnuFile->addAction("old exit");
    mnuExit->setObjectName("mnuExit");
    // The separator is an unnamed action and is skipped by ForEachOwnedComponent.
    mnuFile->addSeparator();
    auto* tbMain = window.addToolBar("old bar");
    tbMain->setObjectName("tbMain");
    // Parented directly to the window, not to the toolbar, yet still found because findChildren
    // searches the whole tree.
    auto* actPrint = new QAction("old action", &window);
    actPrint->setObjectName("actPrint");
    tbMain->addAction(actPrint);

    // Another window parented to this one keeps its own texts.
    auto* dlg = new QDialog(&window);
    dlg->setObjectName("dlgOther");
    auto* btnOther = Make<QPushButton>(dlg, "btnOther", "keep");
    auto* actOther = new QAction("keep", dlg);
    actOther->setObjectName("actOther");

    // No section name is given, so the section comes from the objectName "frmTest".
    ApplyLanguageToWidget(window);

    EXPECT_EQ(window.windowTitle(), "Finestra di prova");
    EXPECT_EQ(lblName->text(), "Nome");
    EXPECT_EQ(lblMissing->text(), "");  // missing key: blanked
    EXPECT_EQ(btnOk->text(), "Conferma");
    EXPECT_EQ(btnOk->toolTip(), "Chiude la finestra");
    // The file has no lblName_Hint, so the "old tip" tool tip is blanked.
    EXPECT_EQ(lblName->toolTip(), "");
    EXPECT_EQ(grp->title(), "Opzioni");
    EXPECT_EQ(chkAll->text(), "Tutti");
    EXPECT_EQ(tabs->tabText(0), "Informazioni");
    // A line edit is of kind Other: its typed text stays, but as a named widget it still takes its
    // hint.
    EXPECT_EQ(edtFind->text(), "typed");
    EXPECT_EQ(edtFind->toolTip(), "Cerca un paziente");
    EXPECT_EQ(central->toolTip(), "central tip");
    // Menus and actions.
    EXPECT_EQ(mnuFile->title(), "&File");
    // Setting a menu's title also renames its menuAction, so both show the new text.
    EXPECT_EQ(mnuFile->menuAction()->text(), "&File");
    EXPECT_EQ(mnuOpen->text(), "Apri...");
    EXPECT_EQ(mnuExit->text(), "");
    EXPECT_EQ(actPrint->text(), "Stampa");
    EXPECT_EQ(tbMain->windowTitle(), "Strumenti");
    // Grid columns by field name.
    EXPECT_EQ(grid->horizontalHeaderItem(0)->text(), "Paziente");
    EXPECT_EQ(grid->horizontalHeaderItem(1)->text(), "Data studio");
    EXPECT_EQ(grid->horizontalHeaderItem(2)->text(), "");
    EXPECT_EQ(grid->horizontalHeaderItem(2)->data(LangFieldRole).toString(), "Modalita");
    // The other window is untouched until its own section is applied.
    EXPECT_EQ(btnOther->text(), "keep");
    EXPECT_EQ(actOther->text(), "keep");
    ApplyLanguageToWidget(*dlg);
    EXPECT_EQ(btnOther->text(), "Altro");
    // The dlgOther section has no actOther key, so the action is blanked once its own window is
    // applied.
    EXPECT_EQ(actOther->text(), "");
    EXPECT_EQ(window.windowTitle(), "Finestra di prova");
}
