/*
 * Turns the command line of vezo-drive into one Options value and obtains the password the drive
 * is started with. Defaults are filled in first, arguments then override them from left to right,
 * and rules that involve several options are checked once all arguments are read. Bad input leaves
 * as an OptionsError, which main prints before exiting with status 2. The password is chosen
 * separately, after parsing, so that --help, --version and --sign-out-everywhere work without one.
 * The help text runs the parser on an empty command line to show the real default address.
 */
#include "drive/app/options.h"

#include "drive/common/network.h"
#include "drive/common/url_parts.h"
#include "platform/xdg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace drive {
namespace {

// A password file is one line; anything much longer is not one.
constexpr off_t PASSWORD_FILE_MAX = 64 * 1024;

// Returns -1 unless the whole text is a decimal number from 0 to 65535. Comparing `end` with the
// end of the text refuses trailing characters: "80x" parses as 80 but stops early. Empty text and
// numbers too large for an int come back as an error from from_chars. 0 is let through, since the
// server takes it as any free port.
int portNumber(std::string_view text) {
    int port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        return -1;
    }
    return port;
}

}  // namespace

// Splits at the last colon, because an IPv6 host has colons of its own: "[::1]:8423" gives host
// "::1", without the brackets, and port 8423. `host` and `port` are written only after both parts
// have passed, so a caller that catches the error still has its earlier values.
void parseListen(std::string_view text, std::string& host, int& port) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) throw OptionsError("--listen wants HOST:PORT");
    std::string_view name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    int number = portNumber(text.substr(colon + 1));
    if (name.empty() || number < 0) throw OptionsError("--listen wants HOST:PORT");
    host = name;
    port = number;
}

// A repeated option replaces its earlier value, except --trusted-proxy, which adds to the list.
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    // The desktop programs' built-in drive address (the same build setting), so that both agree
    // without configuration.
    options.host = "127.0.0.1";
    options.port = 8423;
    if (auto base = splitUrl(VEZO_DEFAULT_BASE); base && isHttpUrl(*base)) {
        try {
            parseListen(base->authority, options.host, options.port);
        } catch (const OptionsError&) {
        }
    }
    options.dataDir = platform::dataHome() / "vezo-drive";

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool inlineValue = false;
        // Only the first "=" separates, so "--password-file=a=b" names the file "a=b". The value
        // has to be taken before `name` is cut short.
        if (std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        // With "=value" attached, the switch is not matched here and ends as an unknown option
        // below, so "--sign-out-everywhere=no" is refused rather than obeyed.
        if (name == "--sign-out-everywhere" && !inlineValue) {
            options.signOutEverywhere = true;
            continue;
        }
        if (name == "--version") {
            options.version = true;
            continue;
        }
        if (name == "--s3-path-style" && !inlineValue) {
            options.s3PathStyle = true;
            continue;
        }
        static const char* const WITH_VALUE[] = {
            "--listen",    "--data",      "--public-url",   "--password-file",
            "--tls-cert",  "--tls-key",   "--store",        "--s3-endpoint",
            "--s3-bucket", "--s3-region", "--trusted-proxy"};
        // Checked before a value is looked for, so a misspelt last option is reported as unknown
        // and not as lacking a value. The chain of names below relies on this list: an option
        // added here needs its own branch there, or it would land in the final else.
        if (std::find(std::begin(WITH_VALUE), std::end(WITH_VALUE), name) == std::end(WITH_VALUE)) {
            throw OptionsError("Unknown option " + args[i] + " (see --help)");
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) throw OptionsError(name + " needs a value");
            // Moves `i` past the value, so the loop does not read it as an option. The next
            // argument is taken whatever it looks like, even when it starts with "--".
            value = args[++i];
        }
        // Refusing empty values lets the checks after the loop read an empty field as "not given".
        if (value.empty()) throw OptionsError(name + " needs a value");
        if (name == "--listen") {
            parseListen(value, options.host, options.port);
        } else if (name == "--data") {
            options.dataDir = value;
        } else if (name == "--public-url") {
            auto url = splitUrl(value);
            // The cast matters: isspace is undefined for negative values, which bytes above 127
            // become where char is signed.
            bool blank = std::any_of(value.begin(), value.end(), [](char c) {
                return std::isspace(static_cast<unsigned char>(c));
            });
            if (!url || !isHttpUrl(*url) || !url->rest.empty() || blank) {
                throw OptionsError(
                    "--public-url wants an http(s) address such as "
                    "https://drive.example.org/");
            }
            options.publicUrl = value;
        } else if (name == "--trusted-proxy") {
            for (std::string_view rest = value; !rest.empty();) {
                std::size_t comma = rest.find(',');
                auto address = canonicalAddress(rest.substr(0, comma));
                if (!address) throw OptionsError("--trusted-proxy wants IP addresses: " + value);
                options.trustedProxies.push_back(*address);
                rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
            }
        } else if (name == "--password-file") {
            options.passwordFile = value;
        } else if (name == "--tls-cert") {
            options.tlsCert = value;
        } else if (name == "--store") {
            if (value != "local" && value != "s3") throw OptionsError("--store wants local or s3");
            options.store = value == "s3" ? StoreKind::S3 : StoreKind::Local;
        } else if (name == "--s3-endpoint") {
            options.s3Endpoint = value;
        } else if (name == "--s3-bucket") {
            options.s3Bucket = value;
        } else if (name == "--s3-region") {
            options.s3Region = value;
        } else {
            // Only --tls-key is left of the names in WITH_VALUE.
            options.tlsKey = value;
        }
    }
    // These checks wait for the end of the loop because options may come in any order. --help
    // skips them, so the help is shown even beside an incomplete combination.
    if (!options.help && options.tlsCert.empty() != options.tlsKey.empty()) {
        throw OptionsError("Give both --tls-cert and --tls-key, or neither");
    }
    // The region counts as given only when it differs from the default; "--s3-region us-east-1"
    // with the local store passes unnoticed.
    const bool s3Given = !options.s3Endpoint.empty() || !options.s3Bucket.empty() ||
                         options.s3Region != "us-east-1" || options.s3PathStyle;
    if (!options.help && options.store == StoreKind::Local && s3Given) {
        throw OptionsError("The --s3-... options need --store s3");
    }
    if (!options.help && options.store == StoreKind::S3 &&
        (options.s3Endpoint.empty() || options.s3Bucket.empty())) {
        throw OptionsError("--store s3 needs --s3-endpoint and --s3-bucket");
    }
    return options;
}

