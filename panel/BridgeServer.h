#pragma once

// The panel bridge's network side: one loopback HTTP + WebSocket server per process, shared by every
// open editor. An editor opens a `BridgeSession`; the first open starts the server, closing the last
// stops it (network thread joined, port closed). Each session has its own random token and is reached
// only with it: the page is served at its start URL and talks to the session over "/bridge?token=...".
// A system browser is given a one-time launch address instead, which redirects to the start URL, so
// the token never has to appear on a command line.
//
// Threads: open() and the destructor run on any one thread at a time per session (the message thread
// in the product), never on the network thread. send(), broadcast(), close(), handled(), launchUrl()
// and connectedPages() may be called from any thread while the session exists. The owner's callbacks
// run on the network thread; they are never called once the session's destructor has returned.
// Nothing here throws, and the audio thread never touches it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelto
{

// A page's WebSocket connection; ids are never reused within the process.
using BridgeConnectionId = std::uint64_t;

class BridgeSession
{
public:
    struct Owner
    {
        // The page's bytes (text/html), asked for at every page request. Network thread.
        std::function<std::string()> page;
        // One well-formed JSON object text received from a page of this session. Network thread.
        std::function<void(BridgeConnectionId, std::string)> message;
        // False: a message counts as handled when message() returns. True: for an owner that hands
        // messages on to another thread; each message stays outstanding until handled() is called for
        // it (messages of a page are handled in the order given), and reading from its page pauses while kBridgeMaxUnhandledBytes or more are
        // outstanding, so a flooding page waits for the owner instead of filling its queue. A page whose
        // messages are never acknowledged stalls; other pages do not.
        bool acknowledges = false;
    };

    // Starts the server if this is the first session. ui is handed to the page as the "ui" query
    // parameter of the start URL. Null when the server cannot listen or no secure token is available.
    static std::unique_ptr<BridgeSession> open(const std::string& ui, Owner owner) noexcept;

    ~BridgeSession();
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    const std::string& token() const noexcept;
    const std::string& startUrl() const noexcept;
    // The page's address with ui as its "ui" parameter (the start URL for the text the session was
    // opened with).
    std::string pageUrl(const std::string& ui) const noexcept;
    int port() const noexcept;

    // "http://127.0.0.1:PORT/launch?code=CODE": a fresh address that redirects once, within about a
    // minute, to the page's address with ui as its "ui" parameter (the start URL when ui is the text
    // the session was opened with); only the newest kBridgeMaxLaunchCodes of a session stay valid.
    // For a system browser, whose command line other local users can read. Empty when no secure code
    // is available.
    std::string launchUrl(const std::string& ui) noexcept;

    // Queued for that connection only; does nothing when it is not an open page of this session.
    void send(BridgeConnectionId connection, std::string text) noexcept;
    // Queued for every open page of this session.
    void broadcast(std::string text) noexcept;
    // Drops one page of this session (the owner found its message unacceptable).
    void close(BridgeConnectionId connection) noexcept;
    // With Owner::acknowledges: the oldest outstanding message of that page has been handled. Does
    // nothing for a page that has gone.
    void handled(BridgeConnectionId connection) noexcept;
    // Pages of this session whose WebSocket is open.
    int connectedPages() const noexcept;

    struct State;

private:
    explicit BridgeSession(std::shared_ptr<State> state);
    std::shared_ptr<State> state;
};

// Limits that bound what one page can cost.
inline constexpr std::size_t kBridgeMaxMessageBytes = 1u << 20;
inline constexpr std::size_t kBridgeMaxQueuedBytes = 4u << 20;
inline constexpr std::size_t kBridgeMaxQueuedMessages = 4096;
// Received from one page and not yet handled by an acknowledging owner; reading pauses at this.
inline constexpr std::size_t kBridgeMaxUnhandledBytes = 2u << 20;
// What one message counts against that bound beyond its text (the message thread's call and its
// allocations), so that many tiny messages are held as well as a few large ones.
inline constexpr std::size_t kBridgeHandOverCostBytes = 1024;
// Open pages of one session; a further page is refused with 503.
inline constexpr int kBridgeMaxPagesPerSession = 16;
// Connections of the whole server that have not yet become a page nor been answered; a new one
// closes the oldest, so idle connections cannot keep a page out.
inline constexpr std::size_t kBridgeMaxPendingRequests = 32;
// Launch addresses of one session that are valid at once; a newer one retires the oldest.
inline constexpr std::size_t kBridgeMaxLaunchCodes = 8;

} // namespace zelto
