// The drive's storage on a real S3-compatible store (the throwaway Ceph cluster ctest starts).
#include "drive/s3/s3_storage.h"
#include "drive/s3/versions.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <thread>

namespace {

using drive::DriveError;
using drive::PartEtag;
using plain_http::send;

const std::string FULL_PART(5 * 1024 * 1024, 'q');

class S3StorageTest : public testing::Test {
  protected:
    void SetUp() override {
        storage_ = std::make_unique<drive::S3Storage>(ceph_env::config(), platform::systemClock());
        std::random_device random;
        prefix_ = std::string("s/") +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  std::to_string(random()) + "/";
    }

    std::vector<PartEtag> sendParts(const drive::Storage::SignedUpload& upload,
                                    const std::vector<std::string>& parts) {
        std::vector<PartEtag> done;
        for (size_t i = 0; i < parts.size(); ++i) {
            const auto reply = send("PUT", upload.urls.at(i), parts[i]);
            EXPECT_EQ(reply.status, 200) << reply.body;
            done.push_back({static_cast<std::int64_t>(i + 1), reply.header("etag")});
        }
        return done;
    }

    // The status and text of the DriveError the call throws; 0 when it throws none.
    static std::pair<int, std::string> refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const DriveError& error) {
            return {error.status, error.what()};
        }
        return {0, ""};
    }

    // Signs the name and stores the bytes at the address it got; returns the address.
    drive::Storage::SignedPut store(const std::string& name, const std::string& bytes,
                                    const std::string& type = "text/plain") {
        auto put = storage_->signPut(prefix_ + name, type);
        EXPECT_EQ(send("PUT", put.url, bytes, {"Content-Type: " + type}).status, 200);
        return put;
    }

    std::string linkTo(drive::S3Storage& storage, const std::string& key) {
        const auto object = storage.find(key);
        EXPECT_TRUE(object) << key;
        return object ? storage.link(*object, true, 1) : "";
    }

    // How many versions and delete markers the bucket holds under the test's prefix.
    std::size_t versionsHere() const {
        return storage_->client().listVersions({.prefix = prefix_}).versions.size();
    }

    std::unique_ptr<drive::S3Storage> storage_;
    std::string prefix_;
};

TEST_F(S3StorageTest, AReplayedUploadAddressChangesNoLink) {
    const auto put = store("notes.txt", "original");
    const std::string before = linkTo(*storage_, put.key);
    const auto replay = [&](const std::string& bytes) {
        ASSERT_EQ(send("PUT", put.url, bytes, {"Content-Type: text/plain"}).status, 200);
    };
    replay("replaced!");
    replay("<script>again</script>");
    EXPECT_EQ(send("GET", before).body, "original");

    // A drive that never saw the file (listings of one version a page), and one that did.
    drive::S3Storage fresh(ceph_env::config(), platform::systemClock(), 1);
    for (drive::S3Storage* storage : {&fresh, storage_.get()}) {
        const auto fetched = send("GET", linkTo(*storage, put.key));
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.body, "original");
        EXPECT_EQ(fetched.header("content-type"), "text/plain");
    }
    // The replayed versions are gone: the listing shows the original again.
    EXPECT_EQ(versionsHere(), 1u);
    const auto listed = fresh.list(prefix_, true, "", 10);
    ASSERT_EQ(listed.objects.size(), 1u);
    EXPECT_EQ(listed.objects[0].size, 8);

    // After sharing is stopped, its copy is what links serve, replayed or not.
    storage_->stopSharing(put.key);
    replay("replaced!");
    drive::S3Storage restarted(ceph_env::config(), platform::systemClock());
    EXPECT_EQ(send("GET", linkTo(restarted, put.key)).body, "original");
    EXPECT_EQ(versionsHere(), 1u);
}