std::string usage() {
    return "Usage: vezo-drive [options]\n"
           "\n"
           "A private drive with a local object store, for the Nubela Vezo programs.\n"
           "\n"
           "The password comes from the environment variable VEZO_DRIVE_PASSWORD or from\n"
           "--password-file (which wins when both are given); there is no built-in password.\n"
           "\n"
           "Options:\n"
           "  --listen HOST:PORT     address to listen on (default " +
           [] {
               // Asks the parser for the address, so the help follows the build setting.
               // parseListen strips the brackets of an IPv6 host, so they are put back here.
               // parseOptions must not call usage() in turn, or the two would recurse.
               Options defaults = parseOptions({});
               return (defaults.host.find(':') != std::string::npos ? "[" + defaults.host + "]"
                                                                    : defaults.host) +
                      ":" + std::to_string(defaults.port);
           }() +
           ")\n"
           "  --data DIR             where files, sessions and the signing secret are kept\n"
           "                         (default $XDG_DATA_HOME/vezo-drive)\n"
           "  --public-url URL       the address clients use, for signed addresses and links,\n"
           "                         when behind a reverse proxy (default the listen address)\n"
           "  --trusted-proxy ADDR   a reverse proxy's address (several: comma-separated) whose\n"
           "                         X-Forwarded-For names the client for the limits\n"
           "  --password-file FILE   read the password from FILE (one trailing line break is\n"
           "                         dropped)\n"
           "  --tls-cert FILE        serve HTTPS with this certificate chain (PEM)...\n"
           "  --tls-key FILE         ...and this private key (PEM)\n"
           "  --store local|s3       keep files in the data folder (default) or in a bucket of\n"
           "                         an S3-compatible store, with the credentials from\n"
           "                         AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY\n"
           "  --s3-endpoint URL      the store's address, e.g. https://s3.eu-west-1.amazonaws.com\n"
           "  --s3-bucket NAME       the bucket; the drive sees it as its own\n"
           "  --s3-region REGION     the region the requests are signed for (default us-east-1)\n"
           "  --s3-path-style        put the bucket in the path, not in the host name (stores on\n"
           "                         an IP address or without wildcard DNS need it)\n"
           "  --sign-out-everywhere  end every session kept in the data folder, then exit (the\n"
           "                         drive must not be running; its web page has a button for\n"
           "                         that)\n"
           "  --help                 show this text\n"
           "  --version              show the version\n";
}

// Returns a password that is not empty, or throws. When a password file is named, a problem with
// it is an error; the variable is not tried instead.
std::string chosenPassword(const Options& options, const char* variable) {
    std::string password;
    if (!options.passwordFile.empty()) {
        // Read straight into one buffer of its final size, so that no copy of the password is
        // left behind in a stream's buffer or in one the string outgrew; the caller wipes it.
        int fd = ::open(options.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // The size is checked before the buffer is allocated. Exactly 64 KiB is still accepted.
        bool read = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size <= PASSWORD_FILE_MAX;
        if (read) {
            password.resize(static_cast<std::size_t>(info.st_size));
            std::size_t got = 0;
            ssize_t n = 0;
            // read() may deliver less than asked, so it is repeated until the buffer is full, the
            // file ends early (0) or an error occurs (-1).
            while (got < password.size() &&
                   (n = ::read(fd, password.data() + got, password.size() - got)) > 0) {
                got += static_cast<std::size_t>(n);
            }
            // `n` starts at 0, so an empty file, for which the loop never runs, counts as read and
            // gets the clearer "is empty" message below.
            read = n >= 0;
            // Drops the zero bytes left at the end if the file shrank after fstat.
            password.resize(got);
        }
        if (fd >= 0) ::close(fd);
        if (!read)
            throw OptionsError("Cannot read the password file " + options.passwordFile.string());
        // The longer ending is tested first; otherwise "secret\r\n" would keep its "\r". One line
        // break goes at most: "secret\n\n" becomes "secret\n".
        if (password.ends_with("\r\n")) {
            password.resize(password.size() - 2);
        } else if (password.ends_with("\n")) {
            password.pop_back();
        }
        if (password.empty()) {
            throw OptionsError("The password file " + options.passwordFile.string() + " is empty");
        }
        return password;
    }
    // A variable that is set but empty counts as not set.
    if (variable && *variable) return variable;
    throw OptionsError(
        "vezo-drive has no password: set VEZO_DRIVE_PASSWORD or pass --password-file FILE");
}

}  // namespace drive
