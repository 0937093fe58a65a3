/*
 * Forwards each session and link call to the matching API function, holding no state, so errors
 * thrown there reach the caller unchanged.
 */
#include "menubar/drive_client.h"

#include "api/share_link.h"
#include "api/sign_in.h"

namespace {

class ApiDriveClient : public DriveClient {
  public:
    bool signedIn() override { return API::signedIn(); }
    void signIn(const std::string& password) override { API::signIn(password); }
    void signOut() override { API::endSession(); }
    std::optional<std::string> keptSession(std::int64_t now) override {
        return API::keptSession(now);
    }
    std::string shareLink(const std::string& key, std::int64_t days) override {
        return API::shareLink(key, days);
    }
};

}  // namespace

DriveClient& apiDriveClient() {
    // Constructed on the first call, once even if threads race; later calls return the same
    // object.
    static ApiDriveClient client;
    return client;
}