TEST_F(S3StorageTest, AnAddressUsedAgainAfterADeleteStoresNoFileAlsoAfterARestart) {
    const auto first = store("a.txt", "first");
    const std::string before = linkTo(*storage_, first.key);
    storage_->remove(first.key);
    // A deleted key is not answered from memory.
    EXPECT_FALSE(storage_->find(first.key));
    EXPECT_EQ(send("GET", before).status, 404);

    // The first address, used again after the delete: the store takes the bytes, but they are
    // no file, for this drive or a restarted one, and the lookup deletes them.
    ASSERT_EQ(send("PUT", first.url, "later", {"Content-Type: text/plain"}).status, 200);
    EXPECT_FALSE(storage_->find(first.key));
    ASSERT_EQ(send("PUT", first.url, "later again", {"Content-Type: text/plain"}).status, 200);
    drive::S3Storage restarted(ceph_env::config(), platform::systemClock(), 2);
    EXPECT_FALSE(restarted.find(first.key));
    EXPECT_EQ(send("GET", before).status, 404);
    EXPECT_EQ(versionsHere(), 1u);  // the delete marker

    // The name stays held in the bucket while its address works, so names come out numbered,
    // from one listing (two keys a page, so that they are decided across pages), and links made
    // at once serve each file's own bytes.
    const auto puts = restarted.signPuts({{prefix_ + "a.txt", "text/plain"},
                                          {prefix_ + "a.txt", "text/plain"},
                                          {prefix_ + "b.txt", "text/plain"}});
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_EQ((std::set<std::string>{puts[0].key, puts[1].key}),
              (std::set<std::string>{prefix_ + "a (2).txt", prefix_ + "a (3).txt"}));
    EXPECT_EQ(puts[2].key, prefix_ + "b.txt");
    for (const auto& put : puts) {
        ASSERT_EQ(send("PUT", put.url, put.key, {"Content-Type: text/plain"}).status, 200);
    }
    // The old address, used once more, changes none of it.
    ASSERT_EQ(send("PUT", first.url, "late", {"Content-Type: text/plain"}).status, 200);
    drive::S3Storage fresh(ceph_env::config(), platform::systemClock(), 2);
    for (const auto& put : puts) {
        EXPECT_EQ(send("GET", linkTo(fresh, put.key)).body, put.key);
    }
    EXPECT_FALSE(fresh.find(first.key));
    EXPECT_EQ(send("GET", before).status, 404);

    drive::S3Storage again(ceph_env::config(), platform::systemClock(), 2);
    EXPECT_EQ(again.signPut(first.key, "text/plain").key, prefix_ + "a (4).txt");
    again.remove(prefix_ + "b.txt");
    EXPECT_FALSE(again.find(prefix_ + "b.txt"));
}

TEST_F(S3StorageTest, ASessionHoldsABoundedNumberOfNamesAndClaims) {
    drive::S3Storage storage(ceph_env::config(), platform::systemClock(), 1000, {3, 3});
    const auto sign = [&](const std::string& session, const std::string& name) {
        return storage.signPut(prefix_ + name, "text/plain", "", session);
    };
    // The session is refused the name with this text; another one gets it.
    const auto refusedToS1 = [&](const std::string& name, const std::string& text) {
        EXPECT_EQ(refusal([&] { sign("s1", name); }), std::make_pair(429, text));
        EXPECT_EQ(sign("s2", name).key, prefix_ + name);
    };
    const auto puts = storage.signPuts(
        {{prefix_ + "a.txt", "text/plain"}, {prefix_ + "b.txt", "text/plain"}}, "", "s1");
    sign("s1", "c.txt");
    refusedToS1("d.txt",
                "This sign-in holds the names of 3 files not sent yet, the most it may; send "
                "those first");

    // A file the drive has seen stored frees its name.
    ASSERT_EQ(send("PUT", puts[0].url, "a", {"Content-Type: text/plain"}).status, 200);
    ASSERT_TRUE(storage.find(puts[0].key));
    const auto e = sign("s1", "e.txt");
    ASSERT_EQ(send("PUT", e.url, "e", {"Content-Type: text/plain"}).status, 200);
    ASSERT_TRUE(storage.find(e.key));
    // Three requests wrote three claims: a fourth is refused though names are free.
    refusedToS1("f.txt",
                "This sign-in asked for names 3 times in three days, the most it may; try again "
                "later");
}

