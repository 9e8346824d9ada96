#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace zelto::test
{

namespace
{
int bindLoopback (int& port, bool reuse = true)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error ("socket");
    const int yes = 1;
    if (reuse)
        ::setsockopt (fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof address) != 0)
    {
        ::close (fd);
        throw std::runtime_error ("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    return fd;
}

const char* reason (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

void sendAll (int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return; // the client went away
        sent += size_t (n);
    }
}
} // namespace

LoopbackServer::LoopbackServer()
{
    listener_ = bindLoopback (port_);
    if (::listen (listener_, 16) != 0)
        throw std::runtime_error ("listen");
    thread_ = std::thread ([this] { loop(); });
}

LoopbackServer::~LoopbackServer()
{
    stop_ = true;
    thread_.join();
    ::close (listener_);
    for (int fd : hanging_)
        ::close (fd);
}

std::string LoopbackServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (port_) + path;
}

void LoopbackServer::serve (const std::string& path, Reply reply)
{
    const std::lock_guard<std::mutex> hold (mutex_);
    replies_[path] = std::move (reply);
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    const std::lock_guard<std::mutex> hold (mutex_);
    return requests_;
}

size_t LoopbackServer::requestCount() const
{
    const std::lock_guard<std::mutex> hold (mutex_);
    return requests_.size();
}

int LoopbackServer::closedPort()
{
    // Bound and never listened on, so connections are refused; and held (never closed) for the life of
    // the process, so that no other program, such as a test running beside this one, can take the port
    // and answer.
    static const int port = [] {
        int p = 0;
        [[maybe_unused]] const int held = bindLoopback (p, false);
        return p;
    }();
    return port;
}

void LoopbackServer::loop()
{
    while (! stop_)
    {
        pollfd waiting { listener_, POLLIN, 0 };
        if (::poll (&waiting, 1, 20) <= 0)
            continue;
        const int connection = ::accept4 (listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer (connection);
    }
}

void LoopbackServer::answer (int connection)
{
    std::string head;
    char buffer[2048];
    while (head.find ("\r\n\r\n") == std::string::npos && ! stop_)
    {
        pollfd waiting { connection, POLLIN, 0 };
        if (::poll (&waiting, 1, 20) <= 0)
            continue;
        const auto n = ::recv (connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append (buffer, size_t (n));
    }

    const auto pathStart = head.find (' ');
    const auto pathEnd = head.find (' ', pathStart + 1);
    Request request { pathStart == std::string::npos || pathEnd == std::string::npos ? std::string() : head.substr (pathStart + 1, pathEnd - pathStart - 1),
                      head };

    Reply reply;
    {
        const std::lock_guard<std::mutex> hold (mutex_);
        requests_.push_back (request);
        const auto found = replies_.find (request.path);
        if (found != replies_.end())
            reply = found->second;
        else
            reply.status = 404;
        if (reply.hang)
        {
            hanging_.push_back (connection);
            return;
        }
    }

    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reason (reply.status) + "\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + std::to_string (reply.body.size()) + "\r\n";
    if (! reply.location.empty())
        response += "Location: " + reply.location + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += reply.body;
    sendAll (connection, response);
    ::shutdown (connection, SHUT_WR);
    ::close (connection);
}

} // namespace zelto::test
