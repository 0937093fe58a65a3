// The storage's sweep aborts every stale upload in the bucket, so this runs alone (RUN_SERIAL):
// seen from days ahead, the uploads of tests running beside it would be stale too.
#include "drive/s3/s3_storage.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/shifted_clock.h"

#include <gtest/gtest.h>

namespace {

bool pending(const s3::S3Client& client, const std::string& uploadId) {
    for (const auto& upload : client.listPendingUploads("")) {
        if (upload.uploadId == uploadId) return true;
    }
    return false;
}

TEST(S3StorageSweep, AbortsOnlyUploadsOlderThanTheirPartAddresses) {
    const ShiftedClock now(0);
    const ShiftedClock daysLater(4 * 24 * 3600.0);
    drive::S3Storage storage(ceph_env::config(), now);
    drive::S3Storage later(ceph_env::config(), daysLater);

    const auto upload = storage.startUpload("sweep/film.mp4", "video/mp4", 3);
    storage.sweep();
    EXPECT_TRUE(pending(storage.client(), upload.id)) << "a fresh upload was aborted";

    later.sweep();
    EXPECT_FALSE(pending(storage.client(), upload.id));
}

}  // namespace
