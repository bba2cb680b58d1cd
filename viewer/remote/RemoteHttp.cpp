#include "viewer/remote/RemoteHttp.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dynlib.h"
#include "platform/secret.h"

namespace korva {

namespace {

// libcurl copies a small request body into its own buffers (the request is
// sent in one piece) and frees them without clearing them: every block it
// gives back is overwritten first, so that no copy of a password outlives its
// request.
void WipingFree(void* p) {
    if (!p) return;
    explicit_bzero(p, malloc_usable_size(p));
    std::free(p);
}

void* WipingRealloc(void* p, size_t n) {
    if (!p) return std::malloc(n);
    void* q = std::malloc(n ? n : 1);
    if (!q) return nullptr;
    std::memcpy(q, p, std::min(n, malloc_usable_size(p)));
    WipingFree(p);
    return q;
}

void* PlainMalloc(size_t n) { return std::malloc(n); }
void* PlainCalloc(size_t n, size_t size) { return std::calloc(n, size); }
char* PlainStrdup(const char* s) { return ::strdup(s); }

// libcurl, opened by the first HTTP client: a viewer that never speaks to
// the archive starts without it and the libraries it brings.
struct TCurl {
    TSystemLibrary lib{"libcurl.so.4", "libcurl.so"};
    decltype(&::curl_global_init_mem) global_init_mem =
        lib.Function<decltype(::curl_global_init_mem)>("curl_global_init_mem");
    decltype(&::curl_easy_init) init = lib.Function<decltype(::curl_easy_init)>("curl_easy_init");
    decltype(&::curl_easy_reset) reset = lib.Function<decltype(::curl_easy_reset)>("curl_easy_reset");
    decltype(&::curl_easy_setopt) setopt = lib.Function<decltype(::curl_easy_setopt)>("curl_easy_setopt");
    decltype(&::curl_easy_perform) perform = lib.Function<decltype(::curl_easy_perform)>("curl_easy_perform");
    decltype(&::curl_easy_getinfo) getinfo = lib.Function<decltype(::curl_easy_getinfo)>("curl_easy_getinfo");
    decltype(&::curl_easy_strerror) strerror = lib.Function<decltype(::curl_easy_strerror)>("curl_easy_strerror");
    decltype(&::curl_easy_cleanup) cleanup = lib.Function<decltype(::curl_easy_cleanup)>("curl_easy_cleanup");
};

// A missing libcurl is the transport failing before anything was sent.
const TCurl& Curl() try {
    static const TCurl* api = [] {
        const auto* c = new TCurl;  // kept to the end: clients may outlive static destruction
        c->global_init_mem(CURL_GLOBAL_DEFAULT, &PlainMalloc, &WipingFree, &WipingRealloc, &PlainStrdup,
                           &PlainCalloc);
        return c;
    }();
    return *api;
} catch (const ERemoteTransport&) {
    throw;
} catch (const EKorva& e) {
    throw ERemoteTransport(e.what(), false);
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
    uint64_t MaxBytes;
    uint64_t Received = 0;
    bool TooLarge = false;
};

size_t WriteBody(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<TWriteState*>(user);
    if (st->Abort->load()) return 0;
    st->Received += size * n;
    // Refused as it comes, before the sink stores what cannot be kept.
    if (st->Received > st->MaxBytes) {
        st->TooLarge = true;
        return 0;
    }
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

std::string RemoteUrl(std::string_view host, int32_t port, std::string_view path) {
    auto hasScheme = [host](std::string_view scheme) {
        return host.size() >= scheme.size() &&
               std::equal(scheme.begin(), scheme.end(), host.begin(), [](char a, char b) {
                   return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
               });
    };
    std::string url;
    if (!hasScheme("http://") && !hasScheme("https://")) url = "http://";
    url += host;
    url += ':';
    url += std::to_string(port);
    url += path;
    return url;
}

THttpClient::THttpClient(THttpOptions options) : FOptions(std::move(options)) {}

THttpClient::~THttpClient() { Disconnect(); }

void THttpClient::Disconnect() {
    if (FCurl) Curl().cleanup(static_cast<CURL*>(FCurl));
    FCurl = nullptr;
}

THttpReply THttpClient::Post(const std::string& url, const TFormFields& fields) {
    THttpReply reply;
    std::string body;
    TSink sink = [&body](const char* d, size_t n) {
        body.append(d, n);
        return true;
    };
    reply = Perform(url, fields, sink, MaxTextReplyBytes, true);
    // An error page is no answer of the archive, whatever its text.
    if (reply.Status >= 400) throw ERemoteTransport(msg::HttpStatusPrefix + std::to_string(reply.Status), true);
    reply.Body = std::move(body);
    return reply;
}

THttpReply THttpClient::Post(const std::string& url, const TFormFields& fields, const TSink& sink,
                             uint64_t maxBytes) {
    return Perform(url, fields, sink, maxBytes, false);
}

THttpReply THttpClient::Perform(const std::string& url, const TFormFields& fields, const TSink& sink,
                                uint64_t maxBytes, bool text) {
    const TCurl& api = Curl();
    if (!FCurl) FCurl = api.init();
    if (!FCurl) throw ERemoteTransport(msg::HttpClientMissing, false);
    CURL* c = static_cast<CURL*>(FCurl);
    api.reset(c);
    std::string form = EncodeForm(fields);
    TWriteState st{&sink, &FAbort, maxBytes};
    char err[CURL_ERROR_SIZE] = {0};
    api.setopt(c, CURLOPT_URL, url.c_str());
    api.setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.setopt(c, CURLOPT_POST, 1L);
    api.setopt(c, CURLOPT_POSTFIELDS, form.c_str());
    api.setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form.size()));
    api.setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FOptions.TimeoutMs));
    // Read time-out: a text reply that stalls for the whole time-out fails,
    // and a text reply that trickles must end by its deadline. An object's
    // body must keep its minimum rate over every such window, however long
    // the whole transfer takes.
    api.setopt(c, CURLOPT_LOW_SPEED_LIMIT, text ? 1L : static_cast<long>(std::max(FOptions.MinObjectRate, 1)));
    api.setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((FOptions.TimeoutMs + 999) / 1000));
    if (text && FOptions.DeadlineMs > 0) api.setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(FOptions.DeadlineMs));
    // A body announced larger than it may be is refused before any of it is read.
    api.setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<uint64_t>(maxBytes, INT64_MAX)));
    api.setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    api.setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!FOptions.CaFile.empty()) {
        api.setopt(c, CURLOPT_CAINFO, FOptions.CaFile.c_str());
        api.setopt(c, CURLOPT_CAPATH, nullptr);
    }
    api.setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.setopt(c, CURLOPT_WRITEFUNCTION, &WriteBody);
    api.setopt(c, CURLOPT_WRITEDATA, &st);
    api.setopt(c, CURLOPT_ERRORBUFFER, err);
    // Lets Abort end a post that waits on the network.
    api.setopt(c, CURLOPT_NOPROGRESS, 0L);
    api.setopt(c, CURLOPT_XFERINFOFUNCTION, &Progress);
    api.setopt(c, CURLOPT_XFERINFODATA, &FAbort);
    const CURLcode rc = api.perform(c);
    api.setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    api.setopt(c, CURLOPT_POSTFIELDS, nullptr);
    // The body may carry a password.
    WipeString(form);
    if (rc != CURLE_OK) {
        long requestSize = 0;
        api.getinfo(c, CURLINFO_REQUEST_SIZE, &requestSize);
        const bool sent = requestSize > 0;
        std::string msg = st.TooLarge || rc == CURLE_FILESIZE_EXCEEDED ? kMsgReplyTooLarge
                          : FAbort.load()                            ? kMsgRequestCancelled
                          : err[0]                                   ? err
                                                                     : api.strerror(rc);
        Disconnect();
        throw ERemoteTransport(msg, sent);
    }
    THttpReply reply;
    api.getinfo(c, CURLINFO_RESPONSE_CODE, &reply.Status);
    char* ct = nullptr;
    api.getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) {
        std::string_view v(ct);
        v = v.substr(0, v.find(';'));
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        reply.ContentType = v;
    }
    return reply;
}

} // namespace korva
