#include "cli/texts.h"

#include "api/api_error.h"
#include "main/settings.h"

namespace cli {

std::string helpText() {
    return "Usage: vezo COMMAND [ARGUMENTS]\n"
           "\n"
           "Uploads files to your drive and prints their share links (valid " +
           std::to_string(LINK_DAYS) +
           " days).\n"
           "\n"
           "Commands:\n"
           "  upload [--no-resume] PATH...\n"
           "                            upload files and folders; prints one link per line;\n"
           "                            an interrupted upload of the same paths goes on where\n"
           "                            it stopped unless --no-resume is given\n"
           "  login [--password-stdin]  sign in to the drive (asks for the password, or reads\n"
           "                            one line from standard input)\n"
           "  logout                    sign out\n"
           "  recent                    list the recent links, newest first (link, tab, name)\n"
           "  status                    show the drive's address and whether signed in\n"
           "  --help                    show this help\n"
           "  --version                 show the version\n"
           "\n"
           "The drive's address comes from DRIVE_URL. The session and the recent links are\n"
           "shared with the desktop program (under XDG_DATA_HOME and XDG_CONFIG_HOME).\n"
           "Ctrl-C, SIGTERM and SIGHUP stop an upload cleanly; a second one quits at once.\n"
           "\n"
           "Exit status:\n"
           "  0    success\n"
           "  1    the upload or a drive request failed, or there was nothing to upload\n"
           "  2    bad command line or DRIVE_URL\n"
           "  3    not signed in (no terminal to ask on, password refused, session ended)\n"
           "  129  stopped by SIGHUP\n"
           "  130  stopped by Ctrl-C\n"
           "  143  stopped by SIGTERM\n";
}

std::string versionText() { return std::string("vezo ") + VEZO_VERSION + "\n"; }

std::string errorText(const std::exception& error) {
    if (const auto* api = dynamic_cast<const APIError*>(&error)) return api->description();
    return error.what();
}

static bool isSignedOut(const std::exception& error) {
    const auto* api = dynamic_cast<const APIError*>(&error);
    return api && api->status == 401;
}

std::string failureText(const std::exception& error) {
    if (isSignedOut(error)) return "Signed out — try again";
    return "✕ " + errorText(error);
}

int failureExitCode(const std::exception& error) {
    return isSignedOut(error) ? EXIT_SIGNED_OUT : EXIT_FAILED;
}

std::string signInFailedText(const std::exception& error, bool fieldWasEmpty) {
    return "✕ " + errorText(error) + (fieldWasEmpty ? " — the box was empty." : "");
}

std::string uploadedText(std::int64_t links) {
    const std::string days = std::to_string(LINK_DAYS);
    if (links == 1) return "✓ Uploaded. The link lasts " + days + " days";
    return "✓ Uploaded " + std::to_string(links) + " files. The links last " + days + " days";
}

std::string statusText(const std::string& base, bool signedIn) {
    return "Drive: " + base + "\n" + (signedIn ? "Signed in" : "Not signed in") + "\n";
}

std::string recentLine(const Recent& recent) { return recent.url + "\t" + recent.name; }

std::string trimPassword(const std::string& typed) {
    static const char* const blanks = " \t\n\r\v\f";
    const auto first = typed.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return typed.substr(first, typed.find_last_not_of(blanks) - first + 1);
}

}  // namespace cli
