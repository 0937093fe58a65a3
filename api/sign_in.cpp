#include "api/sign_in.h"

#include "api/api_error.h"
#include "api/cookie_jar.h"
#include "api/request.h"
#include "api/session.h"
#include "main/settings.h"

namespace API {

bool signedIn() {
    try {
        return get("api/me").boolean("authed").value_or(false);
    } catch (const Unreachable&) {
        throw;
    } catch (...) {
        return false;
    }
}

void signIn(const std::string& password) {
    call("api/login", nlohmann::json{{"password", password}});
}

void endSession() { call("api/logout", nlohmann::json::object()); }

void signOut() {
    try {
        endSession();
    } catch (...) {
        // Signing out never reports: the old cookie may stay, the drive ends the session itself.
    }
}

std::optional<std::string> keptSession(std::int64_t now) {
    return cookie_jar::sessionToken(session().cookieLines(), BASE(), now);
}

}  // namespace API
