#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Client addresses: whose requests count together, and who the client is behind a trusted
// reverse proxy.
namespace drive {

// Whose requests count together: an IPv4 address (also written as IPv6) as it is, an IPv6
// address by its /64, since one home or server usually holds a whole /64.
std::string networkOf(std::string_view address);

// The address in one canonical text form (an IPv4 address written as IPv6 as IPv4); nullopt
// when the text is no IP address.
std::optional<std::string> canonicalAddress(std::string_view text);

// Who sent a request that came from `peer` with these X-Forwarded-For values (in the order of the
// head). Only a trusted proxy (a canonical address in `trusted`) is believed: from it, the client
// is the rightmost forwarded address that is not itself a trusted proxy; a malformed entry ends
// the walk at the address to its right. From anyone else, the peer.
std::string forwardedClient(const std::string& peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<std::string>& trusted);

}  // namespace drive
