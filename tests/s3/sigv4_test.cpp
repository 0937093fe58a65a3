#include "drive/s3/sigv4.h"
#include "drive/s3/s3_client.h"
#include "drive/s3/s3_xml.h"
#include "tests/support/recording_clock.h"

#include <gtest/gtest.h>

namespace {

using namespace s3;

// The published example credentials and day of the signing documentation.
const Credentials EXAMPLE = {"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
constexpr std::time_t EXAMPLE_TIME = 1369353600;  // 2013-05-24T00:00:00Z
const std::string EMPTY = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string HOST = "examplebucket.s3.amazonaws.com";

TEST(SigV4, PublishedHeaderVectors) {
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        std::string query;
        Pairs headers;
        std::string payload;
        const char* signature;
    };
    const std::string date = "20130524T000000Z";
    const std::string welcome = sha256Hex("Welcome to Amazon S3.");
    const Case cases[] = {
        {"GET object with a range",
         "GET",
         objectPath("examplebucket", "test.txt", false),
         "",
         {{"Host", HOST},
          {"Range", "bytes=0-9"},
          {"x-amz-content-sha256", EMPTY},
          {"x-amz-date", date}},
         EMPTY,
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT object, key with $",
         "PUT",
         objectPath("examplebucket", "test$file.text", false),
         "",
         {{"Host", HOST},
          {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
          {"x-amz-content-sha256", welcome},
          {"x-amz-date", date},
          {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
         welcome,
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
        {"GET bucket sub-resource without a value",
         "GET",
         "/",
         canonicalQuery({{"lifecycle", ""}}),
         {{"Host", HOST}, {"x-amz-content-sha256", EMPTY}, {"x-amz-date", date}},
         EMPTY,
         "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
        {"GET bucket listing, parameters sorted",
         "GET",
         "/",
         canonicalQuery({{"prefix", "J"}, {"max-keys", "2"}}),
         {{"Host", HOST}, {"x-amz-content-sha256", EMPTY}, {"x-amz-date", date}},
         EMPTY,
         "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
    };
    const std::string key = signingKey(EXAMPLE.secretAccessKey, "20130524", "us-east-1");
    const std::string scope = credentialScope("20130524", "us-east-1");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto canonical = canonicalRequest(c.method, c.path, c.query, c.headers, c.payload);
        EXPECT_EQ(signature(key, stringToSign(date, scope, canonical)), c.signature);
    }
}

TEST(SigV4, PublishedPresignedGetVector) {
    const std::string expected =
        "https://examplebucket.s3.amazonaws.com/test.txt"
        "?X-Amz-Algorithm=AWS4-HMAC-SHA256"
        "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
        "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
        "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404";

    PresignRequest request;
    request.method = "GET";
    request.origin = "https://" + HOST;
    request.host = HOST;
    request.path = "/test.txt";
    request.region = "us-east-1";
    request.now = EXAMPLE_TIME;
    request.expires = 86400;
    EXPECT_EQ(presign(request, EXAMPLE), expected);

    // The client reaches the same address from its settings (virtual-hosted bucket).
    const RecordingClock clock(EXAMPLE_TIME + 0.7);
    const S3Client client(
        {"https://s3.amazonaws.com:443/", "examplebucket", "us-east-1", false, EXAMPLE}, clock);
    const std::string viaClient = client.presignGet("test.txt", "x", 86400);
    EXPECT_EQ(viaClient.substr(0, viaClient.find('?')),
              "https://examplebucket.s3.amazonaws.com/test.txt");
}

TEST(SigV4, PresignedAddressesOfTheClient) {
    const RecordingClock clock(EXAMPLE_TIME);
    const S3Client client({"http://127.0.0.1:7480", "bkt", "eu-1", true, EXAMPLE}, clock);

    const std::string put = client.presignPut("Vezo/a b/ü (2).txt", "text/plain", 3600);
    EXPECT_EQ(put.rfind("http://127.0.0.1:7480/bkt/Vezo/a%20b/%C3%BC%20%282%29.txt?", 0), 0u)
        << put;
    EXPECT_NE(put.find("X-Amz-SignedHeaders=content-type%3Bhost&"), std::string::npos) << put;

    // Byte order: the X-Amz- parameters first, then partNumber before uploadId.
    const std::string part = client.presignPart("k", "2~abc/+=", 7, 604800);
    EXPECT_NE(part.find("&X-Amz-Expires=604800&X-Amz-SignedHeaders=host"
                        "&partNumber=7&uploadId=2~abc%2F%2B%3D&X-Amz-Signature="),
              std::string::npos)
        << part;

    const std::string get =
        client.presignGet("k", "inline; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt", 60);
    EXPECT_NE(get.find("&response-content-disposition=inline%3B%20filename%3D%22a%20b.txt%22%3B%20"
                       "filename%2A%3DUTF-8%27%27a%2520b.txt&"),
              std::string::npos)
        << get;

    // The signature changes with anything signed.
    EXPECT_NE(client.presignPut("Vezo/a", "text/plain", 60),
              client.presignPut("Vezo/a", "text/html", 60));
}

TEST(SigV4, RefusesExpiriesOutOfRange) {
    const RecordingClock clock(EXAMPLE_TIME);
    const S3Client client({"http://127.0.0.1:7480", "bkt", "us-east-1", true, EXAMPLE}, clock);
    for (std::int64_t seconds : {std::int64_t{0}, std::int64_t{-5}, PRESIGN_MAX_SECONDS + 1}) {
        EXPECT_THROW(client.presignPut("k", "text/plain", seconds), std::invalid_argument)
            << seconds;
    }
    EXPECT_NO_THROW(client.presignPut("k", "text/plain", PRESIGN_MAX_SECONDS));
}

TEST(SigV4, CanonicalQueryAndDate) {
    EXPECT_EQ(canonicalQuery({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(canonicalQuery({{"uploadId", "x"}, {"partNumber", "10"}}),
              "partNumber=10&uploadId=x");
    EXPECT_EQ(canonicalQuery({{"b", "2"}, {"a", "="}, {"a", "&"}}), "a=%26&a=%3D&b=2");
    EXPECT_EQ(amzDate(EXAMPLE_TIME + 3723), "20130524T010203Z");
}

TEST(S3Client, RefusesBadSettings) {
    const S3Config good = {"http://127.0.0.1:7480", "bkt", "us-east-1", true, EXAMPLE};
    EXPECT_NO_THROW(S3Client{good});
    const auto with = [&](auto change) {
        S3Config config = good;
        change(config);
        return config;
    };
    const S3Config bad[] = {
        with([](S3Config& c) { c.endpoint = "127.0.0.1:7480"; }),
        with([](S3Config& c) { c.endpoint = "ftp://127.0.0.1"; }),
        with([](S3Config& c) { c.endpoint = "http://127.0.0.1:7480/path"; }),
        with([](S3Config& c) { c.endpoint = "http://user@127.0.0.1"; }),
        with([](S3Config& c) { c.bucket = ""; }),
        with([](S3Config& c) { c.credentials.secretAccessKey = ""; }),
    };
    for (const auto& config : bad) {
        EXPECT_THROW(S3Client{config}, std::invalid_argument) << config.endpoint;
    }
}

TEST(S3Xml, CompleteBodyKeepsPartOrderAndEscapesETags) {
    EXPECT_EQ(completeMultipartXml({{1, "\"a1\""}, {2, "<b&>"}}),
              "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
              "<Part><PartNumber>1</PartNumber><ETag>\"a1\"</ETag></Part>"
              "<Part><PartNumber>2</PartNumber><ETag>&lt;b&amp;&gt;</ETag></Part>"
              "</CompleteMultipartUpload>");
}

TEST(S3Xml, ReadsAnswers) {
    const Listing page = parseListing(
        "<?xml version=\"1.0\"?><ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<IsTruncated>true</IsTruncated><NextContinuationToken>t1</NextContinuationToken>"
        "<Contents><Key>a &amp; b</Key><Size>12</Size>"
        "<LastModified>2024-05-01T10:00:00.000Z</LastModified><ETag>&quot;e&quot;</ETag>"
        "</Contents><Contents><Key>c</Key><Size>0</Size></Contents>"
        "<CommonPrefixes><Prefix>d/</Prefix></CommonPrefixes></ListBucketResult>");
    ASSERT_EQ(page.objects.size(), 2u);
    EXPECT_EQ(page.objects[0].key, "a & b");
    EXPECT_EQ(page.objects[0].size, 12);
    EXPECT_EQ(page.objects[0].etag, "\"e\"");
    EXPECT_DOUBLE_EQ(page.objects[0].lastModified, 1714557600);
    EXPECT_EQ(page.nextToken, "t1");
    EXPECT_EQ(page.folders, std::vector<std::string>{"d/"});
    EXPECT_EQ(parseListing("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>")
                  .nextToken,
              "");
    // A truncated page without a token would make a caller loop over the first page for ever.
    EXPECT_THROW(
        parseListing("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"),
        std::runtime_error);

    EXPECT_EQ(parseUploadId("<InitiateMultipartUploadResult><UploadId>2~x</UploadId>"
                            "</InitiateMultipartUploadResult>"),
              "2~x");
    for (const char* bad : {"", "<html/>", "<InitiateMultipartUploadResult/>", "<a"}) {
        EXPECT_THROW(parseUploadId(bad), std::runtime_error) << bad;
    }
    const std::pair<const char*, const char*> completions[] = {
        {"<CompleteMultipartUploadResult><Key>k</Key><ETag>\"e-2\"</ETag>"
         "</CompleteMultipartUploadResult>",
         "\"e-2\""},
        {"<CompleteMultipartUploadResult><Key>k</Key></CompleteMultipartUploadResult>", ""},
        {"<Error><ETag>\"e\"</ETag></Error>", ""},
        {"<a", ""},
        {"", ""},
    };
    for (const auto& [body, etag] : completions) EXPECT_EQ(parseCompletedEtag(body), etag) << body;

    const auto pending = parsePendingUploads(
        "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated><NextKeyMarker>k"
        "</NextKeyMarker><NextUploadIdMarker>u</NextUploadIdMarker><Upload><Key>k</Key>"
        "<UploadId>u</UploadId><Initiated>2013-05-24T00:00:01.500Z</Initiated></Upload>"
        "</ListMultipartUploadsResult>");
    ASSERT_EQ(pending.uploads.size(), 1u);
    EXPECT_EQ(pending.uploads[0].uploadId, "u");
    EXPECT_DOUBLE_EQ(pending.uploads[0].initiated, EXAMPLE_TIME + 1.5);
    EXPECT_EQ(pending.nextKeyMarker, "k");
    EXPECT_EQ(pending.nextUploadIdMarker, "u");

    const auto versions = parseVersions(
        "<ListVersionsResult><IsTruncated>false</IsTruncated><DeleteMarker><Key>a</Key>"
        "<VersionId>d1</VersionId><IsLatest>true</IsLatest></DeleteMarker><Version><Key>a</Key>"
        "<VersionId>v1</VersionId><IsLatest>false</IsLatest><Size>3</Size><ETag>\"e\"</ETag>"
        "</Version></ListVersionsResult>");
    ASSERT_EQ(versions.versions.size(), 2u);
    EXPECT_TRUE(versions.versions[0].deleteMarker);
    EXPECT_TRUE(versions.versions[0].latest);
    EXPECT_EQ(versions.versions[1].versionId, "v1");
    EXPECT_EQ(versions.versions[1].size, 3);
    EXPECT_FALSE(versions.versions[1].deleteMarker);
    EXPECT_TRUE(versions.nextKeyMarker.empty());
    for (const char* bad : {"", "2013-05-24", "yesterday", "2013-05-24T00:00Z"}) {
        EXPECT_FALSE(parseTime(bad)) << bad;
    }

    const auto error = parseError("<Error><Code>InvalidPart</Code><Message>m</Message></Error>");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "InvalidPart");
    EXPECT_FALSE(parseError("<CompleteMultipartUploadResult/>"));
    EXPECT_FALSE(parseError(""));
}

}  // namespace
