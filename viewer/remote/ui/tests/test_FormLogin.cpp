// The login window against the fake archive: logged in and closed, or kept
// open with the archive's refusal shown; the password edit never keeps the text.
#include <gtest/gtest.h>

#include <QApplication>

#include "viewer/remote/tests/remote_fixture.h"
#include "viewer/remote/ui/FormLogin.h"

namespace korva {
namespace {

class FormLogin : public test::RemoteTest {};

TEST_F(FormLogin, OkLogsInOrShowsTheRefusal) {
    session.SessionID.clear();
    TfrmLogin w(session);
    w.edtUser->setText("medico");
    w.edtPassword->setText("sbagliata");
    w.btnOk->click();
    EXPECT_FALSE(w.LoggedIn());
    EXPECT_EQ(w.result(), 0);
    EXPECT_TRUE(w.edtPassword->text().isEmpty());
    EXPECT_EQ(ui.Shown, (std::vector<std::string>{RemoteText("msgNoAuth")}));

    w.edtPassword->setText("segreto");
    w.btnOk->click();
    EXPECT_TRUE(w.LoggedIn());
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_TRUE(w.edtPassword->text().isEmpty());
    EXPECT_EQ(session.SessionID, "sess-abc");
    EXPECT_EQ(archive.RequestsTo("/login").back().Field("user"), "medico");
}

} // namespace
} // namespace korva

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new korva::test::QtEnvironment<QApplication>);
    return RUN_ALL_TESTS();
}
