// The storage's sweep aborts every stale upload in the bucket, so this runs alone (RUN_SERIAL):
// seen from days ahead, the uploads of tests running beside it would be stale too.
#include "drive/s3/s3_storage.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/shifted_clock.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

// Every pending upload's identifier, through all pages.
std::set<std::string> pendingIds(const s3::S3Client& client) {
    std::set<std::string> ids;
    s3::PendingUploadPage page;
    do {
        page = client.listPendingUploads("", page.nextKeyMarker, page.nextUploadIdMarker);
        for (const auto& upload : page.uploads) ids.insert(upload.uploadId);
    } while (!page.nextKeyMarker.empty());
    return ids;
}

TEST(S3StorageSweep, AbortsOnlyUploadsOlderThanTheirPartAddressesOnEveryPage) {
    const ShiftedClock now(0);
    const ShiftedClock daysLater(4 * 24 * 3600.0);
    // Listings of two uploads a page, so that the sweep pages through them.
    constexpr std::int64_t PAGE = 2;
    drive::S3Storage storage(ceph_env::config(), now, PAGE);
    drive::S3Storage later(ceph_env::config(), daysLater, PAGE);

    const auto upload = storage.startUpload({"sweep/film.mp4", "video/mp4"}, 3);
    // More than a page; the one started through the drive sorts last.
    for (int i = 0; i < 4; ++i) {
        storage.client().createMultipartUpload("sweep/a/" + std::to_string(i), "text/plain");
    }
    storage.sweep();
    EXPECT_EQ(pendingIds(storage.client()).count(upload.id), 1u) << "a fresh upload was aborted";

    // Two drives on one bucket sweep at once.
    drive::S3Storage alsoLater(ceph_env::config(), daysLater, PAGE);
    std::thread other([&] { alsoLater.sweep(); });
    later.sweep();
    other.join();
    EXPECT_EQ(pendingIds(storage.client()), std::set<std::string>{});
}

}  // namespace
