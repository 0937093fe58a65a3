// vezo-drive's command line for the S3 store, and where its credentials come from.
#include "drive/app/options.h"
#include "drive/app/s3_settings.h"
#include "drive/common/limits.h"
#include "drive/s3/active_content.h"
#include "drive/s3/name_claims.h"
#include "drive/s3/name_listing.h"
#include "drive/s3/s3_storage.h"
#include "drive/s3/versions.h"

#include <gtest/gtest.h>

namespace {

using drive::OptionsError;
using drive::parseOptions;

// The parser fills plain option fields, and s3Settings then joins them with the two credentials,
// which are passed in apart from the command line.
TEST(S3Options, ChoosesTheStoreAndItsSettings) {
    EXPECT_EQ(parseOptions({}).store, drive::StoreKind::Local);

    // One command line mixes "--name value" with "--name=value", so both spellings are held to
    // work for options that take a value. "--s3-path-style" is a bare switch.
    const auto options =
        parseOptions({"--store", "s3", "--s3-endpoint", "http://127.0.0.1:7480", "--s3-bucket=b",
                      "--s3-region", "eu-central-1", "--s3-path-style"});
    EXPECT_EQ(options.store, drive::StoreKind::S3);
    const s3::S3Config config = drive::s3Settings(options, "AKID", "secret");
    EXPECT_EQ(config.endpoint, "http://127.0.0.1:7480");
    EXPECT_EQ(config.bucket, "b");
    EXPECT_EQ(config.region, "eu-central-1");
    EXPECT_TRUE(config.pathStyle);
    EXPECT_EQ(config.credentials.accessKeyId, "AKID");
    EXPECT_EQ(config.credentials.secretAccessKey, "secret");

    // Region and path style are left out here, so this pins their defaults: changing either would
    // change how requests are signed or addressed for drives started without those options.
    const auto hosted =
        parseOptions({"--store=s3", "--s3-endpoint=https://s3.example.org", "--s3-bucket", "b"});
    EXPECT_EQ(hosted.s3Region, "us-east-1");
    EXPECT_FALSE(hosted.s3PathStyle);
}

TEST(S3Options, RefusesIncompleteOrMisplacedSettings) {
    // Each list breaks one rule. In order: an unknown store, no endpoint, no bucket, two S3
    // settings given without choosing the S3 store, a value on a bare switch, and an option whose
    // value is missing at the end.
    const std::vector<std::vector<std::string>> bad = {
        {"--store", "cloud"},
        {"--store", "s3", "--s3-bucket", "b"},
        {"--store", "s3", "--s3-endpoint", "http://127.0.0.1:7480"},
        {"--s3-bucket", "b"},
        {"--s3-path-style"},
        {"--store", "s3", "--s3-endpoint", "http://h", "--s3-bucket", "b", "--s3-path-style=no"},
        {"--store", "s3", "--s3-endpoint", "http://h", "--s3-bucket"},
    };
    for (const auto& args : bad) {
        EXPECT_THROW(parseOptions(args), OptionsError) << testing::PrintToString(args);
    }

    // These options are complete, so the refusals below can come only from the credentials: a null
    // pointer, as getenv gives for an unset variable, and an empty string both count as missing.
    const auto options =
        parseOptions({"--store", "s3", "--s3-endpoint", "http://h", "--s3-bucket", "b"});
    EXPECT_THROW(drive::s3Settings(options, nullptr, "secret"), OptionsError);
    EXPECT_THROW(drive::s3Settings(options, "AKID", ""), OptionsError);
}

}  // namespace

