/*
 * Turns the env file into the settings of an S3 client; config reads the file anew on each call,
 * so it throws whenever read does.
 */
#include "tests/s3/ceph_env.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace ceph_env {

std::map<std::string, std::string> read() {
    const char* path = std::getenv("VEZO_S3_ENV");
    if (!path) throw std::runtime_error("VEZO_S3_ENV is not set: run these tests through ctest");
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("The Ceph cluster did not start: no ") + path);
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        // Splits at the first =, so a value may hold more of them; lines without one are skipped.
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const char* name :
         {"S3_ENDPOINT", "S3_BUCKET", "S3_REGION", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) {
        // Indexing adds an empty entry for an absent name, so missing and empty settings fail
        // alike.
        if (values[name].empty())
            throw std::runtime_error(std::string("No ") + name + " in " + path);
    }
    return values;
}

s3::S3Config config() {
    auto values = read();
    return {values["S3_ENDPOINT"],
            values["S3_BUCKET"],
            values["S3_REGION"],
            true,
            {values["AWS_ACCESS_KEY_ID"], values["AWS_SECRET_ACCESS_KEY"]}};
}

}  // namespace ceph_env
