#pragma once
// A fake remote archive for the client's tests and benchmark: cpp-httplib on
// 127.0.0.1 (a free port), over TLS when given a certificate, answering login,
// info, logout, configuration, study lists, object lists and objects, with
// switches for hostile answers. It records every request's fields in the order
// sent. Bounded: at most MaxRequests requests are answered, each connection
// times out in seconds, a dripping reply ends within DripLimitMs.
#include <zlib.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korva::test {

struct FakeRequest {
    std::string Path;
    std::vector<std::pair<std::string, std::string>> Fields;  // in the order sent
    std::string Field(const std::string& name) const {
        for (const auto& f : Fields)
            if (f.first == name) return f.second;
        return {};
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> n;
        for (const auto& f : Fields) n.push_back(f.first);
        return n;
    }
};

// 8-byte little-endian length, then the zlib stream of data.
inline std::string ZipPayload(const std::string& data, uint64_t announced) {
    uLongf len = compressBound(data.size());
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size(), 1);
    z.resize(len);
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[static_cast<size_t>(i)] = static_cast<char>((announced >> (8 * i)) & 0xFF);
    return out + z;
}
inline std::string ZipPayload(const std::string& data) { return ZipPayload(data, data.size()); }

// A whole Part 10 object of explicit VR little endian whose pixel data (OB)
// holds payload bytes (an even count) from the seed.
inline std::string DicomBytes(size_t payload, unsigned seed = 1) {
    auto le = [](std::string& s, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    std::string s(128, '\0');
    s += "DICM";
    const std::string ts = "1.2.840.10008.1.2.1";  // 19 characters and a padding byte
    s += std::string("\x02\x00\x10\x00UI", 6);
    le(s, ts.size() + 1, 2);
    s += ts;
    s += '\0';
    s += std::string("\xE0\x7F\x10\x00OB\0\0", 8);
    le(s, payload, 4);
    const size_t at = s.size();
    s.resize(at + payload);
    for (size_t i = 0; i < payload; ++i) s[at + i] = static_cast<char>(((i + seed) * 7919) >> 5);
    return s;
}

class FakeArchive {
public:
    // Answers of the archive; tests change them before the requests.
    std::string User = "medico", Password = "segreto";
    std::string LoginReply = "1;12;sess-abc";
    std::string Version = "3.0";
    std::string ConfigJson = R"({"nominativo":"Dr. Rossi","opts":{"lang":"it","n":3}})";
    std::string StudiesXml;
    std::map<std::string, std::string> StudyPages;  // "page" field -> XML; else StudiesXml
    std::map<std::string, std::string> ObjectLists;  // study UID -> XML
    // pathFile -> reply body by compression ("NONE", "ZIP", "LOSSLESS").
    std::map<std::string, std::map<std::string, std::string>> Objects;
    std::map<std::string, std::string> ErrFor;  // path -> "ERRn" reply
    std::string AnyObject;  // the plain reply for a pathFile not in Objects (benchmark)
    bool RecordRequests = true;
    std::string ObjectContentType = "application/dicom";
    // How an object's reply is cut: CutAnnounced announces the whole length,
    // sends half and closes; CutLengthless announces no length, sends half and
    // closes; CutShortLength announces (and sends) only half.
    enum TCut { CutNone, CutAnnounced, CutLengthless, CutShortLength };
    TCut ObjectCut = CutNone;
    int ObjectDelayMs = 0;  // before each object's reply
    std::string HoldOnly;   // when set, Hold holds the object of this pathFile only
    std::map<std::string, int> StatusFor;  // path -> HTTP status of its (text) reply
    // Every reply sent DripBytes bytes every DripMs (0: at once), no length announced.
    int DripMs = 0;
    size_t DripBytes = 1;
    int DripLimitMs = 30000;
    // Objects of StreamBytes bytes for any pathFile (0: off), with their length
    // announced or not; StreamedBytes counts what the server got to send.
    uint64_t StreamBytes = 0;
    bool StreamAnnounced = true;
    int StreamEveryMs = 0;  // a pause before each 64 KiB write: a slow, steady link
    bool StreamZeros = false;  // zeros from the first byte on: no DICOM object at all
    std::atomic<uint64_t> StreamedBytes{0};
    int MaxRequests = 5000;

    // With a certificate and key (PEM files), the archive speaks TLS.
    explicit FakeArchive(const std::string& cert = {}, const std::string& key = {})
        : owned_(cert.empty() ? std::make_unique<httplib::Server>()
                              : std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())),
          srv_(*owned_) {
        srv_.set_read_timeout(5, 0);
        srv_.set_write_timeout(5, 0);
        srv_.set_keep_alive_max_count(100000);
        srv_.set_tcp_nodelay(true);
        srv_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        for (int i = 0; i < 500 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FakeArchive() {
        closing_ = true;  // a slow stream ends with its next write
        Release();
        srv_.stop();
        if (thread_.joinable()) thread_.join();
    }
    // Tests set the answers above, then take the port to connect to: the lock
    // taken here orders those writes before the server thread's reads (the
    // requests may come from another process, an order no sanitizer sees).
    int Port() {
        std::lock_guard lock(mu_);
        return port_;
    }

    // While held, object requests wait (at most a minute) for Release: a
    // retrieval stays running for as long as a test needs.
    void Hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void Release() {
        std::lock_guard lock(mu_);
        held_ = false;
        release_.notify_all();
    }
    // Object requests waiting for Release now.
    int Waiting() {
        std::lock_guard lock(mu_);
        return waiting_;
    }

    std::vector<FakeRequest> Requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<FakeRequest> RequestsTo(const std::string& path) {
        std::vector<FakeRequest> out;
        for (auto& r : Requests())
            if (r.Path == path) out.push_back(r);
        return out;
    }
    void ClearRequests() {
        std::lock_guard lock(mu_);
        requests_.clear();
    }

private:
    static std::string Decode(const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    void Handle(const httplib::Request& req, httplib::Response& res) {
        FakeRequest r{req.path, {}};
        size_t start = 0;
        while (start <= req.body.size() && !req.body.empty()) {
            size_t amp = req.body.find('&', start);
            if (amp == std::string::npos) amp = req.body.size();
            const std::string kv = req.body.substr(start, amp - start);
            const size_t eq = kv.find('=');
            r.Fields.emplace_back(Decode(kv.substr(0, eq)), eq == std::string::npos ? "" : Decode(kv.substr(eq + 1)));
            start = amp + 1;
        }
        {
            std::lock_guard lock(mu_);
            if (answered_++ >= MaxRequests) {
                res.status = 503;
                return;
            }
            if (RecordRequests) requests_.push_back(r);
        }
        Answer(req, r, res);
        if (auto st = StatusFor.find(req.path); st != StatusFor.end()) res.status = st->second;
        if (DripMs > 0 && !res.body.empty()) {
            auto data = std::make_shared<std::string>(std::move(res.body));
            const int every = DripMs, limit = DripLimitMs;
            const size_t piece = std::max<size_t>(DripBytes, 1);
            const auto start = std::chrono::steady_clock::now();
            const std::string type = res.get_header_value("Content-Type");
            res.body.clear();
            res.headers.erase("Content-Type");
            res.set_content_provider(type,
                                     [data, every, limit, start, piece](size_t offset, httplib::DataSink& sink) {
                                         if (offset >= data->size() ||
                                             std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limit)) {
                                             sink.done();
                                             return true;
                                         }
                                         std::this_thread::sleep_for(std::chrono::milliseconds(every));
                                         return sink.write(data->data() + offset, std::min(piece, data->size() - offset));
                                     });
        }
    }

    void Answer(const httplib::Request& req, const FakeRequest& r, httplib::Response& res) {
        if (auto e = ErrFor.find(req.path); e != ErrFor.end()) {
            res.set_content(e->second, "text/plain");
            return;
        }
        if (req.path == "/login") {
            if (r.Field("user") == User && r.Field("password") == Password)
                res.set_content(LoginReply, "text/plain");
            else
                res.set_content("ERR5", "text/plain");
        } else if (req.path == "/info") {
            res.set_content(r.Field("param") == "1" ? Version : "", "text/plain");
        } else if (req.path == "/logout") {
            res.set_content("OK", "text/plain");
        } else if (req.path == "/remote_getconfig") {
            res.set_content(ConfigJson, "application/json");
        } else if (req.path == "/remote_studies") {
            auto it = StudyPages.find(r.Field("page"));
            res.set_content(it == StudyPages.end() ? StudiesXml : it->second, "text/xml");
        } else if (req.path == "/remote_list_study") {
            auto it = ObjectLists.find(r.Field("studyUID"));
            res.set_content(it == ObjectLists.end() ? "<STUDY/>" : it->second, "text/xml");
        } else if (req.path == "/remote_get_object_pathname") {
            if (StreamBytes) {
                Stream(res);
                return;
            }
            auto it = Objects.find(r.Field("pathFile"));
            if (it == Objects.end() && !AnyObject.empty()) {
                res.set_content(AnyObject, ObjectContentType);
                return;
            }
            if (it == Objects.end()) {
                res.status = 404;
                res.set_content("no", "text/plain");
                return;
            }
            if (HoldOnly.empty() || HoldOnly == r.Field("pathFile")) {
                std::unique_lock lock(mu_);
                ++waiting_;
                release_.wait_for(lock, std::chrono::minutes(1), [this] { return !held_; });
                --waiting_;
            }
            if (ObjectDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(ObjectDelayMs));
            const std::string body = it->second[r.Field("COMPRESSION")];
            auto data = std::make_shared<std::string>(body);
            auto half = [data](size_t offset, httplib::DataSink& sink) {
                if (offset > 0) return false;  // closes the connection
                sink.write(data->data(), data->size() / 2);
                return true;
            };
            switch (ObjectCut) {
            case CutAnnounced:
                res.set_content_provider(data->size(), ObjectContentType,
                                         [half](size_t offset, size_t, httplib::DataSink& sink) { return half(offset, sink); });
                break;
            case CutLengthless:
                res.set_header("Connection", "close");
                res.set_content_provider(ObjectContentType, half);
                break;
            case CutShortLength: res.set_content(body.substr(0, body.size() / 2), ObjectContentType); break;
            case CutNone: res.set_content(body, ObjectContentType); break;
            }
        } else {
            res.status = 404;
        }
    }

    // StreamBytes bytes of a whole object's head and zeros (or zeros alone), in 64 KiB writes.
    void Stream(httplib::Response& res) {
        auto chunk = std::make_shared<std::string>(StreamZeros ? std::string(65536, '\0') : DicomBytes(65536 - 160));
        const uint64_t total = StreamBytes;
        const int every = StreamEveryMs;
        auto provide = [this, chunk, total, every](size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            if (every) std::this_thread::sleep_for(std::chrono::milliseconds(every));
            if (closing_) return false;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk->size(), total - offset));
            if (!sink.write(chunk->data(), n)) return false;
            StreamedBytes += n;
            return true;
        };
        if (StreamAnnounced)
            res.set_content_provider(total, ObjectContentType,
                                     [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        else
            res.set_content_provider(ObjectContentType, provide);
    }

    std::unique_ptr<httplib::Server> owned_;
    httplib::Server& srv_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable release_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<FakeRequest> requests_;
    int answered_ = 0;
    std::atomic<bool> closing_{false};
};

} // namespace korva::test
