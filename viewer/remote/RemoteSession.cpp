/*
 * Talks to the remote archive through HTTP form posts and turns its replies into session state,
 * texts and exceptions. Each request starts with the session's three fields, followed by the
 * endpoint's own. RemoteLogin posts the credentials, reads the session index and ID from the
 * reply, checks the server version through RemoteInfo, and then loads the server configuration
 * through RemoteCommandJSON. FindRemoteConfigNode later walks that stored JSON. Messages go
 * through one process-wide TRemoteUi pointer, which SetRemoteUi replaces and which falls back to a
 * UI that writes to standard error.
 */
#include "viewer/remote/RemoteSession.h"

#include <iostream>

#include "dicom/util/Languange.h"
#include "dicom/util/Utils.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/secret.h"

namespace korva {

namespace {

// The default UI's EndApplication does nothing, so after FatalSession only the ERemoteSessionEnded
// exception stops the caller.
class TStderrUi : public TRemoteUi {
public:
    void ShowMessage(const std::string& text) override { std::cerr << text << '\n'; }
    void EndApplication() override {}
};

TStderrUi DefaultUi;
// Never null, because SetRemoteUi maps nullptr back to DefaultUi, so RemoteUi dereferences it
// without a check. The pointer does not own the installed UI; whoever installs one must keep it
// alive while it is set.
TRemoteUi* CurrentUi = &DefaultUi;

} // namespace

void SetRemoteUi(TRemoteUi* ui) { CurrentUi = ui ? ui : &DefaultUi; }
TRemoteUi& RemoteUi() { return *CurrentUi; }

bool IsErrReply(std::string_view reply, int32_t& code) {
    // "ERR6" gives true with code 6. "ERR" followed by text that TryStrToInt rejects gives code
    // -1. A reply shorter than three characters compares unequal and is not an error.
    if (reply.substr(0, 3) != "ERR") return false;
    if (!TryStrToInt(reply.substr(3), code)) code = -1;
    return true;
}

std::string_view BuiltInRemoteText(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> texts[] = {
        {"msgNoPassword", msg::RemoteNoPassword},
        {"msgNoSession", msg::RemoteNoSession},
        {"msgNoAuth", msg::RemoteNoAuth},
        {"msgSessionExpire", msg::RemoteSessionExpired},
        {"msgTimeoutOnConnected", msg::RemoteNoReply},
        {"msgNoConnected", msg::RemoteNoConnection},
        {"notVersion", msg::RemoteServerVersion},
        {"errSession", msg::RemoteSessionError},
    };
    // Linear search of a fixed table. For an unknown key the returned view is the caller's own
    // key, so it lives only as long as that argument; RemoteText copies it at once.
    for (const auto& [k, text] : texts)
        if (k == key) return text;
    return key;
}

std::string RemoteText(std::string_view key) {
    const std::string_view builtIn = BuiltInRemoteText(key);
    std::string text(builtIn);
    // The language lookup may replace the built-in text. If it leaves the string empty, the
    // built-in text (or the key itself) is put back, so the shown text is never blank.
    GetLanguageText(key, "STRINGS", text);
    if (text.empty()) text = builtIn;
    return text;
}

void FatalSession(std::string_view langKey) {
    // The message comes first, then the UI's ending, then the throw. The throw stops the caller
    // even when EndApplication returns, as the default UI's does.
    RemoteUi().ShowMessage(RemoteText(langKey));
    RemoteUi().EndApplication();
    throw ERemoteSessionEnded(std::string(langKey));
}

TRemoteSession TRemoteSession::FromConfig(const TMainConfig& cfg) {
    TRemoteSession s;
    s.Host = cfg.Host;
    s.Port = cfg.PortHttp;
    // The per-request timeout is the fixed RequestTimeout; only the overall deadline comes from
    // cfg.
    s.Http.TimeoutMs = RequestTimeout;
    s.Http.DeadlineMs = cfg.RequestDeadlineMs;
    s.Http.CaFile = cfg.HttpsCaFile;
    s.Buffer = cfg.PathBuffer;
    return s;
}

std::string TRemoteSession::BaseUrl() const { return RemoteUrl(Host, Port, ""); }

TFormFields TRemoteSession::Fields() const {
    // Before a login these fields carry index 0 and an empty ID.
    return {"SESSIONINDEX=" + std::to_string(SessionIndex), "SESSIONID=" + SessionID, "tipo=remoteviewer"};
}

THttpReply TRemoteSession::Post(const std::string& path, const TFormFields& fields) const {
    // A fresh client is built per call from a copy of the session's options, so the const session
    // holds no connection state. With a runner, the lambda captures reply and url by reference, so
    // the runner must have run the request before it returns. The client is passed along so a
    // cancel can abort it.
    THttpClient http(Http);
    const std::string url = BaseUrl() + path;
    if (!Runner) return http.Post(url, fields);
    THttpReply reply;
    Runner([&] { reply = http.Post(url, fields); }, http);
    return reply;
}

void AddCompressionFields(TFormFields& fields, int32_t compression, int32_t quality) {
    // Only spectral compression adds a QUALITY field. Any value other than the three known kinds
    // asks for COMPRESSION=NONE.
    switch (compression) {
    case cmpZip: fields.push_back("COMPRESSION=ZIP"); break;
    case cmpLossless: fields.push_back("COMPRESSION=LOSSLESS"); break;
    case cmpSpectral:
        fields.push_back("COMPRESSION=SPECTRAL");
        fields.push_back("QUALITY=" + std::to_string(quality));
        break;
    default: fields.push_back("COMPRESSION=NONE"); break;
    }
}

bool IsServerVersionAccepted(std::string_view version) {
    int32_t major = -1, minor = -1;
    const size_t dot = version.find('.');
    if (dot != std::string_view::npos) {
        major = StrToIntDef(version.substr(0, dot), -1);
        minor = StrToIntDef(version.substr(dot + 1), -1);
    }
    // "3.0" gives 3 and 0 and is accepted. "2.9" is refused. "10.1" passes on the major number
    // alone. A version with no dot, or the empty string RemoteInfo returns on failure, leaves
    // major at -1 and is refused.
    return major > 3 || (major == 3 && minor >= 0);
}

void RemoteLogin(TRemoteSession& session, TLoginWindow& w) {
    w.LoggedIn = false;
    session.User = w.User;
    std::string key, reason;
    try {
        TFormFields fields;
        fields.reserve(3);
        fields.push_back("user=" + session.User);
        fields.emplace_back();
        fields.back().reserve(w.Password.size() + 9);  // no copy of the password is left behind
        fields.back() += "password=";
        fields.back() += w.Password;
        fields.push_back("tipo=remoteviewer");
        // The window's copy is wiped as soon as the field holds it. The field itself is wiped
        // after the post, on both the normal and the throwing path.
        WipeString(w.Password);
        THttpReply reply;
        try {
            reply = session.Post("/login", fields);
        } catch (...) {
            WipeString(fields[1]);
            throw;
        }
        WipeString(fields[1]);
        int32_t code = 0;
        if (!IsErrReply(reply.Body, code)) {
            // The reply is read as ';'-separated pieces starting at position 1. The first piece is
            // skipped, the second is the session index (-1 when not a number) and the third is the
            // session ID; for example, X;12;abc gives index 12 and ID abc.
            int pos = 1;
            std::string piece;
            ReadToken(reply.Body, pos, U';', piece);
            ReadToken(reply.Body, pos, U';', piece);
            session.SessionIndex = StrToIntDef(piece, -1);
            ReadToken(reply.Body, pos, U';', piece);
            session.SessionID = piece;
            w.LoggedIn = true;
        } else {
            // ERR codes 3, 4 and 6 get their own texts. Code 5, -1 (no number) and any other code
            // fall back to the generic authentication message.
            switch (code) {
            case ErrNoPassword: key = "msgNoPassword"; break;
            case ErrNoSession: key = "msgNoSession"; break;
            case ErrSessionExpired: key = "msgSessionExpire"; break;
            default: key = "msgNoAuth"; break;
            }
        }
        // An archive may echo the request in its reply.
        WipeString(reply.Body);
    } catch (const ERemoteTransport& e) {
        // Sent tells whether the request went out before the failure. If it did, the server did
        // not answer in time; if not, no connection was made.
        key = e.Sent ? "msgTimeoutOnConnected" : "msgNoConnected";
        // The transfer's own words (an HTTP status, a certificate refused, a
        // name not found): the fixed text alone hides what to mend.
        reason = e.what();
    }
    WipeString(w.Password);
    if (w.LoggedIn) {
        // The version is asked for (param 1) only after a successful login. A refused version ends
        // the fresh session on the server and leaves w.Closed false.
        if (IsServerVersionAccepted(RemoteInfo(session, w, 1))) {
            w.Closed = true;
        } else {
            RemoteLogout(session);
            RemoteUi().ShowMessage(RemoteText("notVersion"));
            w.LoggedIn = false;
        }
    } else {
        RemoteUi().ShowMessage(reason.empty() ? RemoteText(key) : RemoteText(key) + ": " + reason);
    }
    if (w.LoggedIn) {
        try {
            // A reply that is not a JSON object stores an empty object here rather than leaving
            // Config unset.
            session.Config = RemoteCommandJSON(session, "/remote_getconfig");
        } catch (const EKorva&) {
            // Already shown; the configuration stays as it was.
        }
    }
}

std::string RemoteInfo(const TRemoteSession& session, const TLoginWindow& w, int32_t param) {
    // Returns the empty string without a request when not logged in; IsServerVersionAccepted
    // refuses that string.
    if (!w.LoggedIn) return {};
    try {
        TFormFields fields = session.Fields();
        fields.push_back("param=" + std::to_string(param));
        return session.Post("/info", fields).Body;
    } catch (const ERemoteTransport&) {
        return {};
    }
}

void RemoteLogout(const TRemoteSession& session) {
    try {
        TFormFields fields = session.Fields();
        fields.push_back("contentType=xml");
        session.Post("/logout", fields);
    } catch (const EKorva&) {
        // The session ends on our side whatever the server says.
    }
}

std::string RemoteCommand(const TRemoteSession& session, const std::string& path, const TFormFields& extra) {
    try {
        TFormFields fields = session.Fields();
        fields.insert(fields.end(), extra.begin(), extra.end());
        std::string reply = session.Post(path, fields).Body;
        int32_t code = 0;
        // Only an exact "FAILED" counts. Any ERR reply other than code 6 is reported as an
        // authentication failure.
        if (reply == "FAILED") throw ERemoteCommand(msg::RemoteCommandFailed);
        if (IsErrReply(reply, code))
            throw ERemoteCommand(code == ErrSessionExpired ? msg::RemoteSessionExpired : msg::RemoteNoAuth);
        return reply;
    } catch (const EKorva& e) {
        // Every EKorva, including the two raised above, is shown to the user before it is
        // rethrown, so callers need not show it again.
        RemoteUi().ShowMessage(e.what());
        throw;
    }
}

nlohmann::json RemoteCommandJSON(const TRemoteSession& session, const std::string& path, const TFormFields& fields) {
    const std::string reply = RemoteCommand(session, path, fields);
    // Parsed without exceptions. Malformed text or a non-object value, such as an array or a
    // number, gives an empty object, so callers can always look keys up.
    nlohmann::json j = nlohmann::json::parse(reply, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
    return j;
}

const nlohmann::json* FindRemoteConfigNode(const TRemoteSession& session, std::string_view path) {
    if (!session.Config) return nullptr;
    const nlohmann::json* node = &*session.Config;
    int pos = 1;
    // The loop ends once pos passes this count, which is taken in code points rather than bytes.
    const int len = static_cast<int>(codepage::ToUtf32(path).size());
    std::string key;
    while (pos <= len) {
        // Keys are split on '/' with '\\' as the escape character. "view/title" looks up
        // Config["view"]["title"]. An empty path skips the loop and returns the whole
        // configuration.
        ReadEscapedToken(path, pos, U'/', key, U'\\');
        if (!node->is_object()) return nullptr;
        auto it = node->find(key);
        if (it == node->end()) return nullptr;
        node = &*it;
    }
    return node;
}

std::string GetRemoteConfigString(const TRemoteSession& session, std::string_view path, const std::string& def) {
    const nlohmann::json* n = FindRemoteConfigNode(session, path);
    // A node that exists but is not a string also yields def.
    return n && n->is_string() ? n->get<std::string>() : def;
}

} // namespace korva
