#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The cookie jar file that keeps the drive's session cookie between runs, in the Netscape
// cookie-file format that libcurl reads. It holds a secret: it is only ever private to the user.
namespace API::cookie_jar {

// Makes the jar's folder private (0700) and creates the jar empty with mode 0600 when it does not
// exist, so that nothing ever creates it readable by others. Throws filesystem_error.
void prepare(const std::filesystem::path& jar);

// The jar's content for cookie lines as libcurl lists them: only the cookies with an expiry time,
// since the others end with the program.
std::string text(const std::vector<std::string>& cookieLines);

// Writes `text` to the jar atomically, mode 0600. Throws filesystem_error.
void write(const std::filesystem::path& jar, const std::string& text);

}  // namespace API::cookie_jar
