#pragma once

#include "api/session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_drive.h"

#include <cstdint>
#include <filesystem>

// Everything a test of drive requests needs, in order: a temporary folder, a running TestDrive,
// BASE() pointing at it, and an API session of its own (its cookie jar in the folder) that every
// API operation uses while the harness lives.
struct DriveHarness {
    explicit DriveHarness(TestDrive::Options options = {}, std::int64_t stallSeconds = 20);

    std::filesystem::path jar() const { return dir.path() / "private" / "cookies.txt"; }

    TempDir dir;
    TestDrive drive;
    API::Session session;
    API::SessionScope scope;
};
