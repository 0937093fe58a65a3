#pragma once

#include "menubar/drive_client.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A drive client that answers from a script: fresh links for the keys in `links`, a refusal for
// the keys in `failing`, 404 (gone) for any other key. Held, it keeps each link's answer until
// release() or for at most two seconds, as a slow drive would. Safe from any thread.
class FakeDrive : public DriveClient {
  public:
    bool session = true;
    std::map<std::string, std::string> links;
    std::set<std::string> failing;

    // From now on, shareLink answers only after release() (or two seconds).
    void hold();
    void release();
    // The keys asked for so far, in order, and how many of them were answered.
    std::vector<std::string> asked() const;
    std::size_t answered() const;

    bool signedIn() override { return session; }
    void signIn(const std::string&) override { session = true; }
    void signOut() override { session = false; }
    std::optional<std::string> keptSession(std::int64_t) override {
        return session ? std::optional<std::string>("kept") : std::nullopt;
    }
    std::string shareLink(const std::string& key, std::int64_t days) override;

  private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::vector<std::string> asked_;
    std::size_t answered_ = 0;
};
