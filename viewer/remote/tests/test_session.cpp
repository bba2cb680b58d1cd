// The session and study list against the fake archive: request fields in
// order, login and version checks, ERR replies and the one fatal-session path,
// filters and paging, the study attributes; and the browser-side state rules.
#include <gtest/gtest.h>

#include "remote_fixture.h"
#include "viewer/remote/BrowserWado.h"
#include "viewer/remote/RemoteModes.h"
#include "viewer/remote/RetrieveQueue.h"

namespace korva {
namespace {

namespace fs = std::filesystem;
using test::ErrorMessage;
using Names = std::vector<std::string>;

class Session : public test::RemoteTest {};

TEST_F(Session, LoginSendsFieldsInOrderReadsSessionAndConfigAndDropsPassword) {
    // Clearing the index and ID first means the later checks can only pass if RemoteLogin wrote
    // both from the login reply.
    session.SessionIndex = 0;
    session.SessionID.clear();
    TLoginWindow w{"medico", "segreto"};
    RemoteLogin(session, w);
    EXPECT_TRUE(w.LoggedIn);
    EXPECT_TRUE(w.Closed);
    EXPECT_EQ(session.User, "medico");
    EXPECT_EQ(session.SessionIndex, 12);
    EXPECT_EQ(session.SessionID, "sess-abc");
    // Once the session holds its ID, the window's password is emptied, so the secret does not stay
    // in the window object after a successful login.
    EXPECT_TRUE(w.Password.empty());
    EXPECT_TRUE(ui.Shown.empty());

    // Exactly three requests go out, in this order: /login, then /info with param 1, then
    // /remote_getconfig. Field names are compared as ordered lists, so reordering the fields a
    // request sends breaks these checks.
    const auto reqs = archive.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].Path, "/login");
    EXPECT_EQ(reqs[0].Names(), (Names{"user", "password", "tipo"}));
    EXPECT_EQ(reqs[0].Field("tipo"), "remoteviewer");
    EXPECT_EQ(reqs[1].Path, "/info");
    EXPECT_EQ(reqs[1].Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "param"}));
    EXPECT_EQ(reqs[1].Field("SESSIONID"), "sess-abc");
    EXPECT_EQ(reqs[1].Field("param"), "1");
    EXPECT_EQ(reqs[2].Path, "/remote_getconfig");
    EXPECT_EQ(reqs[2].Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo"}));

    // GetRemoteConfigString walks slash-separated keys into the fetched config and returns only
    // string leaves. A numeric leaf, a path running past a string, or an absent key all give the
    // caller's default.
    EXPECT_EQ(GetRemoteConfigString(session, "nominativo", "-"), "Dr. Rossi");
    EXPECT_EQ(GetRemoteConfigString(session, "opts/lang", "-"), "it");
    EXPECT_EQ(GetRemoteConfigString(session, "opts/n", "def"), "def");  // a number, not a string
    EXPECT_EQ(GetRemoteConfigString(session, "opts/lang/x", "def"), "def");
    EXPECT_EQ(GetRemoteConfigString(session, "missing", "def"), "def");
}

TEST_F(Session, LoginReplyWithoutNumberGivesIndexMinusOne) {
    // The index part of this reply does not parse as a number, so SessionIndex falls to -1. The
    // last part still becomes SessionID.
    archive.LoginReply = "7;abc;zz";
    TLoginWindow w{"medico", "segreto"};
    RemoteLogin(session, w);
    EXPECT_EQ(session.SessionIndex, -1);
    EXPECT_EQ(session.SessionID, "zz");
}

TEST_F(Session, ServerVersionDecidesTheLogin) {
    // A version is accepted only as major.minor with a major of at least 3. So "3.7" passes, while
    // "2.9", a bare "3", empty text and "x.y" are refused.
    const std::pair<const char*, bool> cases[] = {{"3.0", true}, {"4.0", true}, {"3.7", true},
                                                  {"2.9", false}, {"3", false}, {"", false}, {"x.y", false}};
    for (const auto& [version, accepted] : cases) {
        SCOPED_TRACE(version);
        archive.Version = version;
        // Requests and shown messages are cleared each round, so the /logout and /remote_getconfig
        // counts belong to this version alone.
        archive.ClearRequests();
        ui.Shown.clear();
        TLoginWindow w{"medico", "segreto"};
        RemoteLogin(session, w);
        EXPECT_EQ(w.LoggedIn, accepted);
        EXPECT_EQ(w.Closed, accepted);
        // A refused version logs the new session out exactly once and never fetches the config. An
        // accepted one does the reverse.
        EXPECT_EQ(archive.RequestsTo("/logout").size(), accepted ? 0u : 1u);
        EXPECT_EQ(archive.RequestsTo("/remote_getconfig").size(), accepted ? 1u : 0u);
        if (!accepted) {
            // The logout sends contentType after the three session fields, and the user sees only
            // the notVersion text.
            EXPECT_EQ(archive.RequestsTo("/logout")[0].Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "contentType"}));
            EXPECT_EQ(ui.Shown, (Names{RemoteText("notVersion")}));
        }
    }
}