namespace {

// The type is matched without regard to case or parameters, but one that passes keeps its exact
// spelling: "Image/JPEG" stays as it is, while "Text/HTML; charset=utf-8" is still recognised as a
// page. What is not known to be harmless falls back to application/octet-stream, including
// wildcards and a type with no subtype.
TEST(S3Links, OnlyTypesThatNeverRunAreStoredAsDeclared) {
    const struct {
        const char* declared;
        const char* stored;
    } cases[] = {
        {"text/plain; charset=utf-8", "text/plain; charset=utf-8"},
        {"image/png", "image/png"},
        {"Image/JPEG", "Image/JPEG"},
        {"video/mp4", "video/mp4"},
        {"application/pdf", "application/pdf"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        // Pages, scripts and XML, which browsers render.
        {"text/html", "application/octet-stream"},
        {"Text/HTML; charset=utf-8", "application/octet-stream"},
        {"application/xhtml+xml", "application/octet-stream"},
        {"image/svg+xml", "application/octet-stream"},
        {"text/xml", "application/octet-stream"},
        {"application/rss+xml", "application/octet-stream"},
        {"text/javascript", "application/octet-stream"},
        // Types browsers sniff, and types nobody knows.
        {"unknown/unknown", "application/octet-stream"},
        {"application/unknown", "application/octet-stream"},
        {"*/*", "application/octet-stream"},
        {"image/*", "application/octet-stream"},
        {"image/", "application/octet-stream"},
        {"application/x-made-up", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drive::storableContentType(c.declared), c.stored) << c.declared;
    }
}

TEST(S3Links, ListingsCoverTheNumberedFormsOfAName) {
    EXPECT_EQ(drive::folderOf("a/b/c.txt"), "a/b/");
    EXPECT_EQ(drive::folderOf("c.txt"), "");
    EXPECT_EQ(drive::stemOf("a/photo.jpg"), "a/photo");
    EXPECT_EQ(drive::stemOf("a/.profile"), "a/.profile");
    // The last character goes as a whole: ü is two bytes in UTF-8, and dropping only one would
    // leave a broken sequence in the key a listing starts from.
    EXPECT_EQ(drive::justBelow("a/b\xC3\xBC"), "a/b");
    // Every numbered form sorts after the stem, so a listing from just below it sees them.
    const drive::ListedStretch stretch{drive::justBelow("d/same"), "d/same.txt", false};
    // A space sorts before a dot, so "d/same (2).txt" comes ahead of "d/same.txt" and a listing
    // started at the plain name would miss it. The stretch includes its end, since "d/same.txt"
    // itself is covered.
    for (const char* key : {"d/same.txt", "d/same (2).txt", "d/same (10).txt"}) {
        EXPECT_TRUE(stretch.covers(key)) << key;
    }
    // Both keys fall just outside the stretch: "samf" sorts after "same.txt", and "sal" before the
    // start, "sam".
    EXPECT_FALSE(stretch.covers("d/samf.txt"));
    EXPECT_FALSE(stretch.covers("d/sal.txt"));
}

TEST(S3Claims, OnlyOlderClaimsWithinTheirLifetimeCount) {
    // A fixed time is passed in as now, so the ages below are exact and no clock is read.
    constexpr double NOW = 1'800'000'000;
    const auto version = [](const char* id, double age, bool deleteMarker = false) {
        s3::ObjectVersion made;
        made.versionId = id;
        made.lastModified = NOW - age;
        made.deleteMarker = deleteMarker;
        return made;
    };
    // Newest first, as the store lists them.
    const std::vector<s3::ObjectVersion> versions = {version("newer", 0),
                                                     version("mine", 1),
                                                     version("gone", 2, true),
                                                     version("live", 3600),
                                                     version("lapsed", 4 * 24 * 3600.0),
                                                     version("oldest", 2 * 24 * 3600.0)};
    // "newer" is no older claim, "gone" is a delete marker and "lapsed" is four days old, past the
    // lifetime, while two days is still within it. A lapsed claim must not end the scan: "oldest"
    // is listed after it and still counts.
    EXPECT_EQ(drive::olderLiveClaims(versions, "mine", NOW),
              (std::vector<std::string>{"live", "oldest"}));
    EXPECT_TRUE(drive::olderLiveClaims(versions, "oldest", NOW).empty());
    // A claim missing from the listing has to throw, because an empty answer would read as "nobody
    // claimed this name earlier" and two drives could take the same key.
    EXPECT_THROW(drive::olderLiveClaims(versions, "unlisted", NOW), std::runtime_error);
}

TEST(S3Replays, AVersionAfterADeleteIsNoFileOnlyWhenAnOldAddressMustHaveStoredIt) {
    constexpr double DELETED = 1'800'000'000;
    constexpr double HOUR = 3600;
    constexpr double DAY = 24 * HOUR;
    // The last address signed before the delete works until then.
    constexpr double LAST = drive::PUT_ADDRESS_SECONDS;
    struct Case {
        const char* what;
        double stored;  // after the delete
        const char* etag;
        std::optional<double> signedAfter;  // after the delete
        double now;                         // after the delete
        bool replay;
    };
    // With a new address signed at 120, a version stored at 60 must have come through an old one,
    // but one stored at 180 may be a real upload. An upload may also finish somewhat after its
    // address expires: 30 minutes past LAST still counts as a replay, two hours past does not. An
    // ETag ending in "-3" marks a multipart upload, which a single PUT address cannot produce.
    const Case cases[] = {
        {"stored at once, nothing signed since", 60, "\"d41d8\"", std::nullopt, 2 * HOUR, true},
        {"stored before the first new address", 60, "\"d41d8\"", 120, 2 * HOUR, true},
        {"stored after a new address was signed", 180, "\"d41d8\"", 120, 2 * HOUR, false},
        {"sent as the last old address expired", LAST + 30 * 60, "\"d41d8\"", std::nullopt,
         LAST + HOUR, true},
        {"after every old address expired", LAST + 2 * HOUR, "\"d41d8\"", std::nullopt,
         LAST + 3 * HOUR, false},
        {"stored in parts", 60, "\"d41d8-3\"", std::nullopt, 2 * HOUR, false},
        {"looked up once its claims may have lapsed", 60, "\"d41d8\"", std::nullopt, 3 * DAY,
         false},
    };
    for (const Case& c : cases) {
        s3::ObjectVersion version;
        version.lastModified = DELETED + c.stored;
        version.etag = c.etag;
        bool asked = false;
        // Passed as a callback so that the claims are looked up only on demand; nullopt means no
        // address was signed since the delete.
        const auto signedAfter = [&]() -> std::optional<double> {
            asked = true;
            if (!c.signedAfter) return std::nullopt;
            return DELETED + *c.signedAfter;
        };
        EXPECT_EQ(drive::replayAfterDelete(version, DELETED, signedAfter, DELETED + c.now),
                  c.replay)
            << c.what;
        // The claims are asked about only when the version itself cannot tell.
        if (std::string(c.what) == "stored in parts") {
            EXPECT_FALSE(asked);
        }
    }
}

// What a lookup serves and deletes of a key's versions (newest first).
TEST(S3Versions, ALookupServesTheFirstVersionSinceTheDeleteAndDeletesOnlyReplacements) {
    // "v3:e" is version v3 with ETag e; "-" a delete marker.
    const auto versions = [](std::vector<std::string> names) {
        std::vector<s3::ObjectVersion> out;
        for (const std::string& name : names) {
            s3::ObjectVersion version;
            version.deleteMarker = name == "-";
            if (!version.deleteMarker) {
                // "v1:a-2" gives version v1 with the ETag "a-2" in quotes, the form a store
                // reports for an object sent in parts.
                version.versionId = name.substr(0, name.find(':'));
                version.etag = "\"" + name.substr(name.find(':') + 1) + "\"";
            }
            out.push_back(version);
        }
        return out;
    };
    struct Case {
        const char* what;
        std::vector<std::string> versions;
        bool stopping;
        const char* served;  // nullptr: no file
        std::vector<std::string> deleted;
    };
    // The served version is the oldest one above the newest delete marker. In the last case that
    // is v3, so v4 goes, and v1 below the marker is left alone. Newer versions stay when they
    // could be a copy made to stop sharing: the same ETag, an original stored in parts (whose ETag
    // a copy need not repeat), or this drive's own stop under way.
    const Case cases[] = {
        {"no version", {}, false, nullptr, {}},
        {"deleted", {"-", "v1:a"}, false, nullptr, {}},
        {"one version", {"v1:a"}, false, "v1", {}},
        {"an address used again", {"v3:c", "v2:b", "v1:a"}, false, "v1", {"v3", "v2"}},
        {"another drive's copy of the same bytes", {"v2:a", "v1:a"}, false, "v1", {}},
        {"stored in parts", {"v2:b", "v1:a-2"}, false, "v1", {}},
        {"this drive stops its sharing", {"v2:b", "v1:a"}, true, "v1", {}},
        {"stored again after a delete", {"v4:d", "v3:c", "-", "v1:a"}, false, "v3", {"v4"}},
    };
    for (const Case& c : cases) {
        const drive::VersionPlan plan = drive::planVersions(versions(c.versions), c.stopping);
        // An empty id stands for "no file" on both sides, so one comparison covers the cases with
        // and without a served version.
        EXPECT_EQ(plan.served ? plan.served->versionId : "", c.served ? c.served : "") << c.what;
        std::vector<std::string> deleted;
        for (const auto& version : plan.toDelete) deleted.push_back(version.versionId);
        EXPECT_EQ(deleted, c.deleted) << c.what;
    }
}

}  // namespace

namespace {

// Links name a version and lookups choose among versions, so the drive cannot work on a bucket
// that does not keep them. The refusal has to carry the command that turns them on, with the
// bucket's own name filled in.
TEST(S3Options, ABucketWithoutVersionsIsRefusedWithWhatToDo) {
    EXPECT_FALSE(drive::versioningProblem("Enabled", "b"));
    for (const char* status : {"", "Suspended"}) {
        const auto problem = drive::versioningProblem(status, "files");
        // This must stop the test on failure, because the next check dereferences the problem.
        ASSERT_TRUE(problem) << status;
        EXPECT_NE(problem->find("put-bucket-versioning --bucket files"), std::string::npos);
    }
}

}  // namespace