TEST_F(S3StorageTest, StopSharingEndsEveryEarlierLinkAndKeepsTheFile) {
    const auto put = store("shared.txt", "shared bytes", "text/markdown");
    const std::string first = linkTo(*storage_, put.key);
    ASSERT_EQ(send("GET", first).status, 200);
    // A second drive on the bucket, which made a link of its own.
    drive::S3Storage other(ceph_env::config(), platform::systemClock());
    const std::string fromOther = linkTo(other, put.key);

    storage_->stopSharing(put.key);
    EXPECT_EQ(send("GET", first).status, 404);
    EXPECT_EQ(send("GET", fromOther).status, 404);
    const std::string second = linkTo(*storage_, put.key);
    const auto fetched = send("GET", second);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, "shared bytes");
    EXPECT_EQ(fetched.header("content-type"), "text/markdown");
    // The file is one version again: nothing of what the old links named is left.
    EXPECT_EQ(versionsHere(), 1u);

    // Once more, and a drive that has never seen the file makes a working link.
    storage_->stopSharing(put.key);
    EXPECT_EQ(send("GET", second).status, 404);
    drive::S3Storage fresh(ceph_env::config(), platform::systemClock());
    EXPECT_EQ(send("GET", linkTo(fresh, put.key)).body, "shared bytes");

    EXPECT_EQ(refusal([&] { storage_->stopSharing(prefix_ + "none.txt"); }).first, 404);
    EXPECT_EQ(refusal([&] { storage_->stopSharing(prefix_ + "../shared.txt"); }).first, 400);
}