TEST_F(Session, LoginErrorsShowTheirText) {
    // Each ERR code maps to its own message key. ERR2 and the unparsable ERRx both fall back to
    // msgNoAuth.
    const std::pair<const char*, const char*> cases[] = {{"ERR3", "msgNoPassword"}, {"ERR4", "msgNoSession"},
                                                         {"ERR5", "msgNoAuth"},     {"ERR6", "msgSessionExpire"},
                                                         {"ERR2", "msgNoAuth"},     {"ERRx", "msgNoAuth"}};
    for (const auto& [reply, key] : cases) {
        SCOPED_TRACE(reply);
        // ErrFor makes the fake archive answer /login with this text, so the client's mapping is
        // tested apart from the credentials.
        archive.ErrFor["/login"] = reply;
        ui.Shown.clear();
        TLoginWindow w{"medico", "segreto"};
        RemoteLogin(session, w);
        EXPECT_FALSE(w.LoggedIn);
        EXPECT_EQ(ui.Shown, (Names{RemoteText(key)}));
    }
    // With no forced reply, a wrong password still ends in msgNoAuth, coming from the archive's
    // own check of the password.
    archive.ErrFor.clear();
    ui.Shown.clear();
    TLoginWindow wrong{"medico", "sbagliata"};
    RemoteLogin(session, wrong);
    EXPECT_EQ(ui.Shown, (Names{RemoteText("msgNoAuth")}));

    // Nothing listens on the port: the request never went out, and the
    // transfer's words say so.
    session.Port = test::FreePort();
    ui.Shown.clear();
    TLoginWindow w{"medico", "segreto"};
    RemoteLogin(session, w);
    // A failed connection gives one message: the msgNoConnected text, a colon and space, then
    // transfer detail that includes the port number.
    ASSERT_EQ(ui.Shown.size(), 1u);
    EXPECT_EQ(ui.Shown[0].rfind(RemoteText("msgNoConnected") + ": ", 0), 0u) << ui.Shown[0];
    EXPECT_NE(ui.Shown[0].find(std::to_string(session.Port)), std::string::npos) << ui.Shown[0];
}

// Without a language file every message of the client has its own text, never
// the bare key.
TEST_F(Session, EveryKeyHasItsBuiltInText) {
    // Each key must resolve to a non-empty text that differs from the key itself.
    for (const char* key : {"msgNoPassword", "msgNoSession", "msgNoAuth", "msgSessionExpire", "msgTimeoutOnConnected",
                            "msgNoConnected", "notVersion", "errSession"}) {
        SCOPED_TRACE(key);
        EXPECT_NE(RemoteText(key), key);
        EXPECT_FALSE(RemoteText(key).empty());
    }
    // A real login failure must also show built-in text rather than the raw key.
    TLoginWindow wrong{"medico", "sbagliata"};
    RemoteLogin(session, wrong);
    ASSERT_EQ(ui.Shown.size(), 1u);
    EXPECT_NE(ui.Shown[0], "msgNoAuth");
}

