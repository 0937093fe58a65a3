#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A relay on 127.0.0.1 in front of an HTTP server that can hold requests back, so that a test
// can keep a run from ending while it waits for what it means to see. A request whose target
// contains a text the test named is not forwarded: it waits until the test refuses it (answered
// 400 by the relay, which then closes the connection) or the relay ends. Everything else passes
// through as it comes. It reads just enough of HTTP/1.1 for that: request heads, and bodies by
// their Content-Length. It can also damage the bodies of requests the test names.
class HoldingRelay {
  public:
    // Listens at once, on a port the system picks; forwards to `upstreamPort` (see
    // setUpstream).
    HoldingRelay();
    // Lets held requests go unanswered, closes every connection and joins its threads.
    ~HoldingRelay();
    HoldingRelay(const HoldingRelay&) = delete;
    HoldingRelay& operator=(const HoldingRelay&) = delete;

    int port() const { return port_; }
    // Where connections accepted from now on are relayed to.
    void setUpstream(int port);
    // Requests whose target contains `text` are held from now on.
    void hold(const std::string& text);
    // Requests from now on pass; those held so far stay held.
    void holdNothing();
    // Answers the requests held so far, and any held from now on, with 400.
    void refuseHeld();
    // Waits until at least `count` requests have been held, for at most `seconds`.
    bool waitForHeld(std::size_t count, double seconds);
    // The next `times` requests whose target contains `text` go on with one byte of their body
    // changed, their length as it was: a body damaged on the way. Each call adds a rule.
    void damage(const std::string& text, std::size_t times);
    // How many bodies have been damaged so far.
    std::size_t damaged();

  private:
    void accept();
    void relay(int client);
    // Forwards the client's requests one after the other, holding those the test named;
    // `holding` (guarded by mutex_) is set once one is.
    void forwardRequests(int client, int upstream, bool& holding);
    bool held(const std::string& target, bool& holding);
    // Whether this request's body is to be damaged; counts it as damaged.
    bool toDamage(const std::string& target);

    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;

    std::mutex mutex_;
    std::condition_variable changed_;
    int upstream_ = 0;
    std::vector<std::string> holds_;
    std::size_t heldCount_ = 0;
    std::vector<std::pair<std::string, std::size_t>> damages_;  // text, times left
    std::size_t damagedCount_ = 0;
    bool refusing_ = false;
    bool ending_ = false;
    std::vector<int> sockets_;
    std::vector<std::thread> connections_;
};
