/*
 * Sorts libcurl result codes into a sentence for the user and a verdict on whether the server was
 * out of reach. One switch decides both, and the two public functions each return one half of its
 * result, so a case added there settles the message and the verdict together.
 */
#include "api/transport_error.h"

namespace API {
namespace {

// What a failure is called, and whether it means the server could not be reached.
struct TransportFailure {
    std::string message;
    bool unreachable;
};

TransportFailure transportFailure(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return {BAD_ADDRESS, false};
        case CURLE_COULDNT_RESOLVE_PROXY:
            return {"The proxy server could not be found.", true};
        case CURLE_COULDNT_RESOLVE_HOST:
            return {"A server with the specified host name could not be found.", true};
        case CURLE_COULDNT_CONNECT:
            return {"Could not connect to the server.", true};
        case CURLE_OPERATION_TIMEDOUT:
            return {"The request timed out.", true};
        // Counts as unreachable although something answered the connection: the handshake fails,
        // so the request itself is not sent.
        case CURLE_PEER_FAILED_VERIFICATION:
            return {"The server's certificate could not be verified.", true};
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return {"A secure connection to the server could not be made.", true};
        case CURLE_GOT_NOTHING:
            return {"The server closed the connection without answering.", true};
        // These breaks can come after part of the answer has arrived, so an unreachable verdict
        // does not prove that the server never got the request.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return {"The network connection was lost.", true};
        case CURLE_TOO_MANY_REDIRECTS:
            return {"The server redirected the request too many times.", false};
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return {"The server sent an answer that could not be read.", false};
        case CURLE_OUT_OF_MEMORY:
            return {"There was not enough memory to send the request.", false};
        // Codes without a case, such as CURLE_ABORTED_BY_CALLBACK for a cancelled transfer, do not
        // count as unreachable. CURLE_OK would land here too and read as a failed request, so pass
        // failures only.
        default:
            return {std::string("The request failed: ") + curl_easy_strerror(code) + ".", false};
    }
}

}  // namespace

std::string transportMessage(CURLcode code) { return transportFailure(code).message; }

bool isUnreachable(CURLcode code) { return transportFailure(code).unreachable; }

}  // namespace API