// An HTTP error status makes a text reply an error, whatever its body says.
TEST_F(Session, HttpErrorStatusOnTextRepliesIsAnError) {
    // The study list and object list are given valid bodies, so only the forced HTTP status can
    // cause each failure below.
    archive.StudiesXml = R"(<LISTSTUDIES page="1" pages="4"/>)";
    archive.ObjectLists["1.2.3"] = R"(<STUDY UID="1.2.3"><SERIE UID="1.2.3.1"><OBJECT UID="1.2.3.1.1" ClassUID="1.2.840.10008.5.1.4.1.1.4" PathFile="a"/></SERIE></STUDY>)";
    // Login: a session that the archive (or another web server) refused by
    // its status, which the message names.
    for (int status : {403, 500, 501}) {
        // A refused status turns the login into msgTimeoutOnConnected plus ": HTTP " and the code.
        // For example, 403 shows "<text>: HTTP 403" and leaves LoggedIn false.
        archive.StatusFor["/login"] = status;
        ui.Shown.clear();
        TLoginWindow w{"medico", "segreto"};
        RemoteLogin(session, w);
        EXPECT_FALSE(w.LoggedIn);
        EXPECT_EQ(ui.Shown, (Names{RemoteText("msgTimeoutOnConnected") + ": HTTP " + std::to_string(status)}));
    }
    // Study list: the host reported, no pages.
    archive.StatusFor["/remote_studies"] = 503;
    // The browser driver carries its own session, pointed at the fake archive. A 503 makes
    // OpenQuery return 0 pages and show one message that begins with the status and the host line.
    TBrowserWado drv;
    drv.FSession.Host = "127.0.0.1";
    drv.FSession.Port = archive.Port();
    TRecordStudy f;
    int32_t page = 1;
    ui.Shown.clear();
    EXPECT_EQ(drv.OpenQuery(f, page, 10), 0);
    ASSERT_EQ(ui.Shown.size(), 1u);
    EXPECT_EQ(ui.Shown[0].rfind("HTTP 503\nHost: 127.0.0.1", 0), 0u) << ui.Shown[0];
    // Object list and command: raised with the status.
    archive.StatusFor["/remote_list_study"] = 404;
    TListImage list;
    TRecordStudy row;
    row.StudyUID = "1.2.3";
    // ErrorMessage runs the lambda and returns the message of the ERemoteTransport it throws. No
    // objects are added, because nothing was read.
    EXPECT_EQ(ErrorMessage<ERemoteTransport>([&] { LoadStudyFromRemote(session, list, row); }), "HTTP 404");
    EXPECT_EQ(list.CountImage(), 0);
    archive.StatusFor["/cmd"] = 500;
    // The body "OK" is served with status 500, yet the command still raises: the status decides,
    // not the text.
    archive.ErrFor["/cmd"] = "OK";
    EXPECT_EQ(ErrorMessage<ERemoteTransport>([&] { RemoteCommand(session, "/cmd"); }), "HTTP 500");
}

// A study list that trickles in a byte at a time ends at the request's
// deadline: the window is not held for as long as the archive drips.
TEST_F(Session, TricklingStudyListEndsAtTheDeadline) {
    archive.StudiesXml = R"(<LISTSTUDIES page="1" pages="4"/>)";  // 33 bytes, 150 ms each
    archive.DripMs = 150;
    TBrowserWado drv;
    drv.FSession.Host = "127.0.0.1";
    drv.FSession.Port = archive.Port();
    // Dripping all 33 bytes would take about 33 × 150 = 4950 ms. The 1000 ms deadline cuts the
    // transfer short, so OpenQuery gives 0 pages and one shown message.
    drv.FSession.Http.DeadlineMs = 1000;
    TRecordStudy f;
    int32_t page = 1;
    EXPECT_EQ(drv.OpenQuery(f, page, 10), 0);
    EXPECT_EQ(ui.Shown.size(), 1u);
}

TEST_F(Session, CommandRepliesRaiseAndShow) {
    // Each command reply throws ERemoteCommand with a readable message and also shows that same
    // message once.
    const std::pair<const char*, const char*> cases[] = {
        {"FAILED", "Comando fallito"}, {"ERR6", "Sessione scaduta"}, {"ERR2", "Autenticazione fallita"}};
    for (const auto& [reply, message] : cases) {
        SCOPED_TRACE(reply);
        archive.ErrFor["/cmd"] = reply;
        ui.Shown.clear();
        EXPECT_EQ(ErrorMessage<ERemoteCommand>([&] { RemoteCommand(session, "/cmd", {"a=1"}); }), message);
        EXPECT_EQ(ui.Shown, (Names{message}));
    }
    // A JSON array reply gives an empty result from RemoteCommandJSON. With no extra fields, the
    // command sends only the three session fields.
    archive.ErrFor["/cmd"] = "[1,2]";
    EXPECT_TRUE(RemoteCommandJSON(session, "/cmd").empty());
    EXPECT_EQ(archive.RequestsTo("/cmd").back().Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo"}));
}

// Three STUDY rows on page 2 of 5. The first carries every attribute, including an escaped
// ampersand and a backslash in modalities; the other two carry only a few.
constexpr char kThreeStudies[] = R"(<?xml version="1.0"?>
<LISTSTUDIES page="2" pages="5">
 <STUDY paziente_id="P1" cognome="Rossi" nome="Mario" data_nascita="01/02/1950" eta="074Y" sesso="M"
        data_studio="03/04/2024" ora_studio="10:11:12" study_id="S1" accession_number="ACC1" modalities="MR\CT"
        descrizione="Encefalo &amp; collo" medico_refertante="Bianchi" instance_uid="1.2.3.1" nSeries="3"
        nInstances="120" id="41" isnote="1" isreferto="0"/>
 <STUDY cognome="Verdi" instance_uid="1.2.3.2" id="42"/>
 <STUDY cognome="Neri" instance_uid="1.2.3.3" id="43" isreferto="1"/>
</LISTSTUDIES>)";

