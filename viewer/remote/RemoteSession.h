#pragma once
// The session with the remote archive: how every request is formed (session
// fields first, then the endpoint's), the "ERR" replies, login with the
// server-version check, info, logout, commands and the server's configuration.
//
// The session values live in the viewer's process-wide state (Kernel.h). Any
// reply that ends the session goes through FatalSession, which tells the
// installed TRemoteUi and raises ERemoteSessionEnded: the application decides
// how to end, a test observes it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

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

// True for a reply beginning with "ERR"; code := the decimal after it (-1 when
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

// HOST + ":" + PORT_HTTP as RemoteUrl forms it, without a path.
std::string RemoteBaseUrl();
// The request time-out, the deadline and the CA file of the configuration.
THttpOptions RemoteHttpOptions();
// "SESSIONINDEX=", "SESSIONID=", "tipo=remoteviewer".
TFormFields SessionFields();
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

void RemoteLogin(TLoginWindow& w);
// Reply to "/info" (empty on a transport error or when not logged in).
std::string RemoteInfo(const TLoginWindow& w, int32_t param);
void RemoteLogout();
std::string RemoteCommand(const std::string& path, const TFormFields& fields = {});
nlohmann::json RemoteCommandJSON(const std::string& path, const TFormFields& fields = {});

// The server's configuration from "/remote_getconfig".
extern std::optional<nlohmann::json> RemoteConfig;
const nlohmann::json* FindRemoteConfigNode(std::string_view path);
std::string GetRemoteConfigString(std::string_view path, const std::string& def);

} // namespace korva