TEST_F(S3StorageTest, KeysFromRequestsAreCheckedBeforeTheyReachTheBucket) {
    store("kept.txt", "kept");
    const std::size_t before = versionsHere();
    for (const std::string& key : {std::string(), prefix_ + "../kept.txt", prefix_,
                                   std::string(drive::DRIVE_RECORDS_PREFIX) + "x"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(refusal([&] { storage_->find(key); }).first, 400);
        EXPECT_EQ(refusal([&] { storage_->remove(key); }).first, 400);
        EXPECT_EQ(refusal([&] { storage_->abortUpload("u", key); }).first, 400);
    }
    EXPECT_EQ(versionsHere(), before);
    EXPECT_THROW(storage_->client().presignGet("", "inline", 60), std::invalid_argument);
    EXPECT_THROW(storage_->client().deleteObject(""), std::invalid_argument);
}

TEST_F(S3StorageTest, PagesAndScriptsStoredBeforeAreServedAsDownloads) {
    const struct {
        const char* name;
        const char* type;
        const char* served;
    } cases[] = {
        {"page.html", "text/html", "application/octet-stream"},
        {"image.svg", "image/svg+xml", "application/octet-stream"},
        {"sniffed.bin", "unknown/unknown", "application/octet-stream"},
        {"photo.png", "image/png", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto put = store(c.name, "<script>alert(1)</script>", c.type);
        const auto fetched = send("GET", linkTo(*storage_, put.key));
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(fetched.header("content-type"), c.served);
    }
}

TEST_F(S3StorageTest, AKeyHeldForAnUploadRunIsHandedToThatRunAgain) {
    const std::string wanted = prefix_ + "run.txt";
    EXPECT_EQ(storage_->signPuts({{wanted, "text/plain"}}, "r1").at(0).key, wanted);
    EXPECT_EQ(storage_->signPuts({{wanted, "text/plain"}}, "r1").at(0).key, wanted);
    EXPECT_EQ(storage_->signPut(wanted, "text/plain", "r2").key, prefix_ + "run (2).txt");
    EXPECT_EQ(storage_->signPut(wanted, "text/plain").key, prefix_ + "run (3).txt");
    // Never to another file of the run whose own name the held key is.
    const auto both =
        storage_->signPuts({{wanted, "text/plain"}, {prefix_ + "run (2).txt", "text/plain"}}, "r2");
    EXPECT_EQ(both.at(0).key, prefix_ + "run (2).txt");
    EXPECT_EQ(both.at(1).key, prefix_ + "run (2) (2).txt");
    // Two files of one run with the same name (dropped from two folders) get a key each.
    const auto twins = storage_->signPuts({{wanted, "text/plain"}, {wanted, "text/plain"}}, "r3");
    EXPECT_EQ(twins.at(0).key, prefix_ + "run (4).txt");
    EXPECT_EQ(twins.at(1).key, prefix_ + "run (5).txt");
    // Signed again with the key it was given, the second keeps its key (not the first's), and
    // only for its own run and while nothing is stored under it.
    const drive::Storage::WantedPut again{wanted, "text/plain",
                                          drive::KeyRequest::heldKey(prefix_ + "run (5).txt")};
    EXPECT_EQ(storage_->signPuts({again}, "r3").at(0).key, prefix_ + "run (5).txt");
    EXPECT_EQ(storage_->signPuts({again}, "r4").at(0).key, prefix_ + "run (6).txt");
    const auto fifth = storage_->signPuts({again}, "r3").at(0);
    ASSERT_EQ(send("PUT", fifth.url, "5", {"Content-Type: text/plain"}).status, 200);
    EXPECT_NE(storage_->signPuts({again}, "r3").at(0).key, fifth.key);
    // A client that names the keys its files hold (none here) gets no key held for its run by
    // the name alone: two files of one run with the same name, signed apart, get a key each.
    const drive::Storage::WantedPut fresh{wanted, "text/plain", drive::KeyRequest::newFile()};
    EXPECT_NE(storage_->signPuts({fresh}, "r8").at(0).key,
              storage_->signPuts({fresh}, "r8").at(0).key);
    const auto upload = storage_->startUpload({wanted, "text/plain"}, 1, "r1");
    EXPECT_EQ(upload.key, wanted);
    storage_->abortUpload(upload.id, upload.key);
}

TEST_F(S3StorageTest, ATakenKeyGetsTheNextNumber) {
    const std::string wanted = prefix_ + "photo.jpg";
    const auto first = storage_->signPut(wanted, "image/jpeg");
    EXPECT_EQ(first.key, wanted);
    ASSERT_EQ(send("PUT", first.url, "jpeg", {"Content-Type: image/jpeg"}).status, 200);

    // Stored (found by HEAD), then held (an address handed out, nothing stored yet).
    const auto second = storage_->signPut(wanted, "image/jpeg");
    EXPECT_EQ(second.key, prefix_ + "photo (2).jpg");
    const auto third = storage_->signPut(wanted, "image/jpeg");
    EXPECT_EQ(third.key, prefix_ + "photo (3).jpg");
    const auto upload = storage_->startUpload({wanted, "image/jpeg"}, 1);
    EXPECT_EQ(upload.key, prefix_ + "photo (4).jpg");
    storage_->abortUpload(upload.id, upload.key);

    const auto object = storage_->find(wanted);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->size, 4);
    EXPECT_EQ(object->contentType, "image/jpeg");
    EXPECT_EQ(object->etag.size(), 32u);  // MD5 in hex, without the quotes
    EXPECT_GT(object->stored, 0);
    EXPECT_FALSE(storage_->find(prefix_ + "photo (2).jpg"));
}

TEST_F(S3StorageTest, ALookupInTheMiddleOfAnotherDrivesStopOfSharingLeavesTheCopy) {
    // Stopping the sharing copies the file onto itself, then deletes every version before the
    // copy. Another drive's first lookup of the file between the two steps must not take the
    // copy for an upload address used again, or nothing would be left.
    const struct {
        const char* name;
        bool inParts;
    } cases[] = {{"whole.txt", false}, {"parts.txt", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = prefix_ + c.name;
        if (c.inParts) {
            const auto upload = storage_->startUpload({key, "text/plain"}, 1);
            storage_->completeUpload(upload.id, upload.key, sendParts(upload, {"bytes"}));
        } else {
            key = store(c.name, "bytes").key;
        }
        const auto original = storage_->find(key);
        ASSERT_TRUE(original);
        const s3::S3Client& client = storage_->client();
        std::string copy = client.copyObjectVersion(key, original->id, original->contentType);
        auto versions = drive::versionsOf(client, key, 1000);
        ASSERT_EQ(versions.size(), 2u);
        if (copy.empty()) copy = versions.front().versionId;

        drive::S3Storage other(ceph_env::config(), platform::systemClock());
        const auto seen = other.find(key);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->id, original->id);
        versions = drive::versionsOf(client, key, 1000);
        ASSERT_EQ(versions.size(), 2u);

        std::erase_if(versions, [&](const auto& version) { return version.versionId == copy; });
        drive::deleteVersions(client, versions);
        drive::S3Storage fresh(ceph_env::config(), platform::systemClock());
        const auto after = fresh.find(key);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->id, copy);
        EXPECT_EQ(send("GET", fresh.link(*after, true, 1)).body, "bytes");
    }
}

