/*
 * Sends one request on a curl handle of its own and gathers the answer in a Reply. While the
 * transfer runs, curl hands the data to two callbacks that write into that Reply through their
 * last argument. The status is read only after a transfer that succeeded.
 */
#include "tests/s3/plain_http.h"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <cctype>

namespace plain_http {

namespace {

// May run several times for one body, so it appends. Returning any other count would make curl
// abort the transfer.
size_t keepBody(char* data, size_t size, size_t count, void* reply) {
    static_cast<Reply*>(reply)->body.append(data, size * count);
    return size * count;
}

size_t keepHeader(char* data, size_t size, size_t count, void* reply) {
    std::string line(data, size * count);
    // The status line and the blank line that ends the headers have no colon and are passed over.
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // For a blank value the search finds nothing, and npos + 1 wraps to 0, which erases the
        // rest.
        value.erase(value.find_last_not_of("\r\n ") + 1);
        // A header sent more than once (Set-Cookie) keeps its first value.
        static_cast<Reply*>(reply)->headers.emplace(name, value);
    }
    return size * count;
}

}  // namespace

Reply send(const std::string& method, const std::string& url, const std::string& body,
           const std::vector<std::string>& headers) {
    Reply reply;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    bool typed = false;
    for (const auto& header : headers) {
        list = curl_slist_append(list, header.c_str());
        typed = typed || strncasecmp(header.c_str(), "content-type:", 13) == 0;
    }
    // Without this, a body sent this way would go out as a form.
    if (!typed) list = curl_slist_append(list, "Content-Type:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
    if (method == "PUT" || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // curl does not copy the body, which has to last until the transfer ends; the explicit
        // size lets it hold NUL bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    // Freed only now, because curl uses the list during the transfer.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

}  // namespace plain_http
