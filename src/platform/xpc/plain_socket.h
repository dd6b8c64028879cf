// An unchecked request and reply over a Unix stream socket: connect, send
// one length-prefixed blob, read one back, close. No peer check, no typed
// messages. It is the floor that benchmarks measure checked connections
// against, between the same two processes.
//
// A PlainServer answers one client at a time on its own thread, until it
// is destroyed. PlainRoundTrip is thread-safe.
#ifndef QUENDLE_PLATFORM_XPC_PLAIN_SOCKET_H_
#define QUENDLE_PLATFORM_XPC_PLAIN_SOCKET_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendle::xpc {

using Blob = std::vector<std::uint8_t>;

class PlainServer {
 public:
  virtual ~PlainServer() = default;
};

// Listens on `path` (mode 0600), answering each request with answer().
std::expected<std::unique_ptr<PlainServer>, std::string> PlainServerCreate(
    const std::string& path, std::function<Blob(const Blob&)> answer);

std::expected<Blob, std::string> PlainRoundTrip(const std::string& path,
                                                const Blob& request);

}  // namespace quendle::xpc

#endif  // QUENDLE_PLATFORM_XPC_PLAIN_SOCKET_H_
