#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The command line of vezo-drive.
namespace drive {

inline constexpr const char* PASSWORD_VARIABLE = "VEZO_DRIVE_PASSWORD";

// Where the objects are kept: the data folder, or a bucket of an S3-compatible store.
enum class StoreKind { Local, S3 };

struct Options {
    std::string host;
    int port = 0;
    std::filesystem::path dataDir;
    std::string publicUrl;  // empty: the listening address
    std::filesystem::path passwordFile;
    std::filesystem::path tlsCert;
    std::filesystem::path tlsKey;
    bool help = false;
    bool signOutEverywhere = false;
    bool version = false;
    StoreKind store = StoreKind::Local;
    std::string s3Endpoint;
    std::string s3Bucket;
    std::string s3Region = "us-east-1";
    bool s3PathStyle = false;
    std::vector<std::string> trustedProxies;  // canonical addresses
};

// A command line that cannot be used; what() is one line for the user.
class OptionsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Defaults: the host and port of the program's built-in
// drive address, and the "vezo-drive" folder under the user's data directory.
Options parseOptions(const std::vector<std::string>& args);

// "HOST:PORT", with an IPv6 host in brackets.
void parseListen(std::string_view text, std::string& host, int& port);

std::string usage();

// The password: from the file when one is named (one trailing line break dropped), else from
// the environment variable's value (nullptr when unset). Throws OptionsError when there is none.
std::string chosenPassword(const Options& options, const char* variable);

}  // namespace drive