TEST_F(Session, StudyListReadsAttributesAndPages) {
    archive.StudiesXml = kThreeStudies;
    TBrowserWado drv;
    drv.FSession.Host = "127.0.0.1";
    drv.FSession.Port = archive.Port();
    drv.FSession.SessionID = "sess-abc";
    drv.FSession.SessionIndex = 12;
    TRecordStudy filter;
    int32_t page = 2;
    // OpenQuery returns the reply's pages value (5) and writes the reply's page (2) back through
    // its reference argument.
    EXPECT_EQ(drv.OpenQuery(filter, page, 50), 5);
    EXPECT_EQ(page, 2);
    TRecordStudy s;
    ASSERT_TRUE(drv.NextStudio(s));
    // Each attribute lands in its own field. Here "&amp;" arrives decoded to "&", and the
    // backslash in modalities passes through unchanged.
    const Names got{s.PatientId,  s.Cognome,   s.Nome,       s.DataNascita,  s.Eta,
                    s.Sesso,      s.DataStudio, s.OraStudio, s.StudyId,      s.AccessionNumber,
                    s.Modalities, s.Descrizione, s.MedicoRefertante, s.StudyUID, s.nSerie, s.nInstance};
    EXPECT_EQ(got, (Names{"P1", "Rossi", "Mario", "01/02/1950", "074Y", "M", "03/04/2024", "10:11:12", "S1", "ACC1",
                          "MR\\CT", "Encefalo & collo", "Bianchi", "1.2.3.1", "3", "120"}));
    // id, isnote and isreferto are read as integers, not kept as text.
    EXPECT_EQ(s.Index, 41);
    EXPECT_EQ(s.IsNote, 1);
    EXPECT_EQ(s.IsReferto, 0);
    // A field the list never carries keeps the caller's value across NextStudio calls.
    s.RequestProcId = "kept";
    ASSERT_TRUE(drv.NextStudio(s));
    EXPECT_EQ(s.Cognome, "Verdi");
    EXPECT_EQ(s.RequestProcId, "kept");
    ASSERT_TRUE(drv.NextStudio(s));
    EXPECT_EQ(s.IsReferto, 1);
    // After the third row NextStudio returns false, and it stays false once CloseQuery has run.
    EXPECT_FALSE(drv.NextStudio(s));
    drv.CloseQuery();
    EXPECT_FALSE(drv.NextStudio(s));

    const auto req = archive.RequestsTo("/remote_studies").at(0);
    EXPECT_EQ(req.Names(), (Names{"SESSIONINDEX", "SESSIONID", "tipo", "page", "study_for_page"}));
    EXPECT_EQ(req.Field("SESSIONINDEX"), "12");
    EXPECT_EQ(req.Field("study_for_page"), "50");

    archive.StudiesXml = R"(<LISTSTUDIES page="1"><STUDY id="1"/></LISTSTUDIES>)";
    // A reply without a pages attribute gives 0 pages. A root other than LISTSTUDIES also gives 0,
    // sets page to 0 and leaves no row to read.
    EXPECT_EQ(drv.OpenQuery(filter, page, 50), 0);
    archive.StudiesXml = "<OTHER/>";
    EXPECT_EQ(drv.OpenQuery(filter, page, 50), 0);
    EXPECT_EQ(page, 0);
    EXPECT_FALSE(drv.NextStudio(s));
}

