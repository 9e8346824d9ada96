#pragma once

// A page as the tests see it: plain HTTP requests and a WebSocket, over real loopback sockets. Every
// operation gives up after a timeout, so a server fault fails a test instead of hanging it.
// One thread per client.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zelto::test
{

using namespace std::chrono_literals;

struct HttpReply
{
    int status = 0; // 0: no reply
    std::map<std::string, std::string> headers;
    std::string body;
};

HttpReply httpGet(int port, const std::string& target, const std::string& host);

class PageClient
{
public:
    PageClient();
    ~PageClient();

    // The handshake's HTTP status: 101 when the WebSocket is open, 0 when there was no reply. An empty
    // origin sends none. A small receive buffer makes a page that stops reading stall the server sooner.
    int connect(int port, const std::string& target, const std::string& host, const std::string& origin,
                bool smallReceiveBuffer = false);
    // Convenience: the bridge endpoint of a token with matching Host and Origin.
    int connectBridge(int port, const std::string& token, bool smallReceiveBuffer = false);

    // A send to a server that has stopped reading waits for it, up to the timeout.
    bool sendText(const std::string& text, std::chrono::milliseconds timeout = 5s);
    bool sendBinary(const std::string& bytes);
    // The next text, or nothing when the connection ended or nothing came within the timeout.
    std::optional<std::string> read(std::chrono::milliseconds timeout = 5s);
    // Like read(), but calls idle() between polls of the socket, so that this thread can run other
    // work while it waits (the message loop, when this thread is the message thread).
    std::optional<std::string> readWhile(const std::function<void()>& idle, std::chrono::milliseconds timeout = 5s);
    // True when the server ends the connection within the timeout (messages still queued are skipped).
    bool closedByServer(std::chrono::milliseconds timeout = 5s);
    int socketDescriptor() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace zelto::test
