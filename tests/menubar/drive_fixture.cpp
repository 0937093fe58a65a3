/*
 * Signs in to the test drive and reads its request log from a movable starting point, so that
 * counts cover just what came after the last forgetRequests().
 */
#include "drive_fixture.h"

#include "api/sign_in.h"

void UploadFlowTest::signIn() {
    API::signIn(PASSWORD);
    // Keeps the sign-in's own requests out of the test's counts.
    forgetRequests();
}

std::vector<DriveRequest> UploadFlowTest::recent() const {
    auto all = drive.log().all();
    // With seen_ at 5 the first five requests are skipped.
    return std::vector<DriveRequest>(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
}

std::size_t UploadFlowTest::requests(const std::string& path) const {
    std::size_t count = 0;
    for (const DriveRequest& request : recent()) {
        if (path.empty() || request.path == path) ++count;
    }
    return count;
}

std::vector<std::string> UploadFlowTest::passwordsTried() const {
    std::vector<std::string> passwords;
    for (const DriveRequest& request : recent()) {
        if (request.path == "/api/login")
            passwords.push_back(request.json().value("password", "?"));
    }
    return passwords;
}

void UploadFlowTest::forgetRequests() { seen_ = drive.log().all().size(); }
