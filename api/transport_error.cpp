#include "api/transport_error.h"

namespace API {

std::string transportMessage(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "The address is not a valid web address.";
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "The proxy server could not be found.";
        case CURLE_COULDNT_RESOLVE_HOST:
            return "A server with the specified host name could not be found.";
        case CURLE_COULDNT_CONNECT:
            return "Could not connect to the server.";
        case CURLE_OPERATION_TIMEDOUT:
            return "The request timed out.";
        case CURLE_PEER_FAILED_VERIFICATION:
            return "The server's certificate could not be verified.";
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
            return "A secure connection to the server could not be made.";
        case CURLE_GOT_NOTHING:
            return "The server closed the connection without answering.";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return "The network connection was lost.";
        case CURLE_TOO_MANY_REDIRECTS:
            return "The server redirected the request too many times.";
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
            return "The server sent an answer that could not be read.";
        case CURLE_OUT_OF_MEMORY:
            return "There was not enough memory to send the request.";
        default:
            return std::string("The request failed: ") + curl_easy_strerror(code) + ".";
    }
}

bool isUnreachable(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

}  // namespace API