TEST_F(S3StorageTest, TwoDrivesSigningOneBatchOfNamesAtOnceNeverShareAKey) {
    // Listings of 7 keys, so that deciding the claims of a batch takes several pages.
    std::vector<std::unique_ptr<drive::S3Storage>> drives;
    for (int i = 0; i < 2; ++i) {
        drives.push_back(
            std::make_unique<drive::S3Storage>(ceph_env::config(), platform::systemClock(), 7));
    }
    std::vector<drive::Storage::WantedPut> batch;
    for (int i = 0; i < 30; ++i) {
        batch.push_back({prefix_ + "file " + std::to_string(i) + ".txt", "text/plain"});
    }
    std::vector<std::vector<drive::Storage::SignedPut>> signedBy(drives.size());
    std::vector<std::thread> signers;
    for (std::size_t d = 0; d < drives.size(); ++d) {
        signers.emplace_back([&, d] {
            signedBy[d] = drives[d]->signPuts(batch);
            const auto again = drives[d]->signPuts(batch);
            signedBy[d].insert(signedBy[d].end(), again.begin(), again.end());
        });
    }
    for (auto& signer : signers) signer.join();

    std::set<std::string> keys;
    for (const auto& puts : signedBy) {
        ASSERT_EQ(puts.size(), 2 * batch.size());
        for (const auto& put : puts) keys.insert(put.key);
    }
    EXPECT_EQ(keys.size(), 4 * batch.size());
    for (const auto& wanted : batch) EXPECT_TRUE(keys.contains(wanted.key)) << wanted.key;
}

TEST_F(S3StorageTest, MultipartUploadThenLinks) {
    const auto upload = storage_->startUpload({prefix_ + "Film ü.mp4", "video/mp4"}, 2);
    ASSERT_EQ(upload.urls.size(), 2u);
    const auto object =
        storage_->completeUpload(upload.id, upload.key, sendParts(upload, {FULL_PART, "tail"}));
    EXPECT_EQ(object.key, prefix_ + "Film ü.mp4");
    EXPECT_EQ(object.contentType, "video/mp4");
    // The completion answers before the object's head is read; a lookup has it.
    const auto found = storage_->find(upload.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, object.id);
    EXPECT_EQ(found->size, static_cast<std::int64_t>(FULL_PART.size() + 4));
    EXPECT_EQ(found->contentType, "video/mp4");
    EXPECT_NE(found->etag.find("-2"), std::string::npos) << found->etag;
    // Its part addresses end with it.
    EXPECT_EQ(send("PUT", upload.urls.at(0), "replayed").status, 404);

    const auto shown = send("GET", storage_->link(object, true, 7));
    EXPECT_EQ(shown.status, 200);
    EXPECT_TRUE(shown.body == FULL_PART + "tail");
    EXPECT_EQ(shown.header("content-disposition"),
              "inline; filename=\"Film _.mp4\"; filename*=UTF-8''Film%20%C3%BC.mp4");
    const auto saved = send("GET", storage_->link(object, false, 1));
    EXPECT_EQ(saved.header("content-disposition").rfind("attachment; ", 0), 0u);
}

