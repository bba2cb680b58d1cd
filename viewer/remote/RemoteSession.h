#pragma once
// The session with the remote archive: how every request is formed (session
// fields first, then the endpoint's), the "ERR" replies, login with the
// server-version check, info, logout, commands and the server's configuration.
//
// Every call takes the session it works in (TRemoteSession): the windows make
// it from the configuration, the login fills it, nothing here reads the
// viewer's process-wide state. Any reply that ends the session goes through
// FatalSession, which tells the installed TRemoteUi and raises
// ERemoteSessionEnded: the application decides how to end, a test observes it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "viewer/MainConfig.h"
#include "viewer/remote/RemoteHttp.h"

namespace korva {

// What the remote client asks of the application.
class TRemoteUi {
public:
    virtual ~TRemoteUi() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // The session cannot go on (expired, refused): the application ends.
    virtual void EndApplication() = 0;
};
// The UI the client talks to; nullptr restores the default (messages to
// standard error, ending left to the caller that catches ERemoteSessionEnded).
void SetRemoteUi(TRemoteUi* ui);
TRemoteUi& RemoteUi();

class ERemoteSessionEnded : public EKorva {
public:
    using EKorva::EKorva;
};
// A command the archive refused ("Comando fallito", "Sessione scaduta",
// "Autenticazione fallita").
class ERemoteCommand : public EKorva {
public:
    using EKorva::EKorva;
};

// ERR codes of the archive.
inline constexpr int32_t ErrNoPassword = 3;
inline constexpr int32_t ErrNoSession = 4;
inline constexpr int32_t ErrNotAuthorized = 5;
inline constexpr int32_t ErrSessionExpired = 6;

// True for a reply beginning with "ERR"; code = the decimal after it (-1 when
// it is no number, which counts as not authorized).
bool IsErrReply(std::string_view reply, int32_t& code);

// The text of a key of the language file's STRINGS section; its built-in text
// when the language has none.
std::string RemoteText(std::string_view key);
// The built-in text of every key the remote client shows (the key itself for
// any other).
std::string_view BuiltInRemoteText(std::string_view key);

// Shows the text of the key, ends the application through the UI and raises
// ERemoteSessionEnded. The one way a session ends on a server's refusal.
[[noreturn]] void FatalSession(std::string_view langKey);

// Runs one request that may take long (request uses client). The windows
// install one that runs it off the GUI thread while their loop keeps turning,
// and aborts client on a cancel; without one it runs in place.
using TRequestRunner = std::function<void(const std::function<void()>& request, THttpClient& client)>;

// The remote archive as one client reaches it: where it is, how long a
// request may take and where fetched objects go (from the configuration), and
// what the login gets (the user, the session, the server's configuration).
// Only RemoteLogin writes the login's part; the retrieval threads take a copy.
struct TRemoteSession {
    std::string Host = "localhost";
    int32_t Port = 3080;
    THttpOptions Http;             // the request time-out, the deadline and the CA file
    std::filesystem::path Buffer;  // the local buffer folder
    std::string User;
    int32_t SessionIndex = 0;
    std::string SessionID;
    // The server's configuration from "/remote_getconfig".
    std::optional<nlohmann::json> Config;
    // How the session's text requests are waited for.
    TRequestRunner Runner;

    // HOST, PORT_HTTP, REQUEST_DEADLINE, HTTPS_CA_FILE and the buffer folder
    // of the configuration; no session yet.
    static TRemoteSession FromConfig(const TMainConfig& cfg);
    // HOST + ":" + PORT_HTTP as RemoteUrl forms it, without a path.
    std::string BaseUrl() const;
    // "SESSIONINDEX=", "SESSIONID=", "tipo=remoteviewer".
    TFormFields Fields() const;
    // A text request to path (after BaseUrl) with a client of the session's
    // options, through the runner.
    THttpReply Post(const std::string& path, const TFormFields& fields) const;
};

// The compression field(s) for COMPRESSION and QUALITY.
void AddCompressionFields(TFormFields& fields, int32_t compression, int32_t quality);

// The login window's part in the login.
struct TLoginWindow {
    std::string User;
    std::string Password;  // wiped by RemoteLogin
    bool LoggedIn = false;
    bool Closed = false;
};

// Server version "major.minor" accepted: 3.0 and above.
bool IsServerVersionAccepted(std::string_view version);

// Logs in with the window's user and password (the password is wiped) and,
// once logged in, fills the session's index, ID and server configuration.
void RemoteLogin(TRemoteSession& session, TLoginWindow& w);
// Reply to "/info" (empty on a transport error or when not logged in).
std::string RemoteInfo(const TRemoteSession& session, const TLoginWindow& w, int32_t param);
void RemoteLogout(const TRemoteSession& session);
std::string RemoteCommand(const TRemoteSession& session, const std::string& path, const TFormFields& fields = {});
nlohmann::json RemoteCommandJSON(const TRemoteSession& session, const std::string& path,
                                 const TFormFields& fields = {});

// A node of the server's configuration by its "a/b" path; nullptr when absent.
const nlohmann::json* FindRemoteConfigNode(const TRemoteSession& session, std::string_view path);
std::string GetRemoteConfigString(const TRemoteSession& session, std::string_view path, const std::string& def);

} // namespace korva
