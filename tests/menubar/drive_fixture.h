#pragma once

#include "controller_fixture.h"
#include "tests/support/drive_harness.h"

#include <cstddef>
#include <string>
#include <vector>

// The drive's password in these tests.
inline const std::string PASSWORD = TestDrive::Options{}.password;

// A controller whose API requests go to a fresh test drive.
class UploadFlowTest : public ControllerTest {
  protected:
    // Signs the session in, as an earlier run of the program would have.
    void signIn();
    // Requests the drive received since the last forgetRequests(); all of them without a path.
    std::size_t requests(const std::string& path = "") const;
    // The passwords sent to "api/login" since the last forgetRequests(), in order.
    std::vector<std::string> passwordsTried() const;
    void forgetRequests();

    DriveHarness harness;
    TestDrive& drive = harness.drive;

  private:
    std::vector<DriveRequest> recent() const;

    std::size_t seen_ = 0;
};