TEST_F(Session, StudyFilterFieldsInOrder) {
    TBrowserWado drv;
    TRecordStudy f;
    // A fresh driver sends index 0 and an empty ID. fil_nDataGiorni is sent even at 0, while empty
    // text filters are left out.
    f.filtro_n_giorni = 0;
    EXPECT_EQ(drv.QueryFields(f, 1, 20),
              (TFormFields{"SESSIONINDEX=0", "SESSIONID=", "tipo=remoteviewer", "fil_nDataGiorni=0", "page=1",
                           "study_for_page=20"}));
    f = TRecordStudy{};
    f.PatientId = "P";
    f.Cognome = "C";
    f.Nome = "N";
    f.DataNascita = "DN";
    f.DataStudio = "DS";
    f.AccessionNumber = "A";
    f.Modalities = "M";
    f.MedicoRefertante = "R";
    f.filtro_n_giorni = 30;
    f.StudyUID = "1.2";
    f.Descrizione = "D";
    TFormFields all = drv.QueryFields(f, 0, 10);
    // After the three session fields, every set filter follows in a fixed order, and page and
    // study_for_page always come last.
    EXPECT_EQ(Names(all.begin() + 3, all.end()),
              (Names{"fil_PatID=P", "fil_Cognome=C", "fil_Nome=N", "fil_DataNascita=DN", "fil_DataStudio=DS",
                     "fil_AccessionNumber=A", "fil_Modality=M", "fil_MedicoRef=R", "fil_nDataGiorni=30",
                     "fil_STUDYUID=1.2", "fil_Description=D", "page=0", "study_for_page=10"}));
}

TEST_F(Session, StudyListErrorsEndTheSessionOrReportTheHost) {
    TBrowserWado drv;
    drv.FSession.Host = "127.0.0.1";
    drv.FSession.Port = archive.Port();
    TRecordStudy f;
    int32_t page = 0;
    // ERR6 and ERR4 on the study list both throw ERemoteSessionEnded carrying the key, show its
    // text once and raise ui.Ended once. The counter is reset each round.
    for (const auto& [reply, key] : {std::pair{"ERR6", "msgSessionExpire"}, std::pair{"ERR4", "errSession"}}) {
        archive.ErrFor["/remote_studies"] = reply;
        ui.Shown.clear();
        ui.Ended = 0;
        EXPECT_EQ(ErrorMessage<ERemoteSessionEnded>([&] { drv.OpenQuery(f, page, 10); }), key);
        EXPECT_EQ(ui.Shown, (Names{RemoteText(key)}));
        EXPECT_EQ(ui.Ended, 1);
    }
    // When nothing answers, OpenQuery returns 0 and its one message holds separate Host and Port
    // lines.
    drv.FSession.Port = test::FreePort();
    ui.Shown.clear();
    EXPECT_EQ(drv.OpenQuery(f, page, 10), 0);
    ASSERT_EQ(ui.Shown.size(), 1u);
    EXPECT_NE(ui.Shown[0].find("\nHost: 127.0.0.1\nPort: " + std::to_string(drv.FSession.Port)), std::string::npos);
}

TEST_F(Session, DeclaredEntitiesAreNotExpanded) {
    archive.StudiesXml = R"(<!DOCTYPE L [<!ENTITY e "EXPANDED">]><LISTSTUDIES pages="1"><STUDY cognome="&e;"/></LISTSTUDIES>)";
    TBrowserWado drv;
    drv.FSession.Host = "127.0.0.1";
    drv.FSession.Port = archive.Port();
    TRecordStudy f, s;
    int32_t page = 0;
    drv.OpenQuery(f, page, 10);
    // The check runs only if a row was read. The test accepts a parser that drops the row as well
    // as one that leaves the reference unexpanded; it only forbids expansion.
    if (drv.NextStudio(s)) {
        EXPECT_EQ(s.Cognome.find("EXPANDED"), std::string::npos);
    }
}

