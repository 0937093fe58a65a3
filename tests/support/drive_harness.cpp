/*
 * Builds the harness members in declaration order: the cookie jar path needs dir, and
 * fixSettings() comes last because it needs the base address of the constructed drive.
 */
#include "tests/support/drive_harness.h"

#include "main/settings.h"

namespace {

API::SessionOptions sessionOptions(const TempDir& dir, std::int64_t stallSeconds) {
    API::SessionOptions options;
    options.cookieJar = dir.path() / "private" / "cookies.txt";
    options.stallSeconds = stallSeconds;
    return options;
}

}  // namespace

DriveHarness::DriveHarness(TestDrive::Options options, std::int64_t stallSeconds)
    : drive(std::move(options)), session(sessionOptions(dir, stallSeconds)), scope(session) {
    fixSettings(drive.base().c_str());
}
