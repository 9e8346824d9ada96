#pragma once

// The panel bridge's network side: one loopback HTTP + WebSocket server per process, shared by every
// open editor. An editor opens a `BridgeSession`; the first open starts the server, closing the last
// stops it (network thread joined, port closed). Each session has its own random token and is reached
// only with it: the page is served at its start URL and talks to the session over "/bridge?token=...".
//
// Threads: open() and the destructor run on any one thread at a time per session (the message thread
// in the product), never on the network thread. send(), broadcast(), close() and connectedPages() may
// be called from any thread while the session exists. The owner's callbacks run on the network thread;
// they are never called once the session's destructor has returned. Nothing here throws, and the audio
// thread never touches it.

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
    };

    // Starts the server if this is the first session. ui is handed to the page as the "ui" query
    // parameter of the start URL. Null when the server cannot listen or no secure token is available.
    static std::unique_ptr<BridgeSession> open(const std::string& ui, Owner owner) noexcept;

    ~BridgeSession();
    BridgeSession(const BridgeSession&) = delete;
    BridgeSession& operator=(const BridgeSession&) = delete;

    const std::string& token() const noexcept;
    const std::string& startUrl() const noexcept;
    int port() const noexcept;

    // Queued for that connection only; does nothing when it is not an open page of this session.
    void send(BridgeConnectionId connection, std::string text) noexcept;
    // Queued for every open page of this session.
    void broadcast(std::string text) noexcept;
    // Drops one page of this session (the owner found its message unacceptable).
    void close(BridgeConnectionId connection) noexcept;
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

} // namespace zelto