TEST_F(Session, ObjectListFillsTheStudyWithRemoteLinks) {
    // One series holding two objects, each with its own PathFile.
    archive.ObjectLists["1.2.3.1"] = R"(<STUDY UID="1.2.3.1" Cognome="Rossi" Nome="Mario">
      <SERIE UID="1.2.3.1.1" Number="2"><OBJECT UID="1.2.3.1.1.1" ClassUID="1.2.840.10008.5.1.4.1.1.4" Number="1" PathFile="a/1"/>
        <OBJECT UID="1.2.3.1.1.2" ClassUID="1.2.840.10008.5.1.4.1.1.4" Number="2" PathFile="a/2"/></SERIE></STUDY>)";
    TListImage list;
    TRecordStudy row;
    row.StudyUID = "1.2.3.1";
    row.Index = 41;
    std::vector<int32_t> progress;
    // Progress is reported as a percentage of the objects read. With two objects it goes 0, then
    // 50 after the first, then 100.
    LoadStudyFromRemote(session, list, row, [&](int32_t p) { progress.push_back(p); });
    // Nominativo joins the study's surname and name with one space. FIdStudio takes the row's
    // Index, and every object is linked as remote.
    EXPECT_EQ(list.Nominativo, "Rossi Mario");
    EXPECT_EQ(list.FIdStudio, 41);
    ASSERT_EQ(list.CountImage(), 2);
    EXPECT_EQ(list.GetDatiImage(0)->TipoLink(), LinkRemote);
    EXPECT_EQ(list.GetDatiImage(1)->PathFileServer, "a/2");
    EXPECT_EQ(progress, (std::vector<int32_t>{0, 50, 100}));
    EXPECT_EQ(archive.RequestsTo("/remote_list_study").at(0).Names(),
              (Names{"SESSIONINDEX", "SESSIONID", "studyUID", "tipo", "contentType"}));

    // ERR6 on the object list ends the session the same way the study list does: it throws and
    // raises ui.Ended once.
    archive.ErrFor["/remote_list_study"] = "ERR6";
    EXPECT_THROW(LoadStudyFromRemote(session, list, row), ERemoteSessionEnded);
    EXPECT_EQ(ui.Ended, 1);
}

// ---- Browser-side rules

// The password of the environment leaves it at once: no child started later
// receives it, the login gets it once, and nothing of it stays behind.
TEST(RemoteModes, EnvironmentPasswordIsTakenOutOnce) {
    setenv(kRemotePasswordVariable, "segreto", 1);
    // held points at the environment's own storage, so the test can check afterwards that those
    // bytes were overwritten.
    char* held = std::getenv(kRemotePasswordVariable);
    TakeRemotePasswordFromEnvironment();
    EXPECT_EQ(std::getenv(kRemotePasswordVariable), nullptr);
    EXPECT_STRNE(held, "segreto");  // its bytes overwritten
    // ${KORVA_REMOTE_PASSWORD+set} expands only when the variable exists, so the child shell must
    // see it unset rather than merely empty.
    EXPECT_EQ(test::RunExitCode({"sh", "-c", "test -z \"${KORVA_REMOTE_PASSWORD+set}\""}), 0);
    std::string a0 = "korvaViewer", a1 = "-u=medico";
    char* argv[] = {a0.data(), a1.data(), nullptr};
    std::string user, password;
    // The taken password is handed to the first login call only. The second call, with the same
    // arguments, gets an empty password.
    EXPECT_TRUE(GetLoginFromCmdLine(2, argv, user, password));
    EXPECT_EQ(password, "segreto");
    EXPECT_TRUE(GetLoginFromCmdLine(2, argv, user, password));
    EXPECT_EQ(password, "");
}

TEST(RemoteModes, LoginArgumentsAndPasswordWipedFromArgv) {
    // Later arguments replace earlier ones: the second -u= and -p= win. Every -p= argument is cut
    // back to "-p=" in argv, and the string behind argv[4] no longer holds the secret.
    std::string a0 = "korvaViewer", a1 = "-u=", a2 = "-p=first", a3 = "-u=medico", a4 = "-p=segreto";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    std::string user, password;
    EXPECT_TRUE(GetLoginFromCmdLine(5, argv, user, password));
    EXPECT_EQ(user, "medico");
    EXPECT_EQ(password, "segreto");
    EXPECT_STREQ(argv[2], "-p=");
    EXPECT_STREQ(argv[4], "-p=");
    EXPECT_EQ(a4.find("segreto"), std::string::npos);

    std::string b1 = "-u=";
    char* argv2[] = {a0.data(), b1.data(), nullptr};
    // An empty user name makes GetLoginFromCmdLine return false.
    EXPECT_FALSE(GetLoginFromCmdLine(2, argv2, user, password));
}

