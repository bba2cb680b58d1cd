/*
 * Manages server users through the service manager. Attach opens a service attachment with the
 * stored credentials. AddUser, DeleteUser and DisplayUser each start one service action and then
 * read its output until it runs dry. Fresh hands out the attachment and re-attaches once FUsed
 * shows that an action has already run on it. The password is wiped in the destructor, and AddUser
 * zeroes the block that carries it.
 */
#include "archive/db/fbcomponents.h"

#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/db/fbcomponents_detail.h"

namespace korva {

using namespace Firebird;
using namespace fb_detail;

// ---------------------------------------------------------------- security service

TFbSecurityService::TFbSecurityService() = default;

// A throw from Detach is swallowed here so that Password is still wiped.
TFbSecurityService::~TFbSecurityService() {
    try {
        Detach();
    } catch (...) {
    }
    WipeString(Password);
}

void TFbSecurityService::Attach() {
    Detach();
    FUsed = false;
    // An empty ServerName means the local service manager.
    const std::string name = ServerName.empty() ? "service_mgr" : ServerName + ":service_mgr";
    std::vector<unsigned char> spb = BuildBlock(IXpbBuilder::SPB_ATTACH, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertString(st, isc_spb_user_name, UserName.c_str());
        b->insertString(st, isc_spb_password, Password.c_str());
    });
    WithProvider(spb, [&](IProvider* prov, ThrowStatusWrapper* st) {
        FSvc.Reset(prov->attachServiceManager(st, name.c_str(), static_cast<unsigned>(spb.size()), spb.data()));
    });
}

void TFbSecurityService::Detach() {
    if (!FSvc) return;
    // FSvc is emptied before detaching, so even a failed detach leaves the object detached and
    // nothing tries to detach it again.
    TFbRef<IService> svc = std::move(FSvc);
    Guard([&] {
        Status st;
        svc->detach(&st);
        svc.Forget();
    });
}

namespace {

// An empty user leaves out the user-name item, and a null password leaves out the password item.
std::vector<unsigned char> StartBlock(unsigned char action, const std::string& user, const std::string* password) {
    return BuildBlock(IXpbBuilder::SPB_START, [&](IXpbBuilder* b, ThrowStatusWrapper* st) {
        b->insertTag(st, action);
        if (!user.empty()) b->insertString(st, isc_spb_sec_username, user.c_str());
        if (password) b->insertString(st, isc_spb_sec_password, password->c_str());
    });
}

} // namespace

IService* TFbSecurityService::Fresh() {
    if (!FSvc) throw EDatabaseError(msg::DbServiceNotAttached);
    // One action per attachment: the service stays busy with the last one otherwise.
    if (FUsed) Attach();
    FUsed = true;
    return FSvc.Get();
}

void TFbSecurityService::RunAction(const std::vector<unsigned char>& spb) {
    IService* svc = Fresh();
    Guard([&] {
        Status st;
        svc->start(&st, static_cast<unsigned>(spb.size()), spb.data());
        // Wait until the service has finished: its output runs dry.
        const unsigned char items[] = {isc_info_svc_line};
        unsigned char buf[1024];
        for (;;) {
            svc->query(&st, 0, nullptr, sizeof items, items, sizeof buf, buf);
            if (buf[0] != isc_info_svc_line) break;
            // Each reply starts with the tag and a little-endian 16-bit length, so bytes 5 and 1
            // give 261. A zero length means the service has nothing more to send.
            const unsigned len = static_cast<unsigned>(buf[1]) | (static_cast<unsigned>(buf[2]) << 8);
            if (len == 0) break;
        }
    });
}

int TFbSecurityService::DisplayUser(const std::string& user) {
    IService* svc = Fresh();
    const std::vector<unsigned char> spb = StartBlock(isc_action_svc_display_user, user, nullptr);
    return Guard([&] {
        Status st;
        svc->start(&st, static_cast<unsigned>(spb.size()), spb.data());
        // Read until the service's output runs dry, so that it is free for the next action.
        const unsigned char items[] = {isc_info_svc_get_users};
        std::vector<unsigned char> buf(32768), data;  // lengths are 16-bit
        for (;;) {
            svc->query(&st, 0, nullptr, sizeof items, items, static_cast<unsigned>(buf.size()), buf.data());
            if (buf[0] != isc_info_svc_get_users) break;
            // The length is clamped to what fits after the 3-byte header, so a wrong length cannot
            // read past buf.
            const size_t len = std::min(buf.size() - 3, static_cast<size_t>(buf[1]) | (static_cast<size_t>(buf[2]) << 8));
            if (len == 0) break;
            data.insert(data.end(), buf.begin() + 3, buf.begin() + 3 + static_cast<std::ptrdiff_t>(len));
        }
        buf = std::move(data);
        size_t p = 0;
        const size_t end = buf.size();
        int count = 0;
        // The output is a run of tagged entries. The user id, group id and admin tags carry a
        // fixed 4-byte value. Every other tag has a 2-byte little-endian length followed by that
        // many bytes.
        while (p < end) {
            const unsigned char tag = buf[p++];
            if (tag == isc_spb_sec_userid || tag == isc_spb_sec_groupid || tag == isc_spb_sec_admin) {
                p += 4;
                continue;
            }
            if (p + 2 > end) break;
            const size_t l = static_cast<size_t>(buf[p]) | (static_cast<size_t>(buf[p + 1]) << 8);
            p += 2;
            if (tag == isc_spb_sec_username) {
                // A name must match in full, ignoring case. With an empty user every listed name
                // counts, so the result is the number of users, or 0 when the named user does not
                // exist.
                if (user.empty() || (l == user.size() && strncasecmp(reinterpret_cast<const char*>(&buf[p]), user.c_str(), l) == 0))
                    ++count;
            }
            p += l;
        }
        return count;
    });
}

void TFbSecurityService::AddUser(const std::string& user, const std::string& password) {
    std::vector<unsigned char> spb = StartBlock(isc_action_svc_add_user, user, &password);
    try {
        RunAction(spb);
    } catch (...) {
        // The block holds the password, so it is zeroed whether the action succeeds or throws.
        std::fill(spb.begin(), spb.end(), 0);
        throw;
    }
    std::fill(spb.begin(), spb.end(), 0);
}

void TFbSecurityService::DeleteUser(const std::string& user) { RunAction(StartBlock(isc_action_svc_delete_user, user, nullptr)); }

} // namespace korva
