#include "viewer/remote/RemoteHttp.h"

#include <curl/curl.h>

#include <mutex>

#include "platform/secret.h"

namespace korva {

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Appends s form-encoded; no temporary copies, as values may be secrets.
void AppendEscaped(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

struct TWriteState {
    const THttpClient::TSink* Sink;
    const std::atomic<bool>* Abort;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<TWriteState*>(user);
    if (st->Abort->load()) return 0;
    return (*st->Sink)(data, size * n) ? size * n : 0;
}

int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

} // namespace

std::string EncodeForm(const TFormFields& fields) {
    size_t size = 0;
    for (const auto& f : fields) size += 3 * f.size() + 2;
    std::string body;
    body.reserve(size);  // one buffer: nothing is left behind by growing
    for (const auto& f : fields) {
        if (!body.empty()) body += '&';
        const size_t eq = f.find('=');
        if (eq == std::string::npos) {
            AppendEscaped(body, f);
            body += '=';
        } else {
            AppendEscaped(body, std::string_view(f).substr(0, eq));
            body += '=';
            AppendEscaped(body, std::string_view(f).substr(eq + 1));
        }
    }
    return body;
}

THttpClient::THttpClient(int32_t timeoutMs) : FTimeoutMs(timeoutMs) { GlobalInit(); }

THttpClient::~THttpClient() { Disconnect(); }

void THttpClient::Disconnect() {
    if (FCurl) curl_easy_cleanup(static_cast<CURL*>(FCurl));
    FCurl = nullptr;
}

THttpReply THttpClient::Post(const std::string& url, const TFormFields& fields) {
    THttpReply reply;
    std::string body;
    TSink sink = [&body](const char* d, size_t n) {
        if (body.size() + n > MaxTextReplyBytes) return false;  // no archive list is that large
        body.append(d, n);
        return true;
    };
    reply = Post(url, fields, sink);
    reply.Body = std::move(body);
    return reply;
}

THttpReply THttpClient::Post(const std::string& url, const TFormFields& fields, const TSink& sink) {
    if (!FCurl) FCurl = curl_easy_init();
    if (!FCurl) throw ERemoteTransport("HTTP client not available", false);
    CURL* c = static_cast<CURL*>(FCurl);
    curl_easy_reset(c);
    std::string form = EncodeForm(fields);
    TWriteState st{&sink, &FAbort};
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FTimeoutMs));
    // Read time-out: a reply that stalls for the whole time-out fails.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FTimeoutMs + 999) / 1000));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &st);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
    // Lets Abort end a post that waits on the network.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &FAbort);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
    // The body may carry a password.
    WipeString(form);
    if (rc != CURLE_OK) {
        long requestSize = 0;
        curl_easy_getinfo(c, CURLINFO_REQUEST_SIZE, &requestSize);
        const bool sent = requestSize > 0;
        std::string msg = err[0] ? err : curl_easy_strerror(rc);
        Disconnect();
        throw ERemoteTransport(msg, sent);
    }
    THttpReply reply;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.Status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) {
        std::string_view v(ct);
        v = v.substr(0, v.find(';'));
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        reply.ContentType = v;
    }
    return reply;
}

} // namespace korva