TEST(RemoteModes, RetrieveStateOfARow) {
    const std::tuple<int64_t, int32_t, const char*> cases[] = {
        {-2, StatoQueued, ""}, {-1, StatoRetrieving, ""}, {37, StatoRetrieving, "37"}, {101, StatoNone, "100"}};
    for (const auto& [l, stato, perc] : cases) {
        TRetriewRow row;
        ApplyRefreshRetriew(row, l);
        EXPECT_EQ(row.StatoRetriew, stato) << l;
        EXPECT_EQ(row.IsPerc, perc) << l;
    }
    // The text is count × 100 / total, held at 100: 4 of "10" gives 40, and 12 of "10" gives 120,
    // shown as 100. An empty, zero or non-numeric total gives "".
    EXPECT_EQ(BufferPercentText(4, "10"), "40");
    EXPECT_EQ(BufferPercentText(12, "10"), "100");
    EXPECT_EQ(BufferPercentText(3, ""), "");
    EXPECT_EQ(BufferPercentText(3, "0"), "");  // no division by zero, no percentage
    EXPECT_EQ(BufferPercentText(3, "x"), "");
    TRetriewRow row{StatoRetrieving, "90"};
    // A non-negative state replaces the row's state. With -1 the state stays StatoIncomplete, and
    // only the percent moves to 100 for 10 of 10.
    ApplyRefreshDwn(row, StatoIncomplete, 9, "10");
    EXPECT_EQ(row.StatoRetriew, StatoIncomplete);
    EXPECT_EQ(row.IsPerc, "90");
    ApplyRefreshDwn(row, -1, 10, "10");
    EXPECT_EQ(row.StatoRetriew, StatoIncomplete);
    EXPECT_EQ(row.IsPerc, "100");
}

TEST(RemoteModes, BufferCountAndDeleteStayInsideTheBuffer) {
    test::ScopedTempDir tmp("korva_remote_buffer");
    const fs::path buffer = tmp.path() / "buffer";
    fs::create_directories(buffer / "1.2.3" / "1.2.3.4");
    fs::create_directories(buffer / "1.2.3" / "1.2.3.5");
    // Four files are written under the study, but only three count: the .tmpr file is left out.
    for (const char* f : {"1.2.3.4/1.dcm", "1.2.3.4/2.dcm", "1.2.3.5/3.dcm", "1.2.3.5/3.dcm.tmpr"})
        std::ofstream(buffer / "1.2.3" / f) << "x";
    fs::create_directories(tmp.path() / "outside");
    std::ofstream(tmp.path() / "outside" / "keep.dcm") << "x";
    EXPECT_EQ(CountBufferFiles(buffer, "1.2.3"), 3);
    EXPECT_EQ(CountBufferFiles(buffer, "9.9"), 0);
    // A name that climbs out of the buffer counts nothing, even though the outside folder holds a
    // .dcm file.
    EXPECT_EQ(CountBufferFiles(buffer, "../outside"), 0);

    // Only a single UID name is accepted. Empty names, dot names, parent steps, absolute paths,
    // nested paths and names with empty parts are all refused before anything is removed.
    for (const char* bad : {"", ".", "..", "../outside", "1.2.3/..", "1..2", "/tmp", "1.2.3/1.2.3.4", ".1.2", "1.2."}) {
        EXPECT_FALSE(DeleteStudyFromBuffer(buffer, bad)) << bad;
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "outside" / "keep.dcm"));
    EXPECT_TRUE(fs::exists(buffer / "1.2.3" / "1.2.3.4" / "1.dcm"));
    EXPECT_TRUE(DeleteStudyFromBuffer(buffer, "1.2.3"));
    EXPECT_FALSE(fs::exists(buffer / "1.2.3"));
    // Deleting removes the whole study folder but keeps the buffer folder itself.
    EXPECT_TRUE(fs::exists(buffer));
}

TEST(RemoteModes, UidNames) {
    // A UID name is digits split by single dots, with no empty part, no other character and at
    // most 64 characters.
    for (const char* good : {"1", "1.2.840.10008.5.1.4.1.1.4", "0.0"}) EXPECT_TRUE(IsUidName(good)) << good;
    for (const std::string bad : {"", "1..2", ".1", "1.", "a.1", "1/2", "..", " 1", "1 "}) EXPECT_FALSE(IsUidName(bad)) << bad;
    EXPECT_FALSE(IsUidName(std::string(65, '1')));
    EXPECT_TRUE(IsUidName(std::string(64, '1')));
}

TEST(RemoteModes, QueuedStudyTextClosesItsBracket) {
    TRecordStudy r;
    r.Cognome = "Rossi";
    r.Nome = "Mario";
    r.DataNascita = "01/02/1950";
    r.Sesso = "M";
    r.Eta = "074Y";
    // The bracket holds the birth date, then " - ", then sex and age joined by a space.
    EXPECT_EQ(QueuedStudyText(r), "Rossi Mario (01/02/1950 - M 074Y)");
}