TEST_F(S3StorageTest, CompletionsThatDoNotFitAreRefusedAndStoreNothing) {
    const auto upload = storage_->startUpload({prefix_ + "big.bin", "application/octet-stream"}, 2);
    const auto parts = sendParts(upload, {FULL_PART, "end"});
    auto wrongEtag = parts;
    wrongEtag[1].etag = "\"0123456789abcdef0123456789abcdef\"";

    struct Case {
        const char* name;
        std::string key;
        std::vector<PartEtag> parts;
        int status;
        const char* message;
    };
    const Case cases[] = {
        // The part-list rules are checked as a table on their own; one here shows they apply.
        {"a part left out", upload.key, {parts[0]}, 400, "Part 2 is missing"},
        {"a wrong ETag", upload.key, wrongEtag, 400, "A part does not match its ETag"},
        {"another key", prefix_ + "other.bin", parts, 400,
         "The key does not belong to this upload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, message] =
            refusal([&] { storage_->completeUpload(upload.id, c.key, c.parts); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(storage_->find(c.key));
    }

    storage_->abortUpload(upload.id, upload.key);
    EXPECT_TRUE(storage_->client().listPendingUploads(prefix_).uploads.empty());
    EXPECT_EQ(refusal([&] { storage_->completeUpload(upload.id, upload.key, parts); }).first, 404);
    EXPECT_EQ(refusal([&] { storage_->abortUpload(upload.id, upload.key); }).first, 404);
    EXPECT_FALSE(storage_->find(upload.key));
    // Once aborted, the key is free again.
    EXPECT_EQ(storage_->signPut(upload.key, "text/plain").key, upload.key);
}

TEST_F(S3StorageTest, ListsByPagesWithFoldersAndRemoves) {
    for (const char* name : {"c.txt", "b/2.txt", "a.txt", "b/1.txt"}) {
        const auto put = storage_->signPut(prefix_ + name, "text/plain");
        ASSERT_EQ(send("PUT", put.url, name, {"Content-Type: text/plain"}).status, 200);
    }
    // Every page of a listing, each as its objects' and folders' names relative to the prefix.
    const auto pages = [&](bool folders) {
        std::vector<std::vector<std::string>> names;
        std::string after;
        do {
            const drive::ObjectPage page = storage_->list(prefix_, folders, after, 2);
            names.emplace_back();
            for (const auto& object : page.objects) names.back().push_back(object.key);
            for (const auto& folder : page.folders) names.back().push_back(folder);
            for (auto& name : names.back()) name.erase(0, prefix_.size());
            after = page.next;
        } while (!after.empty() && names.size() < 5);
        return names;
    };
    using Pages = std::vector<std::vector<std::string>>;
    EXPECT_EQ(pages(false), (Pages{{"a.txt", "b/1.txt"}, {"b/2.txt", "c.txt"}}));
    EXPECT_EQ(pages(true), (Pages{{"a.txt", "b/"}, {"c.txt"}}));

    const auto first = storage_->list(prefix_, false, "", 1).objects.at(0);
    EXPECT_EQ(first.size, 5);
    EXPECT_GT(first.stored, 0);

    storage_->remove(prefix_ + "a.txt");
    EXPECT_FALSE(storage_->find(prefix_ + "a.txt"));
    EXPECT_EQ(refusal([&] { storage_->remove(prefix_ + "a.txt"); }).first, 404);
    EXPECT_EQ(pages(false), (Pages{{"b/1.txt", "b/2.txt"}, {"c.txt"}}));
}

TEST_F(S3StorageTest, RefusesBadNamesAndAnUnreachableStore) {
    EXPECT_EQ(refusal([&] { storage_->signPut(prefix_ + "../x", "text/plain"); }).first, 400);
    EXPECT_EQ(refusal([&] { storage_->startUpload({prefix_ + "x", "text/plain"}, 0); }).first, 400);

    auto config = ceph_env::config();
    config.endpoint = "http://127.0.0.1:1";
    drive::S3Storage down(config, platform::systemClock());
    const auto [status, message] = refusal([&] { down.signPut(prefix_ + "x", "text/plain"); });
    EXPECT_EQ(status, 502);
    EXPECT_EQ(message, "The object store cannot be reached");
}

}  // namespace
