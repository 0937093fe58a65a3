#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The drive as the tray controller uses it: the sign-in session and fresh share links. The
// program passes the API client's (apiDriveClient); tests pass their own.
//
// Threading: signedIn, signIn, signOut and keptSession are called on the main thread, which waits
// for them; shareLink is called on a background thread, possibly while the main thread signs in.
class DriveClient {
  public:
    virtual ~DriveClient() = default;

    // Asks the drive whether the session is signed in; false when it cannot tell.
    virtual bool signedIn() = 0;
    // Signs the session in, or throws why the drive refused.
    virtual void signIn(const std::string& password) = 0;
    // Asks the drive to end the session; throws why it did not confirm (an APIError with status
    // 401 when it knows no such session).
    virtual void signOut() = 0;
    // The session cookie that requests to the drive would carry at `now` (seconds since the
    // epoch), without asking the drive; none when there is none. Never blocks on the network.
    virtual std::optional<std::string> keptSession(std::int64_t now) = 0;
    // A new share link for the object `key`, valid for `days` days; throws an APIError (status
    // 404 when the drive no longer holds the object) or any other error.
    virtual std::string shareLink(const std::string& key, std::int64_t days) = 0;
};

// The drive of the settings, through the API client's shared session.
DriveClient& apiDriveClient();