TEST(RemoteModes, CommandFileIsClaimedReadAndDeletedOnlyWhenRead) {
    test::ScopedTempDir tmp("korva_cmdfile");
    const fs::path cmd = tmp.path() / "cmdViewer.txt";
    // When no file is present, TakeCommandFile returns nothing.
    EXPECT_FALSE(TakeCommandFile(cmd));
    // A writer puts it in place by renaming a finished file.
    std::ofstream(tmp.path() / "cmd.part") << "  /data/study one/  \r\nignored\n";
    fs::rename(tmp.path() / "cmd.part", cmd);
    const auto folder = TakeCommandFile(cmd);
    ASSERT_TRUE(folder);
    // Only the first line is used. Surrounding spaces, the CR and one trailing slash are trimmed.
    // The file is then removed, and no other file is left in the folder.
    EXPECT_EQ(*folder, fs::path("/data/study one"));
    EXPECT_FALSE(fs::exists(cmd));
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 0);

    // Holds no command (yet): it stays under its name.
    std::ofstream(cmd).close();
    EXPECT_FALSE(TakeCommandFile(cmd));
    EXPECT_TRUE(fs::exists(cmd));
    fs::remove(cmd);

    // Cannot be read (a folder stands at the name): it stays for the next try.
    fs::create_directories(cmd);
    EXPECT_FALSE(TakeCommandFile(cmd));
    EXPECT_TRUE(fs::is_directory(cmd));
    fs::remove(cmd);

    // Written by an editor that begins its files with a byte-order mark (UTF-8
    // or UTF-16); a folder name in other bytes stays as written.
    const struct {
        const char* name;
        std::string bytes;
        fs::path folder;
    } marked[] = {
        {"UTF-8", "\xEF\xBB\xBF/data/studio \xC3\xA8/\r\n", "/data/studio \xC3\xA8"},
        {"UTF-16 LE", std::string("\xFF\xFE/\0d\0/\0\xE8\0\r\0\n\0", 14), "/d/\xC3\xA8"},
        {"UTF-16 BE", std::string("\xFE\xFF\0/\0d\0/\0\xE8\0\n", 12), "/d/\xC3\xA8"},
        {"none, Latin-1", "/data/studio \xE8\n", "/data/studio \xE8"},
    };
    // Each case compares native byte strings. Marked text must come out as the bytes listed, and
    // the file must be gone after a successful take.
    for (const auto& c : marked) {
        SCOPED_TRACE(c.name);
        std::ofstream(cmd, std::ios::binary) << c.bytes;
        const auto named = TakeCommandFile(cmd);
        ASSERT_TRUE(named);
        EXPECT_EQ(named->native(), c.folder.native());
        EXPECT_FALSE(fs::exists(cmd));
    }

    const char* args[] = {"korvaViewer", "  /x/cmd.txt "};
    // argv[1] is trimmed of spaces. With only the program name given, the path falls back to
    // cmdViewer.txt.
    EXPECT_EQ(CommandFilePath(2, args), fs::path("/x/cmd.txt"));
    EXPECT_EQ(CommandFilePath(1, args), fs::path("cmdViewer.txt"));
}

TEST(RemoteModes, FolderOfDicomFilesBecomesTheStudy) {
    test::ScopedTempDir tmp("korva_cmdfolder");
    test::MakeDicomObject(tmp.path(), "1.2.826.0.1.3680043.2.1143.8.2", "1.2.826.0.1.3680043.2.1143.9", 2);
    test::MakeDicomObject(tmp.path(), "1.2.826.0.1.3680043.2.1143.8.1", "1.2.826.0.1.3680043.2.1143.9", 1);
    tmp.Write("notdicom.DCM", "garbage");
    tmp.Write("other.txt", "x");
    // The three listed files are the two objects and the upper-case .DCM junk; the .txt file is
    // skipped.
    EXPECT_EQ(ListDcmFiles(tmp.path()).size(), 3u);
    TListImage list;
    std::vector<int32_t> progress;
    // Loading keeps only the two readable objects, takes Nominativo as stored in them, links each
    // as a local file and ends progress at 100.
    LoadStudyFromFolder(list, tmp.path(), [&](int32_t p) { progress.push_back(p); });
    EXPECT_EQ(list.Nominativo, "Rossi^Mario");
    ASSERT_EQ(list.CountImage(), 2);
    EXPECT_EQ(list.GetDatiImage(0)->TipoLink(), LinkLocalFile);
    EXPECT_EQ(progress.back(), 100);
}

} // namespace
} // namespace korva
