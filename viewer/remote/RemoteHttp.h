#pragma once
// One HTTP client of the remote archive over libcurl: form posts whose reply
// body goes to a sink (memory or a file), connect and stall time-outs, an
// overall deadline per request, a cap on the reply's size, and the connection
// kept between requests of the same client. HTTPS peers are checked against
// the system's certificate store, or against the CA file of the options; only
// http and https are spoken. Memory libcurl frees is overwritten first: a
// request's body (which may carry the password) leaves no copy behind.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "viewer/remote/ViewerRemoteMessages.h"

namespace korva {

using TFormFields = std::vector<std::string>;  // "name=value", in the order sent

// Largest reply kept in memory (lists, configuration); a longer one fails.
inline constexpr size_t MaxTextReplyBytes = size_t{256} << 20;

// How a client's requests are bounded and checked. A text reply (a list, a
// login) is awaited by the user: it has a deadline of its own. An object's
// body may be large and its link slow: it is bounded by a minimum rate over
// each time-out window instead, so that it arrives whatever its size.
struct THttpOptions {
    int32_t TimeoutMs = 10000;         // connect; the longest stall of a text reply; the window of the rate
    int32_t DeadlineMs = 30000;        // a whole text reply, however slowly it trickles
    int32_t MinObjectRate = 16 << 10;  // bytes per second an object's body keeps over each window
    std::string CaFile;  // PEM certificates trusted for https instead of the system's; empty: the system's
};

// The URL of a request: HOST as written when it names its scheme ("http://"
// or "https://", any case), else "http://" + HOST; then ":" + port and path.
std::string RemoteUrl(std::string_view host, int32_t port, std::string_view path);

// Message of a reply refused for its size.
inline constexpr auto& kMsgReplyTooLarge = msg::ReplyTooLarge;
// Message of a request the user (or the end of the program) cancelled.
inline constexpr auto& kMsgRequestCancelled = msg::RequestCancelled;

// A request that never got its reply (or got an HTTP error status). Sent tells
// whether the connection was made (false: the archive could not be reached at all).
class ERemoteTransport : public EKorva {
public:
    ERemoteTransport(const std::string& msg, bool sent) : EKorva(msg), Sent(sent) {}
    bool Sent;
};

struct THttpReply {
    long Status = 0;
    std::string ContentType;  // without parameters ("; charset=...")
    std::string Body;         // only for Post into memory
};

class THttpClient {
public:
    // Returns false to abort the transfer (the post then raises ERemoteTransport).
    using TSink = std::function<bool(const char* data, size_t size)>;

    explicit THttpClient(THttpOptions options);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // POSTs the fields form-encoded; the body is kept in the reply (at most
    // MaxTextReplyBytes). A status of 400 or above raises ERemoteTransport
    // ("HTTP " + status); so does a reply cut short, stalled or past the deadline.
    THttpReply Post(const std::string& url, const TFormFields& fields);
    // POSTs the fields for an object; the body goes to sink as it arrives,
    // as long as it keeps the minimum rate. A body announced or received
    // beyond maxBytes is refused at once (kMsgReplyTooLarge).
    THttpReply Post(const std::string& url, const TFormFields& fields, const TSink& sink,
                    uint64_t maxBytes = MaxTextReplyBytes);
    // Drops the kept connection (a later post connects again). Safe from
    // another thread only between posts.
    void Disconnect();
    // Asks a running post to stop at its next chunk; any thread.
    void Abort() { FAbort.store(true); }

private:
    THttpReply Perform(const std::string& url, const TFormFields& fields, const TSink& sink, uint64_t maxBytes,
                       bool text);

    void* FCurl = nullptr;
    THttpOptions FOptions;
    std::atomic<bool> FAbort{false};
};

// "name=value" lines as an x-www-form-urlencoded body (a line without "="
// sends its whole text as a name with an empty value).
std::string EncodeForm(const TFormFields& fields);

} // namespace korva
