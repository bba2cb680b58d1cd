#pragma once
// One HTTP client of the remote archive over libcurl: form posts whose reply
// body goes to a sink (memory or a file), connect and read time-outs, and the
// connection kept between requests of the same client. HTTPS peers are checked
// against the system's certificate store; only http and https are spoken.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace korva {

using TFormFields = std::vector<std::string>;  // "name=value", in the order sent

// Largest reply kept in memory (lists, configuration); a longer one fails.
inline constexpr size_t MaxTextReplyBytes = size_t{256} << 20;

// A request that never got its reply. Sent tells whether the connection was
// made (false: the archive could not be reached at all).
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

    explicit THttpClient(int32_t timeoutMs);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // POSTs the fields form-encoded; the body is kept in the reply (at most
    // MaxTextReplyBytes).
    THttpReply Post(const std::string& url, const TFormFields& fields);
    // POSTs the fields; the body goes to sink as it arrives.
    THttpReply Post(const std::string& url, const TFormFields& fields, const TSink& sink);
    // Drops the kept connection (a later post connects again). Safe from
    // another thread only between posts.
    void Disconnect();
    // Asks a running post to stop at its next chunk; any thread.
    void Abort() { FAbort.store(true); }

private:
    void* FCurl = nullptr;
    int32_t FTimeoutMs;
    std::atomic<bool> FAbort{false};
};

// "name=value" lines as an x-www-form-urlencoded body (a line without "="
// sends its whole text as a name with an empty value).
std::string EncodeForm(const TFormFields& fields);

} // namespace korva
