#include "api/sign_in.h"

#include "tests/support/drive_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The one session serves every thread at once: cookies set by one answer reach the others'
// requests, and the jar is rewritten by whichever thread got a new cookie.
TEST(SharedSession, ManyThreadsSignInAndAskAtOnce) {
    DriveHarness harness;
    const std::string password = harness.drive.options().password;
    std::atomic<int> signedIn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            API::signIn(password);
            for (int i = 0; i < 5; ++i) signedIn += API::signedIn() ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(signedIn.load(), 30);

    API::Session restarted(harness.session.options());
    API::SessionScope scope(restarted);
    EXPECT_TRUE(API::signedIn());
}

// Requests at once, each with the session cookie: libcurl 8.12 to 8.14 corrupted a cookie store
// its handles shared under these conditions and crashed or looped; each handle has its own.
TEST(SharedSession, RequestsAtOnceEachCarryTheSessionCookie) {
    DriveHarness harness;
    API::signIn(harness.drive.options().password);
    std::atomic<int> signedIn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) signedIn += API::signedIn() ? 1 : 0;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(signedIn.load(), 400);
}

}  // namespace
